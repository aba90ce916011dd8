# The hardening Debian builds its packages with: fortified glibc functions,
# the strong stack protector, position-independent executables and full
# RELRO (relocations read-only, bound at start). Included before the
# targets are made, so that every program and library gets it.
option(RC_HARDEN "Build with fortified functions, stack protector, PIE and full RELRO" ON)
if(NOT RC_HARDEN)
  return()
endif()

include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong)
# glibc's checked functions need the optimiser; the sanitizers bring checks
# of their own and intercept the same functions.
if(NOT RC_SANITIZE)
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>"
                      "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)

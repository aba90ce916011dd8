# What `cmake --install` puts where, and the two Debian packages CPack makes
# from it (scripts/package):
#   rostercheck      the command line, the default Config.ini, its manual
#                    page, completion for bash, zsh and fish, the
#                    documentation; no Qt
#   rostercheck-gui  the window, its desktop entry, icon and manual page
# Every path the programs, the manual pages and the default Config.ini name
# is the installed one under CMAKE_INSTALL_PREFIX, and the packages install
# under that same prefix: scripts/package configures /usr.

set(RC_DOCDIR ${CMAKE_INSTALL_FULL_DOCDIR})  # share/doc/rostercheck
set(_rc_gui_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/rostercheck-gui)

# The date of this source: SOURCE_DATE_EPOCH when set, else the time of the
# checked-out commit, so that a rebuild of the same source writes the same
# manual pages and changelog.
set(_rc_set_epoch OFF)
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct
      OUTPUT_VARIABLE _rc_epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc_git ERROR_QUIET)
    if(_rc_git EQUAL 0 AND _rc_epoch MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} ${_rc_epoch})
      set(_rc_set_epoch ON)
    endif()
  endif()
endif()
string(TIMESTAMP RC_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP RC_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
if(_rc_set_epoch)
  unset(ENV{SOURCE_DATE_EPOCH})
endif()

# The maintainer of the packages, "Name <address>": RC_PACKAGE_MAINTAINER,
# else DEBFULLNAME and DEBEMAIL (as Debian's own tools take it), else the
# git identity of the source tree. Without a real address (one on a host
# with a domain) no package is made.
set(RC_PACKAGE_MAINTAINER "" CACHE STRING "Maintainer of the Debian packages: Name <address>")
set(_rc_maint "${RC_PACKAGE_MAINTAINER}")
if(NOT _rc_maint AND DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(_rc_maint "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
endif()
if(NOT _rc_maint AND GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} config user.name
    OUTPUT_VARIABLE _rc_gname OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} config user.email
    OUTPUT_VARIABLE _rc_gmail OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(_rc_gname AND _rc_gmail)
    set(_rc_maint "${_rc_gname} <${_rc_gmail}>")
  endif()
endif()
set(RC_PACKAGE_MAINTAINER_FIELD "")
if(_rc_maint MATCHES "^[^<>@]*[^<>@ ] <[^<>@ ]+@([^<>@ .]+)(\\.[^<>@ .]+)+>$"
   AND NOT CMAKE_MATCH_1 MATCHES "^localhost")
  set(RC_PACKAGE_MAINTAINER_FIELD "${_rc_maint}")
else()
  message(STATUS "Debian packages: no maintainer with a real address (\"${_rc_maint}\"); "
                 "set RC_PACKAGE_MAINTAINER=\"Name <address>\" to make them")
endif()

set(RC_DEBIAN_REVISION 1 CACHE STRING "Debian revision of the packages")
set(RC_DEBIAN_VERSION ${PROJECT_VERSION}-${RC_DEBIAN_REVISION})

# -- files made at build time: manual pages and changelogs, compressed as
# Debian keeps them (gzip -9n: no name or time in the header).
find_program(RC_GZIP gzip REQUIRED)
set(_rc_made ${CMAKE_BINARY_DIR}/installed)
configure_file(${CMAKE_SOURCE_DIR}/data/changelog.Debian.in ${_rc_made}/changelog.Debian @ONLY)
set(_rc_gz)
foreach(_name rostercheck.1 rostercheck-gui.1 changelog)
  configure_file(${CMAKE_SOURCE_DIR}/data/${_name} ${_rc_made}/${_name} @ONLY)
endforeach()
foreach(_name rostercheck.1 rostercheck-gui.1 changelog changelog.Debian)
  add_custom_command(OUTPUT ${_rc_made}/${_name}.gz
    COMMAND ${RC_GZIP} -9nc ${_rc_made}/${_name} > ${_rc_made}/${_name}.gz
    DEPENDS ${_rc_made}/${_name}
    VERBATIM)
  list(APPEND _rc_gz ${_rc_made}/${_name}.gz)
endforeach()
add_custom_target(rc_installed_docs ALL DEPENDS ${_rc_gz})

# A stripped program (install --strip, CPack) also loses the compilers'
# notes (.comment), as Debian's own packages do.
find_program(RC_OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy)
function(rc_install_program target component)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  if(RC_OBJCOPY)
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${RC_OBJCOPY}\" --remove-section=.comment
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>\"
    COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT ${component})
  endif()
endfunction()

# -- the command line: component cli, package rostercheck
rc_install_program(rostercheck cli)
install(FILES ${_rc_made}/rostercheck.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
install(FILES ${CMAKE_SOURCE_DIR}/data/rostercheck.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME rostercheck COMPONENT cli)
install(FILES ${CMAKE_SOURCE_DIR}/data/rostercheck.zsh-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions RENAME _rostercheck COMPONENT cli)
install(FILES ${CMAKE_SOURCE_DIR}/data/rostercheck.fish-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d RENAME rostercheck.fish COMPONENT cli)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/data/copyright
  ${_rc_made}/changelog.gz ${_rc_made}/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT cli)
install(FILES ${CMAKE_SOURCE_DIR}/data/lintian/rostercheck
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT cli)
install(FILES ${CMAKE_SOURCE_DIR}/docs/config.md ${CMAKE_SOURCE_DIR}/docs/messages.md
  ${CMAKE_SOURCE_DIR}/docs/json.md ${CMAKE_SOURCE_DIR}/docs/dump.md ${CMAKE_SOURCE_DIR}/docs/limits.md
  ${CMAKE_SOURCE_DIR}/docs/screenshot.png
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT cli)

# -- the window: component gui, package rostercheck-gui
if(TARGET rostercheck-gui)
  rc_install_program(rostercheck-gui gui)
  install(FILES ${_rc_made}/rostercheck-gui.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT gui)
  install(FILES ${CMAKE_SOURCE_DIR}/data/rostercheck.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT gui)
  install(FILES ${CMAKE_SOURCE_DIR}/data/rostercheck.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT gui)
  install(FILES ${CMAKE_SOURCE_DIR}/data/copyright ${_rc_made}/changelog.Debian.gz
    DESTINATION ${_rc_gui_docdir} COMPONENT gui)
  install(FILES ${CMAKE_SOURCE_DIR}/data/lintian/rostercheck-gui
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT gui)
endif()

# -- the Debian packages
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "Debian packages: the installation prefix is ${CMAKE_INSTALL_PREFIX}; "
                 "packages for a system want /usr (scripts/package sets it)")
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_NAME rostercheck)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli)
if(TARGET rostercheck-gui)
  list(APPEND CPACK_COMPONENTS_ALL gui)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # <package>_<version>-<revision>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_RELEASE ${RC_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${RC_PACKAGE_MAINTAINER_FIELD}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
find_program(RC_DPKG dpkg)
if(RC_DPKG)
  execute_process(COMMAND ${RC_DPKG} --print-architecture OUTPUT_VARIABLE _rc_arch OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${_rc_arch})
endif()
# The programs without their debugging information; the libraries they
# need, with the least versions their symbols ask for, by dpkg-shlibdeps.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_CLI_PACKAGE_NAME rostercheck)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_CLI_PACKAGE_RECOMMENDS bash-completion)
# The report writer's library is loaded by name when a report is written,
# so dpkg-shlibdeps does not see it: the package that holds it is named here.
if(RC_DPKG)
  execute_process(COMMAND ${RC_DPKG} -S ${_rc_xlsx_real} OUTPUT_VARIABLE _rc_xlsx_owner ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX MATCH "^[^:]+" _rc_xlsx_pkg "${_rc_xlsx_owner}")
  if(_rc_xlsx_pkg)
    set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "${_rc_xlsx_pkg}")
  endif()
endif()
set(CPACK_DEBIAN_CLI_DESCRIPTION "personnel roster checker for .xls and .xlsx workbooks (command line)
Checks the name, resident ID number and mobile number of every data row of
the first sheet of .xls and .xlsx workbooks, and ID and mobile numbers
repeated within a workbook, and writes the fixed-width submission files.
.
This package holds the command line rostercheck with its default settings,
manual page and documentation, and completion for bash, zsh and fish. The
window program is in the package rostercheck-gui.")

# The window needs, besides the libraries it links, Qt's platform plugins
# (xcb, wayland) and the translations of Qt's own dialog texts to start as
# it should; the fonts show the Chinese texts where no CJK font is there.
set(CPACK_DEBIAN_GUI_PACKAGE_NAME rostercheck-gui)
set(CPACK_DEBIAN_GUI_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS "rostercheck (= ${RC_DEBIAN_VERSION}), qt6-qpa-plugins, qt6-translations-l10n")
set(CPACK_DEBIAN_GUI_PACKAGE_RECOMMENDS fonts-noto-cjk)
set(CPACK_DEBIAN_GUI_DESCRIPTION "personnel roster checker for .xls and .xlsx workbooks (window)
The window program 人员信息校验程序 (rostercheck-gui): it checks the name,
resident ID number and mobile number of every data row of the first sheet of
the chosen .xls and .xlsx workbooks, and ID and mobile numbers repeated
within a workbook, and lists the faulty rows with the faulty fields in red.
.
It uses the settings and the rules of the command line rostercheck.")
include(CPack)

# The installed extras of the command line (manual page, bash completion)
# and the Debian package made by CPack (scripts/package).

# The manual page carries the project's version; installed compressed, as
# Debian keeps manual pages.
configure_file(${CMAKE_SOURCE_DIR}/data/rostercheck.1 ${CMAKE_BINARY_DIR}/man/rostercheck.1 @ONLY)
find_program(RC_GZIP gzip)
if(RC_GZIP)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/rostercheck.1.gz
    COMMAND ${RC_GZIP} -9nc ${CMAKE_BINARY_DIR}/man/rostercheck.1 > ${CMAKE_BINARY_DIR}/man/rostercheck.1.gz
    DEPENDS ${CMAKE_BINARY_DIR}/man/rostercheck.1
    VERBATIM)
  add_custom_target(rc_manpage ALL DEPENDS ${CMAKE_BINARY_DIR}/man/rostercheck.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/man/rostercheck.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${CMAKE_BINARY_DIR}/man/rostercheck.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/data/rostercheck.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME rostercheck)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rostercheck)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "personnel roster checker for .xls and .xlsx workbooks")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Checks the name, resident ID number and mobile number of every data row of the\nfirst sheet of .xls and .xlsx workbooks, and repeated numbers within a\nworkbook: a window program (人员信息校验程序) and the command line rostercheck.")
set(CPACK_PACKAGE_CONTACT "rostercheck developers <rostercheck@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # rostercheck_<version>_<arch>.deb
find_program(RC_DPKG dpkg)
if(RC_DPKG)
  execute_process(COMMAND ${RC_DPKG} --print-architecture OUTPUT_VARIABLE _rc_arch OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${_rc_arch})
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The package holds the programs without their debugging information.
set(CPACK_STRIP_FILES ON)
# The libraries the programs link, and what the window needs to start
# without recommended packages: the platform plugins (xcb, wayland) and
# the translations of Qt's own dialog texts.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libc6, libstdc++6, libgcc-s1, zlib1g, libdeflate0, libnettle8, libqt6core6, libqt6gui6, libqt6widgets6, qt6-qpa-plugins, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)

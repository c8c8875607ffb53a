# The Debian packages, made by `cmake --build --preset release --target package`:
#   ambrevo           the desktop program, ambrevo-cli with its logger service, ambrevo-sim
#   ambrevo-workbook  ambrevo-xls, which pulls in LibreOffice Calc; kept apart so the
#                     main package does not bring an office suite along
# Library dependencies are computed by dpkg-shlibdeps from the built binaries.

# Written to the control files and the changelog; whoever ships the packages puts their own address.
set(AMBREVO_MAINTAINER "Ambrevo developers <dev@ambrevo.org>" CACHE STRING "Maintainer of the Debian packages")
set(_pkg ${CMAKE_CURRENT_LIST_DIR})
set(_pkg_gen ${PROJECT_BINARY_DIR}/packaging)

# Debian wants man pages and changelogs compressed, without a time stamp (gzip -n).
find_program(AMBREVO_GZIP gzip REQUIRED)
configure_file(${_pkg}/debian/changelog.in ${_pkg_gen}/changelog @ONLY)
set(_gz_outputs)
# gz_doc(SOURCE DESTINATION [COMPONENT]): installs SOURCE compressed as DESTINATION/<name>.gz.
function(gz_doc src dest)
  get_filename_component(_name ${src} NAME)
  set(_out ${_pkg_gen}/${_name}.gz)
  if(NOT _out IN_LIST _gz_outputs)
    add_custom_command(OUTPUT ${_out}
      COMMAND sh -c "${AMBREVO_GZIP} -9n -c \"$1\" > \"$2\"" sh ${src} ${_out}
      DEPENDS ${src} VERBATIM)
    set(_gz_outputs ${_gz_outputs} ${_out} PARENT_SCOPE)
  endif()
  set(_component main)
  if(ARGC GREATER 2)
    set(_component ${ARGV2})
  endif()
  install(FILES ${_out} DESTINATION ${dest} COMPONENT ${_component})
endfunction()

foreach(page ambrevo ambrevo-desktop ambrevo-cli ambrevo-sim)
  gz_doc(${_pkg}/man/${page}.1 ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
gz_doc(${_pkg_gen}/changelog ${CMAKE_INSTALL_DOCDIR})
install(FILES ${_pkg}/debian/copyright ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(TARGET ambrevo-xls)
  gz_doc(${_pkg}/man/ambrevo-xls.1 ${CMAKE_INSTALL_MANDIR}/man1 workbook)
  gz_doc(${_pkg_gen}/changelog ${CMAKE_INSTALL_DATADIR}/doc/ambrevo-workbook workbook)
  install(FILES ${_pkg}/debian/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ambrevo-workbook COMPONENT workbook)
  install(FILES ${_pkg}/debian/ambrevo-workbook.lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ambrevo-workbook COMPONENT workbook)
endif()
add_custom_target(ambrevo_package_docs ALL DEPENDS ${_gz_outputs})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ambrevo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${AMBREVO_MAINTAINER}")
set(CPACK_PACKAGE_VENDOR "Ambrevo")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL main)
if(TARGET ambrevo-xls)
  list(APPEND CPACK_COMPONENTS_ALL workbook)
endif()

set(CPACK_DEBIAN_MAIN_PACKAGE_NAME ambrevo)
set(CPACK_DEBIAN_MAIN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_MAIN_PACKAGE_SECTION misc)
# CPack indents the description's further lines itself.
set(CPACK_COMPONENT_MAIN_DESCRIPTION "monitor and logger for wind/solar battery charge controllers
Ambrevo talks to a wind/solar hybrid battery charge controller (street
lights) over a serial line. The desktop program shows a live dashboard,
stores one sample a second in SQLite, exports a time range to CSV and
reads and writes the controller's settings.
.
ambrevo-cli does the same from the command line and runs as the
systemd service ambrevo-logger@<port>, as the system user ambrevo in
group dialout. ambrevo-sim simulates a controller on a pseudo-terminal.")
# Qt finds its platform plugins (xcb for the desktop, offscreen for headless runs) only when
# they are installed; the library packages merely recommend them.
set(CPACK_DEBIAN_MAIN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# conffiles: the logger service's options file (/etc/default/ambrevo-logger), installed with every
# option commented out; an administrator's edits survive upgrades and go only on purge.
set(CPACK_DEBIAN_MAIN_PACKAGE_CONTROL_EXTRA ${_pkg}/debian/postinst ${_pkg}/debian/prerm ${_pkg}/debian/postrm
    ${_pkg}/debian/conffiles)

set(CPACK_DEBIAN_WORKBOOK_PACKAGE_NAME ambrevo-workbook)
set(CPACK_DEBIAN_WORKBOOK_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_WORKBOOK_PACKAGE_SECTION misc)
set(CPACK_COMPONENT_WORKBOOK_DESCRIPTION "formatted .xls workbooks of Ambrevo history exports
ambrevo-xls drives LibreOffice Calc to turn a history export of the
Ambrevo charge controller monitor into a formatted workbook. Without it
the program still exports CSV.")
set(CPACK_DEBIAN_WORKBOOK_PACKAGE_DEPENDS "ambrevo (= ${PROJECT_VERSION}), libreoffice-calc")

include(CPack)

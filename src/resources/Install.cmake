# Desktop integration installed with the program: a launcher that starts it in
# $XDG_DATA_HOME/ambrevo, the desktop entry, and the icon. The launcher and the
# entry name the installed binary by its full path, so they are written at
# install time, when the prefix (also one given with --prefix) is known.
set(_ambrevo_gen ${CMAKE_CURRENT_BINARY_DIR}/desktop)
install(CODE "
  set(AMBREVO_BINARY \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/ambrevo\")
  set(AMBREVO_LAUNCHER \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/ambrevo-desktop\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/ambrevo-desktop.in\" \"${_ambrevo_gen}/ambrevo-desktop\" @ONLY)
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/ambrevo.desktop.in\" \"${_ambrevo_gen}/ambrevo.desktop\" @ONLY)
")
install(PROGRAMS ${_ambrevo_gen}/ambrevo-desktop DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_ambrevo_gen}/ambrevo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/ambrevo.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

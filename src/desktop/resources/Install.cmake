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
# Fixed-size icons for menus and panels that do not scale SVG, rendered from the one drawing.
find_program(AMBREVO_RSVG_CONVERT rsvg-convert)
if(AMBREVO_RSVG_CONVERT)
  set(_icon_pngs)
  foreach(size 16 24 32 48 64 128 256)
    set(_png ${_ambrevo_gen}/icons/${size}/ambrevo.png)
    add_custom_command(OUTPUT ${_png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_ambrevo_gen}/icons/${size}
      COMMAND ${AMBREVO_RSVG_CONVERT} -w ${size} -h ${size} -o ${_png} ${CMAKE_CURRENT_LIST_DIR}/icons/ambrevo.svg
      DEPENDS ${CMAKE_CURRENT_LIST_DIR}/icons/ambrevo.svg VERBATIM)
    list(APPEND _icon_pngs ${_png})
    install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(ambrevo_icons ALL DEPENDS ${_icon_pngs})
else()
  message(STATUS "rsvg-convert not found: only the scalable icon is installed")
endif()

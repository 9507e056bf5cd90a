# cmake --install: the program keeps its modules and its "res" folder beside
# it, as in the build tree, in a folder of its own under lib; bin holds a
# link to it (the program finds its folder through the link's target).
include(GNUInstallDirs)
set(PARLAVERSE_INSTALL_DIR lib/parlaverse)
install(TARGETS parlaverse RUNTIME DESTINATION ${PARLAVERSE_INSTALL_DIR})
install(TARGETS parlaverse_images parlaverse_http parlaverse_gui LIBRARY DESTINATION ${PARLAVERSE_INSTALL_DIR})
install(DIRECTORY ${PROJECT_BINARY_DIR}/bin/res DESTINATION ${PARLAVERSE_INSTALL_DIR})
install(CODE "
  set(bin_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(MAKE_DIRECTORY \"\${bin_dir}\")
  message(STATUS \"Installing: \${bin_dir}/parlaverse\")
  file(CREATE_LINK ../${PARLAVERSE_INSTALL_DIR}/parlaverse \"\${bin_dir}/parlaverse\" SYMBOLIC)
")
install(FILES ${PARLAVERSE_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PARLAVERSE_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Desktop integration (the component "desktop"): the menu entry, which also
# offers the program for SQLite files, the AppStream description, and the
# program icon in the icon theme's sizes and as SVG.
set(PARLAVERSE_APP_ID org.parlaverse.Parlaverse)
install(FILES ${PROJECT_SOURCE_DIR}/res/desktop/${PARLAVERSE_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT desktop)
install(FILES ${PROJECT_SOURCE_DIR}/res/desktop/${PARLAVERSE_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT desktop)
foreach(size IN LISTS PARLAVERSE_ICON_SIZES)
  install(FILES ${PARLAVERSE_ICON_BUILD_DIR}/${size}x${size}/parlaverse.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT desktop)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/res/icons/parlaverse.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT desktop)

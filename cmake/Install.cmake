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

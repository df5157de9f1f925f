# Install layout, the same for `cmake --install` and the Debian package, and the one
# demo/zadiz.service expects: /opt/zadiz/bin, the run folder /opt/zadiz/run, the unit under
# /lib/systemd/system, the manual under /usr/share/doc/zadiz. Destinations are relative to the
# prefix, which defaults to "/" (give --prefix DIR to stage the tree somewhere else).
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "/" CACHE PATH "Install prefix" FORCE)
endif()

set(ZADIZ_BIN_DIR opt/zadiz/bin)
set(ZADIZ_RUN_DIR opt/zadiz/run)
install(TARGETS zadiz zadiz-boardsim RUNTIME DESTINATION ${ZADIZ_BIN_DIR})
# The operator window: zadiz loads it from its own folder when a screen is there.
if(TARGET zadiz-console)
  install(TARGETS zadiz-console LIBRARY DESTINATION ${ZADIZ_BIN_DIR})
endif()

# /usr/bin links, so that `zadiz` works from any shell.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/package-links)
foreach(prog zadiz zadiz-boardsim)
  file(CREATE_LINK /${ZADIZ_BIN_DIR}/${prog} ${CMAKE_BINARY_DIR}/package-links/${prog} SYMBOLIC)
  install(FILES ${CMAKE_BINARY_DIR}/package-links/${prog} DESTINATION usr/bin)
endforeach()

# The example run folder: the demo's configuration and scripts.
install(FILES demo/ZaDizRun.cfg DESTINATION ${ZADIZ_RUN_DIR})
install(DIRECTORY demo/scripts DESTINATION ${ZADIZ_RUN_DIR})
install(DIRECTORY demo/board DESTINATION ${ZADIZ_RUN_DIR}/examples)
install(FILES demo/zadiz.service DESTINATION lib/systemd/system)
install(DIRECTORY docs/ DESTINATION usr/share/doc/zadiz)
install(FILES README.md DESTINATION usr/share/doc/zadiz)

set(CPACK_PACKAGE_NAME zadiz)
set(CPACK_PACKAGE_VENDOR "ZaDiz")
set(CPACK_PACKAGE_CONTACT "ZaDiz maintainers <zadiz@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ZaDiz telephony runtime platform for automated voice services")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The example configuration is the operator's to edit: keep it on upgrade.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/package/conffiles)
include(CPack)

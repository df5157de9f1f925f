# Install layout, the same for `cmake --install` and the Debian packages (CPack, one package per
# component):
#   zadiz          the platform, headless: /usr/bin/zadiz, the configuration in /etc/zadiz, the
#                  example run folder's scripts (copied to /var/lib/zadiz on first install), the
#                  unit, the plug-in headers in /usr/include/zadiz, the manual pages
#   zadiz-console  the operator's window, a module zadiz loads from /usr/lib/<multiarch>/zadiz
#   zadiz-tools    board simulator, terminal monitor, script protector, voice and fax data builders
#   zadiz-doc      the manual
# Destinations are relative to the prefix, which defaults to "/" so that etc/ and var/ land where
# the unit expects them (give --prefix DIR to stage the tree somewhere else).
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "/" CACHE PATH "Install prefix" FORCE)
endif()
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(ZADIZ_PKG_DIR ${PROJECT_SOURCE_DIR}/cmake/package)
set(ZADIZ_PKG_BUILD ${PROJECT_BINARY_DIR}/package)
set(ZADIZ_SHARE usr/share/zadiz)
set(ZADIZ_LIBEXEC usr/lib/zadiz)

# ---- zadiz: the platform ----------------------------------------------------------------------
install(TARGETS zadiz RUNTIME DESTINATION usr/bin COMPONENT platform)
install(FILES demo/ZaDizRun.cfg DESTINATION etc/zadiz COMPONENT platform)
# The run folder's example scripts: the maintainer script copies them into /var/lib/zadiz on the
# first install only, so that an operator's edits there are never overwritten.
install(DIRECTORY demo/scripts DESTINATION ${ZADIZ_SHARE}/run COMPONENT platform)
install(FILES demo/zadiz.service DESTINATION lib/systemd/system COMPONENT platform)
# Grants the unit CAP_NET_BIND_SERVICE when the configuration asks for a port below 1024.
install(PROGRAMS ${ZADIZ_PKG_DIR}/zadiz-generator DESTINATION lib/systemd/system-generators
        COMPONENT platform)
install(FILES include/zadiz/dllapi.h include/zadiz/nktdbapi.h DESTINATION usr/include/zadiz
        COMPONENT platform)
install(FILES demo/SIP.cfg demo/plugins/sample_plugin.c
        DESTINATION usr/share/doc/zadiz/examples COMPONENT platform)
install(DIRECTORY demo/sip DESTINATION usr/share/doc/zadiz/examples COMPONENT platform)

# ---- zadiz-console: the window module -----------------------------------------------------------
if(TARGET zadiz-console)
  # zadiz looks for it beside itself, then in ../${ZADIZ_MODULE_DIR}. Outside /usr/lib itself,
  # so that CPack adds no ldconfig call: the module is no library others link.
  install(TARGETS zadiz-console LIBRARY DESTINATION usr/${ZADIZ_MODULE_DIR} COMPONENT console
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()

# ---- zadiz-tools ------------------------------------------------------------------------------
install(TARGETS zadiz-boardsim RUNTIME DESTINATION usr/bin COMPONENT tools)
foreach(tool zadiz-monitor zadiz-voicegen zss-protect)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION usr/bin COMPONENT tools)
  endif()
endforeach()
# The data builders (Python) run zadiz-voicegen and read unicode-data and unifont.
install(PROGRAMS tools/voicegen/make-voclib.py tools/voicegen/number-words.py
        tools/faxfonts/make-fax-fonts.py tools/faxfonts/fax-to-png.py
        DESTINATION ${ZADIZ_LIBEXEC}/tools COMPONENT tools)
install(FILES tools/voicegen/pinyin.py DESTINATION ${ZADIZ_LIBEXEC}/tools COMPONENT tools)
install(DIRECTORY demo/board DESTINATION usr/share/doc/zadiz-tools/examples COMPONENT tools)

# ---- zadiz-doc --------------------------------------------------------------------------------
install(DIRECTORY docs/ DESTINATION usr/share/doc/zadiz-doc COMPONENT doc PATTERN man EXCLUDE)
install(FILES README.md DESTINATION usr/share/doc/zadiz-doc COMPONENT doc)

# ---- manual pages, written once in scdoc (docs/man/*.scd) ---------------------------------------
# Built when scdoc is there (scripts/packages-pkg.txt; scripts/package-check.sh installs it);
# without it the packages are built without them and a message says so.
find_program(ZADIZ_SCDOC scdoc)
find_program(ZADIZ_GZIP gzip)
set(ZADIZ_MAN_PAGES
    "zadiz.1:platform" "ZaDizRun.cfg.5:platform" "SIP.cfg.5:platform" "zadiz-boardsim.1:tools"
    "zadiz-monitor.1:tools" "zadiz-voicegen.1:tools" "zss-protect.1:tools")
if(ZADIZ_SCDOC AND ZADIZ_GZIP)
  set(man_outputs "")
  foreach(entry ${ZADIZ_MAN_PAGES})
    string(REPLACE ":" ";" parts ${entry})
    list(GET parts 0 page)
    list(GET parts 1 component)
    string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
    set(src ${PROJECT_SOURCE_DIR}/docs/man/${page}.scd)
    set(out ${ZADIZ_PKG_BUILD}/man/${page}.gz)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ZADIZ_PKG_BUILD}/man
      COMMAND sh -c "\"$1\" < \"$2\" | \"$3\" -9n > \"$4\"" sh ${ZADIZ_SCDOC} ${src} ${ZADIZ_GZIP} ${out}
      DEPENDS ${src}
      COMMENT "Manual page ${page}"
      VERBATIM)
    list(APPEND man_outputs ${out})
    install(FILES ${out} DESTINATION usr/share/man/man${section} COMPONENT ${component})
  endforeach()
  add_custom_target(zadiz-man ALL DEPENDS ${man_outputs})
else()
  message(STATUS "scdoc not found: the manual pages are not built (apt-get install scdoc)")
endif()

# ---- what every package carries: copyright and changelog ---------------------------------------
configure_file(${ZADIZ_PKG_DIR}/changelog.in ${ZADIZ_PKG_BUILD}/changelog @ONLY)
add_custom_command(
  OUTPUT ${ZADIZ_PKG_BUILD}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZADIZ_PKG_BUILD}
  COMMAND sh -c "gzip -9n < \"$1\" > \"$1.gz\"" sh ${ZADIZ_PKG_BUILD}/changelog
  DEPENDS ${ZADIZ_PKG_BUILD}/changelog
  COMMENT "Package changelog"
  VERBATIM)
add_custom_target(zadiz-changelog ALL DEPENDS ${ZADIZ_PKG_BUILD}/changelog.gz)
foreach(pair "platform:zadiz" "console:zadiz-console" "tools:zadiz-tools" "doc:zadiz-doc")
  string(REPLACE ":" ";" parts ${pair})
  list(GET parts 0 component)
  list(GET parts 1 package)
  install(FILES ${ZADIZ_PKG_DIR}/copyright ${ZADIZ_PKG_BUILD}/changelog.gz
          DESTINATION usr/share/doc/${package} COMPONENT ${component})
endforeach()

# ---- the Debian packages ----------------------------------------------------------------------
set(ZADIZ_PACKAGE_MAINTAINER "ZaDiz maintainers <maintainers@zadiz.invalid>"
    CACHE STRING "Maintainer field of the Debian packages")
set(CPACK_PACKAGE_NAME zadiz)
set(CPACK_PACKAGE_VENDOR "ZaDiz")
set(CPACK_PACKAGE_CONTACT "${ZADIZ_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL platform tools doc)
if(TARGET zadiz-console)
  list(APPEND CPACK_COMPONENTS_ALL console)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_PLATFORM_PACKAGE_NAME zadiz)
set(CPACK_DEBIAN_PLATFORM_PACKAGE_SECTION comm)
# adduser for the service's user; the rest comes from the binaries (dpkg-shlibdeps).
set(CPACK_DEBIAN_PLATFORM_PACKAGE_DEPENDS "adduser")
# Database client libraries and ODBC drivers it loads when a script asks for them.
set(CPACK_DEBIAN_PLATFORM_PACKAGE_SUGGESTS
    "zadiz-console, zadiz-tools, zadiz-doc, libmariadb3, libsybdb5, libsqliteodbc, odbc-mariadb")
set(CPACK_DEBIAN_PLATFORM_PACKAGE_CONTROL_EXTRA
    ${ZADIZ_PKG_DIR}/conffiles ${ZADIZ_PKG_DIR}/postinst ${ZADIZ_PKG_DIR}/prerm
    ${ZADIZ_PKG_DIR}/postrm)
set(CPACK_COMPONENT_PLATFORM_DESCRIPTION
    "telephony runtime platform for automated voice services
ZaDiz runs voice-service scripts on telephone lines: board lines through a
board server, SIP lines, and virtual lines. Each line runs its script in
its own thread; scripts play and record voice, read keys, place and join
calls, send faxes and reach databases and the network.
.
This package holds the platform without its window (it runs headless as the
system service zadiz), its configuration in /etc/zadiz, and the headers
for plug-in authors.")

set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME zadiz-console)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_SECTION comm)
# The module takes the platform's code from the zadiz executable of the same build.
set(CPACK_DEBIAN_CONSOLE_PACKAGE_DEPENDS "zadiz (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_CONSOLE_DESCRIPTION
    "operator's window for the ZaDiz telephony platform
The Qt 6 window of ZaDiz: the line grid, the line menus, the script
debugger. zadiz opens it when started with a screen; without this package
it runs headless.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME zadiz-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "python3")
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "unicode-data, unifont")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "board simulator, monitor and data builders for ZaDiz
Tools around the ZaDiz telephony platform: zadiz-boardsim, a board server
that simulates telephone boards and their far ends; zadiz-monitor, a
terminal view of a running platform's lines; zss-protect, which writes
protected copies of scripts; zadiz-voicegen and the builders in
/usr/lib/zadiz/tools of the speech syllable library and the fax fonts.")

set(CPACK_DEBIAN_DOC_PACKAGE_NAME zadiz-doc)
set(CPACK_DEBIAN_DOC_PACKAGE_SECTION doc)
set(CPACK_DEBIAN_DOC_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DOC_PACKAGE_SHLIBDEPS OFF)
set(CPACK_COMPONENT_DOC_DESCRIPTION
    "manual of the ZaDiz telephony platform
The user's manual of ZaDiz (Markdown): getting started, the script
language, every builtin, configuration, operations, diagnostics, and the
board and monitor protocols.")
include(CPack)

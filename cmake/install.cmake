# Installing the door and packaging it for Debian.
#
#   cmake --install build [--prefix P]     (DESTDIR works as usual)
#   cd build && cpack -G DEB                (pellora_<version>_<arch>.deb, and
#                                            pellora-web_<version>_<arch>.deb)
#
# Two components, two packages: "door" (the door, its screen's curses
# module under libexec, its man pages, the example board and the docs:
# package pellora) and "web" (pellora-web, the
# program `pellora --web` hands over to, under libexec: package pellora-web).
# The web view needs libmicrohttpd and through it a TLS stack; a package of
# its own keeps them off every machine that only runs doors, and each
# package's dependencies are then read right from its own binaries. The
# door suggests the web view; the web view depends on the door of its
# version. Each package's dependencies are read from its binaries by
# dpkg-shlibdeps (the libraries they link: ncurses and tinfo come from the
# screen's module, not the door), so they follow the build machine's
# library packages.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME door)

install(TARGETS pellora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The screen's module, found by the door in libexec/pellora as pellora-web is;
# the package's curses dependencies are read from it.
install(TARGETS pellora-screen LIBRARY DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/pellora)
# Not on PATH: `pellora --web` is how it is run (src/tools/sysop/web_handover.cpp).
# OPTIONAL: `scripts/build.sh --door` builds the door alone in a tree
# configured with the web view, and its install is then the door's.
if(PELLORA_WEB)
  install(TARGETS pellora-web RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/pellora
    COMPONENT web OPTIONAL)
endif()
install(FILES man/pellora.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES man/pellora-menus.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
# The example board keeps its RUN script executable.
install(DIRECTORY examples/board/ DESTINATION ${CMAKE_INSTALL_DATADIR}/pellora/example-board
  USE_SOURCE_PERMISSIONS)
install(FILES README.md docs/ARCHITECTURE.md docs/PERFORMANCE.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY examples/systemd examples/inetd examples/logrotate examples/retention
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pellora)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL door)
set(CPACK_DEBIAN_DOOR_PACKAGE_NAME pellora)
if(PELLORA_WEB)
  list(APPEND CPACK_COMPONENTS_ALL web)
  set(CPACK_DEBIAN_WEB_PACKAGE_NAME pellora-web)
  set(CPACK_DEBIAN_WEB_PACKAGE_DEPENDS "pellora (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_DOOR_PACKAGE_SUGGESTS pellora-web)
  string(CONCAT CPACK_DEBIAN_WEB_DESCRIPTION
    "The sysop's web view, pellora --web PORT: every running node's caller,\n"
    "menu and live screen in the sysop's browser (libmicrohttpd).")
endif()
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "menu door for bulletin-board systems")
# The summary above is the package's first description line; this is the rest.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "A board starts it for one caller after writing a drop file (DOOR32.SYS,\n"
  "DOOR.SYS, CHAIN.TXT, DORINFO1.DEF); it shows the sysop's menus, runs\n"
  "programs, shows ANSI and colour-coded screens and pages text files. It\n"
  "also serves telnet callers on its own port under systemd or inetd. A\n"
  "headless node loads no curses: the sysop's screen is a module loaded\n"
  "only when one opens.")
set(CPACK_PACKAGE_CONTACT "Pellora maintainers <pellora@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DOOR_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_WEB_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)

# The install tree and the package as a sysop gets them (skipped, exit 77,
# when man, groff or the dpkg tools are missing).
if(PELLORA_TESTS)
  enable_testing()
  add_test(NAME install_tree
    COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/install/install_test.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
  add_test(NAME install_package
    COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/install/install_test.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION} package)
  # The door-only build configured where pkg-config knows no libmicrohttpd.
  add_test(NAME door_only_build
    COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/install/door_only_test.sh ${CMAKE_SOURCE_DIR})
  set_tests_properties(install_tree install_package door_only_build PROPERTIES SKIP_RETURN_CODE 77
    LABELS e2e)
endif()

# What `cmake --install` puts under the prefix on Linux, and the Debian
# package (`cpack -G DEB`) made of it: the three programs, the desktop entry
# and its icons, the manual pages and the shell completion of zevlink-cli.
# Maintenance files are not part of it: a user keeps them in
# ~/.local/share/zevlink, an administrator in /var/lib/zevlink, neither of
# which the package owns, so that removing it leaves them alone. It ships
# PREFIX/share/zevlink with the demo files in a folder of their own (demo/),
# where the search for maintenance files does not look.
include(GNUInstallDirs)

# The command-line program and what belongs to it form a component of their
# own, so that it can be installed without the desktop program being built.
if(TARGET zevlink-cli)
  install(TARGETS zevlink-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
endif()
install(FILES resources/completion/zevlink-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT cli)
install(TARGETS zev5-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY DESTINATION ${CMAKE_INSTALL_DATADIR}/zevlink)
file(GLOB zev_demo_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/demo/*)
install(FILES ${zev_demo_files} DESTINATION ${CMAKE_INSTALL_DATADIR}/zevlink/demo)

if(TARGET zevlink)
  install(TARGETS zevlink RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES resources/zevlink.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  # Every size there is a picture of: resources/zevlink-<N>.png.
  file(GLOB zev_icons CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/zevlink-*.png)
  foreach(icon ${zev_icons})
    get_filename_component(icon_name ${icon} NAME)
    if(icon_name MATCHES "^zevlink-([0-9]+)\\.png$")
      set(size ${CMAKE_MATCH_1})
      install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME zevlink.png)
    endif()
  endforeach()
endif()

# Manual pages, compressed as Debian keeps them (-n: no time stamp, so the
# same sources give the same package).
find_program(ZEV_GZIP gzip REQUIRED)
set(zev_man_pages)
foreach(page zevlink.1 zevlink-cli.1 zev5-sim.1)
  set(out ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${out}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                     COMMAND ${ZEV_GZIP} -9 -n -c ${CMAKE_SOURCE_DIR}/docs/man/${page} > ${out}
                     DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/${page}
                     COMMENT "Compressing the manual page ${page}")
  list(APPEND zev_man_pages ${out})
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/man/zevlink-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
install(FILES ${CMAKE_BINARY_DIR}/man/zev5-sim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(TARGET zevlink)
  install(FILES ${CMAKE_BINARY_DIR}/man/zevlink.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# What Debian wants of every package in /usr/share/doc/<package>: the
# copyright, and the changelog, compressed like the manual pages (a package
# without a Debian revision is a native one, whose changelog is
# changelog.gz). Its newest entry must be this version.
file(STRINGS ${CMAKE_SOURCE_DIR}/resources/debian/changelog zev_changelog_head LIMIT_COUNT 1)
if(NOT zev_changelog_head MATCHES "^zevlink \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "resources/debian/changelog begins with \"${zev_changelog_head}\": "
                      "give version ${PROJECT_VERSION} an entry at its top")
endif()
set(zev_changelog ${CMAKE_BINARY_DIR}/debian/changelog.gz)
add_custom_command(OUTPUT ${zev_changelog}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/debian
                   COMMAND ${ZEV_GZIP} -9 -n -c ${CMAKE_SOURCE_DIR}/resources/debian/changelog > ${zev_changelog}
                   DEPENDS ${CMAKE_SOURCE_DIR}/resources/debian/changelog
                   COMMENT "Compressing the Debian changelog")
add_custom_target(zev_man_pages ALL DEPENDS ${zev_man_pages} ${zev_changelog})
install(FILES resources/debian/copyright ${zev_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
include(${CMAKE_SOURCE_DIR}/cmake/station_service.cmake OPTIONAL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zevlink)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Quorvex)
set(CPACK_PACKAGE_CONTACT "zevlink developers <zevlink-dev@lists.zevlink.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ZEV5 maintenance tool over the serial line")
# Debian shows the description as it stands: lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION
    "zevlink talks to the boot loader of a ZEV5 box over its serial line: it\n"
    "reads the box's versions, brings its firmware and logic to the newest\n"
    "maintenance files, erases it and writes its network setup. zevlink is the\n"
    "window; zevlink-cli runs the same commands, with the same texts, from the\n"
    "command line, and verifies, backs up and restores the box's flash;\n"
    "zev5-sim is a simulated box on a pseudo-terminal.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends is worked out from the libraries the programs link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Control files with the permissions dpkg-deb would give them (0644, 0755
# for scripts), whatever the umask of the build was.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

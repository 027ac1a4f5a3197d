# cmake/install.cmake: what `cmake --install` puts where, and the packages
# the `package` target (CPack) makes of it: natively a Debian package of
# the programs with their manual pages, for Windows a zip of the three
# programs with a note on which to use.

set(NUV_PACKAGE_NAME nuv-upgrader)
set(nuv_programs nuv-upgrade nuv-upgrade-adapter nuv-upgrade-transition)

set(CPACK_PACKAGE_NAME ${NUV_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "NUV upgrader team")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Upgrades the firmware of NUV phones and adapters on the LAN")
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(WIN32)
    # Folder-less: the three programs and the note at the top of the zip.
    install(TARGETS ${nuv_programs} RUNTIME DESTINATION .)
    # Notepad of Windows 7 needs CR LF.
    configure_file("${CMAKE_SOURCE_DIR}/resources/windows-readme.txt.in"
                   "${CMAKE_BINARY_DIR}/README.txt" @ONLY NEWLINE_STYLE CRLF)
    install(FILES "${CMAKE_BINARY_DIR}/README.txt" DESTINATION .)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME "${NUV_PACKAGE_NAME}-${PROJECT_VERSION}-windows")
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
    include(CPack)
    return()
endif()

include(GNUInstallDirs)
install(TARGETS ${nuv_programs} nuv-fleet nuv-device-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual pages, the version written in; the adapter and transition
# programs share nuv-upgrade's page through links.
set(nuv_man_dir "${CMAKE_BINARY_DIR}/man")
set(nuv_pages "")
foreach(page nuv-upgrade nuv-fleet nuv-device-sim)
    configure_file("${CMAKE_SOURCE_DIR}/man/${page}.1.in" "${nuv_man_dir}/${page}.1" @ONLY)
    list(APPEND nuv_pages "${nuv_man_dir}/${page}.1")
endforeach()
install(FILES ${nuv_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
foreach(page nuv-upgrade-adapter nuv-upgrade-transition)
    install(CODE "file(CREATE_LINK nuv-upgrade.1
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/${page}.1\" SYMBOLIC)")
endforeach()
install(FILES "${CMAKE_SOURCE_DIR}/README.md" DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${NUV_PACKAGE_NAME})
install(DIRECTORY "${CMAKE_SOURCE_DIR}/docs/" DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${NUV_PACKAGE_NAME}/docs)

# nuv-upgrader_<version>_<arch>.deb. Its postinst gives the upgraders the
# one capability they need to serve TFTP from ports 69 to 168, so a user
# runs them as themself.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
string(REPLACE ";" " " nuv_postinst_programs "${nuv_programs}")
set(nuv_postinst_bin "${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}")
configure_file("${CMAKE_SOURCE_DIR}/cmake/deb-postinst.in" "${CMAKE_BINARY_DIR}/deb/postinst" @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "NUV upgrader team <nuv-upgrader@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "nuv-upgrade (phones), nuv-upgrade-adapter and nuv-upgrade-transition
(adapters) each carry a firmware and serve it to one device over TFTP;
nuv-fleet drives them for many devices; nuv-device-sim is a simulated
device to try them on.")
# The libraries' packages as dpkg-shlibdeps finds them, and setcap for the
# postinst.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcap2-bin")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_BINARY_DIR}/deb/postinst")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)

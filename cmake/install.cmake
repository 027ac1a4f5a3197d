# cmake/install.cmake: what `cmake --install` puts where, and the packages
# the `package` target (CPack) makes of it: natively a Debian package of
# the programs with their manual pages, for Windows a zip of the three
# upgraders, nuv-fleet.exe and its window nuv-fleet-window.exe with a note
# on which to use and how.

set(NUV_PACKAGE_NAME nuv-upgrader)
set(nuv_programs nuv-upgrade nuv-upgrade-adapter nuv-upgrade-transition)

set(CPACK_PACKAGE_NAME ${NUV_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "NUV upgrader team")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Upgrades the firmware of NUV phones and adapters on the LAN")
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(WIN32)
    # Folder-less: the programs and the note at the top of the zip, so that
    # nuv-fleet.exe finds the upgraders beside it.
    install(TARGETS ${nuv_programs} nuv-fleet nuv-fleet-window RUNTIME DESTINATION .)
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

# The manual pages, the version written in, compressed as Debian has them
# (gzip -n: no name or time in the header, so a build gives the same bytes);
# the adapter and transition programs share nuv-upgrade's page through links.
find_program(NUV_GZIP gzip REQUIRED)
set(nuv_man_dir "${CMAKE_BINARY_DIR}/man")
set(nuv_pages "")
foreach(page nuv-upgrade nuv-fleet nuv-device-sim)
    configure_file("${CMAKE_SOURCE_DIR}/man/${page}.1.in" "${nuv_man_dir}/${page}.1" @ONLY)
    add_custom_command(OUTPUT "${nuv_man_dir}/${page}.1.gz"
        COMMAND ${NUV_GZIP} -9nkf "${nuv_man_dir}/${page}.1"
        DEPENDS "${nuv_man_dir}/${page}.1"
        COMMENT "Compressing the manual page ${page}.1"
        VERBATIM)
    list(APPEND nuv_pages "${nuv_man_dir}/${page}.1.gz")
endforeach()
add_custom_target(nuv-manual-pages ALL DEPENDS ${nuv_pages})
install(FILES ${nuv_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
foreach(page nuv-upgrade-adapter nuv-upgrade-transition)
    install(CODE "file(CREATE_LINK nuv-upgrade.1.gz
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/${page}.1.gz\" SYMBOLIC)")
endforeach()

# The documentation: the README and the guides beside it; the licence as
# Debian carries it, in its machine-readable copyright file (made from
# LICENSE), and the changelog.
set(nuv_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${NUV_PACKAGE_NAME})
install(FILES "${CMAKE_SOURCE_DIR}/README.md" DESTINATION ${nuv_doc_dir})
install(DIRECTORY "${CMAKE_SOURCE_DIR}/docs/" DESTINATION ${nuv_doc_dir}/docs)

# The Ansible collection nuv.fleet (ansible/): its archive, made by
# ansible-galaxy as Galaxy takes it (nuv-fleet-<version>.tar.gz), and the
# same unpacked where Debian's Ansible looks for collections without
# configuration. Its version is the project's. ansible-galaxy keeps its
# temporary files in the build folder, not the user's home.
file(STRINGS "${CMAKE_SOURCE_DIR}/ansible/galaxy.yml" nuv_galaxy_version REGEX "^version: ")
if(NOT nuv_galaxy_version STREQUAL "version: ${PROJECT_VERSION}")
    message(FATAL_ERROR "ansible/galaxy.yml: its ${nuv_galaxy_version} is not version "
                        "${PROJECT_VERSION} of project() in CMakeLists.txt")
endif()
find_program(NUV_ANSIBLE_GALAXY ansible-galaxy)
if(NUV_ANSIBLE_GALAXY)
    file(GLOB_RECURSE nuv_collection_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/ansible/*")
    set(nuv_collection_archive "${CMAKE_BINARY_DIR}/nuv-fleet-${PROJECT_VERSION}.tar.gz")
    set(nuv_collection_dir "${CMAKE_BINARY_DIR}/ansible/ansible_collections/nuv/fleet")
    add_custom_command(OUTPUT "${nuv_collection_archive}" "${nuv_collection_dir}/MANIFEST.json"
        COMMAND ${CMAKE_COMMAND} -E env "ANSIBLE_HOME=${CMAKE_BINARY_DIR}/ansible-home"
                ${NUV_ANSIBLE_GALAXY} collection build --force --output-path "${CMAKE_BINARY_DIR}"
                "${CMAKE_SOURCE_DIR}/ansible"
        COMMAND ${CMAKE_COMMAND} -E rm -rf "${nuv_collection_dir}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${nuv_collection_dir}"
        COMMAND ${CMAKE_COMMAND} -E chdir "${nuv_collection_dir}" ${CMAKE_COMMAND} -E tar xzf
                "${nuv_collection_archive}"
        DEPENDS ${nuv_collection_sources}
        COMMENT "Building the Ansible collection nuv.fleet (ansible-galaxy)"
        VERBATIM)
    add_custom_target(nuv-ansible-collection ALL
        DEPENDS "${nuv_collection_archive}" "${nuv_collection_dir}/MANIFEST.json")
    install(DIRECTORY "${nuv_collection_dir}/"
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/ansible/collections/ansible_collections/nuv/fleet)
else()
    message(WARNING "ansible-galaxy (Debian's ansible-core) not found: no Ansible collection is "
                    "built, and the package goes without it (scripts/setup installs it)")
endif()

# Who answers for the package. A distributor sets their own address.
set(NUV_PACKAGE_MAINTAINER "NUV upgrader maintainers <maintainers@nuv-upgrader.example>"
    CACHE STRING "The Debian package's Maintainer field: Name <address>")

# LICENSE: a title, the copyright line, then the licence's paragraphs,
# which the copyright file carries indented, a blank line written " .".
file(READ "${CMAKE_SOURCE_DIR}/LICENSE" nuv_license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" nuv_copyright_line "${nuv_license}")
set(nuv_copyright_notice "${CMAKE_MATCH_1}")
string(FIND "${nuv_license}" "Permission is hereby granted" nuv_license_start)
if(NOT nuv_copyright_notice OR nuv_license_start LESS 0)
    message(FATAL_ERROR "LICENSE: no copyright line or no licence text where they are expected")
endif()
string(SUBSTRING "${nuv_license}" ${nuv_license_start} -1 nuv_license_paragraphs)
string(STRIP "${nuv_license_paragraphs}" nuv_license_paragraphs)
string(REPLACE "\n\n" "\n.\n" nuv_license_paragraphs "${nuv_license_paragraphs}")
string(REPLACE "\n" "\n " nuv_license_paragraphs " ${nuv_license_paragraphs}")
configure_file("${CMAKE_SOURCE_DIR}/cmake/deb-copyright.in" "${CMAKE_BINARY_DIR}/deb/copyright" @ONLY)

# The changelog's newest entry must be this version: a release without its
# entry stops here rather than ship a package that says another version.
file(STRINGS "${CMAKE_SOURCE_DIR}/cmake/deb-changelog" nuv_changelog_top LIMIT_COUNT 1)
if(NOT nuv_changelog_top MATCHES "^${NUV_PACKAGE_NAME} \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "cmake/deb-changelog: its newest entry (${nuv_changelog_top}) is not "
                        "version ${PROJECT_VERSION} of project() in CMakeLists.txt: add an entry")
endif()
configure_file("${CMAKE_SOURCE_DIR}/cmake/deb-changelog" "${CMAKE_BINARY_DIR}/deb/changelog" COPYONLY)
add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/deb/changelog.gz"
    COMMAND ${NUV_GZIP} -9nkf "${CMAKE_BINARY_DIR}/deb/changelog"
    DEPENDS "${CMAKE_BINARY_DIR}/deb/changelog"
    COMMENT "Compressing the changelog"
    VERBATIM)
add_custom_target(nuv-changelog ALL DEPENDS "${CMAKE_BINARY_DIR}/deb/changelog.gz")
install(FILES "${CMAKE_BINARY_DIR}/deb/copyright" "${CMAKE_BINARY_DIR}/deb/changelog.gz"
        DESTINATION ${nuv_doc_dir})

# nuv-upgrader_<version>_<arch>.deb. Its postinst gives the upgraders the
# one capability they need to serve TFTP from ports 69 to 168, and
# nuv-fleet the one its neighbour pass needs (cap_net_raw, dropped once its
# packet socket is open), so a user runs them as themself.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
string(REPLACE ";" " " nuv_postinst_programs "${nuv_programs}")
set(nuv_postinst_bin "${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}")
configure_file("${CMAKE_SOURCE_DIR}/cmake/deb-postinst.in" "${CMAKE_BINARY_DIR}/deb/postinst" @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NUV_PACKAGE_MAINTAINER}")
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
# The programs without their symbols, as Debian ships them.
set(CPACK_STRIP_FILES TRUE)
include(CPack)

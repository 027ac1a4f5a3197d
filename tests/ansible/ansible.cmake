# tests/ansible/ansible.cmake: the collection nuv.fleet run by Debian's
# ansible-playbook over OpenSSH to site hosts in network namespaces, each
# with a LAN of simulated devices (campaign_test.sh). Once, in the native
# release build only: it runs the programs, it tests none of their code
# paths that a sanitizer would see better. Included from
# tests/CMakeLists.txt, so paths are relative to tests/.
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT NUV_SANITIZE)
    add_test(NAME ansible.campaign
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/ansible/campaign_test.sh ${CMAKE_BINARY_DIR})
    set_tests_properties(ansible.campaign PROPERTIES
        TIMEOUT 300 LABELS ansible SKIP_RETURN_CODE 77)
endif()

# tests/install/install.cmake: what a user is given, checked from the tree:
# the check of the documentation for a developer's paths (scripts/check_docs,
# which CI runs on README.md, docs/ and man/) against lines it must refuse
# and lines it must let by. Included from tests/CMakeLists.txt, so paths are
# relative to tests/.
add_test(NAME install.check_docs_cases COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/check_docs_cases)

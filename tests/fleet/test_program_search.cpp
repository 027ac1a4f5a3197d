// tests/fleet/test_program_search.cpp: PATH's folders as both systems split
// them, and the refusal when no folder holds the upgrader.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fleet/program_path.h"

namespace {

using namespace fleet;

// Empty entries stand where they are: the caller must see them to pass
// them over, since a shell would read one as the current folder.
TEST(ProgramSearch, PathFoldersInOrderWithTheirEmptyEntries)
{
    struct Case {
        const char *list;
        char separator;
        std::vector<std::string> folders;
    };
    const Case cases[] = {
        {"/usr/local/bin:/usr/bin", ':', {"/usr/local/bin", "/usr/bin"}},
        {"/usr/bin::bin:", ':', {"/usr/bin", "", "bin", ""}},
        {":/usr/bin", ':', {"", "/usr/bin"}},
        {"", ':', {""}},
        {"C:\\Windows;C:\\Program Files\\NUV;", ';', {"C:\\Windows", "C:\\Program Files\\NUV", ""}},
        // The other system's separator is part of a folder's name.
        {"C:\\a:b;D:\\c", ';', {"C:\\a:b", "D:\\c"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(path_folders(c.list, c.separator), c.folders) << c.list;
}

TEST(ProgramSearch, TheRefusalNamesWhereItLookedAndShowsNamesEscaped)
{
    EXPECT_EQ(program_not_found("nuv-upgrade", "/usr/bin"),
              "cannot start nuv-upgrade: it is neither beside nuv-fleet (in /usr/bin) nor on PATH");
    EXPECT_EQ(program_not_found("nuv-upgrade", ""),
              "cannot start nuv-upgrade: it is neither beside nuv-fleet nor on PATH");
    std::string why = program_not_found("a\x1b[2Jb", "/opt/x\ny");
    EXPECT_EQ(why.find('\x1b'), std::string::npos) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
}

}  // namespace

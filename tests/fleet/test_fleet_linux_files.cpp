// tests/fleet/test_fleet_linux_files.cpp: the files nuv-fleet writes on
// Linux, often as root, in folders others may write to: links planted at
// every name it could use are never followed, a new file takes the next
// free name, and whether a report can be replaced is found without writing
// over it. (The Windows side's own are in tests/windows/.)
#include <cerrno>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/write_all.h"
#include "fleet/private_file.h"

namespace fleet {
namespace {

std::string bytes_of(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder of its own under /tmp for one test, removed with what it holds
// (files and links only) at the test's end.
struct ScratchDir {
    std::string path;
    ScratchDir()
    {
        char name[] = "/tmp/fleet-parts-XXXXXX";
        const char *made = mkdtemp(name);
        path = made != nullptr ? made : "";
    }
    ~ScratchDir()
    {
        if (path.empty())
            return;
        if (DIR *d = opendir(path.c_str())) {
            while (dirent *e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    unlink((path + "/" + e->d_name).c_str());
            closedir(d);
        }
        rmdir(path.c_str());
    }
};

bool private_regular(const std::string &path)
{
    struct stat about {};
    return lstat(path.c_str(), &about) == 0 && S_ISREG(about.st_mode) &&
           (about.st_mode & 07777) == 0600;
}

// A scratch folder with a file whose bytes must survive: the links a test
// plants point at it.
class PrivateFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(scratch.path.empty());
        std::ofstream(target) << "precious";
    }

    ScratchDir scratch;
    const std::string &dir = scratch.path;
    const std::string target = dir + "/target";
};

// Links planted at the temporary names: their targets keep their bytes,
// the next free name is used, and a link at the report's own name is
// replaced, not written through.
TEST_F(PrivateFile, AReplacementNeverWritesThroughALink)
{
    std::string path = dir + "/r.json";
    ASSERT_EQ(symlink(target.c_str(), temporary_name(path, 1).c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), temporary_name(path, 2).c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    std::string why;
    ASSERT_TRUE(replace_file(path, "[]\n", why)) << why;
    EXPECT_EQ(bytes_of(target), "precious");
    EXPECT_TRUE(private_regular(path));
    EXPECT_EQ(bytes_of(path), "[]\n");
    EXPECT_EQ(access(temporary_name(path, 3).c_str(), F_OK), -1) << "renamed into place";
    // Every temporary name taken: refused, nothing followed.
    for (int i = 3; i <= kTemporaryNames; ++i)
        ASSERT_EQ(symlink(target.c_str(), temporary_name(path, i).c_str()), 0);
    EXPECT_FALSE(replace_file(path, "{}\n", why));
    EXPECT_NE(why.find("already exist"), std::string::npos) << why;
    EXPECT_EQ(bytes_of(target), "precious");
    EXPECT_EQ(bytes_of(path), "[]\n");
}

TEST_F(PrivateFile, ANewFileTakesTheNextFreeName)
{
    ASSERT_EQ(symlink(target.c_str(), (dir + "/3-10.1.0.13.log").c_str()), 0);
    std::string taken, why;
    int fd = create_private_file(dir + "/3-10.1.0.13.log", 3, taken, why);
    ASSERT_GE(fd, 0) << why;
    EXPECT_TRUE(write_all(fd, "x\n"));
    close(fd);
    EXPECT_EQ(taken, dir + "/3-10.1.0.13-2.log");
    EXPECT_TRUE(private_regular(taken));
    EXPECT_EQ(bytes_of(target), "precious");
    fd = create_private_file(dir + "/3-10.1.0.13.log", 2, taken, why);
    EXPECT_EQ(fd, -1) << "both names taken";
    EXPECT_NE(why.find("already exist"), std::string::npos) << why;
}

// Whether a report can be replaced is found without writing over it, and
// without a trace: a folder at its name, or every temporary name taken by
// what is not a leftover of an earlier run, is refused; the leftovers of
// an earlier run count as free, and only they are removed.
TEST_F(PrivateFile, AReplaceableReportIsFoundWithoutWritingOverIt)
{
    std::string path = dir + "/r.json", why;
    std::ofstream(path) << "earlier";
    EXPECT_TRUE(check_replaceable(path, why)) << why;
    EXPECT_EQ(bytes_of(path), "earlier");
    EXPECT_EQ(access(temporary_name(path, 1).c_str(), F_OK), -1) << "no trace";

    ASSERT_EQ(mkdir((dir + "/folder.json").c_str(), 0700), 0);
    EXPECT_FALSE(check_replaceable(dir + "/folder.json", why));
    EXPECT_EQ(why, dir + "/folder.json: is a folder");
    rmdir((dir + "/folder.json").c_str());
    EXPECT_FALSE(check_replaceable(dir + "/missing/r.json", why));
    EXPECT_EQ(why, dir + "/missing/r.json.part: No such file or directory");

    for (int i = 1; i <= kTemporaryNames; ++i)
        ASSERT_EQ(symlink(target.c_str(), temporary_name(path, i).c_str()), 0);
    EXPECT_FALSE(check_replaceable(path, why)) << "links are no leftovers";
    EXPECT_NE(why.find("none a file of an earlier run"), std::string::npos) << why;
    EXPECT_EQ(remove_leftovers(path), 0);
    unlink(temporary_name(path, 7).c_str());
    std::ofstream(temporary_name(path, 7)) << "[";
    EXPECT_TRUE(check_replaceable(path, why)) << why;
    EXPECT_EQ(remove_leftovers(path), 1);
    EXPECT_EQ(access(temporary_name(path, 7).c_str(), F_OK), -1);
    struct stat about {};
    EXPECT_EQ(lstat(temporary_name(path, 8).c_str(), &about), 0);
    EXPECT_TRUE(S_ISLNK(about.st_mode));
    EXPECT_EQ(bytes_of(target), "precious");
    EXPECT_TRUE(replace_file(path, "[]\n", why)) << why;
    EXPECT_EQ(bytes_of(path), "[]\n");
}

}  // namespace
}  // namespace fleet

// tests/fleet/test_fleet_linux_files.cpp: the files nuv-fleet writes on
// Linux, often as root, in folders others may write to: links planted at
// every name it could use are never followed, a new file takes the next
// free name, and whether a report can be replaced is found without writing
// over it. (The Windows side's own are in tests/wine/.)
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/write_all.h"
#include "fleet/device_record.h"
#include "fleet/private_file.h"
#include "fleet/report.h"
#include "fleet/run_lock.h"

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

// Runs `arguments` to its end; its exit status, its output and errors in
// `output`.
int run_program(const std::vector<std::string> &arguments, std::string &output)
{
    std::string command;
    for (const std::string &a : arguments) {
        command += " '";
        for (char c : a)
            command += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += "'";
    }
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char chunk[4096];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe))
        output.append(chunk, n);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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
    close_private_file(fd);
    EXPECT_FALSE(write_all(fd, "y\n")) << "the descriptor is closed";
    EXPECT_EQ(bytes_of(taken), "x\n");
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
    EXPECT_EQ(why, dir + "/missing/r.json: No such file or directory");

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

// What is already at a lock file's name: a link someone planted, another
// file of more than a holder's text, a folder or a second name of a file
// are left as they are and refuse the run; an empty or old lock file of
// this user's (a killed run's) is taken. Two names of one file are one lock.
TEST_F(PrivateFile, ALockFileIsTakenOnlyWhereItHarmsNothing)
{
    struct Case {
        const char *label;
        int (*plant)(const std::string &target, const std::string &at);
        LockResult result;
        const char *why;
    };
    const Case kCases[] = {
        {"link",
         [](const std::string &t, const std::string &at) { return symlink(t.c_str(), at.c_str()); },
         LockResult::failed, "is a symbolic link (left as it is)"},
        {"hard link",
         [](const std::string &t, const std::string &at) { return link(t.c_str(), at.c_str()); },
         LockResult::failed, "has other names (hard links)"},
        {"folder",
         [](const std::string &, const std::string &at) { return mkdir(at.c_str(), 0700); },
         LockResult::failed, ": Is a directory"},
        {"long file",
         [](const std::string &, const std::string &at) {
             std::ofstream(at) << std::string(kHolderTextLimit + 1, 'x');
             return 0;
         },
         LockResult::failed, "is no lock file of nuv-fleet's"},
        {"killed run's",
         [](const std::string &, const std::string &at) {
             std::ofstream(at) << "process 99999999, started 2026-01-01T00:00:00.000Z and more\n";
             return chmod(at.c_str(), 0644);
         },
         LockResult::taken, ""},
        {"killed run's private",
         [](const std::string &, const std::string &at) {
             std::ofstream(at) << "process 99999999, started 2026-01-01T00:00:00.000Z\n";
             return 0;
         },
         LockResult::taken, ""},
        {"none", [](const std::string &, const std::string &) { return 0; }, LockResult::taken, ""},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.label);
        std::string path = dir + "/" + c.label + ".json";
        ASSERT_EQ(c.plant(target, lock_file_name(path)), 0);
        std::string why;
        {
            RunLocks locks;
            ASSERT_EQ(lock_for_run(path, locks, why), c.result) << why;
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
            if (c.result == LockResult::taken) {
                EXPECT_TRUE(private_regular(lock_file_name(path)));
                std::string text = bytes_of(lock_file_name(path));
                EXPECT_EQ(text.rfind("process " + std::to_string(getpid()) + ", started 20", 0), 0u)
                    << text;
                // Another name of the same file: held already.
                std::string again = dir + "/./" + c.label + ".json";
                EXPECT_EQ(lock_for_run(again, locks, why), LockResult::taken) << why;
                EXPECT_EQ(locks.held.size(), 1u);
            }
        }
        EXPECT_EQ(bytes_of(target), "precious");
        if (c.result == LockResult::taken) {
            EXPECT_EQ(access(lock_file_name(path).c_str(), F_OK), -1) << "removed at the end";
        }
        rmdir(lock_file_name(path).c_str());
    }
}

// A lock held by another process refuses the run with the holder's text;
// once that process is killed, the next run takes it.
TEST_F(PrivateFile, ALockHeldByAnotherProcessEndsWithIt)
{
    std::string path = dir + "/r.json";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        RunLocks locks;
        std::string why;
        char held = lock_for_run(path, locks, why) == LockResult::taken ? 'y' : 'n';
        (void)!write(ready[1], &held, 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char held = 0;
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    close(ready[0]);
    ASSERT_EQ(held, 'y');
    RunLocks locks;
    std::string why;
    EXPECT_EQ(lock_for_run(path, locks, why), LockResult::held);
    std::string start = path + " is in use by another nuv-fleet run (process " +
                        std::to_string(holder) + ", started 20";
    std::string end = "Z, lock " + path + ".lock); wait for it to end or name another file. " +
                      "Nothing was started";
    EXPECT_EQ(why.rfind(start, 0), 0u) << why;
    ASSERT_GT(why.size(), end.size());
    EXPECT_EQ(why.substr(why.size() - end.size()), end);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(lock_for_run(path, locks, why), LockResult::taken) << why;
}

// A CSV report whose devices' texts start formulas wherever a reader may
// cut a cell (its start, after ',' ';' a tab or a line break, after blanks
// and quotes), read by Python's csv module at commas, semicolons and tabs
// (check_texts.py): no cell any way starts a formula, and read at commas
// each cell is its text, made visible, with a ' before each formula start.
TEST_F(PrivateFile, ACsvReportRunsNoFormulaInAnyReader)
{
    struct Case {
        const char *text, *cell;
    };
    const Case kCases[] = {
        {"=1+1", "'=1+1"},
        {"x;\"=1+1;", "x;\"'=1+1;"},
        {"  @SUM(A1)", "  '@SUM(A1)"},
        {"a,-2,+3", "a,'-2,'+3"},
        {"a; \" +cmd|' /C calc'!A0", "a; \" '+cmd|' /C calc'!A0"},
        {"\"\"=x;\"\";=y", "\"\"'=x;\"\";'=y"},
        {"a\t=1\r\n-2", "a\\x09=1\\x0D\\x0A-2"},
        {"-\t@", "'-\\x09@"},
        {"4.1.12(a) 1-2=3", "4.1.12(a) 1-2=3"},
    };
    std::vector<DeviceRecord> records;
    std::vector<std::string> arguments = {"/usr/bin/python3", CHECK_TEXTS,
                                          "cells:" + dir + "/r.csv"};
    for (const Case &c : kCases) {
        DeviceRecord r;
        r.entry.line = static_cast<int>(records.size()) + 1;
        r.entry.address = "10.1.0." + std::to_string(records.size() + 2);
        r.stage = Stage::ended;
        r.outcome = Outcome::read;
        r.have_info = true;
        r.product_name = r.serial_number = c.text;
        records.push_back(r);
        arguments.push_back(std::string("show:") + c.cell);
    }
    std::string why;
    ASSERT_TRUE(write_report(dir + "/r.csv", records, Mode::inventory, RunFacts(), why)) << why;
    std::string output;
    EXPECT_EQ(run_program(arguments, output), 0) << output << bytes_of(dir + "/r.csv");
}

}  // namespace
}  // namespace fleet

// tests/app/test_file_names.cpp: the TFTP file names that programs started
// together draw: each its own, of the form the device is told.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/file_name.h"

extern char **environ;

namespace {

constexpr int kPrograms = 100;

struct Started {
    pid_t pid = -1;
    int output = -1;
};

Started start_probe()
{
    Started s;
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return s;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    char *argv[] = {const_cast<char *>(FILE_NAME_PROBE), nullptr};
    if (posix_spawn(&s.pid, FILE_NAME_PROBE, &actions, nullptr, argv, environ) != 0)
        s.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[1]);
    s.output = pipe_ends[0];
    return s;
}

std::string read_all(int fd)
{
    std::string text;
    char chunk[256];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

// The name on its line, as the probe prints it.
bool is_file_name_line(const std::string &line)
{
    return !line.empty() && line.back() == '\n' &&
           is_drawn_file_name(line.substr(0, line.size() - 1), '1');
}

// A generator seeded from the clock gives programs started in the same
// millisecond the same name; each must have its own, or one program's
// device could be served another's image.
TEST(FileNames, ProgramsStartedTogetherDrawDifferentNames)
{
    std::vector<Started> started;
    for (int i = 0; i < kPrograms; ++i)
        started.push_back(start_probe());
    std::set<std::string> names;
    int well_formed = 0;
    for (const Started &s : started) {
        ASSERT_GT(s.pid, 0) << "a probe did not start";
        std::string line = read_all(s.output);
        int status = 0;
        waitpid(s.pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << line;
        EXPECT_TRUE(is_file_name_line(line)) << "\"" << line << "\"";
        well_formed += is_file_name_line(line) ? 1 : 0;
        names.insert(line);
    }
    EXPECT_EQ(well_formed, kPrograms);
    EXPECT_EQ(names.size(), static_cast<size_t>(kPrograms)) << "names drawn twice";
}

}  // namespace

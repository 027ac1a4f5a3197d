// tests/tools/tool_run.cpp: runs one of the build's helper programs and keeps
// its exit status and what it wrote to standard error.
#include "tool_run.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

ToolRun run_tool(const std::string &tool, const std::vector<std::string> &args)
{
    ToolRun result;
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    std::vector<std::string> copies(args);
    std::string program = tool;
    std::vector<char *> argv;
    argv.push_back(program.data());
    for (std::string &arg : copies)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        result.errors.append(buffer, static_cast<size_t>(n));
    ::close(pipe_ends[0]);
    int wait_status = 0;
    if (spawned == 0 && ::waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status))
        result.status = WEXITSTATUS(wait_status);
    return result;
}

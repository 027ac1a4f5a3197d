// simulator/fetch_command.cpp: fetching the image with an outside command instead of the built-in
// client.
#include "simulator/fetch_command.h"

#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

// Handed to posix_spawnp, so the command runs with the simulator's own environment.
extern char **environ;

namespace sim {

namespace {

// The order is relied on: index 3 is {file} for check_command_template, and expand_command's
// values array follows the same order.
constexpr const char *kPlaceholders[] = {"{address}", "{port}", "{name}", "{file}"};

// Only spaces and tabs separate words, and runs of them yield no empty words; there is no quoting,
// so no word can hold a blank. For example, "cp  {file}\t x" gives "cp", "{file}" and "x".
std::vector<std::string> split_words(const std::string &text)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

// The placeholder that starts at `at`, or -1.
int placeholder_at(const std::string &word, size_t at)
{
    // compare clips the length to what is left of the word, so a cut-off "{fil" at the end matches
    // nothing and gives -1.
    for (int i = 0; i < 4; ++i)
        if (word.compare(at, std::strlen(kPlaceholders[i]), kPlaceholders[i]) == 0)
            return i;
    return -1;
}

}  // namespace

const char *check_command_template(const std::string &text)
{
    std::vector<std::string> words = split_words(text);
    if (words.empty())
        return "must name a program";
    bool has_file = false;
    for (const std::string &word : words) {
        // Every '{' must open a known placeholder, so a stray brace as in "a{b" rejects the
        // template; the search resumes at at + 1, so "{file}{name}" finds both.
        for (size_t at = word.find('{'); at != std::string::npos; at = word.find('{', at + 1)) {
            int kind = placeholder_at(word, at);
            if (kind < 0)
                return "knows only the placeholders {address} {port} {name} {file}";
            if (kind == 3)
                has_file = true;
        }
    }
    // Only the start of the first word is checked: "{file}x" is rejected here, while "x{file}" as
    // the program word is allowed.
    if (placeholder_at(words[0], 0) >= 0)
        return "must start with a program, not a placeholder";
    if (!has_file)
        return "needs {file}, where the command leaves the image";
    return nullptr;
}

std::vector<std::string> expand_command(const std::string &text, const std::string &address,
                                        long port, const std::string &name, const std::string &file)
{
    const std::string values[4] = {address, std::to_string(port), name, file};
    std::vector<std::string> words = split_words(text);
    for (std::string &word : words) {
        std::string out;
        for (size_t at = 0; at < word.size();) {
            // The search moves on in the template word, not in the output, so an inserted value is
            // never scanned again: a name "a{file}" stays literal. A brace that opens no
            // placeholder is copied as it is.
            int kind = word[at] == '{' ? placeholder_at(word, at) : -1;
            if (kind < 0) {
                out += word[at++];
                continue;
            }
            out += values[kind];
            at += std::strlen(kPlaceholders[kind]);
        }
        word = out;
    }
    return words;
}

bool start_command(CommandRun &run, const std::vector<std::string> &words, std::string &why)
{
    // posix_spawnp wants mutable char pointers, so they point into this local copy, which lives
    // until the spawn returns.
    std::vector<std::string> copy = words;
    std::vector<char *> argv;
    for (std::string &w : copy)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 in the child becomes a copy of 2, so anything the command prints lands on
    // stderr.
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    // The simulator ignores SIGPIPE for its own sockets; the command gets
    // the usual behaviour back.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The default-signal set takes effect only with this flag.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // posix_spawnp looks argv[0] up in PATH and returns an error number instead of setting errno,
    // hence strerror(error) below.
    int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        why = std::string("cannot start '") + words[0] + "': " + std::strerror(error);
        return false;
    }
    run.pid = pid;
    return true;
}

bool command_ended(CommandRun &run, int &status)
{
    if (run.pid <= 0)
        return false;
    int raw = 0;
    pid_t done = waitpid(run.pid, &raw, WNOHANG);
    if (done == run.pid) {
        run.pid = -1;
        // For example, a command ended by SIGTERM (15) reports 143.
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return true;
    }
    // The deadline is checked only while the child is still running; an overrun is killed and
    // reaped through stop_command.
    if (std::chrono::steady_clock::now() >= run.deadline) {
        stop_command(run);
        status = -1;
        return true;
    }
    return false;
}

void stop_command(CommandRun &run)
{
    if (run.pid <= 0)
        return;
    // SIGKILL cannot be caught, and the blocking waitpid reaps the child, so no zombie stays; pid
    // -1 makes later calls do nothing.
    kill(run.pid, SIGKILL);
    waitpid(run.pid, nullptr, 0);
    run.pid = -1;
}

}  // namespace sim

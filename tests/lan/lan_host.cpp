// tests/lan/lan_host.cpp: the hosts of a LAN test: network namespaces,
// their links, and the processes that run inside them.
#include "tests/lan/lan_host.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process's environment, which spawn hands unchanged to every program it starts.
extern char **environ;

namespace lan {

namespace {

using Clock = std::chrono::steady_clock;

// The folder where `ip netns` keeps its named namespaces; in_namespace opens namespaces from here
// and remove_stale_namespaces lists it.
constexpr const char kNamespaceFolder[] = "/var/run/netns";

// For example number 3 and role "pc" in process 4242 give the prefix, then "4242-3-pc"; owner_of
// reads the pid back out of such a name.
std::string namespace_name(int number, const char *role)
{
    return std::string(kNamespacePrefix) + std::to_string(getpid()) + "-" + std::to_string(number) +
           "-" + role;
}

// Whether `pid` ended within `limit`; its exit status (128 + signal for a
// death by a signal) then goes to `status`. A process still running is
// left so.
bool reap(pid_t pid, Limit limit, int &status)
{
    // Polls waitpid without blocking every 5 ms until the deadline, so a limit of 0 is a single
    // check. A pid that is not a child, or was already reaped, makes waitpid fail and ends the
    // wait at once with false. A death by SIGKILL (9) gives 137.
    auto deadline = Clock::now() + limit;
    for (;;) {
        int raw = 0;
        pid_t done = waitpid(pid, &raw, WNOHANG);
        if (done == pid) {
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return true;
        }
        if (done < 0 || Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// posix_spawn wants non-const strings, hence the copy; it does not search PATH, so argv[0] must
// already be a path, as find_program gives. -1 when the program cannot be started.
pid_t spawn(const std::vector<std::string> &argv, posix_spawn_file_actions_t *actions)
{
    std::vector<std::string> copy = argv;
    std::vector<char *> args;
    for (std::string &a : copy)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], actions, nullptr, args.data(), environ) != 0)
        return -1;
    return pid;
}

// The owner's pid from a name "nuvlan-<pid>-...", or 0 when it is not one
// of the suite's.
pid_t owner_of(const std::string &name)
{
    // For "nuvlan-4242-3-pc" strtol stops at the '-' after 4242 and 4242 is returned; for
    // "nuvlan-x" nothing is read, so 0.
    size_t prefix = std::strlen(kNamespacePrefix);
    if (name.compare(0, prefix, kNamespacePrefix) != 0)
        return 0;
    char *end = nullptr;
    long pid = std::strtol(name.c_str() + prefix, &end, 10);
    if (end == name.c_str() + prefix || *end != '-' || pid <= 0)
        return 0;
    return static_cast<pid_t>(pid);
}

// EPERM means the process exists but may not be signalled by this one, so it still counts as alive
// and its namespaces are kept.
bool process_exists(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// Ends every process inside the namespace and removes it.
void remove_namespace(const std::string &name)
{
    // Up to 50 rounds of 20 ms: processes may take time to die or start others meanwhile. The
    // namespace is deleted afterwards even if some remain, and the result of the delete is not
    // checked.
    for (int round = 0; round < 50; ++round) {
        std::vector<pid_t> inside = namespace_pids(name);
        if (inside.empty())
            break;
        for (pid_t pid : inside)
            kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run({find_program("ip"), "netns", "delete", name});
}

}  // namespace

std::string find_program(const std::string &name)
{
    // PATH is searched first, then the system folders, so `ip` is found in /sbin even when PATH
    // leaves it out. Empty entries, from "::" or an unset PATH, are skipped.
    std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    path += ":/usr/local/sbin:/usr/sbin:/sbin:/usr/local/bin:/usr/bin:/bin";
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find(':', at);
        if (end == std::string::npos)
            end = path.size();
        std::string folder = path.substr(at, end - at);
        if (!folder.empty()) {
            std::string candidate = folder + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        at = end + 1;
    }
    return "";
}

// Standard output and error share one pipe, so `output` holds them interleaved as written. The
// parent closes its write end at once, so read returns 0 once the child and its own children have
// closed theirs.
int run(const std::vector<std::string> &argv, std::string *output, Limit limit)
{
    if (argv.empty() || argv[0].empty())
        return -1;
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
    pid_t pid = spawn(argv, &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[1]);
    auto deadline = Clock::now() + limit;
    std::string text;
    char chunk[4096];
    for (;;) {
        // Reading ends at end of file, at the deadline, or at once when the spawn failed; a poll
        // that times out or is interrupted loops back, and the deadline check then ends it.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (pid < 0 || left.count() <= 0)
            break;
        pollfd readable{pipe_ends[0], POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(left.count())) <= 0)
            continue;
        ssize_t n = read(pipe_ends[0], chunk, sizeof chunk);
        if (n <= 0)
            break;
        text.append(chunk, static_cast<size_t>(n));
    }
    close(pipe_ends[0]);
    if (output != nullptr)
        *output = text;
    if (pid < 0)
        return -1;
    int status = -1;
    // Whatever time is left goes to waiting for the exit. A child still running then is killed and
    // waited for up to 5 s more, so it does not stay a zombie. A status of 128 or more stands for
    // a signal and gives -1.
    auto left = std::chrono::duration_cast<Limit>(deadline - Clock::now());
    if (!reap(pid, left.count() > 0 ? left : Limit(0), status)) {
        kill(pid, SIGKILL);
        reap(pid, Limit(5000), status);
        return -1;
    }
    return status < 128 ? status : -1;
}

std::vector<pid_t> namespace_pids(const std::string &name)
{
    std::string listing;
    std::vector<pid_t> pids;
    // A failing `ip`, for instance for a namespace that does not exist, gives an empty list.
    if (run({find_program("ip"), "netns", "pids", name}, &listing) != 0)
        return pids;
    // Every number in the listing is taken and anything else skipped. This process's own pid is
    // left out, so remove_namespace never kills the test itself.
    const char *p = listing.c_str();
    while (*p != '\0') {
        char *end = nullptr;
        long pid = std::strtol(p, &end, 10);
        if (end == p) {
            ++p;
            continue;
        }
        if (pid > 0 && pid != getpid())
            pids.push_back(static_cast<pid_t>(pid));
        p = end;
    }
    return pids;
}

// Names are collected first and removed only after closedir, so the folder is not changed while it
// is read. Names of other owners (owner 0), of this process, and of living owners are kept.
int remove_stale_namespaces()
{
    DIR *folder = opendir(kNamespaceFolder);
    if (folder == nullptr)
        return 0;
    std::vector<std::string> stale;
    while (dirent *entry = readdir(folder)) {
        pid_t owner = owner_of(entry->d_name);
        if (owner > 0 && owner != getpid() && !process_exists(owner))
            stale.emplace_back(entry->d_name);
    }
    closedir(folder);
    for (const std::string &name : stale)
        remove_namespace(name);
    return static_cast<int>(stale.size());
}

// Stops at the first failing step with the reason in error_; made_ holds only the namespaces
// actually added, so the destructor removes no namespace that another run owns.
Hosts::Hosts(int number) : pc_(namespace_name(number, "pc")), device_(namespace_name(number, "dev"))
{
    for (const std::string &name : {pc_, device_}) {
        if (!ip({"netns", "add", name}))
            return;
        made_.push_back(name);
        if (!ip({"-n", name, "link", "set", "lo", "up"}))
            return;
    }
}

Hosts::~Hosts()
{
    for (const std::string &name : made_)
        remove_namespace(name);
}

// Only the first failure is kept: the command line, then the output of `ip` or "failed".
bool Hosts::ip(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {find_program("ip")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string output;
    if (run(argv, &output) == 0)
        return true;
    std::string line;
    for (const std::string &a : argv)
        line += (line.empty() ? "" : " ") + a;
    if (error_.empty())
        error_ = line + ": " + (output.empty() ? "failed" : output);
    return false;
}

bool Hosts::configure(const std::string &ns, const std::string &link, const std::string &address)
{
    return ip({"-n", ns, "address", "add", address, "dev", link}) &&
           ip({"-n", ns, "link", "set", link, "up"});
}

bool Hosts::join_by_veth(const std::string &pc_link, const std::string &pc_address,
                         const std::string &device_link, const std::string &device_address)
{
    // Each end of the pair is created straight inside its namespace; the && chain stops at the
    // first failure.
    return ip({"link", "add", pc_link, "netns", pc_, "type", "veth", "peer", "name", device_link,
               "netns", device_}) &&
           configure(pc_, pc_link, pc_address) && configure(device_, device_link, device_address);
}

bool Hosts::add_spare_link(const std::string &link, const std::string &address, bool up)
{
    // With `up` false both ends stay down. A veth end has no carrier until its peer is up too,
    // hence the peer first.
    std::string peer = link + "p";
    if (!ip({"link", "add", link, "netns", pc_, "type", "veth", "peer", "name", peer, "netns",
             pc_}) ||
        !ip({"-n", pc_, "address", "add", address, "dev", link}))
        return false;
    if (!up)
        return true;
    return ip({"-n", pc_, "link", "set", peer, "up"}) && ip({"-n", pc_, "link", "set", link, "up"});
}

bool in_namespace(const std::string &ns, const std::function<void()> &work, std::string &why)
{
    // `why` is written only on failure, and `work` runs only once setns has succeeded; join waits
    // for the thread, so the captured references outlive it.
    std::string path = std::string(kNamespaceFolder) + "/" + ns;
    bool entered = false;
    // A thread of its own: the namespace changes for this thread only, and
    // the sockets opened in it stay in that namespace after it ends.
    std::thread worker([&] {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            why = "cannot open " + path + ": " + std::strerror(errno);
            return;
        }
        if (setns(fd, CLONE_NEWNET) != 0) {
            why = "cannot enter " + path + ": " + std::strerror(errno);
            close(fd);
            return;
        }
        close(fd);
        entered = true;
        work();
    });
    worker.join();
    return entered;
}

Child::Child(const std::string &ns, const std::vector<std::string> &argv,
             const std::string &out_path, const std::string &err_path)
    : out_path_(out_path), err_path_(err_path)
{
    std::vector<std::string> full;
    // An empty `ns` runs argv as it is. Standard input is /dev/null, and both files are truncated
    // at each start. A failed spawn leaves pid_ at -1, so stop returns -1.
    if (!ns.empty())
        full = {find_program("ip"), "netns", "exec", ns};
    full.insert(full.end(), argv.begin(), argv.end());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_ = spawn(full, &actions);
    posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() { stop(); }

// Each round rereads the whole file, every 20 ms, and looks only at complete lines; the line comes
// back without its newline. After the program is reaped one last scan is made, then "" is
// returned.
std::string Child::wait_for_line(const std::string &prefix, Limit limit)
{
    auto deadline = Clock::now() + limit;
    for (;;) {
        // Whether it has ended is asked before its output is read, so a
        // line written just before the end is still found.
        int status = -1;
        if (pid_ > 0 && reap(pid_, Limit(0), status)) {
            status_ = status;
            pid_ = -1;
        }
        std::string text = output();
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos)
                break;  // a line still being written
            if (text.compare(at, prefix.size(), prefix) == 0)
                return text.substr(at, end - at);
            at = end + 1;
        }
        if (pid_ <= 0 || Clock::now() >= deadline)
            return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// An ended or never started program returns the status kept from before, so repeated calls, and
// the one in the destructor, signal nothing.
int Child::stop(Limit limit)
{
    if (pid_ <= 0)
        return status_;
    int status = -1;
    kill(pid_, SIGTERM);
    if (!reap(pid_, limit, status)) {
        kill(pid_, SIGKILL);
        reap(pid_, Limit(5000), status);
    }
    pid_ = -1;
    status_ = status;
    return status_;
}

std::string Child::output() const { return file_text(out_path_); }

std::string Child::errors() const { return file_text(err_path_); }

// A file that cannot be opened reads as "".
std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace lan

// tests/fleet/fleet_lan.h: a LAN of the test's own for nuv-fleet's discover,
// resume and password runs: the PC's network namespace and the devices'
// joined by a veth pair on a /27, simulated devices on addresses of the
// devices' namespace, and a web server there that is not a NUV; and
// nuv-fleet run there on a pseudo-terminal. Discover sends traffic to every
// address of a range, so a test gives it only this LAN's /27.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <pty.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "tests/fleet/fleet_fixture.h"
#include "tests/lan/lan_host.h"

namespace fleettest {

// A listening TCP socket on `address` port 80, in the calling thread's
// namespace; -1 when it cannot be made.
inline int listen_on_port_80(const std::string &address)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(80);
    inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A web server that answers every request with a plain page: what a
// printer or a router shows on port 80.
class PlainWebServer {
public:
    PlainWebServer() = default;
    ~PlainWebServer()
    {
        stop_ = true;
        if (worker_.joinable())
            worker_.join();
        if (fd_ >= 0)
            close(fd_);
    }
    // Binds in the calling thread's namespace; serves on a thread of its own.
    bool start(const std::string &address)
    {
        fd_ = listen_on_port_80(address);
        if (fd_ < 0)
            return false;
        worker_ = std::thread([this] { serve(); });
        return true;
    }
    int requests() const { return requests_; }

private:
    void serve()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            std::string request;
            char chunk[2048];
            for (int i = 0; i < 20 && request.find("\r\n\r\n") == std::string::npos; ++i) {
                pollfd q{c, POLLIN, 0};
                if (poll(&q, 1, 50) <= 0)
                    continue;
                ssize_t n = read(c, chunk, sizeof chunk);
                if (n <= 0)
                    break;
                request.append(chunk, static_cast<std::size_t>(n));
            }
            if (!request.empty())
                ++requests_;
            static const std::string page =
                "<html><head><title>Printer</title></head><body>Ready</body></html>";
            std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" +
                                page;
            ssize_t ignored = write(c, reply.data(), reply.size());
            (void)ignored;
            close(c);
        }
    }
    int fd_ = -1;
    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
};

// A host that accepts TCP connections on port 80 and never answers on
// them: a hung web server, or a service that is not HTTP.
class SilentServer {
public:
    SilentServer() = default;
    ~SilentServer()
    {
        stop_ = true;
        if (worker_.joinable())
            worker_.join();
        for (int c : held_)
            close(c);
        if (fd_ >= 0)
            close(fd_);
    }
    // Binds in the calling thread's namespace; accepts on a thread of its own.
    bool start(const std::string &address)
    {
        fd_ = listen_on_port_80(address);
        if (fd_ < 0)
            return false;
        worker_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0)
                    continue;
                int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    held_.push_back(c);
                    ++accepted_;
                }
            }
        });
        return true;
    }
    int accepted() const { return accepted_; }

private:
    int fd_ = -1;
    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::vector<int> held_;  // the worker's alone until it is joined
};

// The PC at .1 of 10.226.(N - 200).0/27; the devices' namespace holds the other
// addresses the test asks for.
class FleetLan {
public:
    explicit FleetLan(int number)
        : hosts_(number), prefix_("10.226." + std::to_string(number - 200) + ".")
    {
        if (!hosts_.ok())
            return;
        ok_ = hosts_.join_by_veth("fl0", address(1) + "/27", "fl1", address(2) + "/27");
    }
    bool ok() const { return ok_; }
    std::string error() const { return hosts_.error(); }
    std::string address(int host) const { return prefix_ + std::to_string(host); }
    std::string range() const { return prefix_ + "0/27"; }
    const std::string &pc() const { return hosts_.pc(); }

    // A simulated device at .host, serving port 80 in the devices' namespace.
    Simulator &add_device(int host, std::vector<std::string> args, const std::string &dir)
    {
        if (host != 2) {
            EXPECT_TRUE(add_address(host)) << address(host);
        }
        std::string at = address(host);
        args.insert(args.begin(), {"--port", "80", "--image-out", dir + "/" + at + ".image"});
        std::unique_ptr<Simulator> sim;
        std::string why;
        lan::in_namespace(
            hosts_.device(),
            [&] { sim = std::make_unique<Simulator>(at, args, dir + "/" + at + ".sim"); }, why);
        sims_.push_back(std::move(sim));
        return *sims_.back();
    }
    // The same device stopped and started anew (other options).
    Simulator &restart_device(Simulator &old, std::vector<std::string> args, const std::string &dir,
                              const std::string &log_name)
    {
        std::string at = old.address();
        old.stop(SIGTERM, 5000);
        args.insert(args.begin(), {"--port", "80", "--image-out", dir + "/" + at + ".image"});
        std::unique_ptr<Simulator> sim;
        std::string why;
        lan::in_namespace(
            hosts_.device(),
            [&] { sim = std::make_unique<Simulator>(at, args, dir + "/" + log_name); }, why);
        sims_.push_back(std::move(sim));
        return *sims_.back();
    }
    // The device at .host (the newest, after a restart); null for none.
    Simulator *device(int host)
    {
        Simulator *found = nullptr;
        for (auto &s : sims_)
            if (s && s->address() == address(host))
                found = s.get();
        return found;
    }
    // A server of the test's at .host of the devices' namespace.
    template <typename Server> bool add_plain_server(int host, Server &server)
    {
        if (!add_address(host))
            return false;
        bool started = false;
        std::string why;
        lan::in_namespace(
            hosts_.device(), [&] { started = server.start(address(host)); }, why);
        return started;
    }
    // nuv-fleet started in the PC's namespace (through `prefix`, another
    // copy of it when `program` says so).
    std::unique_ptr<FleetRun> fleet(std::vector<std::string> args, const std::string &dir,
                                    const std::vector<std::string> &extra_env = {},
                                    const std::vector<std::string> &prefix = {},
                                    const std::string &program = NUV_FLEET)
    {
        std::unique_ptr<FleetRun> run;
        std::string why;
        lan::in_namespace(
            hosts_.pc(),
            [&] {
                run = std::make_unique<FleetRun>(std::move(args), address(1), dir, "/dev/null",
                                                 extra_env, prefix, program);
            },
            why);
        return run;
    }
    // Runs `work` in the PC's namespace (a process it starts stays there).
    void in_pc(const std::function<void()> &work)
    {
        std::string why;
        lan::in_namespace(hosts_.pc(), work, why);
    }

private:
    // One more address of the devices' namespace on its end of the link.
    bool add_address(int host)
    {
        return lan::run({lan::find_program("ip"), "-n", hosts_.device(), "addr", "add",
                         address(host) + "/27", "dev", "fl1"}) == 0;
    }
    lan::Hosts hosts_;
    std::string prefix_;
    bool ok_ = false;
    std::vector<std::unique_ptr<Simulator>> sims_;
};

// nuv-fleet under a pseudo-terminal of its own, as from an SSH session.
struct PtyRun {
    pid_t pid = -1;
    int master = -1;
    std::string seen;
    ~PtyRun()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (master >= 0)
            close(master);
    }
    // Reads until `text` shows (or the end); true when it did.
    bool read_until(const std::string &text, double limit_s)
    {
        auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(limit_s * 1000));
        while (seen.find(text) == std::string::npos && Clock::now() < deadline) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char chunk[4096];
            ssize_t n = read(master, chunk, sizeof chunk);
            if (n <= 0)
                break;
            seen.append(chunk, static_cast<std::size_t>(n));
        }
        return seen.find(text) != std::string::npos;
    }
    int wait(double limit_s)
    {
        read_until("\x01never", limit_s);
        auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(limit_s * 1000));
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) != pid) {
            if (Clock::now() >= deadline)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

// On a terminal of `columns` by `rows` when they are given.
inline void start_on_pty(FleetLan &lan, PtyRun &pty, std::vector<std::string> args,
                         unsigned short columns = 0, unsigned short rows = 0,
                         const std::vector<std::string> &extra_env = {})
{
    FleetCommand command(std::move(args), lan.address(1), extra_env);
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    lan.in_pc([&] {
        pty.pid = forkpty(&pty.master, nullptr, nullptr, columns > 0 ? &size : nullptr);
        if (pty.pid == 0) {
            execve(command.argv[0], command.argv.data(), command.envp.data());
            _exit(127);
        }
    });
}

// Skips the test where namespaces cannot be made (not root).
#define FLEET_LAN_OR_SKIP(lan)                                                                     \
    do {                                                                                           \
        if (geteuid() != 0)                                                                        \
            GTEST_SKIP() << "needs root: it makes network namespaces";                             \
        ASSERT_TRUE((lan).ok()) << (lan).error();                                                  \
    } while (0)

// Every file under `dir` (one level of folders) that holds `secret`.
inline std::vector<std::string> files_holding(const std::string &dir, const std::string &secret)
{
    std::vector<std::string> hits;
    for (const std::string &path : files_in(dir)) {
        struct stat about {};
        if (lstat(path.c_str(), &about) == 0 && S_ISDIR(about.st_mode)) {
            for (const std::string &inner : files_holding(path, secret))
                hits.push_back(inner);
        } else if (file_bytes(path).find(secret) != std::string::npos) {
            hits.push_back(path);
        }
    }
    return hits;
}

// A folder under /tmp that user nobody can reach (the build may sit in a
// private home), with copies of nuv-fleet and the phone program, and a
// folder of nobody's own inside for what nobody writes. Removed at the end.
class NobodysCopies {
public:
    NobodysCopies()
    {
        char name[] = "/tmp/nuv-fleet-nobody-XXXXXX";
        if (mkdtemp(name) == nullptr || chmod(name, 0755) != 0)
            return;
        folder_ = name;
        for (const char *program : {NUV_FLEET, NUV_UPGRADE}) {
            std::string name = program;
            std::string to = folder_ + name.substr(name.rfind('/'));
            std::error_code error;
            std::filesystem::copy_file(program, to, error);
            if (error || chmod(to.c_str(), 0755) != 0)
                folder_.clear();
        }
        if (!folder_.empty() &&
            (mkdir(own().c_str(), 0700) != 0 || chown(own().c_str(), kNobody, kNobody) != 0))
            folder_.clear();
    }
    ~NobodysCopies()
    {
        if (!folder_.empty())
            std::filesystem::remove_all(std::string(folder_));
    }
    bool ok() const { return !folder_.empty(); }
    std::string fleet() const { return folder_ + "/nuv-fleet"; }
    std::string own() const { return folder_ + "/nobody"; }
    static constexpr uid_t kNobody = 65534;
    std::string folder() const { return folder_; }

private:
    std::string folder_;
};

inline const std::vector<std::string> kAsNobody = {"/usr/bin/setpriv", "--reuid=65534",
                                                   "--regid=65534", "--clear-groups", "--"};

}  // namespace fleettest

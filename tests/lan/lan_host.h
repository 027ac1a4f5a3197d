// tests/lan/lan_host.h: the hosts of a LAN test: two network namespaces
// joined by a link, and the processes the test runs inside them.
//
// Every namespace the suite makes is named "nuvlan-<pid>-<n>-pc" or
// "-dev" after the test process that owns it, so tests and presets can run
// side by side, and a namespace left behind by a test that was killed can
// be recognised and removed by the next run.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lan {

using Limit = std::chrono::milliseconds;

constexpr const char kNamespacePrefix[] = "nuvlan-";

// The path of a program found on PATH or in the system folders; "" when
// there is none.
std::string find_program(const std::string &name);

// Runs argv (no shell) to its end within `limit`; its exit status, or -1
// when it could not start, died by a signal or ran out of time (it is
// killed then). Standard output and error go to `output` when given.
int run(const std::vector<std::string> &argv, std::string *output = nullptr,
        Limit limit = Limit(10000));

// Removes the suite's namespaces whose owning process has ended, after
// stopping whatever still runs in them (processes of that earlier run).
// Returns how many it removed.
int remove_stale_namespaces();

// The processes running in namespace `name`, as `ip netns pids` lists them.
std::vector<pid_t> namespace_pids(const std::string &name);

// Two network namespaces, the PC's and the device's, each with its
// loopback up. The destructor stops every process still inside them and
// removes them, with every link they hold.
class Hosts {
public:
    explicit Hosts(int number);
    ~Hosts();
    Hosts(const Hosts &) = delete;
    Hosts &operator=(const Hosts &) = delete;

    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }
    const std::string &pc() const { return pc_; }
    const std::string &device() const { return device_; }

    // A veth pair between the two namespaces, `pc_link` in the PC's and
    // `device_link` in the device's, each with its address (a.b.c.d/len)
    // and up. False with the reason in error().
    bool join_by_veth(const std::string &pc_link, const std::string &pc_address,
                      const std::string &device_link, const std::string &device_address);

    // A link of the PC's namespace with an address, up or down, that
    // leads to no other host: a veth pair with both ends in the PC's
    // namespace (the peer, `link` + "p", has no address).
    bool add_spare_link(const std::string &link, const std::string &address, bool up);

    // Gives link `link` of namespace `ns` its address and brings it up.
    bool configure(const std::string &ns, const std::string &link, const std::string &address);

private:
    bool ip(const std::vector<std::string> &args);
    std::string pc_, device_;
    std::vector<std::string> made_;
    std::string error_;
};

// Runs `work` on a thread of its own that has entered namespace `ns`, so
// that the sockets it opens belong to that namespace. False (with the
// reason in `why`) when the namespace cannot be entered.
bool in_namespace(const std::string &ns, const std::function<void()> &work, std::string &why);

// A program started in a namespace under `ip netns exec` (or as it is, for
// an empty `ns`), its standard output and error going to files. The destructor stops it: SIGTERM,
// then SIGKILL if it lingers.
class Child {
public:
    Child(const std::string &ns, const std::vector<std::string> &argv, const std::string &out_path,
          const std::string &err_path);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    pid_t pid() const { return pid_; }
    // Waits until a line of standard output starts with `prefix`; that
    // line, or "" when the program ended or the time ran out first.
    std::string wait_for_line(const std::string &prefix, Limit limit);
    // SIGTERM, then SIGKILL after `limit`; the exit status, 128+signal
    // for a death by a signal, or -1.
    int stop(Limit limit = Limit(5000));
    std::string output() const;
    std::string errors() const;

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string out_path_, err_path_;
};

std::string file_text(const std::string &path);

}  // namespace lan

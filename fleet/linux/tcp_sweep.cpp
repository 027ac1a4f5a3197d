// fleet/linux/tcp_sweep.cpp: non-blocking connects, a window of them at a
// time, watched by one poll; each ends when it is made, refused, or out of
// time. Where the connections resolve neighbours, the window is what the
// neighbour table has room for.
#include "fleet/linux/tcp_sweep.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fleet/linux/neighbour_table.h"

namespace fleet {

namespace {

using Clock = std::chrono::steady_clock;

// Descriptors kept free for the rest of the program while a sweep runs.
constexpr long kSpareDescriptors = 64;
// How often the neighbour table's size is read again while it is full.
constexpr auto kTableReading = std::chrono::milliseconds(25);
// When the table knows nothing: no more at once than the plain pass.
constexpr std::size_t kUnknownTableRoom = 64;

struct Attempt {
    std::size_t index = 0;
    int fd = -1;
    Clock::time_point deadline;
    bool extended = false;
};

// Starts a connect; -1 when it ended at once (refused, unreachable).
int start_connect(std::uint32_t address, unsigned short port, bool &made)
{
    made = false;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) {
        made = true;
    } else if (errno == EINPROGRESS) {
        return fd;
    }
    close(fd);
    return -1;
}

bool connected(int fd)
{
    int error = 0;
    socklen_t size = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// The most connections open at once that leave the program descriptors
// of its own.
std::size_t descriptor_room()
{
    rlimit open{};
    if (getrlimit(RLIMIT_NOFILE, &open) != 0 || open.rlim_cur == RLIM_INFINITY)
        return 1024;
    long room = static_cast<long>(open.rlim_cur) - kSpareDescriptors;
    return room > 1 ? static_cast<std::size_t>(room) : 1;
}

// How many connections may start now under the neighbour table's room and
// the pace; the table is read again only now and then.
class NeighbourPace {
public:
    explicit NeighbourPace(int rate) : rate_(rate), start_(Clock::now()) {}

    std::size_t allowed(Clock::time_point now)
    {
        if (now - read_at_ >= kTableReading || room_ == 0) {
            NeighbourTable table;
            room_ =
                read_neighbour_table(netlink_, table) ? neighbour_room(table) : kUnknownTableRoom;
            read_at_ = now;
        }
        double elapsed = std::chrono::duration<double>(now - start_).count();
        auto paced = static_cast<std::size_t>(elapsed * rate_) + 1;
        return std::min(room_, paced > started_ ? paced - started_ : 0);
    }
    void started()
    {
        ++started_;
        if (room_ > 0)
            --room_;
    }
    // Whether the neighbour of `address` has answered.
    bool resolved(std::uint32_t address)
    {
        if (!resolved_read_) {
            resolved_neighbours(netlink_, resolved_);
            resolved_read_ = true;
        }
        return std::binary_search(resolved_.begin(), resolved_.end(), address);
    }
    void forget_resolved() { resolved_read_ = false; }

private:
    NetlinkSocket netlink_;
    int rate_;
    Clock::time_point start_, read_at_{};
    std::size_t room_ = 0, started_ = 0;
    std::vector<std::uint32_t> resolved_;
    bool resolved_read_ = false;
};

}  // namespace

std::vector<bool> sweep_port(const std::vector<std::uint32_t> &addresses,
                             const SweepSettings &settings,
                             const std::function<void(std::size_t, std::size_t)> &progress,
                             bool &stopped)
{
    stopped = false;
    std::vector<bool> answered(addresses.size(), false);
    std::vector<Attempt> running;
    std::size_t next = 0, done = 0, yes = 0;
    std::size_t at_once =
        std::min(descriptor_room(), static_cast<std::size_t>(std::max(1, settings.at_once)));
    NeighbourPace pace(std::max(1, settings.rate));
    auto limit = std::chrono::milliseconds(settings.limit_ms);
    auto ended = [&](std::size_t index, bool made) {
        answered[index] = made;
        ++done;
        yes += made ? 1 : 0;
        if (progress)
            progress(done, yes);
    };
    while (done < addresses.size() && !stopped) {
        auto now = Clock::now();
        std::size_t allowed = settings.neighbour_paced ? pace.allowed(now) : addresses.size();
        while (next < addresses.size() && running.size() < at_once && allowed > 0) {
            bool made = false;
            std::size_t index = next++;
            int fd = start_connect(addresses[index], settings.port, made);
            --allowed;
            pace.started();
            if (fd < 0)
                ended(index, made);
            else
                running.push_back({index, fd, now + limit});
        }
        std::vector<pollfd> fds;
        for (const Attempt &a : running)
            fds.push_back({a.fd, POLLOUT, 0});
        fds.push_back({settings.stop_fd, POLLIN, 0});
        // Paced, the wait also ends when the table may have room again or
        // the pace allows more.
        auto first =
            settings.neighbour_paced || running.empty() ? now + kTableReading : now + limit;
        for (const Attempt &a : running)
            first = std::min(first, a.deadline);
        if (running.empty() && next >= addresses.size())
            continue;
        long wait_ms = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()).count();
        poll(fds.data(), fds.size(), static_cast<int>(std::max(0L, wait_ms)));
        now = Clock::now();
        stopped = settings.stop_fd >= 0 && (fds.back().revents & POLLIN) != 0;
        pace.forget_resolved();
        std::vector<Attempt> still;
        for (std::size_t i = 0; i < running.size(); ++i) {
            Attempt a = running[i];
            if (fds[i].revents != 0) {
                ended(a.index, connected(a.fd));
                close(a.fd);
            } else if (now >= a.deadline && settings.neighbour_paced && !a.extended &&
                       pace.resolved(addresses[a.index])) {
                // The neighbour answered late in its limit: the connection
                // itself gets its own.
                a.deadline = now + limit;
                a.extended = true;
                still.push_back(a);
            } else if (now >= a.deadline) {
                ended(a.index, false);
                close(a.fd);
            } else {
                still.push_back(a);
            }
        }
        running.swap(still);
    }
    for (const Attempt &a : running)
        close(a.fd);
    return answered;
}

}  // namespace fleet

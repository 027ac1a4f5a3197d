// fleet/linux/start_privilege.cpp: the packet socket opened while the
// capability is held, then the capability sets emptied with the kernel's
// own calls (capset, prctl), so that nothing nuv-fleet reads afterwards,
// from its arguments, its files or the LAN, meets a privileged process.
#include "fleet/start_privilege.h"

#include <cerrno>
#include <cstdint>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "fleet/linux/packet_socket.h"

namespace fleet {

namespace {

constexpr std::uint64_t bit(int capability) { return std::uint64_t{1} << capability; }

// What a run as root still needs once the socket is open: its reach into
// the person's folders (a list or report in a home folder that root does
// not own) and, for the upgraders it starts, the TFTP ports. Root's other
// powers (raw sockets, modules, mounts, other users' processes...) go.
constexpr std::uint64_t kRootKeeps = bit(CAP_CHOWN) | bit(CAP_DAC_OVERRIDE) |
                                     bit(CAP_DAC_READ_SEARCH) | bit(CAP_FOWNER) |
                                     bit(CAP_NET_BIND_SERVICE);

// The highest capability number any kernel has: PR_CAPBSET_DROP answers
// EINVAL past the running kernel's last one.
constexpr int kHighestCapability = 63;

bool read_sets(__user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, data) == 0;
}

std::uint64_t joined(std::uint32_t low, std::uint32_t high)
{
    return std::uint64_t{high} << 32 | low;
}

// Effective and permitted become `keep` (of what is held), inheritable
// none. Only lowers: capset refuses to raise a permitted capability.
bool write_sets(std::uint64_t keep)
{
    __user_cap_data_struct data[2]{};
    if (!read_sets(data))
        return false;
    std::uint64_t held = joined(data[0].permitted, data[1].permitted) & keep;
    for (int half = 0; half < 2; ++half) {
        auto part = static_cast<std::uint32_t>(held >> (32 * half));
        data[half].effective = part;
        data[half].permitted = part;
        data[half].inheritable = 0;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &header, data) == 0;
}

// Empties the bounding set but `keep`, where CAP_SETPCAP is held (root):
// no program started afterwards can gain the rest, whatever its file
// says. Without CAP_SETPCAP (an ordinary user with the package's grant)
// the kernel refuses it; that user holds nothing to lose once the other
// sets are empty.
void drop_bounding(std::uint64_t keep)
{
    for (int c = 0; c <= kHighestCapability; ++c) {
        if ((keep & bit(c)) != 0)
            continue;
        if (prctl(PR_CAPBSET_DROP, c, 0, 0, 0) != 0 && errno != EPERM)
            break;  // EINVAL: past the kernel's last capability
    }
}

}  // namespace

void drop_privileges_at_start()
{
    int fd = open_arp_socket();
    if (fd >= 0)
        keep_start_packet_socket(fd);
    std::uint64_t keep = geteuid() == 0 ? kRootKeeps : 0;
    __user_cap_data_struct data[2]{};
    if (read_sets(data) && (joined(data[0].effective, data[1].effective) & bit(CAP_SETPCAP)) != 0)
        drop_bounding(keep);
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    write_sets(keep);
}

void settle_privileges(bool discovers, bool serves_firmware)
{
    if (!discovers) {
        int fd = take_start_packet_socket();
        if (fd >= 0)
            close(fd);
    }
    // The upgraders' own grant (cap_net_bind_service) is for serving; a
    // run that serves nothing starts them without it, and an execve can no
    // longer add a capability to this process's children.
    if (!serves_firmware)
        prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
}

}  // namespace fleet

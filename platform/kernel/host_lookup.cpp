// platform/kernel/host_lookup.cpp: the host-name lookup behind gethostbyname:
// the test hook NUV_HOST_ADDRESSES, the PC's own name answered with its
// interfaces' addresses as Windows answers it, the resolver for the rest;
// and the per-thread host entry that carries the answer.
#include "platform/kernel/host_lookup.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/ascii.h"
#include "common/ipv4.h"
#include "platform/kernel/posix_net.h"

namespace {

// The storage of the host entry that gethostbyname returns.
struct HostEntryStorage {
    std::string name;
    std::vector<uint32_t> addresses;  // network byte order
    std::vector<char *> address_list;
    char *aliases[1] = {nullptr};
    winsock::hostent entry{};
};
thread_local HostEntryStorage host_storage;

std::string trimmed(const std::string &text)
{
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return std::string();
    size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// The test hook NUV_HOST_ADDRESSES: comma-separated IPv4 addresses, in
// order; empty means the lookup fails. False (after a message) when an
// entry is malformed.
bool parse_host_addresses(const char *list, std::vector<uint32_t> *addresses)
{
    std::string text(list);
    size_t begin = 0;
    int index = 1;
    for (;;) {
        size_t comma = text.find(',', begin);
        std::string entry = trimmed(
            text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
        uint32_t address = 0;
        if (!parse_ipv4(entry, address)) {
            std::fprintf(stderr,
                         "nuv platform: NUV_HOST_ADDRESSES=\"%s\": entry %d (\"%s\") is not "
                         "a dotted IPv4 address; the host lookup fails\n",
                         list, index, entry.c_str());
            return false;
        }
        addresses->push_back(htonl(address));
        if (comma == std::string::npos)
            return true;
        begin = comma + 1;
        ++index;
    }
}

int lookup_error(PosixNetLookup result)
{
    switch (result) {
    case posix_net_lookup_found: return 0;
    case posix_net_lookup_not_found: return WSAHOST_NOT_FOUND;
    case posix_net_lookup_no_data: return WSANO_DATA;
    case posix_net_lookup_try_again: return WSATRY_AGAIN;
    case posix_net_lookup_no_memory: return WSAENOBUFS;
    case posix_net_lookup_failed: break;
    }
    return WSANO_RECOVERY;
}

// Whether `name` is this machine's host name (letter case aside, as host
// names go). Windows answers a lookup of its own name with the addresses
// of its network interfaces; a Linux resolver answers from /etc/hosts,
// which usually says 127.0.1.1 or 127.0.0.1, and a device told to fetch
// from there could never reach the PC.
bool is_own_host_name(const char *name)
{
    char own[256];
    long length = posix_net_hostname(own, sizeof own);
    if (length <= 0 || length >= static_cast<long>(sizeof own))
        return false;
    return ascii_equal_ignoring_case(name, own);
}

}  // namespace

int host_addresses(const char *name, std::vector<uint32_t> *addresses)
{
    if (const char *hook = std::getenv("NUV_HOST_ADDRESSES")) {
        if (*hook == '\0')
            return WSAHOST_NOT_FOUND;
        return parse_host_addresses(hook, addresses) ? 0 : WSANO_RECOVERY;
    }
    uint32_t found[64];
    int count = 0;
    PosixNetLookup result = is_own_host_name(name) ? posix_net_interface_ipv4(found, 64, &count)
                                                   : posix_net_lookup_ipv4(name, found, 64, &count);
    if (result != posix_net_lookup_found)
        return lookup_error(result);
    addresses->assign(found, found + count);
    return 0;
}

winsock::hostent *make_host_entry(const char *name, const std::vector<uint32_t> &addresses)
{
    HostEntryStorage &storage = host_storage;
    storage.name = name;
    storage.addresses = addresses;
    storage.address_list.clear();
    for (uint32_t &address : storage.addresses)
        storage.address_list.push_back(reinterpret_cast<char *>(&address));
    storage.address_list.push_back(nullptr);
    storage.entry.h_name = storage.name.data();
    storage.entry.h_aliases = storage.aliases;
    storage.entry.h_addrtype = AF_INET;
    storage.entry.h_length = 4;
    storage.entry.h_addr_list = storage.address_list.data();
    return &storage.entry;
}

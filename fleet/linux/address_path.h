// fleet/linux/address_path.h: how the PC reaches each address of a sweep, as the
// kernel's routing says: on a network one of its links is attached to
// (where the neighbours can be asked first), or through a router.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fleet {

enum class PathKind {
    attached,  // on the network of an Ethernet-like link: ask the neighbours
    routed,    // through a router, or a link without neighbour requests
};

struct AddressPath {
    PathKind kind = PathKind::routed;
    int link = 0;              // the link's index (attached only)
    std::uint32_t source = 0;  // the PC's address on that link (attached only)
};

// One link of the PC that addresses are attached to.
struct AttachedLink {
    int index = 0;
    std::string name;             // as the system names it, e.g. "eth0"
    unsigned char hardware[6]{};  // its Ethernet address
    std::uint32_t source = 0;     // the PC's address there
};

// The path of each address (host byte order), in the same order. An
// address the kernel cannot route, or one of the PC's own, is `routed`:
// the TCP pass tells what it does.
std::vector<AddressPath> address_paths(const std::vector<std::uint32_t> &addresses);

// The facts of link `index` that the neighbour pass needs; false when it
// is not an Ethernet-like link that is up and asks its neighbours.
bool attached_link(int index, std::uint32_t source, AttachedLink &link);

}  // namespace fleet

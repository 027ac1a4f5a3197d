// fleet/start_privilege.h: the privileges nuv-fleet holds, per system. On
// Linux a file capability (cap_net_raw, the package's grant) or root lets
// it open the neighbour pass's packet socket; it opens that socket first
// thing and drops the capabilities at once, before it reads a file, an
// argument or a byte from the LAN. On Windows it holds none of its own.
#pragma once

namespace fleet {

// First thing in main. The packet socket is kept for discover's sweep
// (fleet/linux/packet_socket.h); then the effective, permitted,
// inheritable and ambient sets are emptied. An ordinary user keeps no
// capability at all; the bounding set, which only CAP_SETPCAP may change,
// is emptied where that is held (root). Root keeps the few a root run
// relies on (its reach into the person's folders, the TFTP ports for the
// upgraders) and loses the rest from every set. Nothing here can refuse
// the run: without a privilege, discover's sweep takes its other way.
void drop_privileges_at_start();

// Once the command is known. Without discover the packet socket is let
// go. A command that serves no firmware (inventory, discover) also lets
// none of the programs it starts gain a capability from its file: they
// run with none.
void settle_privileges(bool discovers, bool serves_firmware);

}  // namespace fleet

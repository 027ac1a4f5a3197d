// simulator/tftp_fetch.h: the record of the simulated device's TFTP
// fetch of a firmware image: its phase, its sockets and peer, what it has
// received, and its outcome. tftp_client.h drives it; the files of its
// steps (tftp_fetch_steps.h) and faults read and change it.
#pragma once

#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <vector>

#include "simulator/fetch_command.h"
#include "simulator/options.h"

namespace sim {

using Clock = std::chrono::steady_clock;

// A read request (RFC 1350) with the options "tsize" and "timeout" (RFC
// 2347, 2349), or an outside command, and what came of it. The fetch never
// blocks: the main loop polls its sockets and calls it on every round.
enum class FetchPhase {
    idle,          // no fetch, or its sockets are closed
    waiting,       // the device finishes what it was doing before it starts
    requesting,    // the read request is out, no answer yet
    transferring,  // locked to the server's address and port
    dallying,      // the last block is acknowledged; a resent last block is acknowledged again
    commanding,    // an outside command fetches
};

struct TftpFetch {
    const Options *options = nullptr;
    long number = 0;      // 1 for the first fetch of the run
    bool faults = false;  // the TFTP faults hit this fetch
    FetchPhase phase = FetchPhase::idle;
    Clock::time_point deadline;   // of the phase's timer
    uint32_t server_address = 0;  // host order, from the upgrade command
    uint16_t server_port = 0;
    std::string server_text;  // address:port
    std::string name;

    int socket = -1;        // the device's TFTP port
    int other_socket = -1;  // the second socket of some faults, made when needed
    std::string local_text, other_text;
    bool locked = false;  // the first answer fixed the peer
    sockaddr_in peer{};
    std::string peer_text;

    std::vector<unsigned char> image;
    long blocks = 0;  // DATA blocks taken, without the 16-bit wrap
    bool has_tsize = false, has_timeout = false;
    long tsize = 0, timeout = 0;
    std::vector<unsigned char> last_packet;  // resent when nothing comes
    bool last_is_ack = false;
    long sends_of_last = 0;  // sends (or silent waits) of last_packet so far
    bool silenced = false;   // the silent fault: nothing more goes out
    long acks_made = 0;      // ACKs of this fetch, for the loss faults
    unsigned long random_state = 1;
    long strays_sent = 0;
    CommandRun command;

    // Filled when the fetch is over; the main loop takes it once.
    bool finished = false;
    bool taken = false;
    bool good = false;  // complete, and of the announced size if one was
};

}  // namespace sim

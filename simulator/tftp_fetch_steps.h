// simulator/tftp_fetch_steps.h: the steps that the files of the
// simulated device's TFTP fetch share (tftp_client.cpp runs the phases,
// tftp_receive.cpp takes datagrams, tftp_send.cpp sends, tftp_finish.cpp
// ends a fetch). Not for the rest of the simulator: it goes through
// tftp_client.h.
#pragma once

#include <cstddef>
#include <string>

#include "simulator/sim_log.h"
#include "simulator/tftp_codec.h"
#include "simulator/tftp_fetch.h"

namespace sim {

constexpr size_t kBlockSize = 512;

// One datagram received on the device's TFTP port.
struct Datagram {
    const unsigned char *bytes = nullptr;
    size_t length = 0;
    sockaddr_in from{};
    std::string from_text;  // address:port
};

// The log record of a datagram the fetch sent, received or lost.
PacketRecord record_for(const TftpFetch &f, const char *direction, const std::string &peer,
                        const std::string &local, const unsigned char *p, size_t length,
                        const std::string &note);
// Logs `d` as received on the device's port, with `note`.
void log_received(const TftpFetch &f, const Datagram &d, const std::string &note);
// Sends `bytes` from `fd` (whose address is `local`) to `to`, and logs it.
void transmit(const TftpFetch &f, int fd, const std::string &local, const Bytes &bytes,
              const sockaddr_in &to, const std::string &note);
// The second socket of the faults that send from another port; -1 when it
// cannot be made (said on stderr).
int other_socket(TftpFetch &f);
// Starts the wait for an answer to the packet just sent.
void arm(TftpFetch &f, Clock::time_point now);
// Sends the ACK of `block` (0: the OACK), with the faults that hit it.
// `first` is the ACK that follows the block's first arrival; the faults
// tied to a block hit only that one.
void send_ack(TftpFetch &f, long block, bool first, Clock::time_point now);

// Answers a datagram from the device's port as the fetch's phase asks.
void take_datagram(TftpFetch &f, const Datagram &d, Clock::time_point now);

// The fetch is over: write the image out when asked, log the summary, and
// either dally for a resent last block or close.
void finish(TftpFetch &f, bool complete, const std::string &reason, Clock::time_point now,
            const MaybeText &command_line = {}, const MaybeText &command_status = {});
void close_sockets(TftpFetch &f);
// The fetch by --tftp-command: its start, and its end with the command's status.
void start_command_fetch(TftpFetch &f, Clock::time_point now);
void finish_command(TftpFetch &f, int status, Clock::time_point now);

}  // namespace sim

// simulator/tftp_client.cpp: the simulated device's TFTP fetch of a
// firmware image, driven by the main poll loop: the fetch's phases, each
// handed to the one function that runs it when its timer is due (the
// datagrams it takes are answered in tftp_receive.cpp).
#include "simulator/tftp_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include "simulator/tftp_fetch_steps.h"
#include "simulator/udp_socket.h"

namespace sim {

namespace {

// The buffer covers the largest possible UDP payload, so the clamp in fetch_readable only matters
// in principle; decoding and logging see the whole datagram.
constexpr size_t kReceiveRoom = 65536;   // every UDP datagram fits, so lengths are logged true
// Worked size: 2 opcode bytes, a 480-byte name and its zero (481), "octet" (6), "tsize" (6), "0"
// (2) and "timeout" (8) make 505, leaving 7 bytes for the timeout digits and their zero.
constexpr size_t kMaxRequestName = 480;  // keeps the read request within 512 bytes
// Bounds one call to 64 datagrams even when a server floods the port.
constexpr int kReadsPerCall = 64;        // the HTTP side gets its turn between bursts

// The idle wait is over: ask for the file.
void start_request(TftpFetch &f, Clock::time_point now)
{
    // Runs before the command route, so a loopback device refuses an unreachable server for both
    // kinds of fetch.
    if (is_loopback(f.options->address_host) && !is_loopback(f.server_address)) {
        finish(f, false, "the server address is not reachable from a loopback device", now);
        return;
    }
    // A command fetch skips the name limit below, since no read request is built for it.
    if (!f.options->tftp.command.empty()) {
        start_command_fetch(f, now);
        return;
    }
    // put_text ends the name at its first zero on the wire, so an embedded zero would send a
    // different name.
    if (f.name.size() > kMaxRequestName || f.name.find('\0') != std::string::npos) {
        finish(f, false, "the name does not fit a read request", now);
        return;
    }
    std::string why;
    // On failure the reason open_udp gives becomes the fetch's result.
    f.socket = open_udp(f.options->address_host, f.local_text, why);
    if (f.socket < 0) {
        finish(f, false, why, now);
        return;
    }
    f.phase = FetchPhase::requesting;
    // Kept in last_packet so resend_or_give_up can send the same bytes again; last_is_ack marks it
    // as the request, not an ACK.
    f.last_packet = request_packet(f.name, f.options->tftp.request_timeout);
    f.last_is_ack = false;
    transmit(f, f.socket, f.local_text, f.last_packet,
             make_address(f.server_address, f.server_port), "");
    arm(f, now);
}

// The read request or the last ACK had no answer in time.
void resend_or_give_up(TftpFetch &f, Clock::time_point now)
{
    const TftpOptions &t = f.options->tftp;
    // Under the silent fault the first timeout ends the fetch; nothing is resent.
    if (f.silenced) {
        finish(f, false, "silent after block " + std::to_string(f.blocks) + " (fault)", now);
        return;
    }
    // The reason names the phase: an empty last_packet while transferring means the OACK was
    // withheld, and otherwise block blocks+1 is the one that never came.
    if (f.sends_of_last >= t.tries) {
        std::string why;
        if (f.phase == FetchPhase::requesting)
            why = "no answer to the read request";
        else if (f.last_packet.empty())
            why = "the OACK was never acknowledged (fault)";
        else
            why.append("no block ")
                .append(std::to_string(f.blocks + 1))
                .append(" after ")
                .append(std::to_string(t.tries))
                .append(" tries");
        finish(f, false, why, now);
        return;
    }
    // A wait with nothing resent still counts, so an ignored OACK also runs out after the set
    // number of tries.
    ++f.sends_of_last;
    f.deadline = now + std::chrono::milliseconds(t.retry_ms);
    if (f.last_packet.empty())
        return;  // nothing to resend: the OACK is being ignored
    // The request goes to the port the command named; later resends repeat the last ACK with first
    // false, so faults tied to a block do not hit again.
    if (f.phase == FetchPhase::requesting)
        transmit(f, f.socket, f.local_text, f.last_packet,
                 make_address(f.server_address, f.server_port), "resent: no answer");
    else
        send_ack(f, f.blocks, false, now);
}

// The last block is acknowledged and no resent one came: the fetch closes.
void end_dally(TftpFetch &f)
{
    // The summary was already logged by finish, so only the sockets are released.
    close_sockets(f);
    f.phase = FetchPhase::idle;
}

// An outside command fetches: its end, or its time running out, ends the fetch.
void watch_command(TftpFetch &f, Clock::time_point now)
{
    // finish_command reads a status of -1 as the time having run out.
    int status = 0;
    if (command_ended(f.command, status))
        finish_command(f, status, now);
}

}  // namespace

void begin_fetch(TftpFetch &fetch, const Options &options, long number, const UpgradeParts &upgrade,
                 Clock::time_point now)
{
    // The old record's sockets and command are released first; assigning a fresh TftpFetch over it
    // would otherwise drop its open descriptors without closing them.
    end_fetch(fetch);
    fetch = TftpFetch{};
    fetch.options = &options;
    fetch.number = number;
    // A limit of 0 puts faults on every fetch; with a limit of 2, fetches 1 and 2 are faulted and
    // fetch 3 is not.
    fetch.faults = options.tftp.fault_fetches == 0 || number <= options.tftp.fault_fetches;
    parse_ipv4(upgrade.address, fetch.server_address);
    fetch.server_port = static_cast<uint16_t>(upgrade.port);
    fetch.server_text = upgrade.address + ":" + std::to_string(upgrade.port);
    fetch.name = upgrade.name;
    // Reset for each fetch, so every fetch with the same seed draws the same loss sequence.
    fetch.random_state = options.tftp.seed;
    fetch.phase = FetchPhase::waiting;
    fetch.deadline = now + std::chrono::milliseconds(options.tftp.fetch_delay_ms);
}

// Dallying counts as busy here but not in fetch_in_progress, so a new upgrade command can arrive
// during the dally and begin_fetch cuts it short.
bool fetch_busy(const TftpFetch &fetch) { return fetch.phase != FetchPhase::idle; }

bool fetch_in_progress(const TftpFetch &fetch)
{
    return fetch.phase != FetchPhase::idle && fetch.phase != FetchPhase::dallying;
}

// Descriptors of -1 are skipped, and none is written past `room`.
int fetch_poll_fds(const TftpFetch &fetch, pollfd *fds, int room)
{
    int used = 0;
    for (int fd : {fetch.socket, fetch.other_socket}) {
        if (fd < 0 || used >= room)
            continue;
        fds[used++] = pollfd{fd, POLLIN, 0};
    }
    return used;
}

void fetch_readable(TftpFetch &fetch, int fd, Clock::time_point now)
{
    std::vector<unsigned char> buffer(kReceiveRoom);
    for (int i = 0; i < kReadsPerCall; ++i) {
        // Checked on every pass because take_datagram can close the sockets, for example when a
        // failure ends the fetch.
        if (fd < 0 || (fd != fetch.socket && fd != fetch.other_socket))
            return;  // closed by the last datagram
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        // MSG_DONTWAIT ends the loop when the queue is empty instead of blocking; MSG_TRUNC makes
        // `got` the datagram's real length even if it were larger than the buffer.
        ssize_t got = recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                               reinterpret_cast<sockaddr *>(&from), &from_length);
        if (got < 0)
            return;
        size_t length =
            static_cast<size_t>(got) < buffer.size() ? static_cast<size_t>(got) : buffer.size();
        // Datagrams reaching the fault's second socket are only logged, never answered.
        if (fd == fetch.other_socket) {
            log_packet(record_for(fetch, "received", address_text(from), fetch.other_text,
                                  buffer.data(), length, "on the second socket, ignored"));
            continue;
        }
        take_datagram(fetch, Datagram{buffer.data(), length, from, address_text(from)}, now);
    }
}

void fetch_tick(TftpFetch &fetch, Clock::time_point now)
{
    // Worked out once so every phase judges against the same instant.
    bool due = now >= fetch.deadline;
    switch (fetch.phase) {
    case FetchPhase::idle: break;
    case FetchPhase::waiting:
        if (due)
            start_request(fetch, now);
        break;
    case FetchPhase::requesting:
    case FetchPhase::transferring:
        if (due)
            resend_or_give_up(fetch, now);
        break;
    case FetchPhase::dallying:
        if (due)
            end_dally(fetch);
        break;
    // Polled on every round regardless of the deadline; the command's own deadline lives in
    // f.command.
    case FetchPhase::commanding: watch_command(fetch, now); break;
    }
}

Clock::time_point fetch_wakeup(const TftpFetch &fetch)
{
    // A command's end is no socket event, so the loop is woken every 20 ms to check it.
    if (fetch.phase == FetchPhase::commanding)
        return Clock::now() + std::chrono::milliseconds(20);
    // An idle fetch never asks for a wakeup.
    if (fetch.phase == FetchPhase::idle)
        return Clock::time_point::max();
    return fetch.deadline;
}

void end_fetch(TftpFetch &fetch)
{
    // No summary is logged here; a fetch ended this way leaves finished as it was.
    stop_command(fetch.command);
    if (!fetch.command.file.empty())
        unlink(fetch.command.file.c_str());
    fetch.command.file.clear();
    close_sockets(fetch);
    fetch.phase = FetchPhase::idle;
}

// Scans bytes 92 to 123 for a zero; if bytes 92 to 96 hold "1.2.3" and byte 97 is zero, the
// version is "1.2.3". A zero at 92 gives an empty version and true; no zero, or an image shorter
// than that, gives false and leaves `version` untouched.
bool header_version(const std::vector<unsigned char> &image, std::string &version)
{
    constexpr size_t kOffset = 92, kField = 32;
    for (size_t at = kOffset; at < image.size() && at < kOffset + kField; ++at) {
        if (image[at] == 0) {
            version.assign(image.begin() + static_cast<long>(kOffset),
                           image.begin() + static_cast<long>(at));
            return true;
        }
    }
    return false;
}

}  // namespace sim

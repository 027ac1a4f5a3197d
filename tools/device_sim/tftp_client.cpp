// tools/device_sim/tftp_client.cpp: the simulated device's TFTP fetch of a firmware image, driven
// by the main poll loop.
//
// The device asks once for the named file, locks onto the address and port
// of the first answer and acknowledges every DATA block in lock step. The
// faults of the fetch are applied in send_ack, the one place an ACK leaves,
// as the fault table (tftp_faults.cpp) plans them.
#include "tools/device_sim/tftp_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/ascii.h"
#include "http/md5.h"
#include "tools/device_sim/image_file.h"
#include "tools/device_sim/tftp_codec.h"
#include "tools/device_sim/tftp_faults.h"
#include "tools/device_sim/udp_socket.h"

namespace sim {

namespace {

// A DATA payload longer than this is ignored, and one shorter than this ends the transfer, so an
// image that is an exact multiple of 512 bytes ends with an empty block.
constexpr size_t kBlockSize = 512;
constexpr size_t kReceiveRoom = 65536;        // every UDP datagram fits, so lengths are logged true
constexpr size_t kMaxRequestName = 480;       // keeps the read request within 512 bytes
// The external command gets this long from its start. finish_command reads a status of -1 as the
// command not ending in time.
constexpr int kCommandSeconds = 300;
constexpr int kReadsPerCall = 64;  // the HTTP side gets its turn between bursts

// Builds the log entry of one packet. The fields come from decode's reading of the raw bytes, and
// the caller's note is assigned after decode.
PacketRecord record_for(const TftpFetch &f, const char *direction, const std::string &peer,
                        const std::string &local, const unsigned char *p, size_t length,
                        const std::string &note)
{
    PacketRecord r;
    r.fetch = f.number;
    r.direction = direction;
    r.peer = peer;
    r.local = local;
    decode(p, length, r);
    r.note = note;
    return r;
}

// Every send is logged, even a failed one. A failure is appended to any note with "; ", for
// example "resent: no answer; send failed: …".
void transmit(const TftpFetch &f, int fd, const std::string &local, const Bytes &bytes,
              const sockaddr_in &to, const std::string &note)
{
    ssize_t sent = sendto(fd, bytes.data(), bytes.size(), 0,
                          reinterpret_cast<const sockaddr *>(&to), sizeof to);
    std::string why = note;
    if (sent < 0)
        why += std::string(why.empty() ? "" : "; ") + "send failed: " + std::strerror(errno);
    log_packet(record_for(f, "sent", address_text(to), local, bytes.data(), bytes.size(), why));
}

// The second socket of the faults that send from another port.
int other_socket(TftpFetch &f)
{
    // The socket opens on first use and stays open. If opening fails, the error is printed, the
    // socket stays negative and the next call tries again. open_udp fills other_text with the
    // socket's local address.
    if (f.other_socket < 0) {
        std::string why;
        f.other_socket = open_udp(f.options->address_host, f.other_text, why);
        if (f.other_socket < 0)
            std::fprintf(stderr, "nuv-device-sim: %s\n", why.c_str());
    }
    return f.other_socket;
}

// Writes the 16 digest bytes as 32 lowercase hex digits, high nibble first.
std::string md5_hex(const Bytes &data)
{
    Md5Context context;
    unsigned char digest[16];
    md5_init(&context);
    md5_update(&context, data.data(), data.size());
    md5_final(digest, &context);
    std::string out;
    for (unsigned char d : digest) {
        out += hex_digit_lower(d >> 4);
        out += hex_digit_lower(d);
    }
    return out;
}

void close_sockets(TftpFetch &f)
{
    if (f.socket >= 0)
        close(f.socket);
    if (f.other_socket >= 0)
        close(f.other_socket);
    // Both descriptors are set to -1 so that a later call closes nothing twice. fetch_readable
    // relies on this to notice that a datagram closed its socket.
    f.socket = f.other_socket = -1;
}

// The fetch is over: write the image out when asked, log the summary, and
// either dally for a resent last block or close.
void finish(TftpFetch &f, bool complete, const std::string &reason, Clock::time_point now,
            const MaybeText &command_line = {}, const MaybeText &command_status = {})
{
    const TftpOptions &t = f.options->tftp;
    FetchRecord r;
    r.fetch = f.number;
    r.via = t.command.empty() ? "tftp" : "command";
    r.server = f.server_text;
    r.name = f.name;
    r.bytes = static_cast<long>(f.image.size());
    r.blocks = f.blocks;
    r.has_tsize = f.has_tsize;
    r.tsize = f.tsize;
    r.has_timeout = f.has_timeout;
    r.timeout = f.timeout;
    r.complete = complete;
    // A size can match only when a tsize was announced; without one, size_matched stays false.
    r.size_matched = f.has_tsize && f.tsize == static_cast<long>(f.image.size());
    r.md5 = md5_hex(f.image);
    r.command = command_line;
    r.command_status = command_status;
    // A device checks the size it was told before it flashes an image.
    f.good = complete && (!f.has_tsize || r.size_matched);
    // When incomplete, the caller's reason is logged. When complete with tsize 1000 but 999 bytes
    // received, good is false and the size message is used.
    r.result = !complete ? reason : f.good ? "ok" : "the size differs from the announced tsize";
    // The image is written out whenever the transfer completed, even if its size differs from the
    // tsize. Only flashing reflects that difference.
    if (complete && !t.image_out.empty()) {
        std::string why;
        if (write_file(t.image_out, f.image, why))
            r.image_out.set(t.image_out);
        else
            std::fprintf(stderr, "nuv-device-sim: cannot write the image to '%s': %s\n",
                         t.image_out.c_str(), why.c_str());
    }
    r.flashing = f.good;
    f.finished = true;
    log_fetch(r);
    // The fetch dallies for one retry_ms only after a completed transfer that still has its socket
    // and was not silenced. A resent last block then gets its ACK again through take_data. A
    // command fetch has no socket and goes straight to idle.
    if (complete && f.socket >= 0 && !f.silenced) {
        f.phase = FetchPhase::dallying;
        f.deadline = now + std::chrono::milliseconds(t.retry_ms);
    } else {
        close_sockets(f);
        f.phase = FetchPhase::idle;
    }
}

// Counts the packet just sent as its first send and starts the resend timer for it.
void arm(TftpFetch &f, Clock::time_point now)
{
    f.sends_of_last = 1;
    f.deadline = now + std::chrono::milliseconds(f.options->tftp.retry_ms);
}

// Sends the ACK of `block` (0: the OACK). `first` is the ACK that follows
// the block's first arrival; the faults tied to a block hit only that one.
void send_ack(TftpFetch &f, long block, bool first, Clock::time_point now)
{
    const TftpOptions &t = f.options->tftp;
    Bytes ack = ack_packet(block);
    // The ACK is recorded as the last packet before any fault applies. Resends therefore see a
    // non-empty last packet even while silenced or when the ACK was lost.
    f.last_packet = ack;
    f.last_is_ack = true;
    if (f.silenced)
        return;
    FaultPlan plan = plan_ack(f, block, first);
    // The abort fault sends an ERROR in place of the ACK and ends the fetch. finish may close the
    // socket, so nothing else is sent.
    if (plan.abort != nullptr) {
        transmit(f, f.socket, f.local_text,
                 error_packet(kTftpErrorUndefined, "simulated abort at block " + std::to_string(block)),
                 f.peer, plan.abort);
        finish(f, false, "aborted at block " + std::to_string(block) + " (fault)", now);
        return;
    }
    // Counts every ACK that got past the abort check, including one the lost fault then drops.
    ++f.acks_made;
    if (plan.lost != nullptr) {
        log_packet(record_for(f, "lost", f.peer_text, f.local_text, ack.data(), ack.size(), plan.lost));
    } else {
        int fd = f.socket;
        std::string local = f.local_text, note;
        // If the second socket cannot be opened, the ACK leaves from the main socket with no note.
        if (plan.other_port != nullptr && other_socket(f) >= 0) {
            fd = f.other_socket;
            local = f.other_text;
            note = plan.other_port;
        }
        Bytes bytes = ack;
        if (plan.oversize != nullptr) {
            // The ACK is padded with zero bytes up to kOversizeBytes.
            bytes.resize(kOversizeBytes, 0);
            note = plan.oversize;
        }
        transmit(f, fd, local, bytes, f.peer, note);
        if (plan.repeat != nullptr)
            transmit(f, fd, local, bytes, f.peer, plan.repeat);
    }
    // The ERROR follows the ACK, even a lost one, and always leaves from the main socket.
    if (plan.error_after != nullptr)
        transmit(f, f.socket, f.local_text,
                 error_packet(kTftpErrorUndefined, "simulated error after block " + std::to_string(block)),
                 f.peer, plan.error_after);
    if (plan.stray_after != nullptr && other_socket(f) >= 0) {
        ++f.strays_sent;
        // The stray is an ACK of the next block, sent from the other port to the locked peer.
        transmit(f, f.other_socket, f.other_text, ack_packet(block + 1), f.peer, plan.stray_after);
    }
    // From here every datagram is ignored. When the deadline passes, resend_or_give_up fails the
    // fetch. For example, retry_ms 1000 and tries 5 gives 5 s of silence.
    if (plan.silence_after != nullptr) {
        f.silenced = true;
        f.deadline = now + std::chrono::milliseconds(t.retry_ms * t.tries);
    }
}

// Only tsize and timeout are kept, matched without regard to case, and only as non-negative
// decimal numbers. "12ab" fails the *end check. "" needs the empty test, because strtol leaves end
// at its '\0'. A later duplicate overwrites an earlier one.
void take_oack_options(TftpFetch &f, const PacketRecord &r)
{
    for (const auto &[name, value] : r.options) {
        char *end = nullptr;
        long number = std::strtol(value.c_str(), &end, 10);
        bool numeric = !value.empty() && *end == '\0' && number >= 0;
        if (strcasecmp(name.c_str(), "tsize") == 0 && numeric) {
            f.has_tsize = true;
            f.tsize = number;
        } else if (strcasecmp(name.c_str(), "timeout") == 0 && numeric) {
            f.has_timeout = true;
            f.timeout = number;
        }
    }
}

void lock_peer(TftpFetch &f, const sockaddr_in &from)
{
    // From here a datagram counts as the peer's only if both its address and its port match this
    // one.
    f.locked = true;
    f.peer = from;
    f.peer_text = address_text(from);
    f.phase = FetchPhase::transferring;
}

void take_data(TftpFetch &f, const unsigned char *p, size_t length, const std::string &from_text,
               Clock::time_point now)
{
    auto log_in = [&](const std::string &note) {
        log_packet(record_for(f, "received", from_text, f.local_text, p, length, note));
    };
    if (length < 4) {
        log_in("too short for a DATA block, ignored");
        return;
    }
    // Block numbers are 16-bit, so the expected number wraps. With 65535 blocks taken, the next
    // block expected is 0.
    long block = static_cast<long>(load_be16(p + 2));
    size_t payload = length - 4;
    if (payload > kBlockSize) {
        log_in("longer than a block, ignored");
        return;
    }
    if (f.phase == FetchPhase::transferring && block == ((f.blocks + 1) & 0xffff)) {
        // The size is checked before appending. On overflow, the server gets ERROR 3 and the fetch
        // fails.
        if (f.image.size() + payload > kMaxImageBytes) {
            log_in("the image would not fit");
            transmit(f, f.socket, f.local_text, error_packet(3, "Disk full or allocation exceeded"),
                     f.peer, "");
            finish(f, false, "the image is larger than the device holds", now);
            return;
        }
        log_in("");
        f.image.insert(f.image.end(), p + 4, p + length);
        ++f.blocks;
        // arm runs before send_ack. The silence fault sets its longer deadline inside send_ack,
        // and arming afterwards would cut that deadline short.
        arm(f, now);
        send_ack(f, f.blocks, true, now);
        // The finished test covers an abort fault in send_ack, which has already ended the fetch.
        if (!f.finished && payload < kBlockSize)
            finish(f, true, "ok", now);
    } else if (f.blocks > 0 && block == (f.blocks & 0xffff)) {
        log_in("repeated block, acknowledged again");
        send_ack(f, f.blocks, false, now);
    } else {
        log_in(f.phase == FetchPhase::dallying ? "after the end, ignored"
                                               : "out of order, ignored");
    }
}

void take_datagram(TftpFetch &f, const unsigned char *p, size_t length, const sockaddr_in &from,
                   Clock::time_point now)
{
    std::string from_text = address_text(from);
    auto log_in = [&](const std::string &note) {
        log_packet(record_for(f, "received", from_text, f.local_text, p, length, note));
    };
    // Before locking, only the server's address is checked; its port may differ from the one the
    // request went to. After locking, both address and port must match the peer's.
    bool stranger = f.locked ? from.sin_addr.s_addr != f.peer.sin_addr.s_addr ||
                                   from.sin_port != f.peer.sin_port
                             : ntohl(from.sin_addr.s_addr) != f.server_address;
    if (stranger) {
        if (f.silenced) {
            log_in("unknown peer, ignored (fault: silent)");
            return;
        }
        // The stranger gets ERROR 5, and the fetch carries on.
        log_in("unknown peer, answered ERROR 5");
        transmit(f, f.socket, f.local_text, error_packet(5, "Unknown transfer ID"), from,
                 "to an unknown peer");
        return;
    }
    if (f.silenced) {
        log_in("ignored (fault: silent-after-block)");
        return;
    }
    // A datagram under 2 bytes gets opcode -1, which matches no opcode below.
    int opcode = length >= 2 ? static_cast<int>(load_be16(p)) : -1;
    if (opcode == kTftpError) {
        log_in("the server gave up");
        // The datagram is decoded again to read its error code and text.
        PacketRecord r = record_for(f, "received", from_text, f.local_text, p, length, "");
        finish(f, false,
               "the server answered ERROR " + std::to_string(r.error_code) + ": " + r.error_text,
               now);
        return;
    }
    if (f.phase == FetchPhase::requesting) {
        if (opcode == kTftpOack) {
            lock_peer(f, from);
            take_oack_options(f, record_for(f, "received", from_text, f.local_text, p, length, ""));
            FaultPlan plan = plan_oack(f);
            // Withholding clears the last packet, so resends send nothing. The send count still
            // runs, and once tries is reached the fetch fails as an unacknowledged OACK.
            if (plan.withhold != nullptr) {
                log_in(std::string("not acknowledged (") + plan.withhold + ")");
                f.last_packet.clear();
                arm(f, now);
                return;
            }
            log_in("");
            arm(f, now);
            send_ack(f, 0, true, now);
        } else if (opcode == kTftpData) {
            // A server that ignores the options answers with the first block.
            lock_peer(f, from);
            // The peer is locked first, so the phase is transferring and take_data accepts this
            // datagram as block 1.
            take_data(f, p, length, from_text, now);
        } else {
            log_in("unexpected before the transfer, ignored");
        }
        return;
    }
    if (opcode == kTftpData) {
        take_data(f, p, length, from_text, now);
    } else if (opcode == kTftpOack && f.phase == FetchPhase::transferring && f.blocks == 0) {
        FaultPlan plan = plan_oack(f);
        if (plan.withhold != nullptr) {
            log_in(std::string("repeated OACK, not acknowledged (") + plan.withhold + ")");
        } else {
            log_in("repeated OACK, acknowledged again");
            send_ack(f, 0, false, now);
        }
    } else {
        log_in("unexpected, ignored");
    }
}

void start_command_fetch(TftpFetch &f, Clock::time_point now)
{
    const TftpOptions &t = f.options->tftp;
    // mkstemp creates a unique file and closes it again, so the command can write the image to
    // that path.
    char path[] = "/tmp/nuv-device-sim-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        finish(f, false, std::string("cannot make a file for the command: ") + std::strerror(errno),
               now);
        return;
    }
    close(fd);
    f.command.file = path;
    std::vector<std::string> words =
        expand_command(t.command, f.server_text.substr(0, f.server_text.rfind(':')), f.server_port,
                       f.name, path);
    std::string why;
    f.command.deadline = now + std::chrono::seconds(kCommandSeconds);
    if (!start_command(f.command, words, why)) {
        // On failure the temporary file is removed before the fetch ends.
        unlink(path);
        f.command.file.clear();
        finish(f, false, why, now);
        return;
    }
    f.phase = FetchPhase::commanding;
}

// The idle wait is over: ask for the file.
void start_request(TftpFetch &f, Clock::time_point now)
{
    // A device bound to loopback cannot reach a server off loopback, so the fetch fails at once.
    if (is_loopback(f.options->address_host) && !is_loopback(f.server_address)) {
        finish(f, false, "the server address is not reachable from a loopback device", now);
        return;
    }
    if (!f.options->tftp.command.empty()) {
        start_command_fetch(f, now);
        return;
    }
    // A NUL byte would cut short the name field of the read request.
    if (f.name.size() > kMaxRequestName || f.name.find('\0') != std::string::npos) {
        finish(f, false, "the name does not fit a read request", now);
        return;
    }
    std::string why;
    f.socket = open_udp(f.options->address_host, f.local_text, why);
    if (f.socket < 0) {
        finish(f, false, why, now);
        return;
    }
    f.phase = FetchPhase::requesting;
    // The request is kept as the last packet so that resend_or_give_up can send it again to the
    // server's address and port.
    f.last_packet = request_packet(f.name, f.options->tftp.request_timeout);
    f.last_is_ack = false;
    transmit(f, f.socket, f.local_text, f.last_packet,
             make_address(f.server_address, f.server_port), "");
    arm(f, now);
}

// Runs each time the deadline passes while requesting or transferring.
void resend_or_give_up(TftpFetch &f, Clock::time_point now)
{
    const TftpOptions &t = f.options->tftp;
    if (f.silenced) {
        finish(f, false, "silent after block " + std::to_string(f.blocks) + " (fault)", now);
        return;
    }
    // The first send counts. With tries 3, the second and third deadlines each resend, and the
    // failure comes at the third deadline, after three sends.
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
    ++f.sends_of_last;
    f.deadline = now + std::chrono::milliseconds(t.retry_ms);
    if (f.last_packet.empty())
        return;  // nothing to resend: the OACK is being ignored
    if (f.phase == FetchPhase::requesting)
        transmit(f, f.socket, f.local_text, f.last_packet,
                 make_address(f.server_address, f.server_port), "resent: no answer");
    else
        send_ack(f, f.blocks, false, now);
}

void finish_command(TftpFetch &f, int status, Clock::time_point now)
{
    MaybeText line, status_text;
    line.set(f.options->tftp.command);
    status_text.set(std::to_string(status));
    // The image is read only after a zero exit status; otherwise it stays empty.
    bool fetched = status == 0 && read_file(f.command.file, f.image);
    if (!fetched)
        f.image.clear();
    // Counts the blocks a TFTP transfer of this size would take, including its final short or
    // empty block. 1024 bytes gives 3, and 0 bytes gives 1.
    f.blocks = static_cast<long>((f.image.size() + kBlockSize) / kBlockSize);
    unlink(f.command.file.c_str());
    f.command.file.clear();
    // The reason matters only when nothing was fetched.
    std::string why = status == -1  ? "the command did not end in time"
                      : status != 0 ? "the command failed"
                                    : "the command left no readable image";
    finish(f, fetched, why, now, line, status_text);
}

}  // namespace

void begin_fetch(TftpFetch &fetch, const Options &options, long number, const UpgradeParts &upgrade,
                 Clock::time_point now)
{
    // Any earlier fetch is ended and its state cleared before the new one is set up.
    end_fetch(fetch);
    fetch = TftpFetch{};
    fetch.options = &options;
    fetch.number = number;
    // Faults apply to the first fault_fetches fetches, or to all of them when that is 0. With 2,
    // fetches 1 and 2 are faulted and fetch 3 is not.
    fetch.faults = options.tftp.fault_fetches == 0 || number <= options.tftp.fault_fetches;
    parse_ipv4(upgrade.address, fetch.server_address);
    fetch.server_port = static_cast<uint16_t>(upgrade.port);
    fetch.server_text = upgrade.address + ":" + std::to_string(upgrade.port);
    fetch.name = upgrade.name;
    // The random state restarts from the seed on every fetch.
    fetch.random_state = options.tftp.seed;
    fetch.phase = FetchPhase::waiting;
    // The read request goes out once fetch_delay_ms has passed, through fetch_tick.
    fetch.deadline = now + std::chrono::milliseconds(options.tftp.fetch_delay_ms);
}

// Busy includes dallying; in progress does not.
bool fetch_busy(const TftpFetch &fetch) { return fetch.phase != FetchPhase::idle; }

bool fetch_in_progress(const TftpFetch &fetch)
{
    return fetch.phase != FetchPhase::idle && fetch.phase != FetchPhase::dallying;
}

// The main socket comes first, and at most room entries are filled.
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
    // At most kReadsPerCall datagrams are read, so the HTTP side gets its turn.
    for (int i = 0; i < kReadsPerCall; ++i) {
        // A datagram can end the fetch and close the socket, so the descriptor is checked before
        // every read.
        if (fd < 0 || (fd != fetch.socket && fd != fetch.other_socket))
            return;  // closed by the last datagram
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        // MSG_DONTWAIT makes a drained socket return at once. MSG_TRUNC makes got the datagram's
        // full length, which is clamped to the buffer below.
        ssize_t got = recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                               reinterpret_cast<sockaddr *>(&from), &from_length);
        if (got < 0)
            return;
        size_t length =
            static_cast<size_t>(got) < buffer.size() ? static_cast<size_t>(got) : buffer.size();
        // Datagrams that reach the second socket are only logged.
        if (fd == fetch.other_socket) {
            log_packet(record_for(fetch, "received", address_text(from), fetch.other_text,
                                  buffer.data(), length, "on the second socket, ignored"));
            continue;
        }
        take_datagram(fetch, buffer.data(), length, from, now);
    }
}

void fetch_tick(TftpFetch &fetch, Clock::time_point now)
{
    // A running command is polled on every tick, whatever the deadline. Every other phase acts
    // only once its deadline has passed.
    switch (fetch.phase) {
    case FetchPhase::idle: return;
    case FetchPhase::commanding: {
        int status = 0;
        if (command_ended(fetch.command, status))
            finish_command(fetch, status, now);
        return;
    }
    default: break;
    }
    if (now < fetch.deadline)
        return;
    switch (fetch.phase) {
    case FetchPhase::waiting: start_request(fetch, now); break;
    case FetchPhase::requesting:
    case FetchPhase::transferring: resend_or_give_up(fetch, now); break;
    case FetchPhase::dallying:
        close_sockets(fetch);
        fetch.phase = FetchPhase::idle;
        break;
    default: break;
    }
}

Clock::time_point fetch_wakeup(const TftpFetch &fetch)
{
    if (fetch.phase == FetchPhase::commanding)
        return Clock::now() + std::chrono::milliseconds(20);
    if (fetch.phase == FetchPhase::idle)
        return Clock::time_point::max();
    return fetch.deadline;
}

void end_fetch(TftpFetch &fetch)
{
    // Stops any command and removes its file, then closes the sockets, so the fetch can start
    // over.
    stop_command(fetch.command);
    if (!fetch.command.file.empty())
        unlink(fetch.command.file.c_str());
    fetch.command.file.clear();
    close_sockets(fetch);
    fetch.phase = FetchPhase::idle;
}

bool header_version(const std::vector<unsigned char> &image, std::string &version)
{
    // The version is the text from byte 92 up to a NUL within the next 32 bytes. A NUL at 97 gives
    // 5 characters, and a NUL at 92 gives an empty version. The result is false if the field has
    // no NUL or the image ends first.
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

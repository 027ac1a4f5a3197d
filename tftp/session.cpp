// tftp/session.cpp: serving one firmware image to the device block by
// block, in lock step with its acknowledgements (or a window of blocks per
// acknowledgement when it asks), behind the upload screen.
#include "tftp/session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/failure.h"
#include "core/screen_window.h"
#include "core/socket_address.h"
#include "core/trace.h"
#include "core/upgrade_context.h"
#include "tftp/completion.h"
#include "tftp/datagram.h"
#include "tftp/options.h"
#include "tftp/progress_screens.h"
#include "tftp/socket_wait.h"
#include "upgrader_ids.h"

namespace {

// The page size of every PC the program runs on; a larger page only means
// some pages are read more than once.
constexpr uint32_t kPageSize = 4096;

// The upload screen's title, "Uploading Target Firmware to NUV@<address>
// <acked>/<size> Bytes": everything but the acknowledged count is made
// once, and only that count is written after each ACK.
struct Title {
    char text[160];
    size_t count_at;  // where the acknowledged count goes
    char tail[24];    // "/<size> Bytes"
};

// The state of one transfer beside the session record.
struct Transfer {
    sockaddr_in peer;
    const uint8_t *image;
    QuietTime quiet;
    Title title;
    HWND bar;  // the upload screen's progress bar, looked up once
};

void show_upload_screen(const TftpSession *session)
{
    HWND screen = CreateDialogParamA(upgrade.instance, MAKEINTRESOURCEA(IDD_UPLOAD), nullptr,
                                     abort_dialog_proc, 0);
    upgrade.upload_screen = screen;
    // The bar stands at the block awaiting its ACK, block_count + 1 once the
    // last is acknowledged: with that as its end, the bar is full exactly
    // when the upload is complete, and a screen reader (a driver, a person)
    // can tell a complete upload from one whose last block never came back.
    // The 32-bit range also holds every block count the 16-bit one would cut.
    SendDlgItemMessageA(screen, IDC_PROGRESS_BAR, PBM_SETRANGE32, 0,
                        static_cast<LPARAM>(session->block_count + 1));
    ShowWindow(screen, SW_SHOWNORMAL);
}

void prepare_title(const TftpSession *session, Title *title)
{
    int length = std::snprintf(title->text, sizeof title->text, "Uploading %s Firmware to NUV@%s ",
                               served_image_name(), upgrade.device_address_text);
    title->count_at = length < 0 ? 0 : std::strlen(title->text);
    std::snprintf(title->tail, sizeof title->tail, "/%d Bytes",
                  static_cast<int32_t>(session->image_size));
}

// Writes `value` in decimal at `at`, within `capacity`; the digits' count.
size_t put_decimal(char *at, size_t capacity, uint32_t value)
{
    char digits[10];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (n > capacity)
        return 0;
    for (size_t i = 0; i < n; ++i)
        at[i] = digits[n - 1 - i];
    return n;
}

// The title with the bytes acknowledged so far, and the bar at the block
// awaited next. The bar moves last: whoever sees it there sees the title
// that goes with it.
void show_progress(const TftpSession *session, Transfer &transfer)
{
    Title *title = &transfer.title;
    size_t capacity = sizeof title->text;
    size_t at = title->count_at;
    at += put_decimal(title->text + at, capacity - at, static_cast<uint32_t>(session->bytes_acked));
    size_t tail = std::strlen(title->tail);
    if (at + tail + 1 > capacity)
        at = capacity - tail - 1;
    std::memcpy(title->text + at, title->tail, tail + 1);
    SetWindowTextA(upgrade.upload_screen, title->text);
    SendMessageA(transfer.bar, PBM_SETPOS, static_cast<WPARAM>(session->current_block), 0);
}

void send_block(TftpSession *session, const Transfer &transfer, uint32_t block)
{
    send_data_block(session->udp_socket, session->packet_buffer,
                    transfer.image + block_offset(session, block), block_length(session, block),
                    static_cast<uint16_t>(block), &transfer.peer);
}

// The blocks of the window, from the first awaiting its ACK to the last
// sent: in lock step, the one block in flight.
void send_window(TftpSession *session, const Transfer &transfer)
{
    for (uint32_t block = session->current_block; block <= session->last_sent; ++block)
        send_block(session, transfer, block);
}

void send_option_ack(TftpSession *session, const Transfer &transfer)
{
    send_oack(session->udp_socket, session->packet_buffer, &transfer.peer, session->image_size,
              session->grant);
}

// An ACK of a block in the window: the next window goes out at once, and
// only then does the screen catch up (a person cannot tell the order; the
// device gets its blocks sooner). True when that was the last block.
bool on_acknowledged(TftpSession *session, Transfer &transfer, uint32_t block)
{
    bool last = take_acknowledgement(session, block, &transfer.quiet);
    if (!last) {
        send_window(session, transfer);
        trace("Send block %d (%d)\n", static_cast<int>(session->current_block),
              session->in_flight_size);
    }
    show_progress(session, transfer);
    if (last)
        trace("All blocks ack'd\n");
    return last;
}

// A quiet cycle has passed: resend what is in flight.
void on_quiet_cycle(TftpSession *session, const Transfer &transfer)
{
    if (session->current_block == 0) {
        trace("ReSend option ack\n");
        send_option_ack(session, transfer);
    } else {
        trace("ReSend block %d\n", static_cast<int>(session->current_block));
        send_window(session, transfer);
    }
}

// What a received datagram means to the transfer.
SessionDatagram classify_datagram(const TftpSession *session, int length, const sockaddr_in *source)
{
    uint32_t address;
    uint16_t port;
    read_sockaddr(source, &address, &port);
    SessionDatagram kind =
        classify_session_datagram(session, session->packet_buffer, length, address, port);
    if (kind == SessionDatagram::stranger)
        trace("Unknown source request in session: %x:%u", address, port);
    return kind;
}

// A datagram that left nothing to look at: an empty one, or one too long
// for the buffer (which is then gone). Unless it came from the device's
// address and port it is a stranger's, and counts no more than any other.
// The source starts out as no address, for a receive that leaves it unset.
bool is_strangers_empty_datagram(const TftpSession *session, int received,
                                 const sockaddr_in &source)
{
    if (received != 0 && (received != SOCKET_ERROR || WSAGetLastError() != WSAEMSGSIZE))
        return false;
    uint32_t address;
    uint16_t port;
    read_sockaddr(&source, &address, &port);
    return address != session->peer_address || port != session->peer_port;
}

// What one turn of the transfer loop did.
enum class Step {
    nothing,   // no datagram
    other,     // a datagram of the device's that moves nothing: an idle poll
    stranger,  // another host's or port's: dropped, no poll counted
    stale,     // an ACK of another block: dropped, no poll counted
    sent,      // an ACK moved the window, and the next went out
    complete,  // the last block's ACK
};

// Takes the next datagram, if one is there, and acts on it.
Step take_datagram(TftpSession *session, Transfer &transfer)
{
    sockaddr_in source{};
    int source_length = sizeof source;
    int received = recvfrom(session->udp_socket, session->packet_buffer, kTftpReceiveCapacity, 0,
                            reinterpret_cast<sockaddr *>(&source), &source_length);
    if (received <= 0)
        return is_strangers_empty_datagram(session, received, source) ? Step::stranger
                                                                      : Step::nothing;
    switch (classify_datagram(session, received, &source)) {
    case SessionDatagram::stranger: return Step::stranger;
    case SessionDatagram::stale_ack: return Step::stale;
    case SessionDatagram::acknowledged:
        return on_acknowledged(session, transfer, load_be16(session->packet_buffer + 2))
                   ? Step::complete
                   : Step::sent;
    default: return Step::other;
    }
}

// Acts on what the quiet time says; false when the transfer has failed.
// A resend leaves nothing to receive yet.
bool follow_quiet_time(TftpSession *session, const Transfer &transfer, IdleVerdict verdict,
                       bool *look)
{
    if (verdict == IdleVerdict::give_up) {
        trace("Timeout for ack; upgrade failed\n");
        return false;
    }
    if (verdict == IdleVerdict::resend) {
        on_quiet_cycle(session, transfer);
        *look = false;
    }
    return true;
}

}  // namespace

void warm_served_image()
{
    const FirmwareImage &image = served_image();
    if (image.data == nullptr || image.size == 0)
        return;
    // Volatile reads, so that the compiler keeps every one. The image need
    // not start on a page: its last byte may lie a page beyond the last
    // step.
    const volatile uint8_t *bytes = image.data;
    for (uint32_t at = 0; at < image.size; at += kPageSize)
        (void)bytes[at];
    (void)bytes[image.size - 1];
}

void send_oack(SOCKET udp_socket, char *packet_buffer, const sockaddr_in *peer, uint32_t image_size,
               const TftpGrant &grant)
{
    int length = build_oack(packet_buffer, kTftpPacketCapacity, image_size, grant);
    if (length > 0)
        sendto(udp_socket, packet_buffer, length, 0, reinterpret_cast<const sockaddr *>(peer),
               sizeof *peer);
}

void send_data_block(SOCKET udp_socket, char *packet_buffer, const uint8_t *data, int32_t count,
                     uint16_t block, const sockaddr_in *peer)
{
    if (count < 0)
        count = 0;
    if (count > kTftpLargestBlock)
        count = kTftpLargestBlock;
    store_be16(packet_buffer, kTftpData);
    store_be16(packet_buffer + 2, block);
    if (count > 0)
        std::memcpy(packet_buffer + 4, data, static_cast<size_t>(count));
    sendto(udp_socket, packet_buffer, 4 + count, 0, reinterpret_cast<const sockaddr *>(peer),
           sizeof *peer);
}

UploadOutcome serve_image(TftpSession *session)
{
    u_long non_blocking = 1;
    ioctlsocket(session->udp_socket, FIONBIO, &non_blocking);
    Transfer transfer{};
    fill_sockaddr(session->peer_address, session->peer_port, &transfer.peer);
    transfer.image = served_image().data;
    // The device's answer first, then the screen: the device waits on it,
    // the person cannot tell the order.
    if (session->grant.send_oack)
        send_option_ack(session, transfer);
    else
        send_window(session, transfer);
    show_upload_screen(session);
    prepare_title(session, &transfer.title);
    transfer.bar = GetDlgItem(upgrade.upload_screen, IDC_PROGRESS_BAR);
    // Without an OACK to wait for, the screen says at once what it would
    // say after the OACK's acknowledgement.
    if (!session->grant.send_oack)
        show_progress(session, transfer);
    // Right after a send nothing can have come back yet, nor after a wait
    // that ended with nothing to receive: the receive that would find
    // nothing is left out, and the idle poll goes on at once.
    bool look = false;
    // A wait that ended with a datagram is an idle poll only once the
    // datagram is known to be the device's: a stranger's arrival must not
    // cut the wait for the device short.
    bool owed = false;
    for (;;) {
        Step step = look ? take_datagram(session, transfer) : Step::nothing;
        if (step == Step::complete)
            return UploadOutcome::complete;
        if (step == Step::sent) {
            look = false;
            owed = false;
            continue;
        }
        IdleVerdict verdict = IdleVerdict::keep_waiting;
        if (step == Step::stranger) {
            // Dropped. The clock ends the cycle, and the screen is still
            // answered however many strangers come.
            pump_screen_message(upgrade.upload_screen);
            verdict = count_stranger(&transfer.quiet, timeGetTime());
        } else if (owed) {
            verdict = count_idle_poll(&transfer.quiet);
        }
        owed = false;
        // A dropped datagram is followed by a look for the next at once.
        look = step == Step::stranger || step == Step::stale;
        if (!follow_quiet_time(session, transfer, verdict, &look))
            return UploadOutcome::failed;
        if (look)
            continue;
        if (step == Step::nothing)
            pump_screen_message(upgrade.upload_screen);
        look = wait_for_datagram(session->udp_socket);
        owed = look;
        if (!look && !follow_quiet_time(session, transfer, count_idle_poll(&transfer.quiet), &look))
            return UploadOutcome::failed;
    }
}

void run_tftp_session(SOCKET udp_socket, uint32_t local_address, uint16_t local_port,
                      uint32_t peer_address, uint16_t peer_port, const char *file_name,
                      const TftpRequestOptions &options)
{
    TftpSession *session = static_cast<TftpSession *>(std::calloc(1, sizeof(TftpSession)));
    if (session == nullptr)
        fail_and_end("Upgrade Failed: Can't malloc for TFTP session");
    session->udp_socket = udp_socket;
    session->local_address = local_address;
    session->local_port = local_port;
    session->peer_address = peer_address;
    session->peer_port = peer_port;
    std::snprintf(session->file_name, sizeof session->file_name, "%s", file_name);
    uint32_t image_size = served_image().size;
    begin_transfer(session, image_size, negotiate_transfer(options, image_size));
    trace("++++size %d, %d, %d\n", static_cast<int>(session->image_size), session->last_block_size,
          static_cast<int>(session->block_count));
    UploadOutcome outcome = serve_image(session);
    complete_upgrade(session, outcome);
    std::free(session);
}

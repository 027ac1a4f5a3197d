// simulator/tftp_finish.cpp: the end of the simulated device's TFTP
// fetch (the summary record, the image written out, the dally or the
// close), and the fetch by --tftp-command, which ends the same way.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "common/ascii.h"
#include "http/md5.h"
#include "simulator/image_file.h"
#include "simulator/tftp_fetch_steps.h"

namespace sim {

namespace {

// Limit on how long a --tftp-command run may take before the fetch gives up.
constexpr int kCommandSeconds = 300;

// Two lowercase hex digits per digest byte, high digit first, giving 32 characters.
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

}  // namespace

void close_sockets(TftpFetch &f)
{
    if (f.socket >= 0)
        close(f.socket);
    if (f.other_socket >= 0)
        close(f.other_socket);
    // Reset to -1 so a second call closes nothing and fetch_poll_fds skips them.
    f.socket = f.other_socket = -1;
}

void finish(TftpFetch &f, bool complete, const std::string &reason, Clock::time_point now,
            const MaybeText &command_line, const MaybeText &command_status)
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
    // A tsize of 1536 with 1536 bytes received matches; with no tsize announced it stays false.
    r.size_matched = f.has_tsize && f.tsize == static_cast<long>(f.image.size());
    r.md5 = md5_hex(f.image);
    r.command = command_line;
    r.command_status = command_status;
    // A device checks the size it was told before it flashes an image.
    f.good = complete && (!f.has_tsize || r.size_matched);
    // An incomplete fetch keeps its own reason; a complete one fails only on a size mismatch.
    r.result = !complete ? reason : f.good ? "ok" : "the size differs from the announced tsize";
    // The file is written whenever the transfer completed, even when the size differs; a write
    // failure is reported on stderr, leaves image_out null and does not change the result.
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
    // Only a TFTP fetch whose socket is still open and not silenced dallies; a command fetch has
    // no socket, so it goes idle at once.
    if (complete && f.socket >= 0 && !f.silenced) {
        f.phase = FetchPhase::dallying;
        f.deadline = now + std::chrono::milliseconds(t.retry_ms);
    } else {
        close_sockets(f);
        f.phase = FetchPhase::idle;
    }
}

void start_command_fetch(TftpFetch &f, Clock::time_point now)
{
    const TftpOptions &t = f.options->tftp;
    // mkstemp replaces the X's in `path` with the file's name; the file is closed at once because
    // the command writes it by path.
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
    // On failure the empty file is removed before the fetch ends.
    if (!start_command(f.command, words, why)) {
        unlink(path);
        f.command.file.clear();
        finish(f, false, why, now);
        return;
    }
    f.phase = FetchPhase::commanding;
}

void finish_command(TftpFetch &f, int status, Clock::time_point now)
{
    MaybeText line, status_text;
    line.set(f.options->tftp.command);
    status_text.set(std::to_string(status));
    // A failed command or an unreadable file leaves an empty image, so the logged size and digest
    // describe no data.
    bool fetched = status == 0 && read_file(f.command.file, f.image);
    if (!fetched)
        f.image.clear();
    // Counts the last short block as TFTP would send it: 1000 bytes give 2, 1024 give 3 (two full
    // blocks and an empty one), and 0 gives 1.
    f.blocks = static_cast<long>((f.image.size() + kBlockSize) / kBlockSize);
    unlink(f.command.file.c_str());
    f.command.file.clear();
    // Used only when nothing was fetched; a status of 0 with an unreadable file takes the last
    // text.
    std::string why = status == -1  ? "the command did not end in time"
                      : status != 0 ? "the command failed"
                                    : "the command left no readable image";
    finish(f, fetched, why, now, line, status_text);
}

}  // namespace sim

// fleet/transcript.cpp: writing a device's log, line by line, with
// timestamps and without its password.
#include "fleet/transcript.h"

#include "common/protocol_quoting.h"
#include "common/visible_text.h"
#include "common/write_all.h"
#include "fleet/private_file.h"
#include "fleet/wall_clock.h"

namespace fleet {

namespace {

// Names tried for one device's log: a log of an earlier run is kept.
constexpr int kLogNames = 100;
// A standard error that never ends a line is written in pieces this long.
constexpr std::size_t kErrorLineLimit = 64 * 1024;

// The program's lines come quoted, but its standard error and nuv-fleet's
// notes may carry a device's text as it came: a log is read with cat too.
void write_marked(Transcript &t, const char *mark, const std::string &line)
{
    std::string out =
        utc_timestamp(wall_clock_ms()) + " " + mark + visible_text(masked(line, t.secret)) + "\n";
    write_all(t.fd, out);
}

}  // namespace

std::string masked(const std::string &text, const std::string &secret)
{
    if (secret.empty())
        return text;
    std::string out;
    std::size_t at = 0;
    for (std::size_t hit = text.find(secret); hit != std::string::npos;
         hit = text.find(secret, at)) {
        out.append(text, at, hit - at);
        out += "\"********\"";
        at = hit + secret.size();
    }
    out.append(text, at, std::string::npos);
    return out;
}

bool open_transcript(Transcript &t, const std::string &dir, const std::string &name,
                     const std::string &password, std::string &why)
{
    t = Transcript{};
    // The password as `type` carries it, quotes and escapes included, so
    // only the typed text is hidden, never a word of the program's own.
    if (!password.empty())
        t.secret = protocol_quote(password);
    t.fd = create_private_file(dir + "/" + name, kLogNames, t.path, why);
    return t.fd >= 0;
}

void transcript_lines(Transcript &t, const char *mark, const std::string &text)
{
    if (t.fd < 0)
        return;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        write_marked(t, mark, text.substr(at, end - at));
        at = end + 1;
    }
}

void transcript_errors(Transcript &t, const std::string &chunk)
{
    if (t.fd < 0)
        return;
    t.error_partial += chunk;
    std::size_t end = t.error_partial.rfind('\n');
    if (end == std::string::npos) {
        if (t.error_partial.size() > kErrorLineLimit) {
            transcript_lines(t, "! ", t.error_partial);
            t.error_partial.clear();
        }
        return;
    }
    transcript_lines(t, "! ", t.error_partial.substr(0, end));
    t.error_partial.erase(0, end + 1);
}

void close_transcript(Transcript &t)
{
    if (t.fd < 0)
        return;
    if (!t.error_partial.empty())
        transcript_lines(t, "! ", t.error_partial);
    t.error_partial.clear();
    close_private_file(t.fd);
    t.fd = -1;
}

}  // namespace fleet

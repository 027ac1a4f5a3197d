// simulator/http_request.cpp: reading a client's request head and the
// few header lines the simulated device looks at.
#include "simulator/http_request.h"

#include <cstring>
#include <strings.h>
#include <sys/socket.h>

namespace sim {

// The size check comes before each recv, so a head can end up to 2047 bytes over the limit.
constexpr size_t kMaxRequestHead = 16384;

// Reads until the empty line that ends the request head, the peer's
// close, an error or the size limit.
std::string read_head(int fd)
{
    std::string head;
    char chunk[2048];
    while (head.size() < kMaxRequestHead && head.find("\r\n\r\n") == std::string::npos) {
        ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            break;
        head.append(chunk, static_cast<size_t>(got));
    }
    size_t end = head.find("\r\n\r\n");
    // Bytes after the empty line, such as a body that came in the same read, are dropped; without
    // the empty line the partial head, possibly empty, is returned as it is.
    if (end != std::string::npos)
        head.resize(end + 4);
    return head;
}

namespace {

// The name is matched without regard to case and the colon must follow it directly, so "Host :"
// does not match; "Host:" alone matches with an empty value, and the value keeps its leading
// blanks.
bool header_named(const std::string &line, const char *name, std::string &value)
{
    size_t length = std::strlen(name);
    if (line.size() <= length || strncasecmp(line.c_str(), name, length) != 0 ||
        line[length] != ':')
        return false;
    value = line.substr(length + 1);
    return true;
}

}  // namespace

void parse_request(Request &r)
{
    size_t line_end = r.head.find("\r\n");
    r.request_line = r.head.substr(0, line_end);
    size_t first = r.request_line.find(' ');
    // Both spaces are required; otherwise method, target and version stay empty. For example, "GET
    // / HTTP/1.1" gives first 3 and second 5, so the target is "/".
    size_t second = first == std::string::npos ? first : r.request_line.find(' ', first + 1);
    if (second != std::string::npos) {
        r.method = r.request_line.substr(0, first);
        r.target = r.request_line.substr(first + 1, second - first - 1);
        r.version = r.request_line.substr(second + 1);
    }
    while (line_end != std::string::npos) {
        size_t start = line_end + 2;
        line_end = r.head.find("\r\n", start);
        // The loop stops at the empty line that ends the head, or at a last line without CR LF.
        if (line_end == std::string::npos || line_end == start)
            break;
        std::string line = r.head.substr(start, line_end - start);
        std::string value;
        // Only the first line of each name counts; the Authorization value keeps its leading
        // blanks, while the Host value is trimmed.
        if (!r.authorization.present && header_named(line, "Authorization", value)) {
            r.authorization.set(line);
            r.authorization_value = value;
        } else if (!r.host.present && header_named(line, "Host", value)) {
            size_t skip = value.find_first_not_of(" \t");
            r.host.set(skip == std::string::npos ? "" : value.substr(skip));
        }
    }
}

}  // namespace sim

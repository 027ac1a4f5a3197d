// simulator/http_request.h: reading a client's request head and the few
// header lines the simulated device looks at.
#pragma once

#include <string>

#include "simulator/sim_log.h"

namespace sim {

struct Request {
    std::string head;          // as received, up to the empty line
    std::string request_line;  // without CR LF
    std::string method, target, version;
    MaybeText host;
    MaybeText authorization;  // whole line
    std::string authorization_value;
};

// Reads until the empty line that ends the request head, the peer's close,
// an error or the size limit (16 KiB).
std::string read_head(int fd);

// Fills the request line's parts and the first Authorization and Host
// lines from `r.head`.
void parse_request(Request &r);

}  // namespace sim

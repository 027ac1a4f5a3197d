// simulator/http_server.cpp: the simulated device's web server, one GET per connection.
#include "simulator/http_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "common/device_contract.h"
#include "simulator/device_page.h"
#include "simulator/http_request.h"
#include "simulator/sim_log.h"

namespace sim {

namespace {

// Set on receive and send of every accepted socket by set_timeouts.
constexpr int kSocketSeconds = 5;  // a stalled client cannot hold the device for longer
// The size of the whole big-reply response, head included, that reply_text pads to.
constexpr long kBigReplyBytes = 200000;
constexpr int kEndlessStepMs = 100;  // between the bytes of a reply that never ends

// Status 0 means the connection is closed with no answer.
struct Reply {
    int status = 0;
    const char *reason = "";
    std::string extra_headers;
    std::string body;
};

void set_timeouts(int fd)
{
    timeval limit{kSocketSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// A limit of 0 puts faults on every connection; otherwise only on the first N, counted from 1.
// With a limit of 2, connections 1 and 2 get faults and 3 does not.
bool fault_applies(const HttpServer &server)
{
    long limit = server.options->faults.fault_connections;
    return limit == 0 || server.connections <= limit;
}

// MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; a count below data.size()
// means the peer stopped or the send timed out.
long send_all(int fd, const std::string &data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;  // the client stopped reading: what went is what counts
        sent += static_cast<size_t>(n);
    }
    return static_cast<long>(sent);
}

// where is kNulInHead or a page label index, as page_reply passes it; a negative setting matches
// neither.
bool nul_applies(const HttpServer &server, int where)
{
    return fault_applies(server) && server.options->faults.nul_in_reply == where;
}

std::string reply_text(const HttpServer &server, const Reply &reply, bool big)
{
    // The server's name with a NUL byte inside it: a client that reads the
    // reply as text meets its end there.
    std::string server_name =
        nul_applies(server, kNulInHead) ? std::string("NUV\0-HTTPD", 10) : "NUV-HTTPD";
    std::string head_start =
        server.options->faults.http_version + " " + std::to_string(reply.status) + " " +
        reply.reason + "\r\nServer: " + server_name +
        "\r\nContent-Type: text/html\r\nConnection: close\r\n" + reply.extra_headers;
    std::string body = reply.body;
    if (big) {
        // Pad inside an HTML comment so the page stays a page; the
        // Content-Length digits are counted before the padding is sized.
        std::string probe =
            head_start + "Content-Length: " + std::to_string(kBigReplyBytes) + "\r\n\r\n";
        // For example, a 180-byte probe and a 1000-byte body give room 198820 and filler 198812,
        // so the body grows to 199820, whose six digits match "200000", and the total is exactly
        // 200000. When room is too small, filler is 0 and the reply runs past the size.
        long room = kBigReplyBytes - static_cast<long>(probe.size() + body.size());
        static const std::string kOpen = "<!--", kClose = "-->\n";
        long filler = room - static_cast<long>(kOpen.size() + kClose.size());
        body.append(kOpen).append(static_cast<size_t>(filler > 0 ? filler : 0), 'x').append(kClose);
    }
    return head_start + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

Reply make_reply(int status, const char *reason, std::string body)
{
    Reply reply;
    reply.status = status;
    reply.reason = reason;
    reply.body = std::move(body);
    return reply;
}

Reply bad_challenge_reply(const HttpServer &server)
{
    // With no_nonce the header carries only the realm; any other bad_challenge value leaves
    // extra_headers empty, so the 401 has no WWW-Authenticate line at all.
    Reply reply = make_reply(401, "Unauthorized", error_page(401, "Unauthorized"));
    if (server.options->faults.bad_challenge == BadChallenge::no_nonce)
        reply.extra_headers =
            "WWW-Authenticate: Digest realm=\"" + server.options->digest.realm + "\"\r\n";
    return reply;
}

Reply challenge_reply(HttpServer &server, ConnectionRecord &record)
{
    // The nonce is renewed first, so the header and record.challenge_nonce carry the same value.
    nonce_before_challenge(server.nonce, server.options->digest);
    Reply reply = make_reply(401, "Unauthorized", error_page(401, "Unauthorized"));
    reply.extra_headers = challenge_line(server.options->digest, server.nonce.current);
    record.challenge_nonce.set(server.nonce.current);
    return reply;
}

Reply page_reply(HttpServer &server, const Request &request, ConnectionRecord &record)
{
    if (request.method != "GET")
        return make_reply(405, "Method Not Allowed", error_page(405, "Method Not Allowed"));
    if (request.target == kDeviceInfoPage) {
        // A copy, so the NUL inserted into a value does not stay in server.page for later
        // connections; "1.2.3" becomes "1." NUL "2.3", the NUL at index 2.
        PageOptions page = server.page;
        for (int i = 0; i < kLabelCount; ++i)
            if (nul_applies(server, i))
                page.values[i].insert(page.values[i].size() / 2, 1, '\0');
        return make_reply(200, "OK", info_page(page));
    }
    // A prefix match: the rest of the target is parsed into record.upgrade, and upgrade_pending is
    // what serve_accepted looks at to hold the reply.
    if (request.target.compare(0, kUpgradeCommandPath.size(), kUpgradeCommandPath) == 0) {
        if (!parse_upgrade_query(request.target.substr(kUpgradeCommandPath.size()), record.upgrade))
            return make_reply(400, "Bad Request", error_page(400, "Bad Request"));
        server.upgrade_pending = true;
        server.upgrade = record.upgrade;
        return make_reply(200, "OK", upgrade_page(record.upgrade));
    }
    return make_reply(404, "Not Found", error_page(404, "Not Found"));
}

// Decides the answer; status 0 means: close without one.
Reply answer(HttpServer &server, const Request &request, ConnectionRecord &record)
{
    const Options &o = *server.options;
    bool faulty = fault_applies(server);
    // Both faults win over digest checking, so such requests never reach nonce_before_request and
    // never count toward a nonce's requests.
    if (faulty && o.faults.close_without_reply) {
        record.fault.set("close-without-reply");
        return Reply{};
    }
    if (faulty && o.faults.bad_challenge != BadChallenge::none) {
        record.fault.set(o.faults.bad_challenge == BadChallenge::no_nonce
                             ? "bad-challenge-no-nonce"
                             : "bad-challenge-no-header");
        return bad_challenge_reply(server);
    }
    // Every request is counted for the requests mode before it is judged, and record.nonce holds
    // the nonce after any renewal, the one checked against.
    if (o.digest.enabled) {
        nonce_before_request(server.nonce, o.digest);
        record.nonce.set(server.nonce.current);
        const char *value =
            request.authorization.present ? request.authorization_value.c_str() : nullptr;
        Verdict verdict = check_authorization(value, request.method, request.target, o.digest,
                                              server.nonce.current);
        record.auth.set(verdict_name(verdict));
        if (verdict != Verdict::ok)
            return challenge_reply(server, record);
    }
    return page_reply(server, request, record);
}

bool stop_requested(const HttpServer &server)
{
    return server.stop != nullptr && *server.stop != 0;
}

// The head and the start of a page, then one byte every kEndlessStepMs
// for as long as the client listens: until it closes the connection, a
// stop signal interrupts the wait, or the simulator's time is up. Returns
// the bytes sent.
long send_endless(const HttpServer &server, int fd)
{
    std::string start =
        server.options->faults.http_version +
        " 200 OK\r\nServer: NUV-HTTPD\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"
        "<!DOCTYPE html>\n<html><head><title>Advanced Settings</title></head>\n<body>\n<!-- ";
    long sent = send_all(fd, start);
    if (sent < static_cast<long>(start.size()))
        return sent;
    auto deadline = server.started + std::chrono::seconds(server.options->max_seconds);
    // The loop also ends on a poll error, the client's close, or a failed send.
    while (!stop_requested(server) && std::chrono::steady_clock::now() < deadline) {
        pollfd watched{fd, POLLIN, 0};
        int ready = poll(&watched, 1, kEndlessStepMs);
        if (ready < 0)
            break;  // a signal: the simulator is asked to stop
        // Readable data is read without blocking and thrown away; recv returning 0 means the peer
        // closed.
        if (ready > 0) {
            char chunk[256];
            ssize_t got = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                break;  // the client went
        }
        // Each dot lands inside the HTML comment opened by the start text.
        if (send_all(fd, ".") != 1)
            break;
        ++sent;
    }
    return sent;
}

std::string peer_text(const sockaddr_in &peer)
{
    char address[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
    return std::string(address) + ":" + std::to_string(ntohs(peer.sin_port));
}

// Answers the request on `fd`; false when the answer is held back (the
// upgrade command under --hold-upgrade-reply).
bool serve_accepted(HttpServer &server, int fd, ConnectionRecord &record)
{
    set_timeouts(fd);
    Request request;
    request.head = read_head(fd);
    // Returning true still lets the caller log the connection and close it.
    if (request.head.empty())
        return true;  // the client went away without a request
    parse_request(request);
    record.request_line.set(request.request_line);
    record.host = request.host;
    record.authorization = request.authorization;
    if (fault_applies(server) && server.options->faults.endless_reply) {
        record.fault.set("endless-reply");
        record.status = 200;
        record.bytes_sent = send_endless(server, fd);
        return true;
    }
    // Only the connection that turns upgrade_pending from false to true is held, and only when no
    // reply is held yet; later upgrade commands are answered at once.
    bool pending_before = server.upgrade_pending;
    Reply reply = answer(server, request, record);
    if (reply.status == 0)
        return true;
    if (server.options->faults.hold_upgrade_reply && server.upgrade_pending && !pending_before &&
        server.held_fd < 0) {
        record.fault.set("hold-upgrade-reply");
        record.status = reply.status;
        // The text is built now and sent later by release_held_reply, without big-reply padding.
        server.held_reply = reply_text(server, reply, false);
        return false;
    }
    // Only one fault name is recorded, in the order big-reply, nul-in-reply, http-version, even
    // when several apply.
    bool big = reply.status == 200 && fault_applies(server) && server.options->faults.big_reply;
    if (big)
        record.fault.set("big-reply");
    else if (fault_applies(server) && server.options->faults.nul_in_reply >= 0)
        record.fault.set("nul-in-reply");
    else if (fault_applies(server) && server.options->faults.http_version != "HTTP/1.1")
        record.fault.set("http-version");
    record.status = reply.status;
    record.bytes_sent = send_all(fd, reply_text(server, reply, big));
    return true;
}

// A listening socket on address:port; -1 after a message on stderr.
int bind_listener(const Options &options, uint16_t port, bool listen_too, uint16_t &bound)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        std::fprintf(stderr, "nuv-device-sim: socket: %s\n", std::strerror(errno));
        return -1;
    }
    int on = 1;
    // Lets reopen_http_server bind the same port again while old connections linger.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(options.address_host);
    socklen_t length = sizeof local;
    // With listen_too false, under the refuse fault, the port is bound but not listening, so
    // connects are refused; getsockname gives the real port when port 0 was asked for.
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        (listen_too && listen(fd, 16) != 0) ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0) {
        std::fprintf(stderr, "nuv-device-sim: cannot serve on %s:%u: %s\n", options.address.c_str(),
                     port, std::strerror(errno));
        close(fd);
        return -1;
    }
    bound = ntohs(local.sin_port);
    return fd;
}

}  // namespace

bool open_http_server(HttpServer &server, const Options &options)
{
    server.options = &options;
    server.page = options.page;
    server.started = std::chrono::steady_clock::now();
    // Pid and time are mixed so that nonces differ between runs.
    init_nonce(server.nonce, options.digest,
               static_cast<unsigned long>(getpid()) ^ static_cast<unsigned long>(time(nullptr)));
    uint16_t bound = 0;
    int fd = bind_listener(options, options.port, !options.faults.refuse, bound);
    if (fd < 0)
        return false;
    server.listener = fd;
    // flash.cpp reopens the server after a flash only when this is true, so under the refuse fault
    // it stays closed.
    server.listening = !options.faults.refuse;
    server.port = bound;
    return true;
}

bool reopen_http_server(HttpServer &server)
{
    uint16_t bound = 0;
    // It binds server.port, the port actually bound at first, so an option of 0 does not move the
    // device to a new port; page and nonce are left as they are.
    int fd = bind_listener(*server.options, server.port, true, bound);
    if (fd < 0)
        return false;
    server.listener = fd;
    server.listening = true;
    return true;
}

void close_http_server(HttpServer &server)
{
    // Safe to call twice: the listener becomes -1 and later calls only reset the fields.
    if (server.listener >= 0)
        close(server.listener);
    server.listener = -1;
    server.listening = false;
}

void serve_http_connection(HttpServer &server)
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd = accept(server.listener, reinterpret_cast<sockaddr *>(&peer), &length);
    if (fd < 0)
        return;
    ++server.connections;
    // Closed before the reply, so a client that has its reply already
    // meets a closed port on its next try.
    long limit = server.options->faults.refuse_after;
    // With refuse_after 3, the third connection closes the listener and is still answered, while a
    // fourth connect is refused.
    if (limit > 0 && server.connections >= limit)
        close_http_server(server);
    ConnectionRecord record;
    record.connection = server.connections;
    record.peer = peer_text(peer);
    if (!serve_accepted(server, fd, record)) {
        // The server now owns the descriptor and a copy of the record; neither is logged nor
        // closed until release_held_reply.
        server.held_fd = fd;
        server.held_record = record;
        return;
    }
    record.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - server.started).count();
    // Logged before the close, so a client that has seen the end of its
    // reply finds the line already written.
    log_connection(record);
    // shutdown ends both directions before the descriptor is released.
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

void release_held_reply(HttpServer &server)
{
    if (server.held_fd < 0)
        return;
    ConnectionRecord &record = server.held_record;
    record.bytes_sent = send_all(server.held_fd, server.held_reply);
    record.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - server.started).count();
    log_connection(record);
    shutdown(server.held_fd, SHUT_RDWR);
    close(server.held_fd);
    // Clearing held_fd lets serve_accepted hold a reply again.
    server.held_fd = -1;
    server.held_reply.clear();
}

}  // namespace sim

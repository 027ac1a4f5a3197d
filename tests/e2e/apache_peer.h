// tests/e2e/apache_peer.h: a private Apache 2.4 (Debian's apache2 with
// mod_auth_digest and mod_authn_file) on one loopback address and port 80,
// serving the device's information page behind digest authentication, for
// end-to-end tests of the upgrader against a standard web server.
//
//   apache::Options o;
//   o.address = "127.0.30.4";
//   apache::Peer server(o);
//   ASSERT_EQ(server.failure(), "");
//   ... run the program against 127.0.30.4 ...
//   std::vector<apache::Request> seen = server.requests();
//   EXPECT_EQ(server.stop(), "");
//
// Everything the server needs (configuration, page, password file, logs,
// its pid file, locks and shared memory) lives in one temporary folder of
// its own, which stop() removes with the server.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace apache {

// What the information page shows, in the device's labels.
struct Page {
    std::string product_name, mac_address, software_version, hardware_version, serial_number;
};

struct Options {
    std::string address;  // the loopback address it listens on, port 80
    std::string realm = "NUV Device";
    std::string user = "admin";
    std::string password;
    // AuthDigestNonceLifetime: seconds a nonce is good for; 0 makes every
    // nonce good for one request.
    int nonce_lifetime = 300;
    // AuthDigestNcCheck: the server refuses a nonce count it has seen.
    bool nc_check = true;
    Page page;
};

// One request as the access log records it; texts as the client sent them
// ("" for what the request lacked).
struct Request {
    std::string client;  // the peer's address
    int status = 0;
    std::string user;  // the user the request named, "" without one
    std::string request_line;
    std::string authorization;  // the Authorization header's value
    std::string challenge;      // the WWW-Authenticate header of the reply
    std::string connection;     // the request's Connection header
};

class Peer {
public:
    // Starts the server and waits (at most 10 s) until it listens; on any
    // failure, failure() says why and nothing is left running.
    explicit Peer(const Options &options);
    ~Peer();  // stop()
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    // "" when the server runs; otherwise why it does not.
    const std::string &failure() const { return failure_; }
    // The requests answered so far, in order.
    std::vector<Request> requests() const;
    // The server's own log (its errors, and mod_auth_digest's verdicts).
    std::string error_log() const;

    // Stops the server and every process it started, and removes its
    // folder. "" when all is gone; otherwise what is left. Once stopped,
    // calling it again does nothing.
    std::string stop();

private:
    std::string start(const Options &options);
    std::string folder_;
    pid_t pid_ = -1;  // also its process group: the server starts one of its own
    std::string failure_;
};

// Whether something already holds `address`:`port` for TCP (a listener of
// that address or of every address); "" when it is free, otherwise a text
// that says who might.
std::string port_holder(const std::string &address, unsigned port);

// Undoes the access log's escapes (\" \\ \t \n \r \xHH).
std::string unescape(const std::string &text);

}  // namespace apache

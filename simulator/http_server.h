// simulator/http_server.h: the simulated device's web server, one GET per connection.
#pragma once

#include <chrono>
#include <csignal>
#include <string>

#include "simulator/digest_check.h"
#include "simulator/options.h"
#include "simulator/sim_log.h"

namespace sim {

struct HttpServer {
    const Options *options = nullptr;
    int listener = -1;       // -1 once closed
    bool listening = false;  // false in the refusing fault
    uint16_t port = 0;       // the port actually bound
    long connections = 0;
    NonceState nonce;
    std::chrono::steady_clock::time_point started;
    PageOptions page;  // what the information page shows now; a flash changes the version
    bool upgrade_pending = false;  // a valid upgrade command came and waits to be taken
    UpgradeParts upgrade;
    // --hold-upgrade-reply: the command's connection, its reply and its log
    // record, kept until the fetch has ended; -1: none held.
    int held_fd = -1;
    std::string held_reply;
    ConnectionRecord held_record;
    // Set by the stop signal's handler: a reply that never ends looks at it
    // between its bytes, since the signal may land outside its wait.
    const volatile std::sig_atomic_t *stop = nullptr;
};

// Binds (and unless refusing, listens on) the configured address and port.
// False after a message on stderr.
bool open_http_server(HttpServer &server, const Options &options);
void close_http_server(HttpServer &server);
// Binds and listens again on the port bound before (the device is back
// from flashing). False when the port cannot be had; the caller retries.
bool reopen_http_server(HttpServer &server);
// Accepts one connection, answers its request and closes it. Called when
// the listener is readable.
void serve_http_connection(HttpServer &server);
// Sends the held reply to an upgrade command, logs and closes its
// connection; nothing when none is held.
void release_held_reply(HttpServer &server);

}  // namespace sim

// tests/lan/wire_watch.h: what crosses one link of a test LAN, read from a
// packet socket inside the link's namespace: every TFTP datagram decoded,
// and the TCP segments that open, refuse or close connections.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/tftp_packets.h"

namespace lan {

struct WirePacket {
    double ms = 0;              // since the watch began
    uint32_t from = 0, to = 0;  // IPv4, host order
    uint16_t from_port = 0, to_port = 0;
    bool tcp = false;  // else UDP
    // TCP: the flags that matter for opening and refusing a connection.
    bool syn = false, ack = false, rst = false, fin = false;
    // UDP, read as TFTP.
    int opcode = -1;     // -1: shorter than an opcode
    long block = -1;     // DATA and ACK
    size_t payload = 0;  // DATA: the bytes of image it carries
    std::vector<std::pair<std::string, std::string>> options;  // RRQ, OACK
    std::string name;                                          // RRQ
    int error_code = -1;
    std::string error_text;
};

std::string address_text(uint32_t address);
uint32_t address_value(const std::string &text);  // 0 for a malformed one

// Watches link `link` of namespace `ns` from construction to stop() or
// the destructor, on a thread of its own.
class WireWatch {
public:
    WireWatch(const std::string &ns, const std::string &link);
    ~WireWatch();
    WireWatch(const WireWatch &) = delete;
    WireWatch &operator=(const WireWatch &) = delete;

    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }
    // Stops the watch once it has taken in what already crossed.
    void stop();
    // What was seen so far, in the order it crossed.
    std::vector<WirePacket> packets();
    // Packets the kernel dropped because the watch fell behind, counted
    // until stop(): a watch that dropped any cannot vouch for what it saw.
    unsigned drops();

private:
    void watch();
    void take_waiting();
    void count_drops();
    int fd_ = -1;
    std::chrono::steady_clock::time_point started_;
    std::string error_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex lock_;
    std::vector<WirePacket> seen_;
    unsigned drops_ = 0;
};

// A TFTP transfer as the device's link saw it.
struct TftpTransfer {
    bool requested = false;
    int requests = 0;  // read requests sent (resends included)
    std::vector<std::pair<std::string, std::string>> asked;    // options of the first one
    bool oack = false;                                         // the server answered with an OACK
    std::vector<std::pair<std::string, std::string>> granted;  // its options
    int first_answer = -1;     // opcode of the server's first answer
    long first_block = -1;     // its block number when DATA
    size_t largest_block = 0;  // largest DATA payload
    long data_packets = 0;     // DATA sent by the server, resends included
    long blocks = 0;           // distinct blocks (counting across the 16-bit wrap)
    long bytes = 0;            // image bytes in those blocks
    int errors = 0;            // ERROR packets, either way
    double started_ms = -1;    // the first read request
    double ended_ms = -1;      // the first ACK of the last block
    double delivery_ms = -1;   // from the one to the other
};

// The transfer between the PC at `pc` and the device at `device` in
// `packets`.
TftpTransfer tftp_transfer(const std::vector<WirePacket> &packets, uint32_t pc, uint32_t device);

// Connection attempts from the PC to the device's web server, in order:
// when each first SYN went out, and whether the device refused it.
struct ConnectAttempt {
    double ms = 0;
    bool refused = false;
};
std::vector<ConnectAttempt> connect_attempts(const std::vector<WirePacket> &packets, uint32_t pc,
                                             uint32_t device, uint16_t port);

std::string options_text(const std::vector<std::pair<std::string, std::string>> &options);

}  // namespace lan

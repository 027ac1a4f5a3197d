// tests/e2e/test_strangers.cpp: whole upgrades with a stranger on the LAN
// that knows the program's port: one that asks for every short file name,
// and one that learns the name, fetches the image before the device and
// answers the check after the flash as if it were the device.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/whole_run.h"
#include "tests/http/http_peer.h"
#include "tests/tftp/udp_peer.h"

namespace {

using namespace wholerun;

constexpr int kTftpPort = 69;

// Each test its own loopback addresses: the PC, the device, the stranger.
struct Hosts {
    std::string pc, device, stranger;
    explicit Hosts(int n)
        : pc("127.0.77." + std::to_string(4 * n + 1)),
          device("127.0.77." + std::to_string(4 * n + 2)),
          stranger("127.0.77." + std::to_string(4 * n + 3))
    {}
};

// The simulated device, fetching `fetch_delay_ms` after the command, and
// the program driven to the waiting screen.
class Wizard {
public:
    Wizard(const char *program, const Hosts &hosts, const std::string &label,
           std::vector<std::string> page, int fetch_delay_ms)
        : image_out_(work_path("strangers_" + label + ".image")),
          log_(work_path("strangers_" + label + ".log"))
    {
        std::remove(image_out_.c_str());
        std::remove(log_.c_str());
        std::vector<std::string> args = {"--port",           "80",
                                         "--flash-seconds",  "0.1",
                                         "--fetch-delay-ms", std::to_string(fetch_delay_ms),
                                         "--image-out",      image_out_};
        args.insert(args.end(), page.begin(), page.end());
        sim_ = std::make_unique<Simulator>(hosts.device, args, log_);
        program_ = std::make_unique<Program>(
            std::vector<std::string>{program},
            std::vector<std::pair<std::string, std::string>>{{"NUV_HOST_ADDRESSES", hosts.pc},
                                                             {"NUV_CLOCK_SCALE", "100"}});
        Event warning = p().wait_open(IDD_WARNING);
        p().click(warning.handle, kOk);
        Event address = p().wait_open(program == std::string(NUV_UPGRADE) ? IDD_PHONE_ADDRESS
                                                                          : IDD_ADAPTER_ADDRESS);
        p().type(address.handle, IDC_DEVICE_ADDRESS, hosts.device);
        p().click(address.handle, kOk);
        Event confirm = p().wait_open(IDD_CONFIRM);
        p().click(confirm.handle, kOk);
        p().wait_open(IDD_WAITING);
    }
    ~Wizard() { EXPECT_EQ(e2e::sanitizer_report(e2e::settled_error_output(*program_)), ""); }
    Wizard(const Wizard &) = delete;
    Wizard &operator=(const Wizard &) = delete;

    Program &p() { return *program_; }
    Simulator &sim() { return *sim_; }
    std::string received_image() const { return file_bytes(image_out_); }

private:
    std::string image_out_, log_;
    std::unique_ptr<Simulator> sim_;
    std::unique_ptr<Program> program_;
};

// The file name the device was told, from the device's log.
std::string told_name(const Simulator &sim)
{
    for (const Json &c : simtest::log_records(sim, "connection"))
        if (c["upgrade"].type == Json::Type::object)
            return c["upgrade"]["name"].text;
    return "";
}

// A lock-step fetch without options, as the simplest client makes it.
// The image, or what came of it before the server fell silent.
std::string fetch(udp_peer::Socket &client, const std::string &server, const std::string &name)
{
    client.send(server, kTftpPort, udp_peer::read_request(name, "octet", {}));
    std::string image;
    uint16_t expected = 1;
    udp_peer::Datagram got;
    while (client.receive(got, 2000)) {
        if (udp_peer::opcode_of(got.bytes) != 3)
            break;
        uint16_t block = udp_peer::block_of(got.bytes);
        client.send(server, got.from_port, udp_peer::ack(block));
        if (block != expected)
            continue;
        image += got.bytes.substr(4);
        ++expected;
        if (got.bytes.size() < 4 + 512)
            break;
    }
    return image;
}

// Every name of up to four hexadecimal digits, both extensions, asked for
// while the program waits for the device: none is the one it serves, and
// the device then fetches its image as if nobody had asked.
TEST(Strangers, AskingForEveryShortNameGetsNothing)
{
    Hosts hosts(1);
    Wizard run(NUV_UPGRADE, hosts, "sweep",
               {"--product-name", "NUV-730", "--software-version", "4.0.3(b)"}, 4000);
    udp_peer::Socket stranger(hosts.stranger);
    ASSERT_TRUE(stranger.bound());
    auto next = std::chrono::steady_clock::now();
    long asked = 0;
    for (int suffix = 0; suffix <= 1; ++suffix) {
        for (unsigned number = 0; number <= 0xffff; ++number) {
            char name[32];
            std::snprintf(name, sizeof name, "/nuv%x.bi%d", number, suffix);
            stranger.send(hosts.pc, kTftpPort, udp_peer::read_request(name, "octet", {}));
            // 40 a millisecond: as fast as the program takes them, so
            // that none is lost to a full receive buffer.
            if (++asked % 40 == 0) {
                next += std::chrono::milliseconds(1);
                std::this_thread::sleep_until(next);
            }
        }
    }
    udp_peer::Datagram got;
    EXPECT_FALSE(stranger.receive(got, 500))
        << "the stranger was answered: " << got.bytes.size() << " bytes";

    Event done = run.p().wait_open(IDD_SUCCESS, kLong);
    run.p().click(done.handle, kOk);
    EXPECT_EQ(run.p().wait_exit(), 0);
    std::string image = run.received_image();
    EXPECT_TRUE(image == file_bytes(NUV_RELEASE_IMAGE))
        << "the device holds " << image.size() << " bytes, not the image";
    std::string name = told_name(run.sim());
    std::printf("[ sweep ] %ld requests for short names; the device was told %s\n", asked,
                name.c_str());
}

// A stranger that has learnt the name fetches the image before the device
// and answers HTTP with the version it was served. The check after the
// flash asks the device the person typed, which never got the image: the
// adapter program says the version does not match, never that it worked,
// and the stranger is not asked.
TEST(Strangers, AFetchByAnotherHostIsNotTakenForTheUpgrade)
{
    Hosts hosts(2);
    std::string page =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"
        "<html><body><table><tr><td>Product Name:</td><td><b>NUV-2200</b></td>"
        "</tr><tr><td>Software Version:</td><td><b>" +
        std::string(NUV_ADAPTER_VERSION) + "</b></td></tr></table></body></html>";
    http_peer::Peer impostor(hosts.stranger, 80, http_peer::always(page));
    ASSERT_TRUE(impostor.listening());
    Wizard run(NUV_UPGRADE_ADAPTER, hosts, "fetch_first",
               {"--product-name", "NUV-2200", "--software-version", "2.3.0(c)"}, 3000);
    std::string name;
    for (int i = 0; i < 200 && name.empty(); ++i) {
        name = told_name(run.sim());
        if (name.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(name.empty()) << "no upgrade command in the device's log";
    udp_peer::Socket stranger(hosts.stranger);
    std::string taken = fetch(stranger, hosts.pc, name);
    EXPECT_TRUE(taken == file_bytes(NUV_ADAPTER_IMAGE))
        << "the stranger that knows the name gets the image; it got " << taken.size() << " bytes";

    Event box = run.p().wait_msgbox(kLong);
    EXPECT_EQ(box.text, "Upgrade Failed: Version not matching");
    run.p().press(box.handle, kOk);
    EXPECT_EQ(run.p().wait_exit(), 0);
    EXPECT_FALSE(run.p().queued([](const Event &e) { return e.template_id == IDD_SUCCESS; }));
    EXPECT_TRUE(impostor.requests().empty()) << "the stranger was asked for the version";
}

}  // namespace

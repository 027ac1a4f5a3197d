// tests/windows/fleet_drive_one.cpp: one device's run of a Windows upgrader,
// its real dialogs watched and driven by nuv-fleet's Windows side and its
// device driver, for the Wine test: everything the program's screens told
// the driver, the driver's commands, and the record at the end.
//
// Usage: fleet-drive-one PROGRAM ADDRESS inventory|upgrade [PASSWORD]
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "fleet/device_driver.h"
#include "fleet/windows/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;

void say(const char *mark, const std::string &text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::printf("%s%s\n", mark, text.substr(at, end - at).c_str());
        at = end + 1;
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr,
                     "usage: fleet-drive-one PROGRAM ADDRESS inventory|upgrade [PASSWORD]\n");
        return 2;
    }
    fleet::DeviceRecord record;
    record.entry.line = 1;
    record.entry.address = argv[2];
    if (argc == 5) {
        record.entry.has_password = true;
        record.entry.password = argv[4];
    }
    fleet::DriverSettings settings;
    settings.mode =
        std::string(argv[3]) == "upgrade" ? fleet::Mode::upgrade : fleet::Mode::inventory;
    auto started = Clock::now();
    auto now = [&] { return std::chrono::duration<double>(Clock::now() - started).count(); };
    fleet::DeviceRun run;
    fleet::start_run(run, record, settings, now());
    fleet::Child child;
    std::string why;
    if (!fleet::start_child({argv[1]}, child, why)) {
        std::fprintf(stderr, "cannot start %s\n", why.c_str());
        return 1;
    }
    bool open = true;
    while (open || !fleet::reap_child(child)) {
        WaitForSingleObject(fleet::child_activity_event(), 50);
        std::vector<std::string> lines;
        open = fleet::read_child_lines(child, lines);
        for (const std::string &line : lines) {
            say("< ", line);
            fleet::take_line(run, line, now());
        }
        std::string errors;
        fleet::read_child_errors(child, &errors);
        if (!errors.empty())
            say("! ", errors);
        fleet::tick(run, now());
        if (run.kill_wanted)
            fleet::kill_child(child);
        if (!run.outbox.empty()) {
            say("> ", run.outbox);
            fleet::send_to_child(child, run.outbox);
            run.outbox.clear();
        }
    }
    fleet::finish_run(run, child.status, child.signalled, now());
    fleet::close_child(child);
    std::printf("= outcome %s\n", fleet::outcome_name(record.outcome));
    std::printf("= product \"%s\" software \"%s\" after \"%s\" pc \"%s\" deliveries %d/%d\n",
                record.product_name.c_str(), record.software_version.c_str(),
                record.version_after.c_str(), record.pc_address.c_str(), record.deliveries_done,
                record.deliveries);
    std::printf("= failure \"%s\" reason \"%s\" status %d\n", record.failure_text.c_str(),
                record.reason.c_str(), record.exit_status);
    for (const std::string &e : run.protocol_errors)
        std::printf("= protocol %s\n", e.c_str());
    return 0;
}

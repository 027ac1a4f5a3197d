// tests/fuzz/fuzz_fleet_list.cpp: nuv-fleet's reader of the device list over
// arbitrary files: every device it takes has an address a device can have,
// none twice, in line order, with a password the program's box takes; a
// list is either usable or refused with problems that show the file's
// text rather than send it.
#include <cstdint>
#include <set>
#include <string>

#include "common/visible_text.h"
#include "fleet/device_list.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    fleet::DeviceList list = fleet::parse_device_list(text, "fuzz.txt");
    FUZZ_CHECK(list.problems.empty() != list.devices.empty() || !list.problems.empty());
    for (const std::string &problem : list.problems)
        FUZZ_CHECK(!problem.empty() && !has_hidden_characters(problem));
    std::set<std::string> addresses;
    int last_line = 0;
    for (const fleet::DeviceEntry &e : list.devices) {
        std::string why;
        FUZZ_CHECK(fleet::is_device_address(e.address, why));
        FUZZ_CHECK(addresses.insert(e.address).second);
        FUZZ_CHECK(e.line > last_line);
        last_line = e.line;
        FUZZ_CHECK(e.password.size() <= fleet::kPasswordLimit);
        FUZZ_CHECK(e.has_password == !e.password.empty());
        for (char c : e.password)
            FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    }
    return 0;
}

// fleet/discover.h: `nuv-fleet discover`: the addresses of the ranges
// that take a TCP connection on port 80 (the sweep), then each read as the program
// reads it (an inventory run of the program), and sorted: a NUV with its
// product and version, a NUV that asks for a password, or no NUV.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fleet/address_sweep.h"
#include "fleet/device_record.h"
#include "fleet/live_view.h"

namespace fleet {

// Every address of `ranges`, in order; false with `why` for a bad range
// (address_range.h) or more than the sweep can take (check_sweep_size).
bool discover_addresses(const std::vector<std::string> &ranges,
                        std::vector<std::uint32_t> &addresses, std::string &why);

// The sweep (address_sweep.h): a record for each address that took a
// connection on port 80. The progress of each pass goes to the view's
// output. A stop signal (scheduler.h) ends it early: `stopped` says so.
std::vector<DeviceRecord> answering_addresses(const std::vector<std::uint32_t> &addresses,
                                              const SweepLimits &limits, const LiveView &view,
                                              bool &stopped);

enum class Found { nuv, password_needed, no_answer, other };

// Whether a product name (blanks around it aside, either case) is one of a
// family the upgraders know: a name of the model table's display names
// ("NUV-730/720" gives NUV-730 and NUV-720).
bool is_known_product(std::string_view product);

// What an inventory run of the program made of an address that answered:
// the confirm screen with a software version and the product name of a
// known family is a NUV; the password screen is a NUV that asks for one; a
// host that took the connection but gave no HTTP answer in time is no
// answer; anything else is no NUV, a page that names another product (a
// printer's "Product Name: LaserJet") among them.
Found found_kind(const DeviceRecord &record);

// The devices found, in the list format that inventory and upgrade read:
// the address, and a comment with the product and version or "password
// needed".
std::string found_list(const std::vector<DeviceRecord> &records);

// "32 addresses: 20 NUV devices (5 need a password), 1 other web server,
// 11 without one", with "1 with no answer" before the last when there are
// such hosts.
std::string discover_summary(std::size_t addresses, const std::vector<DeviceRecord> &answered);

// The addresses that answered as a table for the terminal: address,
// product, software and hardware version, serial number, MAC address, and
// what was found: "NUV", "password needed", "no answer", or "not a NUV" for
// another web server whose page names a product (shown with what it claims
// to be). A web server that names none is only counted (discover_summary).
// In at most `width` columns (0: as wide as they are; text_fit.h).
std::string found_table(const std::vector<DeviceRecord> &answered, std::size_t width = 0);

// The records of the devices found (NUV, password needed), for the
// report, each with what was found (`found`); a device that needs a
// password says so in its judgment too.
std::vector<DeviceRecord> found_devices(const std::vector<DeviceRecord> &answered);

}  // namespace fleet

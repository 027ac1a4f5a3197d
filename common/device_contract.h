// common/device_contract.h: what a NUV device offers the upgrader, written
// once for the upgrader, which speaks it, and the simulated device, which
// keeps it: the port of its web server, its information page and the five
// labels on it, and the form of its upgrade command.
#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

// The device's web server listens on this TCP port of its address.
constexpr uint16_t kDevicePort = 80;

// The page that tells what the device is and runs.
constexpr char kDeviceInfoPage[] = "/admin/advanced";

// The labels of the information page. Each value follows its label, after
// the end of the label's element and any tags that directly follow it, up
// to the next tag.
constexpr char kProductNameLabel[] = "Product Name:";
constexpr char kMacAddressLabel[] = "MAC Address:";
constexpr char kSoftwareVersionLabel[] = "Software Version:";
constexpr char kHardwareVersionLabel[] = "Hardware Version:";
constexpr char kSerialNumberLabel[] = "Serial Number:";

// The five, in the order the page shows them.
constexpr const char *kDeviceLabels[] = {kProductNameLabel, kMacAddressLabel, kSoftwareVersionLabel,
                                         kHardwareVersionLabel, kSerialNumberLabel};
constexpr int kDeviceLabelCount = static_cast<int>(std::size(kDeviceLabels));

// The upgrade command: a GET of this request target, filled with the PC's
// IPv4 address (four numbers, the most significant first), the port of its
// TFTP server and the name of the file to fetch (its leading "/"
// included). The device then fetches that file from there over TFTP.
constexpr char kUpgradeCommandFormat[] = "/admin/upgrade?tftp://%u.%u.%u.%u:%u%s";

// The command's fixed parts, as the device reads a request target: the
// path up to the "?" that starts the query, then the scheme before the
// address in the query.
constexpr std::string_view kUpgradeCommandForm = kUpgradeCommandFormat;
constexpr std::string_view kUpgradeCommandPath =
    kUpgradeCommandForm.substr(0, kUpgradeCommandForm.find('?') + 1);
constexpr std::string_view kUpgradeFetchScheme =
    kUpgradeCommandForm.substr(kUpgradeCommandPath.size(),
                               kUpgradeCommandForm.find("//") + 2 - kUpgradeCommandPath.size());

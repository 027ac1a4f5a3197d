// core/device_info.h: the five texts read from the device information page.
#pragma once

// Each holds at most 127 characters, the value after its label on the
// page (common/device_contract.h); a label missing from a reply leaves its
// text as it was.
struct DeviceInfo {
    char product_name[128];
    char mac_address[128];
    char software_version[128];
    char hardware_version[128];
    char serial_number[128];
};

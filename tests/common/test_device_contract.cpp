// tests/common/test_device_contract.cpp: what a device offers the upgrader
// (common/device_contract.h), byte for byte as the device reads it.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "common/device_contract.h"

namespace {

// The upgrade command as the device reads it, byte for byte: the
// simulated device finds the path and the scheme by the parts cut from the
// one form that the upgrader fills in, so a form changed in one place
// must still cut where the device looks.
TEST(DeviceContract, TheCommandReadsAsTheDeviceExpects)
{
    EXPECT_EQ(kUpgradeCommandPath, "/admin/upgrade?");
    EXPECT_EQ(kUpgradeFetchScheme, "tftp://");
    char target[128];
    std::snprintf(target, sizeof target, kUpgradeCommandFormat, 10u, 1u, 0u, 2u, 69u,
                  "/nuv1a2b3c4d.bi1");
    EXPECT_STREQ(target, "/admin/upgrade?tftp://10.1.0.2:69/nuv1a2b3c4d.bi1");
    EXPECT_STREQ(kDeviceInfoPage, "/admin/advanced");
    EXPECT_EQ(kDevicePort, 80);
    const std::string labels[] = {"Product Name:", "MAC Address:", "Software Version:",
                                  "Hardware Version:", "Serial Number:"};
    ASSERT_EQ(kDeviceLabelCount, 5);
    for (int i = 0; i < kDeviceLabelCount; ++i)
        EXPECT_EQ(kDeviceLabels[i], labels[i]) << i;
}

}  // namespace

// tests/common/test_route_lookup.cpp: the lookup of the PC address that
// reaches a device (common/route_lookup), on this host's loopback.
#include <gtest/gtest.h>

#include "common/route_lookup.h"

namespace {

// The lookup on this host's loopback: the local route of 127.0.0.0/8 names
// 127.0.0.1 as its source, whatever loopback address the device has.
// Connecting a UDP socket sends nothing, so no device needs to be there.
TEST(LocalAddressToward, LoopbackDevicesAreReachedFromTheLoopbackSource)
{
    EXPECT_EQ(local_address_toward(0x7f001e09), 0x7f000001u);  // 127.0.30.9
    EXPECT_EQ(local_address_toward(0x7f000001), 0x7f000001u);
}

}  // namespace

// tests/core/test_upgrade_context.cpp: the upgrade context
// (core/upgrade_context) as the process starts.
#include <cstring>

#include <gtest/gtest.h>

#include "core/upgrade_context.h"

// This program is built as the release configuration: the target image only.
extern const int32_t build_initial_target_mode = 1;

namespace {

// Reads the object's bytes through an unsigned char pointer, so it works alike for arrays, structs
// and the lock, which have no common operator==; it returns false at the first nonzero byte and
// true only when all sizeof bytes are zero.
template <typename T> bool all_zero(const T &value)
{
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&value);
    for (size_t i = 0; i < sizeof value; i++)
        if (bytes[i] != 0)
            return false;
    return true;
}

// The upgrade context has static storage, so every field should start zeroed; the one exception is
// target_mode, which should hold build_initial_target_mode, defined above as 1 for this test
// program.
TEST(UpgradeContext, StartsAsZeroBytesButForTheBuildsTargetMode)
{
    EXPECT_EQ(upgrade.target_mode.load(), build_initial_target_mode);
    EXPECT_TRUE(all_zero(upgrade.model_name));
    EXPECT_EQ(upgrade.is_phone, 0);
    EXPECT_TRUE(all_zero(upgrade.target_image));
    EXPECT_TRUE(all_zero(upgrade.transition_image));
    EXPECT_TRUE(all_zero(upgrade.host_name));
    EXPECT_TRUE(all_zero(upgrade.local_addresses));
    EXPECT_EQ(upgrade.local_address, 0u);
    EXPECT_EQ(upgrade.device_address, 0u);
    EXPECT_TRUE(all_zero(upgrade.device_address_text));
    EXPECT_TRUE(all_zero(upgrade.device_info));
    EXPECT_TRUE(all_zero(upgrade.tftp_file_name));
    EXPECT_TRUE(all_zero(upgrade.file_name_lock));
    EXPECT_TRUE(all_zero(upgrade.digest));
    EXPECT_TRUE(all_zero(upgrade.reply_buffer));
    EXPECT_EQ(upgrade.instance, nullptr);
    EXPECT_EQ(upgrade.waiting_screen, nullptr);
    EXPECT_EQ(upgrade.upload_screen, nullptr);
    // The lock's zero state is the unlocked one.
    AcquireSRWLockExclusive(&upgrade.file_name_lock);
    ReleaseSRWLockExclusive(&upgrade.file_name_lock);
}

// The atomic must take exactly four bytes and report is_lock_free as true on this platform, so its
// loads and stores never fall back to a hidden lock.
TEST(UpgradeContext, TargetModeIsALockFree32BitAtomic)
{
    EXPECT_EQ(sizeof(upgrade.target_mode), 4u);
    EXPECT_TRUE(upgrade.target_mode.is_lock_free());
}

}  // namespace

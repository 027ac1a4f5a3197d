// tests/fleet/test_wizard_texts.cpp: what the program's screens say, read:
// the family in its title, the version its confirm screen carries, an
// upload's byte counts, the address its question offers.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fleet/wizard_texts.h"

namespace {

using namespace fleet;

// A title with a slash names two products: the part after the slash takes the first name's text up
// to its dash, so "NUV-730/720" gives NUV-730 and NUV-720. A title without a slash is one name,
// and an empty title names none.
TEST(WizardTexts, TheProgramsTitleNamesItsProducts)
{
    struct Case {
        const char *title;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"NUV-730/720", {"NUV-730", "NUV-720"}},
        {"NUV-1200/2200", {"NUV-1200", "NUV-2200"}},
        {"NUV-740/725", {"NUV-740", "NUV-725"}},
        {"NUV-4100", {"NUV-4100"}},
        {"Quorvix DAX2", {"Quorvix DAX2"}},
        {"NUV8000", {"NUV8000"}},
        {"", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(family_names(c.title), c.names) << c.title;
    // The version is whatever follows "Ver. "; if nothing follows it, or the marker is absent, the
    // result is empty.
    EXPECT_EQ(carried_version("Confirm Upgrade to Ver. 4.1.12(a)"), "4.1.12(a)");
    EXPECT_EQ(carried_version("Confirm Upgrade to Ver. "), "");
    EXPECT_EQ(carried_version("NUV@10.1.0.13 Upgrade Successful!"), "");
}

TEST(WizardTexts, ByteCountsOfTheUploadTitle)
{
    long done = 0, total = 0;
    // The counts come from the "done/total Bytes" ending, and the address before them does not
    // disturb the reading.
    EXPECT_TRUE(read_byte_counts("Uploading Target Firmware to NUV@10.1.0.13 1024/751211 Bytes",
                                 done, total));
    EXPECT_EQ(done, 1024);
    EXPECT_EQ(total, 751211);
    // Each of these is refused: a title with no counts, a count missing before the slash, and
    // three numbers split by two slashes.
    EXPECT_FALSE(read_byte_counts("Uploading Firmware To NUV", done, total));
    EXPECT_FALSE(read_byte_counts("x /5 Bytes", done, total));
    EXPECT_FALSE(read_byte_counts("x 1/2/3 Bytes", done, total));
}

TEST(WizardTexts, TheAddressTheQuestionOffers)
{
    struct Case {
        const char *text;
        const char *offered;
    };
    // Only a complete question offers the address that sits between ", but " and " is."; an empty
    // gap offers nothing.
    const Case cases[] = {
        {"This PC's address 10.0.0.5 is not on the NUV's network, but 192.168.1.2 is.\r\n\r\n"
         "Use 192.168.1.2?",
         "192.168.1.2"},
        // Another question, or one cut before its end, offers nothing.
        {"Upgrade Failed: User Abort", ""},
        {"This PC's address 10.0.0.5 is not on the NUV's network, but 192.168.1.2", ""},
        {", but  is.", ""},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(address_in_question(c.text), c.offered) << c.text;
}

}  // namespace

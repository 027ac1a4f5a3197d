// tests/fleet/test_version_order.cpp: firmware versions read and put in
// order (fleet/version_order), as a campaign judges a device by them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "fleet/version_order.h"

namespace fleet {
namespace {

// One input text and what read_version must say of it; the numbers and the letter are checked only
// when the text is understood, and a letter of 0 means the version has none.
struct ReadCase {
    const char *text;
    bool understood;
    std::vector<std::uint32_t> numbers;
    char letter;
};

// Blanks around the text are dropped, an upper-case letter reads as lower case, and leading zeros
// vanish ("04.001.12(b)" gives 4, 1, 12). Six numbers are taken but seven are refused, and
// 999999999 is taken but 1234567890 is not. A letter must be a single letter in parentheses,
// directly after the last number.
const ReadCase kReads[] = {
    {"4.1.12(a)", true, {4, 1, 12}, 'a'},
    {" 4.1.12(a)\t", true, {4, 1, 12}, 'a'},
    {"4.1.12(A)", true, {4, 1, 12}, 'a'},
    {"3.1.4", true, {3, 1, 4}, 0},
    {"20230914", true, {20230914}, 0},
    {"1.2.3.4.5.6", true, {1, 2, 3, 4, 5, 6}, 0},
    {"04.001.12(b)", true, {4, 1, 12}, 'b'},
    {"999999999.0", true, {999999999, 0}, 0},
    {"1.2.3.4.5.6.7", false, {}, 0},
    {"1234567890.1", false, {}, 0},
    {"", false, {}, 0},
    {"  ", false, {}, 0},
    {"x", false, {}, 0},
    {"4..1", false, {}, 0},
    {"4.1.", false, {}, 0},
    {".4.1", false, {}, 0},
    {"-4.1", false, {}, 0},
    {"+4.1", false, {}, 0},
    {"4.1.12a", false, {}, 0},
    {"4.1.12(ab)", false, {}, 0},
    {"4.1.12()", false, {}, 0},
    {"4.1.12(1)", false, {}, 0},
    {"4.1.12(a", false, {}, 0},
    {"4.1.12 (a)", false, {}, 0},
    {"4.1.12(a) beta", false, {}, 0},
    {"(a)", false, {}, 0},
    {"4.1.12(\xc3\xa9)", false, {}, 0},
    {"4.1\x1b[2J", false, {}, 0},
};

TEST(VersionOrder, ReadsNumbersAndALetterAndNothingElse)
{
    for (const ReadCase &c : kReads) {
        SCOPED_TRACE(c.text);
        Version v;
        // ASSERT ends the whole test at the first wrong verdict, so the fields of a version that
        // should have been refused are never checked.
        ASSERT_EQ(read_version(c.text, v), c.understood);
        if (!c.understood)
            continue;
        // Checking count first keeps the loop below to the numbers the reader actually stored.
        ASSERT_EQ(v.count, static_cast<int>(c.numbers.size()));
        for (std::size_t i = 0; i < c.numbers.size(); ++i)
            EXPECT_EQ(v.numbers[i], c.numbers[i]) << i;
        EXPECT_EQ(v.letter, c.letter);
    }
    // A NUL in the middle is not the end of the text.
    Version v;
    // The explicit length of 6 passes the NUL and the ".2" behind it; as a plain C string the text
    // would stop at "4.1", which is understood.
    EXPECT_FALSE(read_version(std::string_view("4.1\0.2", 6), v));
}

// order is the exact result expected from compare_versions(first, second): -1, 0 or 1.
struct OrderCase {
    const char *older_or_same, *other;
    int order;  // of the first against the second
};

const OrderCase kOrders[] = {
    {"4.0.3(b)", "4.1.12(a)", -1}, {"5.0.0(a)", "4.1.12(a)", 1}, {"4.1.12(a)", "4.1.12(a)", 0},
    {"4.1.12(b)", "4.1.12(a)", 1}, {"4.1.12", "4.1.12(a)", -1},  {"4.1", "4.1.0", 0},
    {"4.1.12(A)", "4.1.12(a)", 0}, {"4.10.0", "4.9.9", 1},       {"10.0", "9.9.9(z)", 1},
    {"3.1.4(b)", "2.4.1(c)", 1},   {"2.4.1(c)", "3.1.4(b)", -1}, {"04.1.12(a)", "4.1.12(a)", 0},
    {"4.1.12.1", "4.1.12(z)", 1},  {"0", "0.0.0.0.0.0", 0},
};

TEST(VersionOrder, ComparesFieldByFieldNumbersFirst)
{
    for (const OrderCase &c : kOrders) {
        SCOPED_TRACE(std::string(c.older_or_same) + " against " + c.other);
        Version a, b;
        ASSERT_TRUE(read_version(c.older_or_same, a));
        ASSERT_TRUE(read_version(c.other, b));
        EXPECT_EQ(compare_versions(a, b), c.order);
        // Swapping the two must give exactly the negated result, and a version compared with
        // itself gives 0.
        EXPECT_EQ(compare_versions(b, a), -c.order);
        EXPECT_EQ(compare_versions(a, a), 0);
    }
}

}  // namespace
}  // namespace fleet

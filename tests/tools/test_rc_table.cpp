// tests/tools/test_rc_table.cpp: the dialog table rc_compile wrote for
// fixtures/rc_texts.rc, as this program links it, against the reader's own
// reading of the same script and against values written out here.
#include <climits>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/dialog_templates.h"
#include "tests/tools/table_matches.h"
#include "tools/rc/rc_reader.h"

namespace {

// Read as the build read it: by path, the header among the files named.
const RcScript &reading()
{
    static RcScript script;
    static bool done = false;
    if (!done) {
        std::string error, dir = RC_FIXTURES;
        EXPECT_TRUE(rc_read_file(dir + "/rc_texts.rc", {dir + "/rc_texts.h"}, {}, script, error))
            << error;
        done = true;
    }
    return script;
}

const DialogTemplate *compiled(int id)
{
    for (int i = 0; i < dialog_template_count; i++)
        if (dialog_templates[i].id == id)
            return &dialog_templates[i];
    return nullptr;
}

TEST(RcTable, HoldsEveryFieldTheReaderRead) { expect_table_matches(reading()); }

TEST(RcTable, CarriesAwkwardTextsAndNumbersByteForByte)
{
    const DialogTemplate *t = compiled(7);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->caption, std::string_view("say \"hi\" \\ tab\t nul\0 end", 24));
    EXPECT_EQ(t->font_name, "Fixed ?\?= Font");
    EXPECT_EQ(t->x, -32768);
    EXPECT_EQ(t->y, 32767);
    EXPECT_EQ(t->ex_style, 0xFFFFFFFFu);
    ASSERT_EQ(t->control_count, 3);
    EXPECT_EQ(t->controls[0].text, "\x01\x1f\x7f\x80\xff ?");
    EXPECT_EQ(t->controls[1].id, INT_MIN);
    EXPECT_EQ(t->controls[1].window_class, "Custom_Class");
    EXPECT_EQ(t->controls[1].style, 0xFFFFFFFFu);
    EXPECT_EQ(t->controls[2].ordinal, 286);
    EXPECT_EQ(t->controls[2].id, -1);

    const DialogTemplate *empty = compiled(8);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->control_count, 0);
    EXPECT_EQ(empty->controls, nullptr);
}

}  // namespace

// tests/tools/table_matches.cpp: the linked dialog table against a reading.
#include "tests/tools/table_matches.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/dialog_templates.h"

// Pairs dialogs and controls by position, so the linked table and the reader must list them in the
// same order, not merely hold the same ids.
void expect_table_matches(const RcScript &script)
{
    // ASSERT ends the check before script.dialogs could be indexed past its end when the counts
    // differ.
    ASSERT_EQ(dialog_template_count, static_cast<int>(script.dialogs.size()));
    for (int i = 0; i < dialog_template_count; i++) {
        const DialogTemplate &t = dialog_templates[i];
        const RcDialog &d = script.dialogs[static_cast<size_t>(i)];
        EXPECT_EQ(t.id, d.id);
        // Streaming the id names the dialog whose field differs.
        EXPECT_EQ(t.extended, d.extended) << d.id;
        EXPECT_EQ(t.style, d.style) << d.id;
        EXPECT_EQ(t.ex_style, d.ex_style) << d.id;
        EXPECT_EQ(t.x, d.x) << d.id;
        EXPECT_EQ(t.y, d.y) << d.id;
        EXPECT_EQ(t.width, d.width) << d.id;
        EXPECT_EQ(t.height, d.height) << d.id;
        EXPECT_EQ(t.caption, d.caption) << d.id;
        EXPECT_EQ(t.font_size, d.font_size) << d.id;
        EXPECT_EQ(t.font_name, d.font_name) << d.id;
        // A control count mismatch stops the whole check at this dialog, because the loop below
        // would index d.controls out of range.
        ASSERT_EQ(t.control_count, static_cast<int>(d.controls.size())) << d.id;
        for (int j = 0; j < t.control_count; j++) {
            const ControlTemplate &a = t.controls[j];
            const RcControl &b = d.controls[static_cast<size_t>(j)];
            // Labels a control by dialog id and position, for example 101[3] for the fourth
            // control of dialog 101.
            std::string where = std::to_string(d.id) + "[" + std::to_string(j) + "]";
            EXPECT_EQ(a.window_class, b.window_class) << where;
            EXPECT_EQ(a.text, b.text) << where;
            EXPECT_EQ(a.ordinal, b.ordinal) << where;
            EXPECT_EQ(a.id, b.id) << where;
            EXPECT_EQ(a.style, b.style) << where;
            EXPECT_EQ(a.ex_style, b.ex_style) << where;
            EXPECT_EQ(a.x, b.x) << where;
            EXPECT_EQ(a.y, b.y) << where;
            EXPECT_EQ(a.width, b.width) << where;
            EXPECT_EQ(a.height, b.height) << where;
        }
    }
}

// tests/fleet/test_fleet_screen_templates.cpp: every dialog template of
// the program's resource script, as a driver outside the program sees it
// (ids, classes, heights), is told as itself: a change to a template that
// would make two screens look alike fails here, not in a campaign.
#include <string>

#include <gtest/gtest.h>

#include "fleet/screen_signature.h"
#include "platform/dialog_templates.h"
#include "upgrader_ids.h"

namespace fleet {
namespace {

// The template as a window shows it: an IDC_STATIC of -1 reads 0xFFFF.
SeenDialog seen(const DialogTemplate &t, const std::string &caption)
{
    SeenDialog d;
    d.caption = caption;
    for (int i = 0; i < t.control_count; ++i) {
        const ControlTemplate &c = t.controls[i];
        d.controls.push_back({c.id & 0xFFFF, std::string(c.window_class), c.height});
    }
    return d;
}

TEST(ScreenTemplates, EveryTemplateIsToldAsItself)
{
    ASSERT_GT(dialog_template_count, 0);
    const int expected[] = {
        IDD_WARNING,    IDD_ADAPTER_ADDRESS, IDD_PHONE_ADDRESS, IDD_CONFIRM, IDD_TRANSITION_CONFIRM,
        IDD_CONNECTING, IDD_PASSWORD,        IDD_WAITING,       IDD_UPLOAD,  IDD_SUCCESS};
    int told = 0;
    for (int i = 0; i < dialog_template_count; ++i) {
        const DialogTemplate &t = dialog_templates[i];
        // The address screens are told apart by the family the program
        // names in their caption.
        std::string caption = t.id == IDD_PHONE_ADDRESS ? "NUV-730/720 Firmware Upgrade"
                                                        : "NUV-1200/2200 Firmware Upgrade";
        ScreenIdentity id = identify_screen(seen(t, caption));
        EXPECT_EQ(id.kind, ScreenKind::screen) << "template " << t.id;
        EXPECT_EQ(id.template_id, t.id) << "template " << t.id;
        for (int e : expected)
            told += e == t.id ? 1 : 0;
    }
    EXPECT_EQ(told, static_cast<int>(std::size(expected)));
    EXPECT_EQ(dialog_template_count, static_cast<int>(std::size(expected)));
}

}  // namespace
}  // namespace fleet

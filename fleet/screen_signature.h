// fleet/screen_signature.h: which of the program's screens a dialog is,
// told from outside by its controls.
//
// On Windows nuv-fleet sees another process's dialogs only as windows with
// children: their ids, their classes and their sizes, no template number.
// The templates' control ids are shared with the program (upgrader_ids.h),
// so each screen is known by the controls only it has; a message box is a
// dialog of a text, an icon and buttons, and its buttons say its style.
#pragma once

#include <string>
#include <vector>

namespace fleet {

// One child of a dialog as seen from outside.
struct SeenControl {
    int id = 0;                // as GetDlgCtrlID gives it: IDC_STATIC (-1) is 0xFFFF
    std::string window_class;  // "Button", "Edit", "Static", "ComboBox", "msctls_progress32", ...
    int height = 0;            // any unit the controls of one dialog share (pixels)
};

struct SeenDialog {
    std::string caption;
    std::vector<SeenControl> controls;
};

enum class ScreenKind { unknown, screen, message_box };

struct ScreenIdentity {
    ScreenKind kind = ScreenKind::unknown;
    int template_id = 0;  // a screen: its template (IDD_...)
    unsigned style = 0;   // a message box: its buttons as MessageBox's MB_ type
};

ScreenIdentity identify_screen(const SeenDialog &dialog);

// The MB_ type of a message box that offers the buttons `ids` (IDOK,
// IDCANCEL, IDYES, ...), in any order; -1 for a set no MessageBox makes.
int message_box_buttons_style(const std::vector<int> &ids);

// The address screen of a program of family `caption` ("NUV-730/720
// Firmware Upgrade"): phones have a template of their own. An unknown
// family is an adapter's, as the program takes it.
int address_template(const std::string &caption);

}  // namespace fleet

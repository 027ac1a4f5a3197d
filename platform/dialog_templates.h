// platform/dialog_templates.h: the dialog templates a native program
// carries, as a constant table.
//
// tools/rc/rc_compile makes the table from the program's resource script
// at build time (cmake/resources.cmake), as windres compiles the same
// script for the Windows program; the program reads no script at start.
#pragma once

#include <cstdint>
#include <string_view>

struct ControlTemplate {
    std::string_view window_class;  // canonical: "Button", "Static", "Edit", "ComboBox",
                                    // "msctls_progress32", "SysIPAddress32", or as written
    std::string_view text;          // the text argument; empty when the statement has none
    int ordinal;                    // the text argument when it is a number (an icon's id), else -1
    int id;                         // -1 for IDC_STATIC
    uint32_t style;  // complete: WS_CHILD | WS_VISIBLE, the statement's defaults, the given bits
    uint32_t ex_style;
    int x, y, width, height;  // dialog units
};

struct DialogTemplate {
    int id;
    bool extended;  // DIALOGEX
    uint32_t style;
    uint32_t ex_style;
    int x, y, width, height;  // dialog units
    std::string_view caption;
    int font_size;
    std::string_view font_name;
    const ControlTemplate *controls;  // in template order, which is the tab order
    int control_count;
};

// The program's table: generated per program, null and 0 when its script
// has no dialogs.
extern const DialogTemplate *const dialog_templates;
extern const int dialog_template_count;

// fleet/windows/window/record_dialog.cpp: the record and Find dialogs of
// NUV Fleet, from its resource script.
#include "fleet/windows/window/record_dialog.h"

#include "common/visible_text.h"
#include "fleet/resume.h"
#include "fleet/windows/text_wide.h"
#include "fleet/windows/window/window_ids.h"

namespace fleet {

namespace {

// The report's row read back by the reader --resume uses: one writer of
// the fields, one reader.
std::string field_lines(const EarlierRow &row)
{
    // Each field becomes "name: value", with an unknown value shown as "(none)". A value of
    // several lines is split on LF, each line's trailing CR is dropped, and continuation lines are
    // indented eight spaces. For example, "a\r\nb" gives "name: a\r\n        b\r\n".
    std::string out;
    for (const EarlierField &f : row.fields) {
        std::string value = f.known() ? f.text : "(none)";
        // A failure text's lines each on a line of its own, indented; each
        // line escaped as nuv-fleet shows a device's text.
        out += f.name + ": ";
        std::size_t at = 0;
        for (;;) {
            std::size_t end = value.find('\n', at);
            // With no further LF, npos as the count takes the rest of the value.
            std::string line = value.substr(at, end == std::string::npos ? end : end - at);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            out += visible_text(line);
            if (end == std::string::npos)
                break;
            out += "\r\n        ";
            at = end + 1;
        }
        out += "\r\n";
    }
    return out;
}

// lparam points to show_record's text, which lives until DialogBoxParamW returns. FALSE is
// returned after SetFocus so the dialog leaves the focus on the text.
INT_PTR CALLBACK record_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG: {
        const auto *text = reinterpret_cast<const std::string *>(lparam);
        SetDlgItemTextW(dialog, IDC_RECORD_TEXT, wide_text(*text).c_str());
        SetFocus(GetDlgItem(dialog, IDC_RECORD_TEXT));
        return FALSE;
    }
    case WM_COMMAND:
        if (LOWORD(wparam) == IDCANCEL || LOWORD(wparam) == IDOK) {
            EndDialog(dialog, 0);
            return TRUE;
        }
        break;
    default: break;
    }
    return FALSE;
}

// The answer string's address is kept in DWLP_USER for WM_COMMAND. OK replaces the string with the
// box's text (up to 1023 chars); Cancel leaves it unchanged.
INT_PTR CALLBACK find_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrW(dialog, DWLP_USER, lparam);
        SetDlgItemTextW(dialog, IDC_RANGE,
                        wide_text(*reinterpret_cast<std::string *>(lparam)).c_str());
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wparam) == IDOK) {
            auto *ranges = reinterpret_cast<std::string *>(GetWindowLongPtrW(dialog, DWLP_USER));
            wchar_t text[1024] = {};
            GetDlgItemTextW(dialog, IDC_RANGE, text, static_cast<int>(std::size(text)));
            *ranges = narrow_text(text);
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        if (LOWORD(wparam) == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        break;
    default: break;
    }
    return FALSE;
}

}  // namespace

// The record is written as a one-row JSON report and parsed back with the reader --resume uses, so
// the fields shown are those the report holds. kept_rows is cleared so no other device's rows join
// it; rows[0] is then this record.
std::string record_text(const DeviceRecord &record, Mode mode, const RunFacts &facts)
{
    RunFacts own = facts;
    own.kept_rows.clear();
    std::vector<EarlierRow> rows;
    std::string why;
    if (!parse_earlier_report(json_report({record}, mode, own), rows, why) || rows.empty())
        return "the record cannot be shown: " + why;
    return field_lines(rows[0]);
}

void show_record(HWND owner, const DeviceRecord &record, Mode mode, const RunFacts &facts)
{
    std::string text = record_text(record, mode, facts);
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_RECORD), owner, record_proc,
                    reinterpret_cast<LPARAM>(&text));
}

// True only when the dialog ended with OK.
bool ask_find_ranges(HWND owner, std::string &ranges)
{
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_FIND), owner, find_proc,
                           reinterpret_cast<LPARAM>(&ranges)) == IDOK;
}

}  // namespace fleet

// fleet/screen_signature.cpp: the controls each screen alone has, tried in
// an order that keeps screens sharing ids apart, and the button sets of
// MessageBox's types.
#include "fleet/screen_signature.h"

#include <algorithm>
#include <cstring>

#include "common/model_table.h"
#include "upgrader_ids.h"

namespace fleet {

namespace {

constexpr char kButton[] = "Button";
constexpr char kEdit[] = "Edit";
constexpr char kStatic[] = "Static";
constexpr char kCombo[] = "ComboBox";
constexpr char kProgress[] = "msctls_progress32";
constexpr char kAddressControl[] = "SysIPAddress32";
constexpr char kCaptionTail[] = " Firmware Upgrade";

// A control id as a window carries it: 16 bits, so IDC_STATIC (-1) is 0xFFFF.
constexpr int kStaticId = 0xFFFF;
int seen_id(int id) { return id & 0xFFFF; }

// The message box's text is a static of the id IDC_STATIC has: both are -1.
constexpr int kMessageBoxText = kStaticId;

const SeenControl *find(const SeenDialog &d, int id, const char *window_class)
{
    for (const SeenControl &c : d.controls)
        if (seen_id(c.id) == seen_id(id) && c.window_class == window_class)
            return &c;
    return nullptr;
}

bool has(const SeenDialog &d, int id, const char *window_class)
{
    return find(d, id, window_class) != nullptr;
}

// The transition build's confirm screen has a text box for its note more
// than five lines high (77 dialog units against the boxes' 14); the other
// one under three (37). A ratio holds at any font and resolution.
int confirm_template(const SeenDialog &d)
{
    const SeenControl *note = find(d, IDC_CONFIRM_TEXT, kEdit);
    const SeenControl *line = find(d, IDC_SERIAL_NUMBER, kEdit);
    bool tall =
        note != nullptr && line != nullptr && line->height > 0 && note->height > 4 * line->height;
    return tall ? IDD_TRANSITION_CONFIRM : IDD_CONFIRM;
}

// The progress screens: the wait for the read request explains itself,
// the upload screen asks not to unplug the device, the connecting screen
// has its bar and Cancel only.
int progress_template(const SeenDialog &d)
{
    if (has(d, IDC_WAITING_TEXT, kStatic))
        return IDD_WAITING;
    for (const SeenControl &c : d.controls)
        if (c.window_class == kStatic)
            return IDD_UPLOAD;
    return IDD_CONNECTING;
}

// The screens in the order they are told apart: the confirm screens before
// the password screen (which shares 1003 and 1005 with them), the success
// screen after both (it shares 1004 and 1007).
int screen_template(const SeenDialog &d)
{
    if (has(d, IDC_WARNING_TEXT, kEdit))
        return IDD_WARNING;
    if (has(d, IDC_DEVICE_ADDRESS, kAddressControl) && has(d, IDC_LOCAL_ADDRESS, kCombo))
        return address_template(d.caption);
    if (has(d, IDC_SERIAL_NUMBER, kEdit) && has(d, IDC_PRODUCT_NAME, kEdit) &&
        has(d, IDC_CONFIRM_TEXT, kEdit))
        return confirm_template(d);
    if (has(d, IDC_USER_BOX, kEdit) && has(d, IDC_PASSWORD_BOX, kEdit))
        return IDD_PASSWORD;
    if (has(d, IDC_SOFTWARE_VERSION, kEdit) && has(d, IDC_SUCCESS_TEXT, kEdit))
        return IDD_SUCCESS;
    if (has(d, IDC_PROGRESS_BAR, kProgress))
        return progress_template(d);
    return 0;
}

// Buttons and statics only, with the box's text among them.
bool looks_like_message_box(const SeenDialog &d, std::vector<int> &buttons)
{
    bool text = false;
    for (const SeenControl &c : d.controls) {
        if (c.window_class == kButton)
            buttons.push_back(seen_id(c.id));
        else if (c.window_class != kStatic)
            return false;
        text = text || seen_id(c.id) == kMessageBoxText;
    }
    return text && !buttons.empty();
}

// MessageBox's button sets, by MB_ type (MB_OK 0 to MB_CANCELTRYCONTINUE 6),
// in the ids of IDOK 1, IDCANCEL 2, IDABORT 3, IDRETRY 4, IDIGNORE 5,
// IDYES 6, IDNO 7, IDTRYAGAIN 10, IDCONTINUE 11.
struct ButtonSet {
    int style;
    int ids[3];
};
constexpr ButtonSet kButtonSets[] = {
    {0, {1, 0, 0}}, {1, {1, 2, 0}}, {2, {3, 4, 5}},   {3, {6, 7, 2}},
    {4, {6, 7, 0}}, {5, {4, 2, 0}}, {6, {2, 10, 11}},
};
constexpr int kHelpButton = 9;

}  // namespace

int message_box_buttons_style(const std::vector<int> &ids)
{
    // A Help button (IDHELP, 9) may come with any type.
    std::vector<int> given;
    for (int id : ids)
        if (id != kHelpButton)
            given.push_back(id);
    std::sort(given.begin(), given.end());
    given.erase(std::unique(given.begin(), given.end()), given.end());
    for (const ButtonSet &set : kButtonSets) {
        std::vector<int> wanted;
        for (int id : set.ids)
            if (id != 0)
                wanted.push_back(id);
        std::sort(wanted.begin(), wanted.end());
        if (given == wanted)
            return set.style;
    }
    return -1;
}

int address_template(const std::string &caption)
{
    std::size_t tail = std::strlen(kCaptionTail);
    if (caption.size() > tail && caption.compare(caption.size() - tail, tail, kCaptionTail) == 0) {
        std::string family = caption.substr(0, caption.size() - tail);
        for (const ModelEntry &row : model_table)
            if (family == row.display_name)
                return row.is_phone == 1 ? IDD_PHONE_ADDRESS : IDD_ADAPTER_ADDRESS;
    }
    return IDD_ADAPTER_ADDRESS;
}

ScreenIdentity identify_screen(const SeenDialog &dialog)
{
    ScreenIdentity identity;
    if (int t = screen_template(dialog); t != 0) {
        identity.kind = ScreenKind::screen;
        identity.template_id = t;
        return identity;
    }
    std::vector<int> buttons;
    if (!looks_like_message_box(dialog, buttons))
        return identity;
    int style = message_box_buttons_style(buttons);
    if (style < 0)
        return identity;
    identity.kind = ScreenKind::message_box;
    identity.style = static_cast<unsigned>(style);
    return identity;
}

}  // namespace fleet

// tests/wine/text_extents.cpp: the driver measures the texts of the
// current dialog against their boxes, in the dialog's font as this Wine
// prefix gives it, or in another font the dialog could be drawn in.
//
// A font handle does not cross processes, so the driver makes the font
// again as the dialog manager makes it from the template (FONT points,
// face; weight and italics left to the font), and takes each box from the
// control's client rectangle in the other process. In another font a box
// keeps its size in dialog units, so its width in pixels follows that
// font's horizontal base unit.
#include "tests/wine/driver_io.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char kTemplateFace[] = "MS Sans Serif";
constexpr long kTemplatePoints = 8;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// A font made as the dialog manager makes it, selected into a screen DC.
class ScreenFont {
public:
    ScreenFont(const char *face, long points, BYTE charset = DEFAULT_CHARSET)
    {
        dc_ = GetDC(nullptr);
        int pixels = MulDiv(static_cast<int>(points), GetDeviceCaps(dc_, LOGPIXELSY), 72);
        font_ =
            CreateFontA(-pixels, 0, 0, 0, FW_DONTCARE, FALSE, FALSE, FALSE, charset,
                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, PROOF_QUALITY, FF_DONTCARE, face);
        if (font_)
            old_ = SelectObject(dc_, font_);
    }
    explicit ScreenFont(const LOGFONTA &logical)
    {
        dc_ = GetDC(nullptr);
        font_ = CreateFontIndirectA(&logical);
        if (font_)
            old_ = SelectObject(dc_, font_);
    }
    ~ScreenFont()
    {
        if (old_)
            SelectObject(dc_, old_);
        if (font_)
            DeleteObject(font_);
        ReleaseDC(nullptr, dc_);
    }
    ScreenFont(const ScreenFont &) = delete;
    ScreenFont &operator=(const ScreenFont &) = delete;

    bool ok() const { return dc_ && font_; }
    HDC dc() const { return dc_; }

    // The base units the dialog manager takes from a dialog's font: the
    // rounded mean width of the letters, and the character height.
    SIZE base_units() const
    {
        SIZE letters{};
        GetTextExtentPoint32A(dc_, kAlphabet, static_cast<int>(sizeof kAlphabet - 1), &letters);
        TEXTMETRICA metrics{};
        GetTextMetricsA(dc_, &metrics);
        return SIZE{(letters.cx / 26 + 1) / 2, metrics.tmHeight};
    }
    long line_height() const
    {
        TEXTMETRICA metrics{};
        GetTextMetricsA(dc_, &metrics);
        return metrics.tmHeight;
    }
    long width(const char *text, int length) const
    {
        SIZE size{};
        GetTextExtentPoint32A(dc_, text, length, &size);
        return size.cx;
    }

private:
    HDC dc_ = nullptr;
    HFONT font_ = nullptr;
    HGDIOBJ old_ = nullptr;
};

// How a control lays out its text, from its class and style.
enum class Layout { none, lines, wrapped };

Layout layout_of(const char *class_name, LONG style)
{
    if (std::strcmp(class_name, "Edit") == 0) {
        if (style & ES_PASSWORD)
            return Layout::none;  // shown as dots, not as its text
        bool wraps = (style & ES_MULTILINE) && !(style & ES_AUTOHSCROLL);
        return wraps ? Layout::wrapped : Layout::lines;
    }
    if (std::strcmp(class_name, "Static") == 0) {
        LONG type = style & SS_TYPEMASK;
        if (type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT)
            return Layout::wrapped;
        if (type == SS_LEFTNOWORDWRAP || type == SS_SIMPLE)
            return Layout::lines;
        return Layout::none;  // icons, frames, pictures
    }
    if (std::strcmp(class_name, "Button") == 0)
        return Layout::lines;
    return Layout::none;
}

// The rectangle a control lays its text out in, in its own font's pixels:
// an edit control takes its margins and, with a border, one more pixel
// than the border on each side.
RECT text_box(HWND control, const char *class_name, LONG style)
{
    RECT box{};
    GetClientRect(control, &box);
    if (std::strcmp(class_name, "Edit") == 0) {
        DWORD_PTR margins = 0;
        if (fleet::send_message(control, EM_GETMARGINS, 0, 0, margins)) {
            box.left += LOWORD(margins);
            box.right -= HIWORD(margins);
        }
        if (style & WS_BORDER)
            InflateRect(&box, -(GetSystemMetrics(SM_CXBORDER) + 1), 0);
    } else if (std::strcmp(class_name, "Button") == 0) {
        InflateRect(&box, -GetSystemMetrics(SM_CXEDGE), -GetSystemMetrics(SM_CYEDGE));
    }
    return box;
}

// A font file loaded for this process alone, so that a face the prefix
// does not resolve (Wine's own bitmap MS Sans Serif, say) can be measured
// without changing what the program under test is drawn in.
class PrivateFont {
public:
    explicit PrivateFont(const char *file) : file_(file)
    {
        loaded_ = file_ == nullptr || AddFontResourceExA(file_, FR_PRIVATE, nullptr) > 0;
    }
    ~PrivateFont()
    {
        if (file_ != nullptr && loaded_)
            RemoveFontResourceExA(file_, FR_PRIVATE, nullptr);
    }
    PrivateFont(const PrivateFont &) = delete;
    PrivateFont &operator=(const PrivateFont &) = delete;
    bool ok() const { return loaded_; }

private:
    const char *file_;
    bool loaded_ = false;
};

struct Scale {
    SIZE dialog;    // base units of the dialog's own font
    SIZE measured;  // base units of the font measured in
};

long scaled(long pixels, long to, long from)
{
    return MulDiv(static_cast<int>(pixels), static_cast<int>(to), static_cast<int>(from));
}

// One `line` per text line, and the height the lines need. A line break
// at the very end starts no line that shows anything.
void print_lines(const ScreenFont &font, int id, const char *class_name, long du, long box_width,
                 long box_height, const char *text)
{
    int count = 0;
    const char *start = text;
    for (;;) {
        if (count > 0 && *start == '\0')
            break;
        const char *end = std::strchr(start, '\n');
        int length = static_cast<int>(end ? end - start : std::strlen(start));
        int shown = length > 0 && start[length - 1] == '\r' ? length - 1 : length;
        long width = font.width(start, shown);
        char line[kTextSize];
        std::snprintf(line, sizeof line, "%.*s", shown, start);
        std::printf("line %d %s du=%ld width=%ld box=%ld over=%ld ", id, class_name, du, width,
                    box_width, width - box_width);
        print_quoted(line);
        std::fputc('\n', stdout);
        ++count;
        if (!end)
            break;
        start = end + 1;
    }
    if (count > 1) {
        long needs = count * font.line_height();
        std::printf("height %d lines=%d needs=%ld box=%ld over=%ld\n", id, count, needs, box_height,
                    needs - box_height);
    }
}

// The width and height word wrapping gives the text; a word wider than the
// box widens the result, which is how a cut shows.
void print_wrapped(const ScreenFont &font, int id, const char *class_name, LONG style, long du,
                   long box_width, long box_height, const char *text)
{
    RECT need{0, 0, box_width, 0};
    UINT format = DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS;
    if (std::strcmp(class_name, "Edit") == 0 || (style & SS_NOPREFIX))
        format |= DT_NOPREFIX;
    DrawTextA(font.dc(), text, -1, &need, format);
    std::printf(
        "wrap %d %s du=%ld width=%ld box=%ld over=%ld needs=%ld box-height=%ld over-height=%ld ",
        id, class_name, du, need.right - need.left, box_width, need.right - need.left - box_width,
        need.bottom - need.top, box_height, need.bottom - need.top - box_height);
    print_quoted(text);
    std::fputc('\n', stdout);
}

void measure_control(HWND control, const ScreenFont &font, const Scale &scale)
{
    char class_name[64];
    if (!GetClassNameA(control, class_name, sizeof class_name))
        return;
    LONG style = GetWindowLongA(control, GWL_STYLE);
    Layout layout = layout_of(class_name, style);
    char text[kTextSize];
    if (layout == Layout::none || !window_text(control, text, sizeof text) || text[0] == '\0')
        return;
    RECT window{};
    GetWindowRect(control, &window);
    long du = scaled(window.right - window.left, 4, scale.dialog.cx);
    RECT box = text_box(control, class_name, style);
    long width = scaled(box.right - box.left, scale.measured.cx, scale.dialog.cx);
    long height = scaled(box.bottom - box.top, scale.measured.cy, scale.dialog.cy);
    int id = GetDlgCtrlID(control);
    if (layout == Layout::lines)
        print_lines(font, id, class_name, du, width, height, text);
    else
        print_wrapped(font, id, class_name, style, du, width, height, text);
}

// The caption against the room its bar leaves beside the close button;
// the frame and the gap before the button are estimates.
void measure_caption(HWND dialog)
{
    NONCLIENTMETRICSA metrics{};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
        return;
    ScreenFont font(metrics.lfCaptionFont);
    char text[kTextSize];
    if (!font.ok() || !window_text(dialog, text, sizeof text))
        return;
    RECT window{};
    GetWindowRect(dialog, &window);
    long room = (window.right - window.left) - 2 * GetSystemMetrics(SM_CXDLGFRAME) -
                metrics.iCaptionWidth - 4;
    long width = font.width(text, static_cast<int>(std::strlen(text)));
    std::printf("caption width=%ld room=%ld over=%ld ", width, room, width - room);
    print_quoted(text);
    std::fputc('\n', stdout);
}

}  // namespace

// extents ["FACE" POINTS ["FONT-FILE"]]: the current dialog's texts
// measured in its template's font (MS Sans Serif 8) as the prefix resolves
// it, or in FACE at POINTS (from FONT-FILE, loaded for the driver alone)
// with the boxes scaled to that font. Prints a `font` line, the `caption`,
// and per text control `line`/`height` lines (texts that break only where
// they say) or a `wrap` line (texts the control wraps); over > 0 is a cut.
void do_extents(const Command &c)
{
    long points = kTemplatePoints;
    if (c.count != 1 && ((c.count != 3 && c.count != 4) || !to_number(c.words[2], points) ||
                         points < 1 || points > 72))
        return reply_error("usage: extents [\"FACE\" POINTS [\"FONT-FILE\"]]");
    HWND dialog = shown_current_dialog();
    if (!dialog)
        return reply_error("no current dialog");
    // The dialog's own font is made before a private file can stand in for it.
    ScreenFont dialog_font(kTemplateFace, kTemplatePoints);
    PrivateFont file(c.count == 4 ? c.words[3] : nullptr);
    if (!file.ok())
        return reply_error("cannot load the font file ", c.words[3]);
    const char *face = c.count >= 3 ? c.words[1] : kTemplateFace;
    // Wine reuses a realized font for an equal request, so the same face
    // asked again would give the dialog's font back; a font from a file is
    // asked for in the Western character set, which its texts are in.
    ScreenFont font(face, points, c.count == 4 ? ANSI_CHARSET : DEFAULT_CHARSET);
    if (!dialog_font.ok() || !font.ok())
        return reply_error("cannot make the font ", face);
    Scale scale{dialog_font.base_units(), font.base_units()};
    char selected[LF_FACESIZE] = "";
    GetTextFaceA(font.dc(), sizeof selected, selected);
    std::printf("font face=\"%s\" points=%ld selected=\"%s\" base=%ldx%ld dialog-base=%ldx%ld\n",
                face, points, selected, scale.measured.cx, scale.measured.cy, scale.dialog.cx,
                scale.dialog.cy);
    measure_caption(dialog);
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        measure_control(child, font, scale);
    reply_ok();
}

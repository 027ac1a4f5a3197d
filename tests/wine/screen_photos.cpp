// tests/wine/screen_photos.cpp: pictures of every screen the upgraders
// show while nuv-fleet.exe drives them, for the Wine test.
//
// nuv-fleet.exe answers a screen within milliseconds, and a screen has to
// be drawn before it can be photographed: the test starts it with
// NUV_FLEET_SCREEN_PAUSE, so each new dialog stays a while before it is
// answered. The photographer only looks: the dialogs on the desktop are
// scanned every few milliseconds, and a new one is photographed once its
// pixels have stopped changing (its program draws it), or, for a screen
// whose bar keeps moving, after a tenth of a second. A screen is
// photographed again when its title changes other than in its numbers (the
// upload screen when the flash wait begins). Each picture is a 24-bit BMP
// named by its order and the screen it is (fleet/screen_signature.h), e.g.
// 06-confirm-103.bmp.
//
//   photograph-start "DIR"   pictures of every dialog another process shows
//                            from now on into DIR, until:
//   photograph-stop          "photos N", one "photo NAME" line each, and a
//                            "missed \"why\"" line per dialog that went before
//                            its picture could be taken
#include "tests/wine/driver_io.h"

#include <cstdio>
#include <string>
#include <vector>

#include "fleet/screen_signature.h"
#include "fleet/windows/text_wide.h"
#include "fleet/windows/window_access.h"

namespace {

// How long between two looks at the desktop, and how long a new dialog is
// given to be drawn.
constexpr DWORD kLookMs = 2;
constexpr DWORD kSteadyMs = 20;
constexpr int kSteadyLooks = 5;
constexpr int kDrawnLooks = 3;

struct Photographer {
    std::string dir;
    volatile LONG stop = 0;
    HANDLE thread = nullptr;
    std::vector<std::string> taken;
    std::vector<std::string> missed;  // what came and went too soon, and why
    struct Seen {
        HWND window;
        std::string title;  // its caption without its digits
    };
    std::vector<Seen> seen;
};

std::string without_digits(const std::string &text)
{
    std::string out;
    for (char c : text)
        if (c < '0' || c > '9')
            out += c;
    return out;
}

Photographer g_photos;

std::string screen_name(const fleet::ScreenIdentity &id)
{
    if (id.kind == fleet::ScreenKind::message_box)
        return "message-box";
    if (id.kind != fleet::ScreenKind::screen)
        return "unknown";
    switch (id.template_id) {
    case 139: return "warning-139";
    case 101: return "address-101";
    case 305: return "address-305";
    case 105: return "connecting-105";
    case 104: return "password-104";
    case 103: return "confirm-103";
    case 304: return "confirm-304";
    case 114: return "waiting-114";
    case 110: return "upload-110";
    case 111: return "success-111";
    default: return "screen-" + std::to_string(id.template_id);
    }
}

// The window's pixels as they are on the screen now, as a bottom-up 24-bit
// image (a BMP file's rows).
bool read_pixels(HWND window, BITMAPINFOHEADER &header, std::string &pixels)
{
    RECT box{};
    if (!GetWindowRect(window, &box))
        return false;
    int width = box.right - box.left, height = box.bottom - box.top;
    if (width <= 0 || height <= 0)
        return false;
    HDC screen = GetDC(nullptr);
    HDC copy = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    DWORD row = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
    if (bitmap != nullptr) {
        HGDIOBJ old = SelectObject(copy, bitmap);
        ok = BitBlt(copy, 0, 0, width, height, screen, box.left, box.top, SRCCOPY) != 0;
        GdiFlush();
        SelectObject(copy, old);
        if (ok)
            pixels.assign(static_cast<const char *>(bits), row * static_cast<DWORD>(height));
        DeleteObject(bitmap);
    }
    DeleteDC(copy);
    ReleaseDC(nullptr, screen);
    header = info.bmiHeader;
    header.biSizeImage = row * static_cast<DWORD>(height);
    return ok;
}

bool save_bmp(const std::string &path, const BITMAPINFOHEADER &header, const std::string &pixels)
{
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof file + sizeof header;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    FILE *out = std::fopen(path.c_str(), "wb");
    bool ok = out != nullptr && std::fwrite(&file, sizeof file, 1, out) == 1 &&
              std::fwrite(&header, sizeof header, 1, out) == 1 &&
              std::fwrite(pixels.data(), 1, pixels.size(), out) == pixels.size();
    if (out != nullptr)
        ok = std::fclose(out) == 0 && ok;
    return ok;
}

// The dialog once its pixels are the same on two looks in a row: its
// program has drawn it.
void photograph(Photographer &p, HWND window)
{
    BITMAPINFOHEADER header{};
    std::string before, now;
    std::string caption = fleet::caption_text(window);
    bool steady = false;
    int looks = 0;
    for (; looks < kSteadyLooks && !steady && fleet::is_shown_dialog(window); ++looks) {
        if (looks > 0)
            Sleep(kSteadyMs);
        if (!read_pixels(window, header, now))
            break;
        steady = looks > 0 && now == before;
        before.swap(now);
    }
    // A screen that went within a few looks went before it was drawn (its
    // program closed it, or was closing it when it was seen).
    if (!steady && looks < kDrawnLooks) {
        p.missed.push_back(caption + ": gone after " + std::to_string(looks) + " looks");
        return;
    }
    // A dialog none of the program's screens: one caught while its program
    // destroys it (its controls gone first), or another program's.
    fleet::ScreenIdentity identity = fleet::identify_screen(fleet::seen_dialog(window));
    if (identity.kind == fleet::ScreenKind::unknown) {
        p.missed.push_back(caption + ": none of the program's screens (being closed?)");
        return;
    }
    char number[8];
    std::snprintf(number, sizeof number, "%02d-", static_cast<int>(p.taken.size()) + 1);
    std::string name = number + screen_name(identity) + ".bmp";
    if (save_bmp(p.dir + "\\" + name, header, before))
        p.taken.push_back(name);
}

DWORD WINAPI watch(void *)
{
    Photographer &p = g_photos;
    fleet::DesktopScan scan;
    while (InterlockedCompareExchange(&p.stop, 0, 0) == 0) {
        Sleep(kLookMs);
        fleet::scan_desktop(scan);
        for (HWND window : scan.order) {
            if (scan.owners[window] == GetCurrentProcessId() || !fleet::is_shown_dialog(window))
                continue;
            std::string title = without_digits(fleet::caption_text(window));
            Photographer::Seen *known = nullptr;
            for (Photographer::Seen &s : p.seen)
                if (s.window == window)
                    known = &s;
            if (known != nullptr && known->title == title)
                continue;
            if (known == nullptr)
                p.seen.push_back({window, title});
            else
                known->title = title;
            photograph(p, window);
        }
        // A window seen once is forgotten when it has gone, so that a new
        // window given the same handle is photographed too.
        std::vector<Photographer::Seen> still;
        for (const Photographer::Seen &s : p.seen)
            if (fleet::is_shown_dialog(s.window))
                still.push_back(s);
        p.seen.swap(still);
    }
    return 0;
}

}  // namespace

void do_photograph_start(const Command &c)
{
    if (c.count != 2)
        return reply_error("usage: photograph-start \"DIR\"");
    if (g_photos.thread != nullptr)
        return reply_error("already photographing");
    g_photos = Photographer{};
    g_photos.dir = c.words[1];
    g_photos.thread = CreateThread(nullptr, 0, watch, nullptr, 0, nullptr);
    if (g_photos.thread == nullptr)
        return reply_error("CreateThread failed");
    reply_ok();
}

void do_photograph_stop(const Command &c)
{
    if (c.count != 1)
        return reply_error("usage: photograph-stop");
    if (g_photos.thread == nullptr)
        return reply_error("not photographing");
    InterlockedExchange(&g_photos.stop, 1);
    WaitForSingleObject(g_photos.thread, INFINITE);
    CloseHandle(g_photos.thread);
    g_photos.thread = nullptr;
    std::printf("photos %d\n", static_cast<int>(g_photos.taken.size()));
    for (const std::string &name : g_photos.taken)
        std::printf("photo %s\n", name.c_str());
    for (const std::string &why : g_photos.missed) {
        std::fputs("missed ", stdout);
        print_quoted(why.c_str());
        std::fputc('\n', stdout);
    }
    reply_ok();
}

// platform/front_ends/tty_outcome.cpp: the terminal front end's outcome line:
// the stages of the image's way read from the screens' captions, and the
// line that tells what the device has when the run ends.
#include "platform/front_ends/tty_outcome.h"

#include <string_view>

#include "common/visible_text.h"
#include "platform/front_ends/tty_layout.h"
#include "resources/upgrader_ids.h"

namespace tty {

namespace {

// The captions the program gives its screens, as far as the line needs them.
constexpr std::string_view kUploading = "Uploading ";  // "<kind> Firmware to NUV@<a> <n>/<m> Bytes"
constexpr std::string_view kUpdating = "Updating ";    // "<kind> Firmware to NUV@<a>"
constexpr std::string_view kFirmwareTo = " Firmware to NUV@";
constexpr std::string_view kBytes = " Bytes";
constexpr std::string_view kDeviceMark = "NUV@";
constexpr std::string_view kConfirmCaption = "Confirm Upgrade to Ver. ";
constexpr std::string_view kTransition = "Transition";
// The box every Cancel of the program ends with.
constexpr std::string_view kUserAbort = "Upgrade Failed: User Abort";
constexpr size_t kMostDigits = 12;

struct UploadCaption {
    bool counting = false;  // "Uploading ...", with its count
    std::string kind, device;
    long long acked = -1, total = -1;
};

bool starts_with(std::string_view text, std::string_view start)
{
    return text.substr(0, start.size()) == start;
}

// A decimal number of at most kMostDigits digits, all of `text`.
bool read_count(std::string_view text, long long &out)
{
    if (text.empty() || text.size() > kMostDigits)
        return false;
    long long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (c - '0');
    }
    out = n;
    return true;
}

// "Uploading Target Firmware to NUV@10.1.0.13 1024/751211 Bytes", or
// "Updating Target Firmware to NUV@10.1.0.13".
bool read_upload_caption(std::string_view caption, UploadCaption &out)
{
    out = UploadCaption{};
    out.counting = starts_with(caption, kUploading);
    if (!out.counting && !starts_with(caption, kUpdating))
        return false;
    caption.remove_prefix(out.counting ? kUploading.size() : kUpdating.size());
    size_t to = caption.find(kFirmwareTo);
    if (to == std::string_view::npos)
        return false;
    out.kind = std::string(caption.substr(0, to));
    caption.remove_prefix(to + kFirmwareTo.size());
    size_t blank = caption.find(' ');
    out.device = std::string(caption.substr(0, blank));
    if (!out.counting)
        return blank == std::string_view::npos;
    if (blank == std::string_view::npos || caption.size() < kBytes.size() ||
        caption.substr(caption.size() - kBytes.size()) != kBytes)
        return false;
    std::string_view count = caption.substr(blank + 1, caption.size() - kBytes.size() - blank - 1);
    size_t slash = count.find('/');
    return slash != std::string_view::npos && read_count(count.substr(0, slash), out.acked) &&
           read_count(count.substr(slash + 1), out.total);
}

bool whole(const Delivery &d) { return d.total > 0 && d.acked == d.total; }

void note_upload_screen(Delivery &d, const WindowView &view)
{
    UploadCaption now;
    if (!read_upload_caption(view.caption, now))
        return;
    d.image = now.kind;
    d.device = now.device;
    if (now.counting) {
        d.stage = Stage::uploading;
        d.acked = now.acked;
        d.total = now.total;
    } else {
        // The count the screen showed last, however soon the flash wait
        // followed it: the caption before this one.
        UploadCaption last;
        if (read_upload_caption(view.previous_caption, last) && last.counting) {
            d.acked = last.acked;
            d.total = last.total;
        }
        d.stage = Stage::flashing;
    }
    if (whole(d))
        d.whole = d.image;
}

void note_device(Delivery &d, const std::string &caption)
{
    size_t at = caption.find(kDeviceMark);
    if (at != std::string::npos)
        d.device = caption.substr(at + kDeviceMark.size());
}

// "the whole image (4.1.12(a))", "the whole transition image"
std::string image_words(const Delivery &d, const std::string &kind)
{
    if (kind == kTransition)
        return "transition image";
    return d.version.empty() ? "image" : "image (" + visible_text(d.version) + ")";
}

std::string device_words(const Delivery &d)
{
    return d.device.empty() ? "the device" : "the device at " + visible_text(d.device);
}

std::string had_whole(const Delivery &d, const std::string &kind)
{
    return device_words(d) + " had received the whole " + image_words(d, kind) +
           ": check its version before upgrading again";
}

std::string had_part(const Delivery &d)
{
    return device_words(d) + " had acknowledged " + std::to_string(d.acked) + " of " +
           std::to_string(d.total) + " bytes of the " + image_words(d, d.image);
}

// Where the person stopped the run, and what the device had then.
std::string stage_words(const Delivery &d)
{
    switch (d.stage) {
    case Stage::wizard:
    case Stage::done: return "";
    case Stage::waiting: {
        std::string line = "while waiting for " + device_words(d) +
                           " to ask for the image; none of it was delivered";
        // A transition build: the first image may be there already.
        if (!d.whole.empty())
            line += ", but " + had_whole(d, d.whole);
        return line;
    }
    case Stage::uploading:
        return "during the delivery; " + (whole(d) ? had_whole(d, d.image) : had_part(d));
    case Stage::flashing:
        if (whole(d))
            return "during the flash wait; " + had_whole(d, d.image);
        if (d.total > 0)
            return "during the flash wait after an incomplete delivery; " + had_part(d);
        return "during the flash wait; " + device_words(d) +
               " may have received the whole image: check its version before upgrading again";
    case Stage::checking:
        return "while the device was asked for its new version; " + had_whole(d, d.whole);
    }
    return "";
}

std::string joined_lines(const std::string &text)
{
    std::string line;
    for (const std::string &piece : split_lines(text)) {
        if (piece.empty())
            continue;
        if (!line.empty())
            line += ' ';
        line += piece;  // split_lines made it visible
    }
    return line;
}

std::string_view verb(Ending ending)
{
    switch (ending) {
    case Ending::exit: break;
    case Ending::interrupted: return "interrupted";
    case Ending::terminated: return "stopped by SIGTERM";
    case Ending::hung_up: return "stopped by SIGHUP (the terminal went away)";
    }
    return "cancelled";
}

}  // namespace

void note_window(Outcome &outcome, const WindowView &view)
{
    Delivery &d = outcome.delivery;
    switch (view.template_id) {
    case IDD_CONFIRM:
    case IDD_TRANSITION_CONFIRM:
        if (starts_with(view.caption, kConfirmCaption))
            d.version = view.caption.substr(kConfirmCaption.size());
        return;
    case IDD_CONNECTING:
        note_device(d, view.caption);
        // After the flash, the device is asked for its version.
        if (d.stage == Stage::flashing && whole(d))
            d.stage = Stage::checking;
        return;
    case IDD_WAITING:
        // A new wait (the second image of a transition build) starts a
        // new count; an image had whole stays known.
        if (d.stage != Stage::waiting) {
            d.stage = Stage::waiting;
            d.image.clear();
            d.acked = d.total = -1;
        }
        return;
    case IDD_UPLOAD: note_upload_screen(d, view); return;
    case IDD_SUCCESS: {
        d.stage = Stage::done;
        const ControlView *version = nullptr;
        for (const ControlView &c : view.controls)
            if (c.id == IDC_SOFTWARE_VERSION)
                version = &c;
        outcome.success = visible_text(view.caption);
        if (version != nullptr)
            outcome.success += " Version " + visible_text(version->text);
        return;
    }
    default: return;
    }
}

std::string outcome_line(const Outcome &outcome, Ending ending)
{
    bool cancel_box = outcome.box_last && outcome.box_text == kUserAbort;
    // A failure box says itself what went wrong, whatever ends the program.
    if (outcome.box_last && !cancel_box)
        return joined_lines(outcome.box_text);
    // Stopped once the device may have been told to fetch: what it has.
    std::string stage = stage_words(outcome.delivery);
    if ((cancel_box || ending != Ending::exit) && !stage.empty())
        return std::string(verb(ending)) + " " + stage;
    if (cancel_box)
        return joined_lines(outcome.box_text);
    if (!outcome.success.empty())
        return outcome.success;
    return std::string(verb(ending)) + "; no upgrade was made";
}

}  // namespace tty

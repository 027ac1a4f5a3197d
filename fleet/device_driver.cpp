// fleet/device_driver.cpp: one device's run through the program's
// screens: which screen is open, what to do next, and what to record.
#include "fleet/device_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/ascii.h"
#include "fleet/version_order.h"
#include "upgrader_ids.h"

namespace fleet {

namespace {

constexpr int kOk = 1;  // IDOK: OK, Continue and Upgrade
constexpr int kCancel = 2;
constexpr unsigned kButtonsMask = 0xF;  // MB_TYPEMASK
constexpr unsigned kYesNo = 4;          // MB_YESNO
constexpr int kYes = 6;
constexpr int kNo = 7;

// The program's boxes that tell how a delivery ended: an upload cut short
// (shown after the flash wait, which the program waits out whatever the
// upload's end), and an adapter's check that found another version.
constexpr const char kUploadIncomplete[] = "Upgrade Failed: Firmware Upload Incomplete";
constexpr const char kVersionMismatch[] = "Upgrade Failed: Version not matching";
// The program's own word for a device that did not answer its request.
constexpr const char kNoResponse[] = "Upgrade Failed: No Response From NUV";
// The program's word for a screen cancelled, escaped or closed.
constexpr const char kUserAbort[] = "Upgrade Failed: User Abort";

// A time-out's figure as a person reads it: "60", "0.5".
std::string seconds_text(double s)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", s);
    return text;
}

bool is_address_screen(int t) { return t == IDD_PHONE_ADDRESS || t == IDD_ADAPTER_ADDRESS; }
bool is_confirm_screen(int t) { return t == IDD_CONFIRM || t == IDD_TRANSITION_CONFIRM; }

// The screens whose Cancel button ends the run.
bool has_cancel(int t)
{
    return t == IDD_WARNING || is_address_screen(t) || t == IDD_CONNECTING || t == IDD_PASSWORD ||
           is_confirm_screen(t) || t == IDD_WAITING || t == IDD_UPLOAD;
}

// The screens before the delivery that wait for an answer (OK, Upgrade,
// Cancel): the others close by themselves when their work ends, or on a
// Cancel, and the success screen's OK, whoever gives it, changes nothing.
const char *answered_screen_name(int t)
{
    if (t == IDD_WARNING)
        return "warning";
    if (is_address_screen(t))
        return "address";
    if (t == IDD_PASSWORD)
        return "password";
    if (is_confirm_screen(t))
        return "confirm";
    return nullptr;
}

// A screen answered, or an image asked for, by someone other than
// nuv-fleet: a person's key or click. The run is cancelled at the next
// screen that has a Cancel, before anything more is delivered.
void foreign_act(DeviceRun &run, const std::string &what)
{
    if (run.cancelling)
        return;
    // The person's act, not nuv-fleet's judgment, decides the row now.
    run.record->reason.clear();
    run.verdict = Verdict::upgrade;
    cancel_run(run, what, true, run.clock);
}

void send(DeviceRun &run, const std::string &command) { run.outbox += command; }

// nuv-fleet's own OK or Cancel on a screen, noted on the screen: one that
// goes without it was answered by someone else.
void answer(DeviceRun &run, long handle, int button)
{
    send(run, command_click(handle, button));
    for (OpenScreen &s : run.screens)
        if (s.handle == handle)
            s.answered = true;
}

void set_stage(DeviceRun &run, Stage stage)
{
    DeviceRecord &r = *run.record;
    if (r.stage == Stage::ended)
        return;
    r.stage = stage;
    r.last_active = stage;
    if (stage != Stage::uploading && stage != Stage::flashing)
        r.percent = -1;
}

OpenScreen *find_screen(DeviceRun &run, long handle)
{
    for (OpenScreen &s : run.screens)
        if (s.handle == handle)
            return &s;
    return nullptr;
}

bool screen_open(const DeviceRun &run, int template_id)
{
    for (const OpenScreen &s : run.screens)
        if (s.template_id == template_id)
            return true;
    return false;
}

void ask_dump(DeviceRun &run, long handle, DumpPurpose purpose)
{
    run.dumps.push_back({handle, purpose});
    send(run, command_dump(handle));
}

bool dump_pending(const DeviceRun &run, long handle)
{
    for (const PendingDump &d : run.dumps)
        if (d.handle == handle)
            return true;
    return false;
}

// Cancel on the newest screen that has one; the success screen, which
// has none, is simply closed. With no screen up, the next one to open is
// cancelled when it comes.
void cancel_newest_screen(DeviceRun &run)
{
    for (auto s = run.screens.rbegin(); s != run.screens.rend(); ++s) {
        if (has_cancel(s->template_id)) {
            answer(run, s->handle, kCancel);
            return;
        }
        if (s->template_id == IDD_SUCCESS) {
            answer(run, s->handle, kOk);
            return;
        }
    }
}

// ---- the screens, as they open ---------------------------------------------

bool reads_only(const DeviceRun &run) { return run.settings->mode != Mode::upgrade; }

void on_password_screen(DeviceRun &run, long handle)
{
    DeviceRecord &r = *run.record;
    set_stage(run, Stage::connecting);
    if (run.settings->mode == Mode::discover) {
        // Found: a NUV that asks for a password. The "User Abort" box after
        // this Cancel is the expected end.
        r.password_asked = true;
        run.expect_abort_box = true;
        cancel_run(run, "", false, run.clock);
        return;
    }
    if (!r.entry.has_password) {
        r.password_asked = true;
        cancel_run(run, "the device asks for a password and the list gives none", false, run.clock);
        return;
    }
    if (run.password_given) {
        cancel_run(run, "the device did not accept the password", false, run.clock);
        return;
    }
    // The user box comes filled with the administrator's name.
    send(run, command_type(handle, IDC_PASSWORD_BOX, r.entry.password));
    answer(run, handle, kOk);
    run.password_given = true;
}

void on_open(DeviceRun &run, const ProgramLine &line, double now)
{
    run.saw_screen = true;
    run.screens.push_back({line.handle, line.template_id, now});
    int t = line.template_id;
    if (run.cancelling) {
        if (has_cancel(t))
            answer(run, line.handle, kCancel);
        else if (t == IDD_SUCCESS)
            ask_dump(run, line.handle, DumpPurpose::success);
        return;
    }
    if (t == IDD_WARNING) {
        set_stage(run, Stage::starting);
        answer(run, line.handle, kOk);
    } else if (is_address_screen(t)) {
        set_stage(run, Stage::starting);
        ask_dump(run, line.handle, DumpPurpose::address);
    } else if (t == IDD_CONNECTING) {
        // The command's request runs beside the waiting screen.
        if (!screen_open(run, IDD_WAITING))
            set_stage(run, run.after_delivery ? Stage::checking : Stage::connecting);
    } else if (t == IDD_PASSWORD) {
        on_password_screen(run, line.handle);
    } else if (is_confirm_screen(t)) {
        set_stage(run, Stage::confirm);
        ask_dump(run, line.handle, DumpPurpose::confirm);
    } else if (t == IDD_WAITING && !run.upgrade_given) {
        // The device is about to be sent for an image nuv-fleet has not
        // agreed to: Cancel before its read request is served.
        foreign_act(run, "a person answered the confirm screen");
        ++run.record->deliveries;
        set_stage(run, Stage::waiting);
    } else if (t == IDD_WAITING) {
        run.after_delivery = false;
        ++run.record->deliveries;
        set_stage(run, Stage::waiting);
    } else if (t == IDD_UPLOAD) {
        run.upload_seen = true;
        set_stage(run, Stage::uploading);
        run.record->percent = 0;
        ++run.record->milestones;
        run.last_progress_dump = now;
    } else if (t == IDD_SUCCESS) {
        if (run.after_delivery)
            set_stage(run, Stage::checking);
        ask_dump(run, line.handle, DumpPurpose::success);
    }
}

void on_close(DeviceRun &run, long handle)
{
    OpenScreen *screen = find_screen(run, handle);
    if (screen == nullptr)
        return;
    int t = screen->template_id;
    UploadEnd upload = screen->upload;
    const char *name = answered_screen_name(t);
    bool foreign = name != nullptr && !screen->answered;
    run.screens.erase(run.screens.begin() + (screen - run.screens.data()));
    if (foreign)
        foreign_act(run, std::string("a person answered the ") + name + " screen");
    // A request's wait for the device counts again from here: while the
    // delivery ran, a connecting screen beside it was no device silence.
    if (t == IDD_WAITING || t == IDD_UPLOAD)
        run.requests_resumed_at = run.clock;
    // The check after the delivery begins with the screen that follows the
    // flash wait (a request's, or the success screen), not with this close:
    // a flash wait closed by a person ends in `flashing`, an upload closed
    // in its middle (our Cancel, a person's Escape) in `uploading`; after an
    // incomplete upload the program reports it, and asks nothing.
    if (t == IDD_UPLOAD && !run.cancelling && upload == UploadEnd::complete)
        run.after_delivery = true;
}

// The upload screen's bar starts over for the flash wait once the upload
// has ended, right after the device's last ACK (or after the program gave
// up on it): the image went out whole only when the bar had reached its
// end. The program waits out the flash time either way.
void on_range(DeviceRun &run, const ProgramLine &line)
{
    OpenScreen *screen = find_screen(run, line.handle);
    if (screen == nullptr || screen->template_id != IDD_UPLOAD ||
        line.range.control_id != IDC_PROGRESS_BAR || screen->upload != UploadEnd::running)
        return;
    DeviceRecord &r = *run.record;
    bool whole = line.range.finished();
    screen->upload = whole ? UploadEnd::complete : UploadEnd::incomplete;
    run.last_upload_counted = whole;
    if (whole)
        ++r.deliveries_done;
    set_stage(run, Stage::flashing);
    r.percent = 0;
    if (!whole)
        r.last_active = Stage::uploading;  // the device was last seen taking it
    ++r.milestones;
}

bool address_screen_open(const DeviceRun &run)
{
    for (const OpenScreen &s : run.screens)
        if (is_address_screen(s.template_id))
            return true;
    return false;
}

// The address screen asks whether to take the PC address the system would
// reach the device from instead of the one picked. Yes when nuv-fleet
// picked it and the offer is one of the listed addresses; No when the
// person named the address (--pc-address), while cancelling, and for any
// other question. Either way the program goes on by itself.
void answer_question(DeviceRun &run, const ProgramLine &line)
{
    std::string offered = address_in_question(line.text);
    const std::vector<std::string> &listed = run.offered_addresses;
    bool take = !run.cancelling && run.settings->pc_address.empty() && address_screen_open(run) &&
                std::find(listed.begin(), listed.end(), offered) != listed.end();
    send(run, command_press(line.handle, take ? kYes : kNo));
    if (take)
        run.record->pc_address = offered;
}

void on_msgbox(DeviceRun &run, const ProgramLine &line)
{
    DeviceRecord &r = *run.record;
    if ((line.style & kButtonsMask) == kYesNo) {
        answer_question(run, line);
        return;
    }
    if (run.expect_abort_box) {
        run.expect_abort_box = false;  // the answer to our own Cancel of the confirm screen
    } else {
        // A stop nuv-fleet did not ask for: a person's Cancel, Escape or
        // close of a screen (waiting, upload, flash wait, connecting). It is
        // `cancelled` (a delivered image stays `delivered`).
        if (!run.cancelling && line.text.rfind(kUserAbort, 0) == 0) {
            if (r.reason.empty())
                r.reason = "a person cancelled the run on the program's screen";
            run.by_operator = true;
        }
        if (r.failure_text.empty()) {
            r.failure_caption = line.caption;
            r.failure_text = line.text;
        }
    }
    // The flash wait was passed, but the image did not go out whole: the
    // device was last seen taking the upload. Where the end of an upload
    // cannot be seen (the Windows program's bar from outside), it was taken
    // as whole and is counted back now.
    if (line.text.rfind(kUploadIncomplete, 0) == 0) {
        r.last_active = Stage::uploading;
        if (run.last_upload_counted) {
            run.last_upload_counted = false;
            --r.deliveries_done;
            ++r.milestones;
        }
    }
    send(run, command_press(line.handle, kOk));
    // A box over the address screen (an address the program refuses)
    // leaves the screen up: it is cancelled, which ends the program.
    for (const OpenScreen &s : run.screens)
        if (is_address_screen(s.template_id))
            answer(run, s.handle, kCancel);
}

// ---- the dumps' answers --------------------------------------------------

std::string text_of(const Dump &d, int id)
{
    const DumpControl *c = d.find(id);
    return c != nullptr ? c->text : std::string();
}

void take_address_dump(DeviceRun &run, const Dump &d)
{
    DeviceRecord &r = *run.record;
    const DumpControl *list = d.find(IDC_LOCAL_ADDRESS);
    int index = -1;
    if (list != nullptr && !list->items.empty()) {
        run.offered_addresses = list->items;
        const std::string &wanted =
            run.settings->pc_address.empty() ? run.route_address : run.settings->pc_address;
        auto at = std::find(list->items.begin(), list->items.end(), wanted);
        if (at != list->items.end())
            index = static_cast<int>(at - list->items.begin());
        else if (run.settings->pc_address.empty())
            index = 0;
    }
    if (index < 0) {
        cancel_run(run,
                   run.settings->pc_address.empty()
                       ? "the program finds no address of this PC"
                       : "the program does not offer the PC address " + run.settings->pc_address,
                   false, run.clock);
        return;
    }
    r.pc_address = list->items[static_cast<std::size_t>(index)];
    if (list->selection != index)
        send(run, command_select(d.handle, IDC_LOCAL_ADDRESS, index));
    send(run, command_type(d.handle, IDC_DEVICE_ADDRESS, r.entry.address));
    answer(run, d.handle, kOk);
    set_stage(run, Stage::connecting);
}

void take_confirm_dump(DeviceRun &run, const Dump &d)
{
    DeviceRecord &r = *run.record;
    run.carried = carried_version(d.caption);
    run.confirm_read = true;
    run.version_now = text_of(d, IDC_SOFTWARE_VERSION);
    r.have_info = true;
    r.serial_number = text_of(d, IDC_SERIAL_NUMBER);
    r.mac_address = text_of(d, IDC_MAC_ADDRESS);
    // A device an earlier run started keeps the version it had then: the
    // report must still say it if this run is cut too.
    r.software_version = r.started_before ? r.earlier_version_before : run.version_now;
    r.hardware_version = text_of(d, IDC_HARDWARE_VERSION);
    r.product_name = text_of(d, IDC_PRODUCT_NAME);
    std::string why;
    const std::string &carried = run.carried.empty() ? run.settings->carried_version : run.carried;
    Verdict verdict = judge_device(*run.settings, r.product_name, run.version_now, carried, why);
    if (reads_only(run)) {
        r.judgment = verdict == Verdict::upgrade   ? "upgrade"
                     : verdict == Verdict::current ? "current"
                                                   : "skipped: " + why;
    }
    if (run.cancelling) {
        answer(run, d.handle, kCancel);
    } else if (run.settings->mode == Mode::upgrade && verdict != Verdict::upgrade) {
        // Left alone: Cancel here delivers nothing, and the "User Abort"
        // box that follows is the expected end.
        run.verdict = verdict;
        r.reason = why;
        run.expect_abort_box = true;
        answer(run, d.handle, kCancel);
    } else if (reads_only(run)) {
        // Nothing is delivered: Cancel, and the program's "User Abort"
        // box that follows is the expected end, not a failure.
        run.expect_abort_box = true;
        answer(run, d.handle, kCancel);
    } else {
        // The report tells the version before the device is told to fetch
        // (the fleet writes it before this command goes): a cut from here
        // on leaves a row that a resume takes as this campaign's start.
        ++r.milestones;
        run.upgrade_given = true;
        answer(run, d.handle, kOk);
    }
}

// How far the upload or the flash wait has got, for the view only: the end
// of the upload comes with its bar's new range (on_range).
void take_progress_dump(DeviceRun &run, const Dump &d)
{
    DeviceRecord &r = *run.record;
    long done = 0, total = 0;
    if (r.stage == Stage::uploading && read_byte_counts(d.caption, done, total)) {
        r.bytes_done = done;
        r.bytes_total = total;
    }
    const DumpControl *bar = d.find(IDC_PROGRESS_BAR);
    if (bar != nullptr && bar->has_range && bar->range_high > bar->range_low) {
        long span = bar->range_high - bar->range_low;
        long at = std::clamp<long>(bar->position - bar->range_low, 0, span);
        r.percent = static_cast<int>(at * 100 / span);
    }
}

void take_dump(DeviceRun &run, const Dump &d, DumpPurpose purpose)
{
    switch (purpose) {
    case DumpPurpose::address:
        if (!run.cancelling)
            take_address_dump(run, d);
        break;
    case DumpPurpose::confirm: take_confirm_dump(run, d); break;
    case DumpPurpose::success:
        run.success_seen = true;
        run.record->have_version_after = true;
        run.record->version_after = text_of(d, IDC_SOFTWARE_VERSION);
        answer(run, d.handle, kOk);
        break;
    case DumpPurpose::progress:
        if (!run.cancelling)
            take_progress_dump(run, d);
        break;
    }
}

// The pending dump for `handle`, taken off the list.
bool take_pending(DeviceRun &run, long handle, DumpPurpose &purpose)
{
    for (auto d = run.dumps.begin(); d != run.dumps.end(); ++d) {
        if (d->handle == handle) {
            purpose = d->purpose;
            run.dumps.erase(d);
            return true;
        }
    }
    return false;
}

void on_answer_line(DeviceRun &run, const ProgramLine &line)
{
    if (line.kind == LineKind::caption) {
        run.answer = Dump{};
        run.answer.handle = line.handle;
        run.answer.caption = line.text;
        run.answer_open = true;
        return;
    }
    if (!run.answer_open || line.handle != run.answer.handle)
        return;
    if (line.kind == LineKind::control) {
        run.answer.controls.push_back(line.control);
        return;
    }
    run.answer_open = false;
    DumpPurpose purpose;
    if (take_pending(run, line.handle, purpose))
        take_dump(run, run.answer, purpose);
}

// An error line answers a command; a refused dump is taken off the list
// (its window closed before the command came). The program names the
// command at the start of its text: "dump 43: no visible window 43".
void on_error(DeviceRun &run, const ProgramLine &line)
{
    run.protocol_errors.push_back(line.text);
    if (line.text.rfind("dump ", 0) != 0)
        return;
    long handle = std::atol(line.text.c_str() + 5);
    DumpPurpose purpose;
    if (take_pending(run, handle, purpose) && purpose == DumpPurpose::success)
        run.success_seen = true;  // the screen came and went; its version is unknown
}

// A phone program checks no version after the flash, and an adapter
// program's check is its own: the success screen counts only with the
// version the program carries on it. `why` tells what was seen otherwise.
bool new_version_seen(const DeviceRun &run, std::string &why)
{
    const DeviceRecord &r = *run.record;
    const std::string &carried = run.carried.empty() ? run.settings->carried_version : run.carried;
    if (!r.have_version_after || r.version_after.empty()) {
        why = "flashed, but the device's version after the flash could not be read";
        return false;
    }
    if (carried.empty()) {
        why = "flashed, but the version the program carries is not known";
        return false;
    }
    if (r.version_after != carried) {
        why = "flashed, but the device reports " + r.version_after + ", not " + carried;
        return false;
    }
    return true;
}

// An earlier run started the device and this one finds it at the carried
// version, which it did not have then: the device was upgraded, from the
// version it had before, and the row says so (its start is the earlier
// run's).
void finish_earlier_upgrade(DeviceRun &run)
{
    DeviceRecord &r = *run.record;
    r.outcome = Outcome::upgraded;
    r.carries_earlier_run = true;
    r.have_version_after = true;
    r.version_after = run.version_now;
    r.software_version = r.earlier_version_before;
    r.seconds += r.earlier_seconds;
    r.reason.clear();
}

bool upgraded_in_earlier_run(const DeviceRun &run)
{
    const DeviceRecord &r = *run.record;
    return run.verdict == Verdict::current && r.started_before &&
           run.settings->mode == Mode::upgrade && run.version_now != r.earlier_version_before;
}

// A device an earlier run started that this run could not judge: its page
// was not read, or it fetched nothing when told to (one busy with the
// earlier run's fetch ignores a second command).
bool not_reached_again(const DeviceRun &run)
{
    const DeviceRecord &r = *run.record;
    return r.started_before && run.settings->mode == Mode::upgrade &&
           (!run.confirm_read || (run.verdict == Verdict::upgrade && !run.upload_seen));
}

// The program could not bind its TFTP listener: every port it may take is
// held by another program, and nothing was delivered.
bool no_tftp_port(const DeviceRun &run)
{
    const DeviceRecord &r = *run.record;
    return r.failure_text.rfind(kNoTftpPort, 0) == 0 && r.deliveries_done == 0;
}

}  // namespace

Verdict judge_device(const DriverSettings &settings, const std::string &product_name,
                     const std::string &software_version, const std::string &carried,
                     std::string &reason)
{
    std::string_view product = product_name;
    while (!product.empty() && (product.front() == ' ' || product.front() == '\t'))
        product.remove_prefix(1);
    while (!product.empty() && (product.back() == ' ' || product.back() == '\t'))
        product.remove_suffix(1);
    if (product.empty()) {
        reason = "the device did not name its product (its page could not be read)";
        return Verdict::skipped;
    }
    if (!settings.family.empty()) {
        bool ours = false;
        for (const std::string &name : settings.family)
            ours = ours || ascii_equal_ignoring_case(product, name);
        if (!ours) {
            reason = std::string(product) + " is not a " + settings.family_title;
            return Verdict::skipped;
        }
    }
    if (settings.force)
        return Verdict::upgrade;
    // Only a device known to run older firmware is taken: a newer one would
    // be taken back, and one whose version says nothing could be either.
    Version have, carries;
    if (carried.empty()) {
        reason = "the version the program carries is not known";
        return Verdict::skipped;
    }
    if (!read_version(carried, carries)) {
        reason = "the version the program carries, '" + carried + "', is not understood";
        return Verdict::skipped;
    }
    if (!read_version(software_version, have)) {
        reason = "version '" + software_version + "' not understood";
        return Verdict::skipped;
    }
    int order = compare_versions(have, carries);
    if (order > 0) {
        reason = software_version + " is newer than " + carried;
        return Verdict::skipped;
    }
    if (order == 0) {
        reason = "already at " + carried + ", the version the program carries";
        return Verdict::current;
    }
    return Verdict::upgrade;
}

void start_run(DeviceRun &run, DeviceRecord &record, const DriverSettings &settings, double now)
{
    run = DeviceRun{};
    run.record = &record;
    run.settings = &settings;
    // A run given again starts with none of the last one's findings.
    record.outcome = Outcome::none;
    record.failure_caption.clear();
    record.failure_text.clear();
    record.reason.clear();
    record.pc_failure = false;
    record.carries_earlier_run = false;
    record.started_at = now;
    record.stage = Stage::starting;
    record.last_active = Stage::starting;
    ++record.milestones;
}

void take_line(DeviceRun &run, const std::string &text, double now)
{
    run.clock = now;
    ProgramLine line;
    std::string why;
    if (!parse_program_line(text, line, why)) {
        run.protocol_errors.push_back("unreadable line (" + why + "): " + text.substr(0, 200));
        return;
    }
    switch (line.kind) {
    case LineKind::open: on_open(run, line, now); break;
    case LineKind::close: on_close(run, line.handle); break;
    case LineKind::msgbox: on_msgbox(run, line); break;
    case LineKind::range: on_range(run, line); break;
    case LineKind::exit:
        run.exit_announced = true;
        run.announced_code = line.code;
        break;
    case LineKind::caption:
    case LineKind::control:
    case LineKind::end: on_answer_line(run, line); break;
    case LineKind::error: on_error(run, line); break;
    }
}

void tick(DeviceRun &run, double now)
{
    run.clock = now;
    DeviceRecord &r = *run.record;
    const DriverSettings &s = *run.settings;
    if (run.cancelling) {
        if (!run.kill_wanted && now - run.cancel_at > s.limits.kill_grace) {
            run.kill_wanted = true;
            r.reason += r.reason.empty() ? "" : "; ";
            r.reason += "the program did not end after Cancel and was killed";
        }
        return;
    }
    if (!run.saw_screen && now - r.started_at > std::min(s.limits.start, s.limits.device)) {
        run.kill_wanted = true;
        r.reason = "the program showed no screen within " +
                   seconds_text(std::min(s.limits.start, s.limits.device)) + " s and was killed";
        return;
    }
    if (now - r.started_at > s.limits.device) {
        cancel_run(run, "the run did not end within " + seconds_text(s.limits.device) + " s", false,
                   now);
        return;
    }
    // While the waiting or upload screen shows a delivery, the command's
    // connecting screen may stay up beside it: the device is busy
    // fetching, bounded by the fetch and device limits.
    bool delivering = screen_open(run, IDD_WAITING) || screen_open(run, IDD_UPLOAD);
    for (const OpenScreen &screen : run.screens) {
        double waited = now - std::max(screen.since, run.requests_resumed_at);
        if (screen.template_id == IDD_CONNECTING && !delivering && waited > s.limits.connect) {
            // discover: a host that took the connection and says nothing
            // is no answer, and the box after this Cancel no failure.
            run.no_answer = !run.after_delivery && !r.have_info;
            run.expect_abort_box = run.no_answer && s.mode == Mode::discover;
            cancel_run(run,
                       std::string(run.after_delivery ? "after the delivery, " : "") +
                           "the device did not answer within " + seconds_text(s.limits.connect) +
                           " s",
                       false, now);
            return;
        }
        if (screen.template_id == IDD_WAITING && now - screen.since > s.limits.fetch) {
            cancel_run(run,
                       "the device did not fetch the firmware within " +
                           seconds_text(s.limits.fetch) + " s",
                       false, now);
            return;
        }
    }
    bool watching = r.stage == Stage::uploading || r.stage == Stage::flashing;
    double interval = std::max(s.limits.progress_interval, run.progress_interval);
    if (watching && now - run.last_progress_dump >= interval) {
        for (const OpenScreen &screen : run.screens) {
            if (screen.template_id == IDD_UPLOAD && !dump_pending(run, screen.handle)) {
                ask_dump(run, screen.handle, DumpPurpose::progress);
                run.last_progress_dump = now;
            }
        }
    }
}

void cancel_run(DeviceRun &run, const std::string &reason, bool by_operator, double now)
{
    DeviceRecord &r = *run.record;
    if (run.cancelling)
        return;
    run.cancelling = true;
    run.by_operator = by_operator;
    run.cancel_at = now;
    if (r.reason.empty())
        r.reason = reason;
    cancel_newest_screen(run);
}

void settle_earlier_start(DeviceRecord &r)
{
    r.stage = Stage::ended;
    r.carries_earlier_run = true;
    r.software_version = r.earlier_version_before;
    r.have_info = true;
    // A whole delivery stays `delivered`, whatever stopped its check; a
    // failure the earlier run saw after it stays that failure.
    Outcome was = r.earlier_outcome;
    bool failed = was == Outcome::failed || was == Outcome::unconfirmed;
    if (r.earlier_delivery_whole && !failed)
        r.outcome = Outcome::delivered;
    else if (failed || was == Outcome::cancelled)
        r.outcome = was;
    else
        r.outcome = Outcome::failed;
    if (r.reason.empty())
        r.reason = "started in an earlier run; not judged since";
}

void finish_run(DeviceRun &run, int status, bool signalled, double now)
{
    DeviceRecord &r = *run.record;
    r.seconds = now - r.started_at;
    r.exit_status = status;
    r.stage = Stage::ended;
    r.percent = -1;
    bool clean_end = !signalled && status == 0 && r.failure_text.empty() && r.reason.empty();
    std::string unseen;
    if (run.success_seen && r.failure_text.empty()) {
        if (new_version_seen(run, unseen)) {
            r.outcome = Outcome::upgraded;
        } else {
            r.outcome = Outcome::unconfirmed;
            r.reason = r.reason.empty() ? unseen : unseen + "; " + r.reason;
        }
    } else if (r.have_info && reads_only(run) && clean_end) {
        r.outcome = Outcome::read;
    } else if (run.settings->mode == Mode::discover && r.password_asked) {
        r.outcome = Outcome::password_needed;
    } else if (run.settings->mode == Mode::discover && !r.have_info &&
               (run.no_answer || r.failure_text.rfind(kNoResponse, 0) == 0)) {
        r.outcome = Outcome::no_answer;
    } else if (upgraded_in_earlier_run(run)) {
        finish_earlier_upgrade(run);
    } else if (not_reached_again(run)) {
        // Still writing its flash, or busy with the earlier run's fetch (it
        // takes no second command then): nothing is judged from this run.
        std::string seen = r.failure_text.empty() ? r.reason : r.failure_text;
        r.failure_caption.clear();
        r.failure_text.clear();
        r.reason = "not reached again (" + (seen.empty() ? "no answer" : seen) + ")";
        settle_earlier_start(r);
        if (!run.by_operator)
            run.rerun = Rerun::after_flash;
    } else if (no_tftp_port(run)) {
        r.outcome = Outcome::failed;
        r.pc_failure = true;
        r.reason = "no TFTP port of 69..168 was free on this PC (another program holds them)";
        if (!run.by_operator)
            run.rerun = Rerun::free_port;
    } else if (run.verdict != Verdict::upgrade) {
        r.outcome = run.verdict == Verdict::current ? Outcome::current : Outcome::skipped;
    } else if (r.deliveries_done > 0 && r.failure_text.rfind(kVersionMismatch, 0) != 0) {
        // The image went out whole; its check did not finish (a Cancel, a
        // limit, a kill, or the device's silence afterwards).
        r.outcome = Outcome::delivered;
    } else if (run.by_operator) {
        r.outcome = Outcome::cancelled;
    } else {
        r.outcome = Outcome::failed;
        if (r.failure_text.empty() && r.reason.empty()) {
            r.reason = signalled ? "the program was ended by signal " + std::to_string(status - 128)
                                 : "the program ended without a result (exit status " +
                                       std::to_string(status) + ")";
        }
    }
}

}  // namespace fleet

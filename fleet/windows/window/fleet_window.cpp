// fleet/windows/window/fleet_window.cpp: NUV Fleet's main window. Its
// thread owns every control and the rows' records; a run goes on its
// worker (window_run.h) and only posts news, which this thread takes.
// What a person does in the list while a run goes on (a click, a key, a
// checkbox) changes the rows shown, never the run: the run's devices were
// copied from the checked rows when it started.
#include "fleet/windows/window/fleet_window.h"

#include <commctrl.h>
#include <commdlg.h>

#include <memory>
#include <vector>

#include "fleet/device_list.h"
#include "fleet/live_view.h"
#include "fleet/private_file.h"
#include "fleet/resume.h"
#include "fleet/stop_requests.h"
#include "fleet/windows/text_wide.h"
#include "fleet/windows/window/device_rows.h"
#include "fleet/windows/window/earlier_rows.h"
#include "fleet/windows/window/record_dialog.h"
#include "fleet/windows/window/window_ids.h"
#include "fleet/windows/window/window_layout.h"
#include "fleet/windows/window/window_run.h"

namespace fleet {

namespace {

// The program box's choices; prepare adds them in this order and selects index 0, so the first one
// is shown at start.
constexpr const char *kPrograms[] = {"nuv-upgrade", "nuv-upgrade-adapter",
                                     "nuv-upgrade-transition"};
// The controls a run leaves alone (Stop aside).
constexpr int kIdleControls[] = {IDC_PROGRAM, IDC_PASSWORD, IDC_PARALLEL,    IDC_CANARY,
                                 IDC_BRAKE,   IDC_FORCE,    IDC_REPORT_PATH, IDC_FIND,
                                 IDC_OPEN,    IDC_READ,     IDC_UPGRADE,     IDC_SAVE};

// One instance lives for the whole process (the static in open_fleet_window). prepare stores its
// address in the dialog's DWLP_USER, and only the dialog's thread touches it. The worker sees only
// the WindowRun.
struct FleetWindow {
    HWND dialog = nullptr;
    HWND list = nullptr;
    // Index i is list row i: checked_rows and the list's row numbers index straight into this
    // vector.
    std::vector<DeviceRecord> rows;   // one per row of the list
    std::vector<EarlierRow> earlier;  // of an earlier report opened
    // run_rows[i] is the list row that the run's record i belongs to, so a read of checked rows 2
    // and 5 gives {2, 5}. It is empty for a find, and show_run_records uses that to tell a find
    // apart.
    std::vector<int> run_rows;        // the row of each of the run's devices
    // Non-null only from a successful start_run until end_run. on_command and ask_close test it to
    // tell whether a run is going on.
    std::unique_ptr<WindowRun> run;
    ULONGLONG run_started = 0;
    bool closing = false;     // a close confirmed: the window goes at the run's end
    std::string ranges = "";  // Find's last answer
    // The last run's, for Save report and the records shown.
    std::vector<DeviceRecord> last_records;
    // Used both by Save report and by on_activate_row, which shows any row's record in the last
    // run's mode and facts.
    Mode last_mode = Mode::inventory;
    RunFacts last_facts;
};

// Null until WM_INITDIALOG has run prepare, which is why fleet_proc checks the pointer before
// every use.
FleetWindow *window_of(HWND dialog)
{
    return reinterpret_cast<FleetWindow *>(GetWindowLongPtrW(dialog, DWLP_USER));
}

// The buffer holds length + 1 wide chars for the terminator GetWindowTextW writes, and is then
// trimmed to the text. The wide copy is zeroed after narrowing because the password field is read
// through here too.
std::string control_text(HWND dialog, int id)
{
    HWND control = GetDlgItem(dialog, id);
    int length = GetWindowTextLengthW(control);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(control, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    std::string out = narrow_text(text);
    SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
    return out;
}

void say(FleetWindow &w, const std::string &status)
{
    SetDlgItemTextW(w.dialog, IDC_STATUS, wide_text(status).c_str());
}

void complain(FleetWindow &w, const std::string &why)
{
    say(w, why);
    MessageBoxW(w.dialog, wide_text(why).c_str(), L"NUV Fleet", MB_OK | MB_ICONWARNING);
}

// Stop is enabled exactly when the idle controls are not. Check all is not among them and stays
// usable during a run.
void show_running(FleetWindow &w, bool running)
{
    for (int id : kIdleControls)
        EnableWindow(GetDlgItem(w.dialog, id), !running);
    EnableWindow(GetDlgItem(w.dialog, IDC_STOP), running);
}

// ---- the options ------------------------------------------------------------

void add_number(std::vector<std::string> &options, FleetWindow &w, int id, const char *name,
                bool zero_is_none)
{
    // An empty field passes nothing. When zero_is_none is set, "0" (prepare's default for canary
    // and brake) passes nothing either, so nuv-fleet's own default applies. Any other text goes on
    // as typed for the parser to judge.
    std::string text = control_text(w.dialog, id);
    if (text.empty() || (zero_is_none && text == "0"))
        return;
    options.push_back(name);
    options.push_back(text);
}

// nuv-fleet's options as the controls give them: its parser checks them.
std::vector<std::string> run_options(FleetWindow &w, RunKind kind)
{
    // A find gets only the program and the report. Read adds parallel. Upgrade adds parallel,
    // canary, max-failures and force. For example, an upgrade with parallel 8, canary 0 and brake
    // 2 gives {"--program", <program>, "--parallel", "8", "--max-failures", "2"}.
    std::vector<std::string> options = {"--program", control_text(w.dialog, IDC_PROGRAM)};
    if (kind != RunKind::find)
        add_number(options, w, IDC_PARALLEL, "--parallel", false);
    if (kind == RunKind::upgrade) {
        add_number(options, w, IDC_CANARY, "--canary", true);
        add_number(options, w, IDC_BRAKE, "--max-failures", true);
        if (IsDlgButtonChecked(w.dialog, IDC_FORCE) == BST_CHECKED)
            options.push_back("--force");
    }
    std::string report = control_text(w.dialog, IDC_REPORT_PATH);
    if (!report.empty()) {
        options.push_back("--report");
        options.push_back(report);
    }
    return options;
}

// ---- a run ---------------------------------------------------------------------

void start_run(FleetWindow &w, RunRequest request, std::vector<int> rows)
{
    // The WindowRun is allocated before the thread starts because the worker is handed its
    // address. The unique_ptr keeps that address fixed until end_run. On failure it is dropped, so
    // w.run stays null and the controls stay enabled.
    request.options = run_options(w, request.kind);
    w.run = std::make_unique<WindowRun>();
    w.run_rows = std::move(rows);
    std::string why;
    if (!start_window_run(w.dialog, std::move(request), *w.run, why)) {
        w.run.reset();
        complain(w, why);
        return;
    }
    w.run_started = GetTickCount64();
    show_running(w, true);
    say(w, "starting: the program is asked for its firmware");
}

void start_on_checked(FleetWindow &w, RunKind kind)
{
    // The run's devices are copied out of the rows here, in row order. The records that come back
    // are therefore index-aligned with these row numbers, which start_run keeps as run_rows.
    std::vector<int> rows = checked_rows(w.list);
    if (rows.empty()) {
        complain(w, "No device is checked: open a list, or find the devices, and check them.");
        return;
    }
    RunRequest request;
    request.kind = kind;
    for (int row : rows)
        request.devices.push_back(w.rows[static_cast<std::size_t>(row)].entry);
    // The earlier report's rows travel with the request so the worker can keep the devices that
    // report already shows done.
    request.earlier = w.earlier;
    request.password = control_text(w.dialog, IDC_PASSWORD);
    start_run(w, std::move(request), std::move(rows));
}

void start_find(FleetWindow &w)
{
    // The dialog writes the answer into w.ranges; a cancel starts nothing.
    if (!ask_find_ranges(w.dialog, w.ranges))
        return;
    RunRequest request;
    request.kind = RunKind::find;
    std::size_t at = 0;
    // Splits the answer on spaces, commas, semicolons and tabs, skipping the empty pieces that
    // neighbouring separators leave. "A, B;C" gives "A", "B" and "C".
    while (at < w.ranges.size()) {
        std::size_t end = w.ranges.find_first_of(" ,;\t", at);
        if (end == std::string::npos)
            end = w.ranges.size();
        if (end > at)
            request.ranges.push_back(w.ranges.substr(at, end - at));
        at = end + 1;
    }
    // A find empties the list and forgets any earlier report before starting; its run_rows stay
    // empty.
    w.rows.clear();
    w.earlier.clear();
    show_device_rows(w.list, w.rows);
    start_run(w, std::move(request), {});
}

// The scheduler's notice speaks of Ctrl-C; here it is the Stop button.
std::string window_notice(std::string notice)
{
    // Each search starts again from the front. That ends, because "Stop" holds no "Ctrl-C".
    for (std::size_t at = notice.find("Ctrl-C"); at != std::string::npos;
         at = notice.find("Ctrl-C"))
        notice.replace(at, 6, "Stop");
    return notice;
}

void show_run_records(FleetWindow &w, const std::vector<DeviceRecord> &records)
{
    // During a find the published records replace the rows wholesale, in the order the run gives
    // them.
    if (w.run_rows.empty() && !records.empty()) {
        // find: the devices found are the rows.
        w.rows = records;
        show_device_rows(w.list, w.rows);
        return;
    }
    // Record i goes to row run_rows[i]; both bounds are checked. The row's entry is put back
    // because publish zeroes the passwords in the copies it hands over, and the row must keep its
    // password for a later run.
    for (std::size_t i = 0; i < records.size() && i < w.run_rows.size(); ++i) {
        auto row = static_cast<std::size_t>(w.run_rows[i]);
        if (row < w.rows.size()) {
            DeviceEntry entry = w.rows[row].entry;  // its password stays the row's
            w.rows[row] = records[i];
            w.rows[row].entry = entry;
            update_device_row(w.list, static_cast<int>(row), w.rows[row]);
        }
    }
}

// Does nothing without a run, or when the worker has published nothing since the last take.
void take_news(FleetWindow &w)
{
    if (!w.run)
        return;
    std::vector<DeviceRecord> records;
    std::string status;
    if (!take_run_news(*w.run, records, status))
        return;
    show_run_records(w, records);
    // Elapsed seconds since the run started; 12500 ms gives 12.5.
    double now = static_cast<double>(GetTickCount64() - w.run_started) / 1000.0;
    std::string line = view_summary(records, now);
    if (!status.empty())
        line += "; " + window_notice(status);
    if (w.closing)
        line += "; the window closes when the run ends";
    say(w, line);
}

// The last news is taken first so the final records reach the rows. finish_window_run waits for
// the worker before its fields are read. Everything needed is copied out before w.run.reset()
// destroys the WindowRun.
void end_run(FleetWindow &w)
{
    take_news(w);
    WindowRun &run = *w.run;
    finish_window_run(run);
    std::vector<DeviceRecord> records = run.records;
    w.last_records = records;
    w.last_mode = run.mode;
    w.last_facts = run.facts;
    std::string problem = run.problem;
    bool found = run.request.kind == RunKind::find;
    w.run.reset();
    show_running(w, false);
    // Only a find that ended without a problem takes its final records as the rows; a failed find
    // keeps what its news showed.
    if (found && problem.empty()) {
        w.run_rows.clear();
        w.rows = records;
        show_device_rows(w.list, w.rows);
    }
    // A confirmed close destroys the window here, and the run's problem, if any, is not shown.
    if (w.closing) {
        DestroyWindow(w.dialog);
        return;
    }
    if (!problem.empty())
        complain(w, problem);
    else
        say(w,
            view_summary(records, static_cast<double>(GetTickCount64() - w.run_started) / 1000.0) +
                "; done");
}

// A Stop with no run is ignored. One sent between runs would be discarded anyway when the next run
// starts.
void press_stop(FleetWindow &w)
{
    if (w.run)
        request_stop();
}

// ---- files -----------------------------------------------------------------------

bool choose_file(FleetWindow &w, bool saving, std::string &path)
{
    // The file name buffer starts zeroed, so the dialog opens with no name. The filters are
    // \0-separated description/pattern pairs, and the literal's own terminator ends the list.
    wchar_t name[MAX_PATH] = {};
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = w.dialog;
    dialog.lpstrFile = name;
    dialog.nMaxFile = MAX_PATH;
    if (saving) {
        dialog.lpstrFilter = L"JSON report (*.json)\0*.json\0CSV report (*.csv)\0*.csv\0";
        dialog.lpstrDefExt = L"json";
        dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    } else {
        dialog.lpstrFilter =
            L"Lists and reports (*.txt;*.csv;*.json)\0*.txt;*.csv;*.json\0All files\0*.*\0";
        dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    }
    // On cancel, path is left as it was.
    bool chosen = saving ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog);
    if (chosen)
        path = narrow_text(name);
    return chosen;
}

// On failure the rows, and any earlier report, stay as they were. A non-empty earlier list means a
// JSON report was opened, and the next Upgrade resumes it.
void open_list(FleetWindow &w, const std::string &path)
{
    OpenedRows opened = open_rows(path);
    if (!opened.why.empty()) {
        complain(w, opened.why);
        return;
    }
    w.rows = std::move(opened.records);
    w.earlier = std::move(opened.earlier);
    show_device_rows(w.list, w.rows);
    std::string line = std::to_string(w.rows.size()) + " devices from " + path;
    if (!w.earlier.empty())
        line += "; Upgrade checked resumes this report: the devices done are not started again";
    say(w, line);
}

// Saves the last finished run's records, not the rows now shown.
void save_report(FleetWindow &w)
{
    if (w.last_records.empty()) {
        complain(w, "Nothing to save yet: find, read or upgrade devices first.");
        return;
    }
    std::string path, why;
    if (!choose_file(w, true, path))
        return;
    if (write_report(path, w.last_records, w.last_mode, w.last_facts, why))
        say(w, "report: " + path);
    else
        complain(w, "The report could not be written: " + why);
}

// ---- the window's messages ---------------------------------------------------------

// Closing while a run goes on asks first; a confirmed close stops the run
// as Stop does, and the window goes once the run has ended and its report
// is written.
void ask_close(FleetWindow &w)
{
    // With no run going on, closing needs no question.
    if (!w.run) {
        DestroyWindow(w.dialog);
        return;
    }
    int answer = MessageBoxW(
        w.dialog,
        L"A run is going on. Close NUV Fleet?\n\nYes: no further device starts, the running "
        L"ones finish (press Stop to cancel them), the report is written, and the window "
        L"closes.",
        L"NUV Fleet", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    if (answer != IDYES)
        return;
    // MB_DEFBUTTON2 above makes No the default. After Yes, the window goes when the worker posts
    // its end and end_run sees closing.
    w.closing = true;
    request_stop();
}

// A row of -1 (no focused row, from ListView_GetNextItem) or past the rows is ignored.
void on_activate_row(FleetWindow &w, int row)
{
    if (row < 0 || static_cast<std::size_t>(row) >= w.rows.size())
        return;
    show_record(w.dialog, w.rows[static_cast<std::size_t>(row)], w.last_mode, w.last_facts);
}

// Open and Save are refused while w.run is set, whatever route the command came by.
void on_command(FleetWindow &w, int id)
{
    std::string path;
    switch (id) {
    case IDC_FIND: start_find(w); break;
    case IDC_OPEN:
        if (!w.run && choose_file(w, false, path))
            open_list(w, path);
        break;
    case IDC_READ: start_on_checked(w, RunKind::read); break;
    case IDC_UPGRADE: start_on_checked(w, RunKind::upgrade); break;
    case IDC_STOP: press_stop(w); break;
    case IDC_SAVE:
        if (!w.run)
            save_report(w);
        break;
    case IDC_CHECK_ALL: check_all_rows(w.list); break;
    case IDOK:
        // Enter, which the dialog takes before the list: on a row, its record.
        if (GetFocus() == w.list)
            on_activate_row(w, ListView_GetNextItem(w.list, -1, LVNI_FOCUSED));
        break;
    // Escape and the dialog's cancel both lead to the same close question.
    case IDCANCEL: ask_close(w); break;
    default: break;
    }
}

// The pointer is stored first so that later messages find the FleetWindow. Parallel defaults to 8.
// Canary and brake default to 0, which add_number leaves out.
void prepare(HWND dialog, FleetWindow &w)
{
    w.dialog = dialog;
    w.list = GetDlgItem(dialog, IDC_DEVICES);
    SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(&w));
    for (const char *program : kPrograms)
        SendDlgItemMessageW(dialog, IDC_PROGRAM, CB_ADDSTRING, 0,
                            reinterpret_cast<LPARAM>(wide_text(program).c_str()));
    SendDlgItemMessageW(dialog, IDC_PROGRAM, CB_SETCURSEL, 0, 0);
    SetDlgItemInt(dialog, IDC_PARALLEL, 8, FALSE);
    SetDlgItemInt(dialog, IDC_CANARY, 0, FALSE);
    SetDlgItemInt(dialog, IDC_BRAKE, 0, FALSE);
    SendDlgItemMessageW(dialog, IDC_PASSWORD, EM_SETLIMITTEXT, kPasswordLimit, 0);
    prepare_device_rows(w.list);
    lay_out_fleet_window(dialog);
    say(w, "Find devices on a network, or open a list of devices.");
}

// LVN_ITEMACTIVATE on the device list opens the activated row's record.
INT_PTR on_notify(FleetWindow &w, const NMHDR &header, LPARAM lparam)
{
    if (header.idFrom == IDC_DEVICES && header.code == LVN_ITEMACTIVATE)
        on_activate_row(w, reinterpret_cast<const NMITEMACTIVATE *>(lparam)->iItem);
    return FALSE;
}

// WM_INITDIALOG's lparam is the FleetWindow passed to CreateDialogParamW. The run's two messages
// are tested after the switch rather than as cases.
INT_PTR CALLBACK fleet_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    FleetWindow *w = window_of(dialog);
    switch (message) {
    case WM_INITDIALOG: prepare(dialog, *reinterpret_cast<FleetWindow *>(lparam)); return TRUE;
    case WM_COMMAND:
        if (w != nullptr)
            on_command(*w, LOWORD(wparam));
        return TRUE;
    case WM_NOTIFY:
        return w != nullptr ? on_notify(*w, *reinterpret_cast<NMHDR *>(lparam), lparam) : FALSE;
    case WM_SIZE: lay_out_fleet_window(dialog); return TRUE;
    case WM_GETMINMAXINFO:
        reinterpret_cast<MINMAXINFO *>(lparam)->ptMinTrackSize = smallest_fleet_window(dialog);
        return TRUE;
    case WM_CLOSE:
        if (w != nullptr)
            ask_close(*w);
        return TRUE;
    // Posting quit ends WinMain's message loop.
    case WM_DESTROY: PostQuitMessage(0); return TRUE;
    default: break;
    }
    if (w != nullptr && message == kProgressMessage)
        take_news(*w);
    if (w != nullptr && message == kEndMessage)
        end_run(*w);
    return FALSE;
}

}  // namespace

// The window state is static, so its address outlives the call and is valid for the dialog's whole
// life. A list given at start is opened only once the dialog exists, because open_list writes to
// its list and status line.
HWND open_fleet_window(HINSTANCE instance, const std::string &list_path, std::string &why)
{
    static FleetWindow window;
    HWND dialog = CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_FLEET), nullptr, fleet_proc,
                                     reinterpret_cast<LPARAM>(&window));
    if (dialog == nullptr) {
        why = "the window cannot be made: " + system_message(GetLastError());
        return nullptr;
    }
    if (!list_path.empty())
        open_list(window, list_path);
    return dialog;
}

}  // namespace fleet

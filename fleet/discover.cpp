// fleet/discover.cpp: the ranges, the sweep with its progress lines, and
// the sorting of what answered.
#include "fleet/discover.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "common/ascii.h"
#include "common/model_table.h"
#include "common/visible_text.h"
#include "fleet/address_range.h"
#include "fleet/console.h"
#include "fleet/device_driver.h"
#include "fleet/text_fit.h"

namespace fleet {

namespace {

// The FOUND column's words; found_list and found_devices use kPasswordNeeded too, so the list, the
// table and the records say it alike.
constexpr const char kNuv[] = "NUV";
constexpr const char kPasswordNeeded[] = "password needed";
constexpr const char kNoAnswer[] = "no answer";
constexpr const char kNotANuv[] = "not a NUV";

// What goes first when the terminal is narrow: the hardware version, the
// serial number, the MAC address; what was found stays.
constexpr TableColumn kFoundTable[] = {
    {"ADDRESS", 0, 15}, {"PRODUCT", 1, 8}, {"SOFTWARE", 0, 9}, {"HARDWARE", 4, 8},
    {"SERIAL", 3, 10},  {"MAC", 2, 17},    {"FOUND", 0, 15},
};

// A page that names a product but is no NUV's: a printer, a router.
bool claims_a_product(const DeviceRecord &r)
{
    // True only when the confirm-screen texts were read, found_kind ruled the page no NUV and no
    // password or silence case, and a product name came back; found_table shows such a page as
    // "not a NUV" instead of dropping it.
    return r.have_info && found_kind(r) == Found::other && !r.product_name.empty();
}

}  // namespace

// Trims blanks and tabs at both ends, then compares, ignoring ASCII case, with every name
// family_names gives for each model_table row; an empty or all-blank text is never known.
bool is_known_product(std::string_view product)
{
    std::size_t first = product.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return false;
    // For "  X " first is 2 and find_last_not_of gives 2, so the length is 2 + 1 - 2 = 1 and the
    // text is "X".
    product = product.substr(first, product.find_last_not_of(" \t") + 1 - first);
    for (const ModelEntry &row : model_table)
        for (const std::string &name : family_names(row.display_name))
            if (ascii_equal_ignoring_case(product, name))
                return true;
    return false;
}

// The first range add_range refuses ends the call with its why; only when all are taken does
// check_sweep_size judge the whole sweep.
bool discover_addresses(const std::vector<std::string> &ranges,
                        std::vector<std::uint32_t> &addresses, std::string &why)
{
    addresses.clear();
    for (const std::string &r : ranges)
        if (!add_range(r, addresses, why))
            return false;
    return check_sweep_size(addresses, why);
}

// Sweeps the addresses, then makes each one that answered a queued record, numbered from 1 in the
// order of `addresses` and counting answered ones only.
std::vector<DeviceRecord> answering_addresses(const std::vector<std::uint32_t> &addresses,
                                              const SweepLimits &limits, const LiveView &view,
                                              bool &stopped)
{
    std::string shown_pass;
    std::size_t shown = 0;
    auto drawn = std::chrono::steady_clock::time_point{};
    auto progress = [&](const PassProgress &p) {
        // On a terminal one line per pass, redrawn in place at most ten
        // times a second, and so the status line of a view with a sink of
        // its own (a window); otherwise a line now and then (an eighth of
        // the pass, at least 64 addresses). All at the pass's end.
        bool last = p.tried == p.total;
        // A sink shows the line in a status line, so it is throttled like a terminal.
        bool in_place = view.terminal || view.sink != nullptr;
        auto now = std::chrono::steady_clock::now();
        // A new pass name resets the counters, so the pass's first report is drawn at once: a
        // zeroed `drawn` lies far in the past.
        if (p.pass != shown_pass) {
            shown_pass = p.pass;
            shown = 0;
            drawn = {};
        }
        // On a terminal or sink a report waits 100 ms after the last; otherwise until `tried` has
        // grown by max(64, total / 8), e.g. 125 for 1000 addresses, 64 for 200. The pass's last
        // report always goes out.
        if (!last && (in_place ? now - drawn < std::chrono::milliseconds(100)
                               : p.tried - shown < std::max<std::size_t>(64, p.total / 8)))
            return;
        shown = p.tried;
        drawn = now;
        char line[256];
        std::snprintf(line, sizeof line, "%s: %zu/%zu addresses tried, %zu answered",
                      p.pass.c_str(), p.tried, p.total, p.found);
        // With a sink the line goes only to it, nothing to the descriptor.
        if (view.sink != nullptr) {
            view.sink(view.sink_context, {}, line, 0);
            return;
        }
        // On a terminal "\r" redraws the line in place and only the pass's last line ends with a
        // newline; elsewhere every line does.
        write_text(view.fd, std::string(view.terminal ? "\r" : "") + line +
                                (view.terminal && !last ? "" : "\n"));
    };
    // `answered` is indexed like `addresses`.
    std::vector<bool> answered = sweep_addresses(addresses, limits, progress, stopped);
    // A stop mid-pass leaves the cursor on the redrawn line; this newline ends it.
    if (stopped && view.terminal && view.sink == nullptr)
        write_text(view.fd, "\n");
    std::vector<DeviceRecord> records;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (!answered[i])
            continue;
        DeviceRecord r;
        r.entry.line = static_cast<int>(records.size()) + 1;
        r.entry.address = ipv4_text(addresses[i]);
        records.push_back(r);
    }
    return records;
}

// The order matters: discover's outcomes for a password or silence win over any texts; a NUV needs
// texts read, a known product name and a software version.
Found found_kind(const DeviceRecord &r)
{
    if (r.outcome == Outcome::password_needed)
        return Found::password_needed;
    if (r.outcome == Outcome::no_answer)
        return Found::no_answer;
    if (r.have_info && is_known_product(r.product_name) && !r.software_version.empty())
        return Found::nuv;
    return Found::other;
}

// A list parse_device_list reads back: the header and the device texts follow '#' after blanks, so
// they are comments; only NUVs and devices that want a password are listed.
std::string found_list(const std::vector<DeviceRecord> &records)
{
    std::string out = "# NUV devices found by nuv-fleet discover\n";
    for (const DeviceRecord &r : records) {
        Found kind = found_kind(r);
        if (kind != Found::nuv && kind != Found::password_needed)
            continue;
        // `cat` of the list is the next step: its comment shows the
        // device's texts, never sends them.
        out += r.entry.address + "  # ";
        out += kind == Found::password_needed
                   ? std::string(kPasswordNeeded)
                   : visible_text(r.product_name + " " + r.software_version);
        out += "\n";
    }
    return out;
}

// `nuv` counts password-needed devices too, so the parenthesis is part of it; "without one" is the
// addresses that never answered, e.g. 256 tried and 10 answered give 246.
std::string discover_summary(std::size_t addresses, const std::vector<DeviceRecord> &answered)
{
    std::size_t nuv = 0, password = 0, other = 0, silent = 0;
    for (const DeviceRecord &r : answered) {
        Found kind = found_kind(r);
        nuv += kind == Found::nuv || kind == Found::password_needed ? 1 : 0;
        password += kind == Found::password_needed ? 1 : 0;
        other += kind == Found::other ? 1 : 0;
        silent += kind == Found::no_answer ? 1 : 0;
    }
    // One address reads "1 address", any other count "addresses".
    std::string out = std::to_string(addresses) + " address" + (addresses == 1 ? "" : "es") + ": " +
                      std::to_string(nuv) + " NUV device" + (nuv == 1 ? "" : "s");
    out +=
        " (" + std::to_string(password) + " need" + (password == 1 ? "s" : "") + " a password), ";
    out += std::to_string(other) + " other web server" + (other == 1 ? "" : "s") + ", ";
    if (silent > 0)
        out += std::to_string(silent) + " with no answer, ";
    out += std::to_string(addresses - answered.size()) + " without one";
    return out;
}

// Leaves out pages that name no product; fit_table drops columns by kFoundTable's order when
// `width` is too narrow.
std::string found_table(const std::vector<DeviceRecord> &answered, std::size_t width)
{
    std::vector<std::vector<std::string>> rows;
    for (const DeviceRecord &r : answered) {
        Found kind = found_kind(r);
        bool claims = claims_a_product(r);
        if (kind == Found::other && !claims)
            continue;
        // Without read texts, or for a device asking a password, every text cell is "-".
        bool known = r.have_info && kind != Found::password_needed;
        auto cell = [&](const std::string &t) { return known ? visible_text(t) : "-"; };
        const char *what = kind == Found::nuv               ? kNuv
                           : kind == Found::password_needed ? kPasswordNeeded
                           : kind == Found::no_answer       ? kNoAnswer
                                                            : kNotANuv;
        rows.push_back({r.entry.address, cell(r.product_name), cell(r.software_version),
                        cell(r.hardware_version), cell(r.serial_number), cell(r.mac_address),
                        what});
    }
    return fit_table(kFoundTable, rows, width);
}

// Copies NUVs and password-needed devices, setting `found`; a password-needed device also gets it
// as its judgment, where an inventory would say what an upgrade does.
std::vector<DeviceRecord> found_devices(const std::vector<DeviceRecord> &answered)
{
    std::vector<DeviceRecord> found;
    for (const DeviceRecord &r : answered) {
        Found kind = found_kind(r);
        if (kind != Found::nuv && kind != Found::password_needed)
            continue;
        found.push_back(r);
        found.back().found = kind == Found::nuv ? kNuv : kPasswordNeeded;
        if (kind == Found::password_needed)
            found.back().judgment = kPasswordNeeded;
    }
    return found;
}

}  // namespace fleet

// fleet/run_settings.cpp: a run's settings from its options and the
// program's own words.
#include "fleet/run_settings.h"

#include "fleet/device_driver.h"

namespace fleet {

// Checks the address list for emptiness before looking at `wanted`, so a program that offers no
// address fails even when `wanted` is empty; `chosen` is left untouched whenever the result is
// false.
bool choose_pc_address(const ProbeResult &probe, const std::string &wanted, std::string &chosen,
                       std::string &why)
{
    if (probe.addresses.empty()) {
        why = "the program finds no IPv4 address of this PC";
        return false;
    }
    // An empty `wanted` takes the program's first address, with no further check.
    if (wanted.empty()) {
        chosen = probe.addresses[0];
        return true;
    }
    // An exact string comparison: the first address equal to `wanted` is taken.
    for (const std::string &a : probe.addresses)
        if (a == wanted) {
            chosen = a;
            return true;
        }
    std::string offered;
    for (const std::string &a : probe.addresses)
        offered += (offered.empty() ? "" : ", ") + a;
    why = "the program does not offer the PC address " + wanted + " (it offers " + offered + ")";
    return false;
}

// "NUV-730/720 Firmware Upgrade" gives "NUV-730/720"; "Version 4.1.12(a)"
// gives "4.1.12(a)".
std::string without(const std::string &text, const std::string &start, const std::string &end)
{
    std::string out = text;
    // rfind at position 0 tests for a prefix; an empty `start` always matches and erases nothing.
    if (out.rfind(start, 0) == 0)
        out.erase(0, start.size());
    // The size check keeps the subtraction from wrapping when `end` is longer than the text; an
    // empty `end` erases nothing.
    if (out.size() >= end.size() && out.compare(out.size() - end.size(), end.size(), end) == 0)
        out.erase(out.size() - end.size());
    return out;
}

FleetSettings run_settings(const FleetOptions &options, const ProbeResult &probe)
{
    FleetSettings settings;
    settings.program = options.program;
    settings.parallel = options.parallel;
    settings.max_failures = options.max_failures;
    settings.canary = options.canary;
    settings.facts.program_path = options.program;
    settings.facts.max_failures = options.max_failures;
    settings.facts.canary = options.canary;
    settings.log_dir = options.log_dir;
    settings.report_paths = options.report_paths;
    settings.facts.program = probe.caption;
    // A target version lacking the "Version " prefix is kept whole.
    settings.facts.firmware_version = without(probe.target_version, "Version ", "");
    settings.driver.family_title = without(probe.caption, "", " Firmware Upgrade");
    settings.driver.family = family_names(settings.driver.family_title);
    settings.driver.force = options.force;
    settings.driver.mode = options.mode;
    settings.driver.pc_address = options.pc_address;
    settings.driver.limits = options.limits;
    // Reads the value set from the probe above, so it must come after it.
    settings.driver.carried_version = settings.facts.firmware_version;
    return settings;
}

}  // namespace fleet

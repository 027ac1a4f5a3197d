// tests/e2e/whole_run.h: what every test of a whole run of the upgrader
// opens with: the script driver's and the simulator's names, the buttons'
// results, the failure box's caption, the limit of a long wait, and a
// file's bytes read whole. A test file takes them with
// `using namespace wholerun;` inside its own anonymous namespace.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "tests/driver/script_driver.h"
#include "tests/e2e/sanitizer_reports.h"
#include "tests/support/sim_process.h"
#include "upgrader_ids.h"

namespace wholerun {

using driver::Dump;
using driver::Event;
using driver::Limit;
using driver::Program;
using simtest::Json;
using simtest::Simulator;

inline constexpr int kOk = 1, kCancel = 2;  // IDOK, IDCANCEL
// The caption of every failure box, to the letter as the product has it.
inline constexpr const char *kFailureCaption = "NUV Firwmare Upgrade Error";
inline constexpr Limit kLong{30000};

// The whole of a file's bytes; "" when it cannot be read.
inline std::string file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#ifdef E2E_WORK
// A path in the folder the end-to-end programs' build gives them to work in.
inline std::string work_path(const std::string &name) { return std::string(E2E_WORK) + "/" + name; }
#endif

}  // namespace wholerun

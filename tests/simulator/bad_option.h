// tests/simulator/bad_option.h: a command line the simulated device must
// refuse, and the check each gets: exit status 2 at once, a message that
// names what was wrong, nothing on standard output. Each side's tests
// (the web side's, the TFTP side's) keep their own suite of cases.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sim_process.h"

namespace simtest {

struct BadOptionCase {
    const char *name;
    std::vector<std::string> args;
    const char *mentioned;  // what the message must name
};

inline void PrintTo(const BadOptionCase &c, std::ostream *os) { *os << c.name; }

// A case's name, as its test's name.
inline std::string bad_option_name(const ::testing::TestParamInfo<BadOptionCase> &info)
{
    return info.param.name;
}

class BadOptionTest : public ::testing::TestWithParam<BadOptionCase> {
protected:
    static void expect_refused(const BadOptionCase &c)
    {
        Finished run = run_to_end(c.args, 5000);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.mentioned), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
};

}  // namespace simtest

// tests/core/test_trace.cpp: the trace hook (core/trace), silent but for
// trace builds, its arguments evaluated in every build.
#include <string>

#include <gtest/gtest.h>

#include "core/trace.h"

namespace {

TEST(Trace, WritesToStandardErrorOnlyInTraceBuildsButAlwaysEvaluatesItsArguments)
{
    int evaluated = 0;
    testing::internal::CaptureStderr();
    trace("Client IP = %x\n", 0x0100007fu + static_cast<unsigned>(evaluated++));
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(evaluated, 1);
#if NUV_TRACE
    EXPECT_EQ(out, "Client IP = 100007f\n");
#else
    EXPECT_EQ(out, "");
#endif
}

}  // namespace

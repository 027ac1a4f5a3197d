// tests/support/needs_privilege.cpp: linked into the test programs whose
// tests bind privileged ports (the simulated device's port 80, the
// upgrader's TFTP ports from 69, which it also checks before its first
// screen on a terminal) or make network namespaces. Run without that privilege, every
// test of the program is skipped with the reason, rather than failing on
// it. CI runs as root and runs them all.
#include <cstdio>
#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

#if !NUV_TEST_NEEDS_NAMESPACES
// An ordinary user may bind the ports too where the threshold is 69 or
// lower (sysctl net.ipv4.ip_unprivileged_port_start=69, as docs/development.md says).
bool ports_from_69_unprivileged()
{
    std::ifstream in("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    int start = 1024;
    return static_cast<bool>(in >> start) && start <= 69;
}
#endif

// A skip in the environment skips every test, but gtest then counts them
// as passed: the line in gtest's own form is what CTest (the SKIPPED
// pattern gtest_discover_tests gives each test) reports as a skip.
void skip_all(const char *why)
{
    std::printf("[  SKIPPED ] every test of this program: %s\n", why);
    std::fflush(stdout);
}

class NeedsPrivilege : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (::geteuid() == 0)
            return;
#if NUV_TEST_NEEDS_NAMESPACES
        constexpr char kWhy[] = "needs root: these tests make network namespaces (CI runs as root)";
#else
        if (ports_from_69_unprivileged())
            return;
        constexpr char kWhy[] =
            "needs root, or sysctl net.ipv4.ip_unprivileged_port_start=69: "
            "these tests bind ports 80 and 69 to 168 (CI runs as root)";
#endif
        skip_all(kWhy);
        GTEST_SKIP() << kWhy;
    }
};

::testing::Environment *const registered = ::testing::AddGlobalTestEnvironment(new NeedsPrivilege);

}  // namespace

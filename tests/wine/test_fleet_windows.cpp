// tests/wine/test_fleet_windows.cpp: nuv-fleet's Windows side on its
// own, under Wine: the private files (created new, never through a name
// already there, owner-only, replaced whole; leftovers of a killed run
// removed, nothing else), a report's lock, the folder of a Windows path, the PC address
// toward a device, and discover's TCP pass on loopback.
#include <winsock2.h>
#include <windows.h>

#include <aclapi.h>
#include <io.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fleet/pc_route.h"
#include "fleet/private_file.h"
#include "fleet/run_lock.h"
#include "fleet/tcp_sweep.h"
#include "fleet/windows/text_wide.h"

namespace fleet {
namespace {

// Winsock for the tests that use sockets, as nuv-fleet starts it.
class Sockets : public ::testing::Environment {
public:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    void TearDown() override { WSACleanup(); }
};
const auto *const kSockets = ::testing::AddGlobalTestEnvironment(new Sockets);

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether a name is there, a link's own entry included (not followed).
bool exists(const std::string &path)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(wide_text(path).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    return true;
}

// Wine keeps no access list that a program gives a file (it shows one made
// from the Unix file's mode), and makes no symbolic link: what depends on
// either is shown on Windows only. (Wine's own export tells it.)
bool under_wine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A folder of the test's own under the temporary folder, removed at the end.
class PrivateFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t base[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, base), 0u);
        dir = narrow_text(base) + "nuv-fleet-test-" + std::to_string(GetCurrentProcessId()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_TRUE(CreateDirectoryW(wide_text(dir).c_str(), nullptr)) << dir;
    }
    void TearDown() override
    {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(wide_text(dir + "\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = found.cFileName;
                if (name == L"." || name == L"..")
                    continue;
                std::wstring full = wide_text(dir) + L"\\" + name;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveDirectoryW(full.c_str());
                else
                    DeleteFileW(full.c_str());
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        RemoveDirectoryW(wide_text(dir).c_str());
    }
    std::string at(const std::string &name) const { return dir + "\\" + name; }
    std::string dir;
};

TEST_F(PrivateFile, ANewFileTakesTheNextFreeNameAndLeavesTheOthers)
{
    write_file(at("3-10.1.0.13.log"), "an earlier run's log");
    std::string taken, why;
    int fd = create_private_file(at("3-10.1.0.13.log"), 5, taken, why);
    ASSERT_GE(fd, 0) << why;
    EXPECT_EQ(taken, at("3-10.1.0.13-2.log"));
    EXPECT_EQ(_write(fd, "new\n", 4), 4);
    close_private_file(fd);
    EXPECT_EQ(read_file(at("3-10.1.0.13.log")), "an earlier run's log");
    EXPECT_EQ(read_file(at("3-10.1.0.13-2.log")), "new\n");
    // Closed with its handle: a file open without FILE_SHARE_DELETE could
    // not be removed.
    EXPECT_TRUE(DeleteFileW(wide_text(at("3-10.1.0.13-2.log")).c_str()));

    write_file(at("x.log"), "");
    write_file(at("x-2.log"), "");
    fd = create_private_file(at("x.log"), 2, taken, why);
    EXPECT_EQ(fd, -1);
    EXPECT_NE(why.find("already exist"), std::string::npos) << why;
}

TEST_F(PrivateFile, ANewFileIsItsOwnersAlone)
{
    std::string taken, why;
    int fd = create_private_file(at("report.json"), 1, taken, why);
    ASSERT_GE(fd, 0) << why;
    close_private_file(fd);
    if (under_wine())
        GTEST_SKIP() << "Wine keeps no access list a program gives a file";
    PACL dacl = nullptr;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(wide_text(taken).c_str(), SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                    nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    // Nothing of the folder's list comes in, and one entry lets one in.
    EXPECT_NE(control & SE_DACL_PROTECTED, 0);
    ASSERT_NE(dacl, nullptr);
    EXPECT_EQ(dacl->AceCount, 1);
    void *ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &ace));
    auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_TRUE(EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), owner));
    LocalFree(descriptor);
}

TEST_F(PrivateFile, AReplacementIsWholeAndTakesAFreeTemporaryName)
{
    std::string report = at("upgrade.json");
    write_file(report, "[the earlier report]");
    // A name a killed run left, and one another user holds: both stay.
    write_file(temporary_name(report, 1), "leftover");
    std::string why;
    ASSERT_TRUE(replace_file(report, "[the new report]\n", why)) << why;
    EXPECT_EQ(read_file(report), "[the new report]\n");
    EXPECT_EQ(read_file(temporary_name(report, 1)), "leftover");
    EXPECT_FALSE(exists(temporary_name(report, 2)));
    if (under_wine())
        return;  // Wine keeps no access list a program gives a file
    // The new file is as private as a new one.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(wide_text(report).c_str(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                    &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr);
    EXPECT_EQ(dacl->AceCount, 1);
    LocalFree(descriptor);
}

TEST_F(PrivateFile, AReplacementNeverWritesThroughALink)
{
    std::string target = at("elsewhere.txt");
    write_file(target, "not nuv-fleet's");
    std::string report = at("upgrade.json");
    bool made = CreateSymbolicLinkW(wide_text(temporary_name(report, 1)).c_str(),
                                    wide_text(target).c_str(), 0) != 0;
    DWORD error = GetLastError();
    // Wine says yes and makes nothing; Windows makes one only for an
    // administrator or in developer mode. The Wine end-to-end test plants a
    // link from the Unix side instead.
    if (!made || !exists(temporary_name(report, 1)))
        GTEST_SKIP() << "this system made no symbolic link for this user (error " << error << ")";
    std::string why;
    ASSERT_TRUE(replace_file(report, "[report]", why)) << why;
    EXPECT_EQ(read_file(target), "not nuv-fleet's");
    EXPECT_EQ(read_file(report), "[report]");
    // The link is no leftover of nuv-fleet's: it stays.
    EXPECT_EQ(remove_leftovers(report), 0);
    DWORD attributes = GetFileAttributesW(wide_text(temporary_name(report, 1)).c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
}

TEST_F(PrivateFile, OnlyTheRunsOwnLeftoversAreRemoved)
{
    std::string report = at("upgrade.json");
    for (int attempt = 1; attempt <= kTemporaryNames; ++attempt)
        write_file(temporary_name(report, attempt), "killed run " + std::to_string(attempt));
    std::string why;
    // Every temporary name is taken, yet the report can be written: they
    // are leftovers the run removes first.
    EXPECT_TRUE(check_replaceable(report, why)) << why;
    EXPECT_FALSE(exists(report));
    ASSERT_TRUE(CreateDirectoryW(wide_text(temporary_name(report, 3) + "x").c_str(), nullptr));
    EXPECT_EQ(remove_leftovers(report), kTemporaryNames);
    for (int attempt = 1; attempt <= kTemporaryNames; ++attempt)
        EXPECT_FALSE(exists(temporary_name(report, attempt))) << attempt;
    EXPECT_TRUE(exists(temporary_name(report, 3) + "x"));

    // A folder at a temporary name is nobody's leftover.
    ASSERT_TRUE(CreateDirectoryW(wide_text(temporary_name(report, 1)).c_str(), nullptr));
    EXPECT_EQ(remove_leftovers(report), 0);
    EXPECT_TRUE(exists(temporary_name(report, 1)));
    ASSERT_TRUE(replace_file(report, "[report]", why)) << why;
    EXPECT_EQ(read_file(report), "[report]");
}

TEST_F(PrivateFile, AFolderIsNoReport)
{
    ASSERT_TRUE(CreateDirectoryW(wide_text(at("report.json")).c_str(), nullptr));
    std::string why;
    EXPECT_FALSE(check_replaceable(at("report.json"), why));
    EXPECT_NE(why.find("is a folder"), std::string::npos) << why;
    EXPECT_FALSE(check_replaceable(at("missing\\report.json"), why));
    EXPECT_FALSE(replace_file(at("missing\\report.json"), "x", why));
}

// A report's lock: taken where nothing or a killed run's lock file is, its
// holder's text in it, two names of it one lock, a second holder refused
// with that text; a folder or a long file at its name is left as it is;
// the lock file goes with its run.
TEST_F(PrivateFile, AReportIsLockedForOneRunAtATime)
{
    std::string report = at("upgrade.json");
    std::string why;
    {
        RunLocks locks;
        ASSERT_EQ(lock_for_run(report, locks, why), LockResult::taken) << why;
        std::string text = read_file(lock_file_name(report));
        EXPECT_EQ(text.rfind("process " + std::to_string(GetCurrentProcessId()) + ", started 20",
                             0),
                  0u)
            << text;
        EXPECT_EQ(lock_for_run(dir + "/upgrade.json", locks, why), LockResult::taken) << why;
        EXPECT_EQ(locks.held.size(), 1u);
        RunLocks second;
        EXPECT_EQ(lock_for_run(report, second, why), LockResult::held);
        EXPECT_EQ(why.rfind(report + " is in use by another nuv-fleet run (process " +
                                std::to_string(GetCurrentProcessId()) + ", started 20",
                            0),
                  0u)
            << why;
        EXPECT_TRUE(second.held.empty());
    }
    EXPECT_FALSE(exists(lock_file_name(report)));

    write_file(lock_file_name(report), "process 99999999, started 2026-01-01T00:00:00.000Z\n");
    {
        RunLocks locks;
        EXPECT_EQ(lock_for_run(report, locks, why), LockResult::taken) << why;
    }
    write_file(lock_file_name(report), std::string(kHolderTextLimit + 1, 'x'));
    RunLocks locks;
    EXPECT_EQ(lock_for_run(report, locks, why), LockResult::failed);
    EXPECT_NE(why.find("is no lock file of nuv-fleet's"), std::string::npos) << why;
    EXPECT_EQ(read_file(lock_file_name(report)), std::string(kHolderTextLimit + 1, 'x'));
    ASSERT_TRUE(CreateDirectoryW(wide_text(lock_file_name(at("r.csv"))).c_str(), nullptr));
    EXPECT_EQ(lock_for_run(at("r.csv"), locks, why), LockResult::failed);
}

TEST(PrivateFolder, TheFolderOfAWindowsPath)
{
    struct Case {
        const char *path, *folder;
    };
    const Case cases[] = {
        {"report.json", "."},        {"out\\report.json", "out"},
        {"out/report.json", "out"},  {"C:\\Users\\tech\\report.json", "C:\\Users\\tech"},
        {"C:\\report.json", "C:\\"}, {"C:report.json", "C:"},
        {"\\report.json", "\\"},     {"\\\\server\\share\\report.json", "\\\\server\\share"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(folder_of(c.path), c.folder) << c.path;
}

// ---- the PC address toward a device ---------------------------------------

TEST(PcRoute, TheAddressTheSystemWouldSendFrom)
{
    EXPECT_EQ(pc_address_toward("127.0.0.1"), "127.0.0.1");
    for (const char *bad : {"", "10.1.0", "10.1.0.256", "host.example", "010.1.0.1"})
        EXPECT_EQ(pc_address_toward(bad), "") << bad;
}

// ---- discover's TCP pass -----------------------------------------------------

// A listener on 127.0.0.1 at a port the system picks.
struct Listener {
    SOCKET s = INVALID_SOCKET;
    unsigned short port = 0;
    Listener()
    {
        s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof at;
        if (bind(s, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0 && listen(s, 16) == 0 &&
            getsockname(s, reinterpret_cast<sockaddr *>(&at), &size) == 0)
            port = ntohs(at.sin_port);
    }
    ~Listener() { closesocket(s); }
};

TEST(TcpSweep, AnAddressThatTakesTheConnectionAnswers)
{
    Listener listener;
    ASSERT_NE(listener.port, 0);
    TcpSweep settings;
    settings.port = listener.port;
    settings.limit_ms = 1000;
    // 127.0.0.1 listens; 127.0.0.2 to .4 do not (refused, or silent until
    // the limit).
    std::vector<std::uint32_t> addresses = {0x7F000001, 0x7F000002, 0x7F000003, 0x7F000004};
    std::vector<std::pair<std::size_t, std::size_t>> seen;
    bool stopped = true;
    DWORD started = GetTickCount();
    std::vector<bool> answered = sweep_port(
        addresses, settings,
        [&](std::size_t d, std::size_t f) {
            seen.push_back({d, f});
        },
        stopped);
    DWORD took = GetTickCount() - started;
    EXPECT_FALSE(stopped);
    EXPECT_EQ(answered, (std::vector<bool>{true, false, false, false}));
    ASSERT_EQ(seen.size(), addresses.size());
    EXPECT_EQ(seen.back(), (std::pair<std::size_t, std::size_t>{4, 1}));
    // Side by side, so the silent ones cost one limit, not one each.
    EXPECT_LT(took, 2500u);
}

TEST(TcpSweep, AWindowOfOneStillTriesEveryAddress)
{
    Listener listener;
    ASSERT_NE(listener.port, 0);
    TcpSweep settings;
    settings.port = listener.port;
    settings.at_once = 1;
    settings.limit_ms = 300;
    std::vector<std::uint32_t> addresses = {0x7F000001, 0x7F000001, 0x7F000001};
    bool stopped = true;
    std::vector<bool> answered = sweep_port(addresses, settings, nullptr, stopped);
    EXPECT_EQ(answered, (std::vector<bool>{true, true, true}));
}

}  // namespace
}  // namespace fleet

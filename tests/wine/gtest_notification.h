// tests/wine/gtest_notification.h: GoogleTest's Notification for the
// win32 thread model of Debian's MinGW, which has no std::mutex: an event of
// the system's in its place. The cross build gives this header to every
// file that includes GoogleTest (-include), ahead of GoogleTest's own.
#pragma once

// Winsock 2 first: once <windows.h> has brought Winsock 1.1's header in, a
// test that uses sockets could not include it.
#include <winsock2.h>
#include <windows.h>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
public:
    Notification() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Notification() { CloseHandle(event_); }
    Notification(const Notification &) = delete;
    Notification &operator=(const Notification &) = delete;

    void Notify() { SetEvent(event_); }
    void WaitForNotification() { WaitForSingleObject(event_, INFINITE); }

private:
    HANDLE event_;
};

}  // namespace internal
}  // namespace testing

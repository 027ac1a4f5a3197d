// tests/common/test_write_all.cpp: the EINTR-safe write-all
// (common/write_all) through partial and interrupted writes.
#include <csignal>
#include <pthread.h>
#include <string>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/write_all.h"

namespace {

// Four times a pipe's buffer, read slowly while a 1 ms timer interrupts the
// writer without SA_RESTART: the writes stop part-way and with EINTR, and
// every byte must still arrive once, in order.
TEST(WriteAll, WritesEverythingThroughPartialAndInterruptedWrites)
{
    std::string data(4 * 65536, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + i % 23);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    struct sigaction tick = {};
    struct sigaction old = {};
    tick.sa_handler = [](int) {};
    ASSERT_EQ(sigaction(SIGALRM, &tick, &old), 0);
    itimerval every_ms{{0, 1000}, {0, 1000}}, off{};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every_ms, nullptr), 0);
    std::string got;
    std::thread reader([&] {
        // The timer's signals go to the writer only.
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
        char chunk[4096];
        ssize_t n;
        while ((n = read(ends[0], chunk, sizeof chunk)) != 0) {
            if (n > 0)
                got.append(chunk, static_cast<size_t>(n));
            usleep(2000);  // the writer meets a full pipe, and the timer, often
        }
    });
    bool written = write_all(ends[1], data);
    close(ends[1]);
    reader.join();
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    close(ends[0]);
    EXPECT_TRUE(written);
    EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes";
}

TEST(WriteAll, FalseWhenTheReaderHasGone)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    auto old = signal(SIGPIPE, SIG_IGN);
    EXPECT_FALSE(write_all(ends[1], "nobody reads this\n"));
    signal(SIGPIPE, old);
    close(ends[1]);
}

}  // namespace

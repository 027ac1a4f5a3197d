// tftp/options.cpp: the options of a read request (RFC 2347, 2348, 2349)
// and the option acknowledgement that answers them.
#include "tftp/options.h"

#include <cstdio>
#include <cstring>

#include "tftp/packets.h"

namespace {

// RFC 2348's and RFC 7440's ranges.
constexpr uint32_t kSmallestBlksize = 8;
constexpr uint32_t kLargestBlksize = 65464;
constexpr uint32_t kLargestWindowsize = 65535;
// The device is told to wait this many seconds before it resends.
constexpr uint32_t kTimeoutSeconds = 5;

// Option names are case-insensitive; only ASCII letters fold, so that no
// other byte can pass for one.
bool is_option(const char *name, const char *known)
{
    for (; *name != '\0' && *known != '\0'; ++name, ++known) {
        unsigned char c = static_cast<unsigned char>(*name);
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c + ('a' - 'A'));
        if (c != static_cast<unsigned char>(*known))
            return false;
    }
    return *name == *known;
}

// A decimal number from `low` to `high`, digits only.
bool read_number(const char *text, uint32_t low, uint32_t high, uint32_t *value)
{
    uint64_t number = 0;
    int digits = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        number = number * 10 + static_cast<uint64_t>(*text - '0');
        if (++digits > 10)
            return false;
    }
    if (digits == 0 || *text != '\0' || number < low || number > high)
        return false;
    *value = static_cast<uint32_t>(number);
    return true;
}

// The zero-terminated text at `at` inside the `end` bound; null when the
// datagram ends before its zero byte.
const char *next_text(const char *at, const char *end)
{
    if (at >= end)
        return nullptr;
    const void *zero = std::memchr(at, 0, static_cast<size_t>(end - at));
    return zero == nullptr ? nullptr : at;
}

void take_option(const char *name, const char *value, TftpRequestOptions *options)
{
    if (*name == '\0')
        return;
    options->any = true;
    if (is_option(name, "blksize") && !options->blksize_asked)
        options->blksize_asked =
            read_number(value, kSmallestBlksize, kLargestBlksize, &options->blksize);
    else if (is_option(name, "windowsize") && !options->windowsize_asked)
        options->windowsize_asked =
            read_number(value, 1, kLargestWindowsize, &options->windowsize);
}

// Appends to an OACK with its bound checked at every step.
struct OackWriter {
    char *buffer;
    int capacity;
    int length;
    bool overflow;

    void text(const char *value)
    {
        int size = static_cast<int>(std::strlen(value)) + 1;
        if (overflow || size > capacity - length) {
            overflow = true;
            return;
        }
        std::memcpy(buffer + length, value, static_cast<size_t>(size));
        length += size;
    }
    void option(const char *name, uint32_t value)
    {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(value));
        text(name);
        text(digits);
    }
};

} // namespace

void read_request_options(const char *datagram, int length, TftpRequestOptions *options)
{
    *options = TftpRequestOptions{};
    if (length < 2 || load_be16(datagram) != kTftpRrq)
        return;
    const char *end = datagram + length;
    // Opcode, then the name and the mode, each up to its zero byte.
    const char *at = datagram + 2;
    for (int field = 0; field < 2; ++field) {
        if (next_text(at, end) == nullptr)
            return;
        at += std::strlen(at) + 1;
    }
    for (;;) {
        const char *name = next_text(at, end);
        if (name == nullptr)
            return;
        const char *value = next_text(name + std::strlen(name) + 1, end);
        if (value == nullptr)
            return;
        take_option(name, value, options);
        at = value + std::strlen(value) + 1;
    }
}

TftpGrant negotiate_transfer(const TftpRequestOptions &options, uint32_t image_size)
{
    TftpGrant grant{};
    grant.send_oack = options.any;
    grant.block_size = kTftpBlockSize;
    grant.window_size = 1;
    if (!options.any)
        return grant;
    if (options.blksize_asked) {
        uint32_t size = options.blksize < static_cast<uint32_t>(kTftpLargestBlock)
                            ? options.blksize
                            : static_cast<uint32_t>(kTftpLargestBlock);
        if (image_size / size + 1 <= kTftpMostBlocks) {
            grant.blksize_granted = true;
            grant.block_size = static_cast<int32_t>(size);
        }
    }
    if (options.windowsize_asked) {
        grant.windowsize_granted = true;
        grant.window_size =
            options.windowsize < kTftpLargestWindow ? options.windowsize : kTftpLargestWindow;
    }
    return grant;
}

int build_oack(char *buffer, int capacity, uint32_t image_size, const TftpGrant &grant)
{
    OackWriter oack{buffer, capacity, 0, capacity < 2};
    if (!oack.overflow) {
        store_be16(buffer, kTftpOack);
        oack.length = 2;
    }
    oack.option("tsize", image_size);
    oack.option("timeout", kTimeoutSeconds);
    if (grant.blksize_granted)
        oack.option("blksize", static_cast<uint32_t>(grant.block_size));
    if (grant.windowsize_granted)
        oack.option("windowsize", grant.window_size);
    return oack.overflow ? 0 : oack.length;
}

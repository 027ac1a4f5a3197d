// tests/fuzz/fuzz_tftp_request.cpp: a datagram that reaches the TFTP
// listener while it waits for the device's read request: its name, and the
// options that decide how it is answered.
#include <cstdint>
#include <cstring>
#include <memory>

#include "tftp/datagram.h"
#include "tftp/options.h"
#include "tftp/packets.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// As the listener's receive buffer and the agreed name's field are sized.
constexpr size_t kReceiveCapacity = 1024;
constexpr size_t kNameCapacity = 128;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A longer datagram is refused by the receive and never handled.
    if (size > kReceiveCapacity)
        return 0;
    // Exactly the bytes that arrived: the listener must look nowhere else.
    std::unique_ptr<char[]> datagram(new char[size > 0 ? size : 1]);
    if (size > 0)
        std::memcpy(datagram.get(), data, size);
    int length = static_cast<int>(size);

    // The options are read from the same bytes, whatever they are.
    TftpRequestOptions options;
    read_request_options(datagram.get(), length, &options);
    if (options.blksize_asked)
        FUZZ_CHECK(options.blksize >= 8 && options.blksize <= 65464);
    if (options.windowsize_asked)
        FUZZ_CHECK(options.windowsize >= 1 && options.windowsize <= 65535);
    FUZZ_CHECK(options.any || (!options.blksize_asked && !options.windowsize_asked));
    // Options stand behind a read request's name and mode: at least its
    // opcode, the zero bytes of name and mode, an option name of one
    // letter with its zero byte, and the value's zero byte.
    if (options.any)
        FUZZ_CHECK(length >= 2 + 4 + 1 && load_be16(datagram.get()) == kTftpRrq);

    char name[kNameCapacity];
    std::memset(name, 'x', sizeof name);
    RequestKind kind = classify_request(datagram.get(), length, name, sizeof name);
    if (kind != RequestKind::read_request) {
        FUZZ_CHECK(name[0] == 'x');  // nothing written for a datagram turned away
        if (kind == RequestKind::no_name)
            FUZZ_CHECK(length >= 2 && load_be16(datagram.get()) == kTftpRrq);
        else
            FUZZ_CHECK(length < 2 || load_be16(datagram.get()) != kTftpRrq);
        return 0;
    }
    // The name is the datagram's text from byte 2 to its first zero byte.
    FUZZ_CHECK(length >= 3 && load_be16(datagram.get()) == kTftpRrq);
    size_t name_length = std::strlen(name);
    FUZZ_CHECK(name_length < sizeof name);
    FUZZ_CHECK(name_length + 3 <= size);
    FUZZ_CHECK(std::memcmp(name, datagram.get() + 2, name_length + 1) == 0);
    return 0;
}

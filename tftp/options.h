// tftp/options.h: the options of a read request (RFC 2347, 2348, 2349)
// and the option acknowledgement that answers them.
#pragma once

#include <cstdint>

// What a read request asks for behind its name and mode. Pure: read from
// the datagram's bytes alone.
struct TftpRequestOptions {
    bool any;            // at least one option, known or not
    bool blksize_asked;  // a usable "blksize" (8 to 65464)
    uint32_t blksize;
    bool windowsize_asked;  // a usable "windowsize" (1 to 65535)
    uint32_t windowsize;
};

// Reads the options of the read request in the `length` bytes of
// `datagram`, looking only inside them (another packet has none). Option names are compared without
// regard to letter case; an option whose value is not a usable number
// counts toward `any` only; the first of repeated options counts; a pair
// cut short by the datagram's end is none.
void read_request_options(const char *datagram, int length, TftpRequestOptions *options);

// How a transfer runs once its request has been read.
struct TftpGrant {
    bool send_oack;        // false: DATA 1 answers the request at once
    bool blksize_granted;  // the OACK names the block size
    bool windowsize_granted;
    int32_t block_size;    // image bytes in every DATA block but the last
    uint32_t window_size;  // DATA blocks sent before waiting for an ACK
};

// The most DATA blocks sent before an ACK is awaited (RFC 7440).
constexpr uint32_t kTftpLargestWindow = 16;
// Blocks are numbered in 16 bits and the last one is always short, so an
// image is served in at most this many.
constexpr uint32_t kTftpMostBlocks = 65535;

// The transfer that answers `options` for an image of `image_size` bytes:
// a request without options is answered as RFC 1350 has it, with DATA 1;
// one with options gets the OACK. An asked block size is granted up to
// kTftpLargestBlock, and only when the image then still fits in
// kTftpMostBlocks; otherwise the OACK leaves it out and blocks stay 512.
// An asked window is granted up to kTftpLargestWindow; without one the
// transfer runs in lock step.
TftpGrant negotiate_transfer(const TftpRequestOptions &options, uint32_t image_size);

// Builds the OACK for `grant` into `buffer`: "tsize" with the image size
// and "timeout" 5 always, then what was granted. Returns its length, or 0
// when it would not fit in `capacity`.
int build_oack(char *buffer, int capacity, uint32_t image_size, const TftpGrant &grant);

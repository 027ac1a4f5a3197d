// common/tftp_fields.cpp: the zero-terminated text fields of a TFTP
// packet, read inside the datagram's bounds.
#include "common/tftp_fields.h"

bool read_tftp_text(const unsigned char *packet, size_t length, size_t &at, std::string &text)
{
    text.clear();
    while (at < length && packet[at] != 0)
        text += static_cast<char>(packet[at++]);
    // No zero byte came before `length`: the bytes seen stay in `text`, and `at` equals `length`.
    if (at >= length)
        return false;
    ++at;
    return true;
}

bool read_tftp_options(const unsigned char *packet, size_t length, size_t at,
                       TftpOptionList &options)
{
    while (at < length) {
        std::string name, value;
        bool whole =
            read_tftp_text(packet, length, at, name) && read_tftp_text(packet, length, at, value);
        // The pair is stored before the check, so a cut name or value still reaches the caller.
        // The loop also ends at the datagram's end.
        options.emplace_back(std::move(name), std::move(value));
        if (!whole)
            return false;
    }
    return true;
}

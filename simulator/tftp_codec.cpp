// simulator/tftp_codec.cpp: the simulated device's TFTP packets,
// built and decoded.
#include "simulator/tftp_codec.h"

#include "common/tftp_fields.h"

namespace sim {

namespace {

// Two bytes, most significant first; higher bits are dropped.
void put16(Bytes &b, unsigned value)
{
    unsigned char field[2];
    store_be16(field, static_cast<uint16_t>(value & 0xffff));
    b.push_back(field[0]);
    b.push_back(field[1]);
}

// The zero terminator is always appended, as TFTP text fields need.
void put_text(Bytes &b, const std::string &text)
{
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
}

}  // namespace

Bytes ack_packet(long block)
{
    Bytes b;
    put16(b, kTftpAck);
    // Block 65536 goes out as 0 and 65537 as 1, so a count kept without the wrap maps onto the
    // wire number.
    put16(b, static_cast<unsigned>(block) & 0xffff);
    return b;
}

Bytes error_packet(int code, const std::string &text)
{
    Bytes b;
    put16(b, kTftpError);
    put16(b, static_cast<unsigned>(code));
    put_text(b, text);
    return b;
}

// After the mode come option name and value pairs: "tsize" with "0" asks the server to announce
// the image size, and "timeout" carries the retry interval in the form the caller gives.
Bytes request_packet(const std::string &name, long timeout)
{
    Bytes b;
    put16(b, kTftpRrq);
    put_text(b, name);
    put_text(b, "octet");
    put_text(b, "tsize");
    put_text(b, "0");
    put_text(b, "timeout");
    put_text(b, std::to_string(timeout));
    return b;
}

void decode(const unsigned char *p, size_t length, PacketRecord &r)
{
    r.length = static_cast<long>(length);
    // Under 2 bytes only the length is set; the opcode stays -1.
    if (length < 2)
        return;
    r.opcode = static_cast<int>(load_be16(p));
    size_t at = 2;
    switch (r.opcode) {
    case kTftpRrq:
    case kTftpWrq:
        r.has_name = true;
        // Options are read only when both name and mode ended with their zeros.
        if (read_tftp_text(p, length, at, r.name) && read_tftp_text(p, length, at, r.mode)) {
            r.has_options = true;
            read_tftp_options(p, length, at, r.options);  // a cut last pair is kept as it came
        }
        break;
    case kTftpData:
    case kTftpAck:
        // A DATA or ACK shorter than 4 bytes keeps block at -1.
        if (length >= 4)
            r.block = static_cast<long>(load_be16(p + 2));
        break;
    case kTftpError:
        if (length >= 4) {
            r.error_code = static_cast<int>(load_be16(p + 2));
            // The error text starts after the opcode and the 2-byte code.
            at = 4;
            read_tftp_text(p, length, at,
                           r.error_text);  // a text without its zero is kept as it came
        }
        break;
    case kTftpOack:
        r.has_options = true;
        read_tftp_options(p, length, at, r.options);
        break;
    // Other opcodes keep only the opcode and the length.
    default: break;
    }
}

}  // namespace sim

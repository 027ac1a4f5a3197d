// tests/fuzz/fuzz_program_line.cpp: the reader of the program's lines (events
// and a dump's answer) over arbitrary lines; what it reads, written again
// in the protocol's form, reads back the same.
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/protocol_events.h"
#include "common/protocol_quoting.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Maps a kind to the first word of its line; the "?" after the switch is reached only for a value
// outside the listed kinds.
const char *verb(LineKind kind)
{
    switch (kind) {
    case LineKind::open: return "open";
    case LineKind::close: return "close";
    case LineKind::msgbox: return "msgbox";
    case LineKind::range: return "range";
    case LineKind::exit: return "exit";
    case LineKind::caption: return "caption";
    case LineKind::control: return "control";
    case LineKind::end: return "end";
    case LineKind::error: return "error";
    }
    return "?";
}

// span(0, 100) writes "0..100", the form used for ranges, "from=" and "range=".
std::string span(int low, int high) { return std::to_string(low) + ".." + std::to_string(high); }

// The line as the program writes it for what was read. Built by
// appending: GCC 12 takes "text" + a temporary for an overlapping copy.
std::string written(const ProgramLine &l)
{
    // Puts the verb first, then the handle for every kind except exit and error, then the fields
    // that kind carries, each joined by one space.
    std::string out = verb(l.kind);
    auto add = [&](const std::string &word) {
        out += ' ';
        out += word;
    };
    if (l.kind != LineKind::exit && l.kind != LineKind::error)
        add(std::to_string(l.handle));
    // The style is written in upper-case hex with no prefix, so a style of 36 writes "24".
    char style[16];
    std::snprintf(style, sizeof style, "%X", l.style);
    const DumpControl &c = l.control;
    switch (l.kind) {
    case LineKind::open: add(std::to_string(l.template_id)); break;
    case LineKind::close:
    case LineKind::end: break;
    case LineKind::exit: add(std::to_string(l.code)); break;
    case LineKind::error:
    case LineKind::caption: add(protocol_quote(l.text)); break;
    case LineKind::range:
        add(std::to_string(l.range.control_id));
        add(span(l.range.low, l.range.high));
        add("from=" + span(l.range.from_low, l.range.from_high));
        add("at=" + std::to_string(l.range.at));
        break;
    // A message box writes its style, then its caption and text, each quoted so that spaces and
    // quotes inside them survive the reread.
    case LineKind::msgbox:
        add(style);
        add(protocol_quote(l.caption));
        add(protocol_quote(l.text));
        break;
    // "range=" and "items=" are written only when their flags are set, so the reread sets the same
    // flags. The items follow "items=" directly, separated by commas with no spaces.
    case LineKind::control:
        add(std::to_string(c.id));
        add(c.window_class);
        add(protocol_quote(c.text));
        if (c.has_range)
            add("range=" + span(c.range_low, c.range_high));
        add("pos=" + std::to_string(c.position));
        if (c.has_items) {
            add("items=");
            for (std::size_t i = 0; i < c.items.size(); ++i) {
                if (i > 0)
                    out += ',';
                out += protocol_quote(c.items[i]);
            }
        }
        // Focus is a bare word, present only when it is true.
        add("sel=" + std::to_string(c.selection));
        if (c.focus)
            add("focus");
        break;
    }
    return out;
}

// Compares every field, including those the line's kind never writes. The parser must therefore
// leave unwritten fields at the same defaults on both reads.
bool same(const ProgramLine &a, const ProgramLine &b)
{
    const DumpControl &x = a.control, &y = b.control;
    const RangeChange &p = a.range, &q = b.range;
    return p.control_id == q.control_id && p.low == q.low && p.high == q.high &&
           p.from_low == q.from_low && p.from_high == q.from_high && p.at == q.at &&
           a.kind == b.kind && a.handle == b.handle && a.template_id == b.template_id &&
           a.style == b.style && a.caption == b.caption && a.text == b.text && a.code == b.code &&
           x.id == y.id && x.window_class == y.window_class && x.text == y.text &&
           x.focus == y.focus && x.has_range == y.has_range && x.range_low == y.range_low &&
           x.range_high == y.range_high && x.position == y.position && x.has_items == y.has_items &&
           x.items == y.items && x.selection == y.selection;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string line(reinterpret_cast<const char *>(data), size);
    ProgramLine read;
    std::string why;
    // A refused line must always come with a reason.
    if (!parse_program_line(line, read, why)) {
        FUZZ_CHECK(!why.empty());
        return 0;
    }
    // Every kind except exit and error must carry a positive handle, which matches the rule
    // written() uses for writing it.
    FUZZ_CHECK(read.kind == LineKind::exit || read.kind == LineKind::error || read.handle > 0);
    // Nothing read is longer than the line it came from.
    FUZZ_CHECK(read.text.size() <= size && read.caption.size() <= size &&
               read.control.text.size() <= size);

    // The rewritten line must parse again and match field for field, so quoting and unquoting must
    // give back any text that was read.
    std::string again = written(read);
    ProgramLine reread;
    FUZZ_CHECK(parse_program_line(again, reread, why));
    FUZZ_CHECK(same(read, reread));
    return 0;
}

// common/protocol_events.cpp: reading the program's lines, with the
// protocol's own quoting (common/protocol_quoting).
#include "common/protocol_events.h"

#include "common/ascii.h"
#include "common/protocol_quoting.h"

namespace {

// A cursor over one line.
struct Reader {
    std::string_view line;
    // The position of the next unread byte. Every reader leaves it just past the blank that ends
    // what it read, or at the line's end.
    std::size_t at = 0;
    // Set by whichever step fails first, and copied out by parse_program_line.
    std::string why;

    bool at_end() const { return at >= line.size(); }

    // A bare word up to the next blank.
    std::string_view word()
    {
        std::size_t start = at;
        while (at < line.size() && line[at] != ' ')
            ++at;
        std::string_view w = line.substr(start, at - start);
        // Steps over the one separating blank, so `at` ends on the next word. A second blank in a
        // row gives an empty word on the next call, and the number readers reject it.
        if (at < line.size())
            ++at;
        return w;
    }

    // Reads a quoted text and the one blank after it. The leading-quote check here gives its own
    // reason before protocol_unquote runs, and protocol_unquote leaves `at` unchanged on failure.
    bool quoted(std::string &out)
    {
        if (at >= line.size() || line[at] != '"') {
            why = "a text was expected";
            return false;
        }
        if (!protocol_unquote(line, at, out, why))
            return false;
        // A text at the line's end needs no blank after it. Anywhere else, anything but a blank
        // right after the closing quote is refused, as in "a"b.
        if (at < line.size()) {
            if (line[at] != ' ') {
                why = "a text must be followed by a blank";
                return false;
            }
            ++at;
        }
        return true;
    }
};

// A decimal number, optionally negative, of at most nine digits.
bool to_number(std::string_view w, long &out)
{
    // For "-12", i starts at 1, value reaches 12 and out is -12. A lone "-" or an empty word fails
    // because no digit follows. Ten digits fail before any arithmetic.
    std::size_t i = !w.empty() && w[0] == '-' ? 1 : 0;
    if (i == w.size() || w.size() - i > 9)
        return false;
    long value = 0;
    for (; i < w.size(); ++i) {
        if (w[i] < '0' || w[i] > '9')
            return false;
        value = value * 10 + (w[i] - '0');
    }
    out = !w.empty() && w[0] == '-' ? -value : value;
    return true;
}

bool to_int(std::string_view w, int &out)
{
    long value = 0;
    if (!to_number(w, value))
        return false;
    // At most nine digits, so the value fits a 32-bit int unchanged.
    out = static_cast<int>(value);
    return true;
}

bool to_hex(std::string_view w, unsigned &out)
{
    // At most eight hex digits, so the value fits 32 bits without wrapping. An empty word fails.
    if (w.empty() || w.size() > 8)
        return false;
    unsigned value = 0;
    for (char c : w) {
        int digit = hex_value(c);
        if (digit < 0)
            return false;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    out = value;
    return true;
}

// LO..HI
bool to_span(std::string_view w, int &low, int &high)
{
    // "0..100" gives 0 and 100. "5.." fails because an empty word is no number. Either side may
    // carry a minus, as in "-5..5".
    std::size_t dots = w.find("..");
    return dots != std::string_view::npos && to_int(w.substr(0, dots), low) &&
           to_int(w.substr(dots + 2), high);
}

bool read_handle(Reader &r, ProgramLine &out)
{
    // A handle must be positive: zero or a negative number is refused just like a non-number.
    if (!to_number(r.word(), out.handle) || out.handle <= 0) {
        r.why = "bad window handle";
        return false;
    }
    return true;
}

// range=LO..HI pos=P items="a","b" sel=N focus, in any order.
bool read_control_extras(Reader &r, DumpControl &out)
{
    while (!r.at_end()) {
        // items= is checked on the rest of the line rather than through word(), since its quoted
        // entries may hold blanks that word() would split on.
        std::size_t start = r.at;
        std::string_view w = r.line.substr(start);
        if (w.rfind("items=", 0) == 0) {
            r.at = start + 6;
            out.has_items = true;
            for (;;) {
                std::string item;
                if (r.at >= r.line.size() || r.line[r.at] != '"') {
                    // With no entry yet, items= stands for an empty list and has_items stays true.
                    // After a comma, an entry is required.
                    if (out.items.empty())
                        break;  // "items=" with no entry
                    r.why = "a list entry was expected";
                    return false;
                }
                if (!protocol_unquote(r.line, r.at, item, r.why))
                    return false;
                out.items.push_back(item);
                // A comma right after an entry means another follows. items="a","b" yields two
                // entries and stops at the blank after "b".
                if (r.at < r.line.size() && r.line[r.at] == ',') {
                    ++r.at;
                    continue;
                }
                break;
            }
            // Step over the blank that ends the list, so the next pass starts on the following
            // word.
            if (r.at < r.line.size() && r.line[r.at] == ' ')
                ++r.at;
            continue;
        }
        std::string_view word = r.word();
        if (word.rfind("range=", 0) == 0) {
            if (!to_span(word.substr(6), out.range_low, out.range_high)) {
                r.why = "bad range";
                return false;
            }
            out.has_range = true;
        } else if (word.rfind("pos=", 0) == 0) {
            if (!to_int(word.substr(4), out.position)) {
                r.why = "bad position";
                return false;
            }
        } else if (word.rfind("sel=", 0) == 0) {
            if (!to_int(word.substr(4), out.selection)) {
                r.why = "bad selection";
                return false;
            }
        } else if (word == "focus") {
            out.focus = true;
        } else if (!word.empty()) {
            r.why = "unknown word after a control";
            return false;
        }
    }
    return true;
}

// "name=value" with the value after the name; false for another word.
bool take_named(std::string_view w, std::string_view name, std::string_view &value)
{
    // take_named("from=0..100", "from") yields "0..100". A bare "from" or "fromX" fails. "from="
    // yields an empty value, which the caller's number reader then refuses.
    if (w.size() <= name.size() || w.substr(0, name.size()) != name || w[name.size()] != '=')
        return false;
    value = w.substr(name.size() + 1);
    return true;
}

// ID LO..HI from=LO..HI at=P, after the handle.
bool read_range(Reader &r, RangeChange &out)
{
    std::string_view from, at;
    // The four words must come in this order. The checks stop at the first that fails, and all of
    // them report one reason.
    if (!to_int(r.word(), out.control_id) || !to_span(r.word(), out.low, out.high) ||
        !take_named(r.word(), "from", from) || !to_span(from, out.from_low, out.from_high) ||
        !take_named(r.word(), "at", at) || !to_int(at, out.at)) {
        r.why = "bad range line";
        return false;
    }
    return true;
}

bool read_rest(std::string_view verb, Reader &r, ProgramLine &out)
{
    if (verb == "open") {
        // `kind` is set before the rest is read, so a line that fails still records which kind it
        // was read as.
        out.kind = LineKind::open;
        if (!read_handle(r, out))
            return false;
        if (!to_int(r.word(), out.template_id)) {
            r.why = "bad template";
            return false;
        }
        return true;
    }
    if (verb == "close" || verb == "end") {
        // close and end share one shape: a handle and nothing more.
        out.kind = verb == "close" ? LineKind::close : LineKind::end;
        return read_handle(r, out);
    }
    if (verb == "msgbox") {
        out.kind = LineKind::msgbox;
        if (!read_handle(r, out))
            return false;
        // The msgbox style is the protocol's one hexadecimal number; every other number here is
        // read as decimal.
        if (!to_hex(r.word(), out.style)) {
            r.why = "bad style";
            return false;
        }
        return r.quoted(out.caption) && r.quoted(out.text);
    }
    if (verb == "range") {
        out.kind = LineKind::range;
        return read_handle(r, out) && read_range(r, out.range);
    }
    if (verb == "exit") {
        out.kind = LineKind::exit;
        if (!to_int(r.word(), out.code)) {
            r.why = "bad exit code";
            return false;
        }
        return true;
    }
    if (verb == "caption") {
        out.kind = LineKind::caption;
        return read_handle(r, out) && r.quoted(out.text);
    }
    if (verb == "control") {
        out.kind = LineKind::control;
        if (!read_handle(r, out))
            return false;
        DumpControl &c = out.control;
        if (!to_int(r.word(), c.id)) {
            r.why = "bad control id";
            return false;
        }
        // The class is any single word, even an empty one, so it cannot hold a blank.
        c.window_class = std::string(r.word());
        // The extras read to the end of the line, so nothing is left for the end-of-line check.
        return r.quoted(c.text) && read_control_extras(r, c);
    }
    if (verb == "error") {
        out.kind = LineKind::error;
        return r.quoted(out.text);
    }
    // The verb is the line's first word. An empty line gives an empty verb and ends here.
    r.why = "unknown line";
    return false;
}

}  // namespace

const DumpControl *DumpAnswer::find(int id) const
{
    // A linear search in line order: with duplicate ids, the earliest control wins.
    for (const DumpControl &c : controls)
        if (c.id == id)
            return &c;
    return nullptr;
}

bool parse_program_line(std::string_view line, ProgramLine &out, std::string &why)
{
    // Cleared first, so no field from a previously parsed line survives into this one.
    out = ProgramLine{};
    Reader r;
    r.line = line;
    std::string_view verb = r.word();
    if (!read_rest(verb, r, out)) {
        why = r.why;
        return false;
    }
    // Anything unread after the expected words, such as an extra word after close's handle, makes
    // the whole line invalid.
    if (!r.at_end()) {
        why = "more than the line's words";
        return false;
    }
    return true;
}

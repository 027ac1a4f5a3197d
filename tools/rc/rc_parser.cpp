// tools/rc/rc_parser.cpp: the resource compiler's parser: the statements
// of a preprocessed script (DIALOG and DIALOGEX templates with their
// controls, ICON, LANGUAGE; other resources skipped) into an RcScript.
#include "tools/rc/rc_reader.h"

#include <cstddef>
#include <exception>
#include <string_view>
#include <utility>

#include "common/ascii.h"
#include "tools/rc/rc_expression.h"
#include "tools/rc/rc_preprocessor.h"
#include "tools/rc/rc_syntax.h"

namespace rc {

namespace {

// How a control statement's arguments are laid out.
enum class Shape {
    text_first,  // text, id, x, y, w, h [, style [, exstyle]]
    id_first,    // id, x, y, w, h [, style [, exstyle]]
    icon,        // text-or-number, id, x, y [, w, h [, style [, exstyle]]]
    generic,     // text, id, class, style, x, y, w, h [, exstyle]
};

// window_class is empty only for CONTROL, whose class comes from its arguments through
// control_class.
struct ControlStatement {
    std::string_view keyword;
    Shape shape;
    std::string_view window_class;
    uint32_t style;  // the statement's defaults, which the given style adds to
};

// Each row's style is or-ed with ws_child and ws_visible in control. CONTROL's row adds nothing,
// since its style list is required.
constexpr ControlStatement control_statements[] = {
    {"PUSHBUTTON", Shape::text_first, "Button", 0x0000 | ws_tabstop},
    {"DEFPUSHBUTTON", Shape::text_first, "Button", 0x0001 | ws_tabstop},
    {"GROUPBOX", Shape::text_first, "Button", 0x0007},
    {"LTEXT", Shape::text_first, "Static", 0x0000 | ws_group},
    {"CTEXT", Shape::text_first, "Static", 0x0001 | ws_group},
    {"RTEXT", Shape::text_first, "Static", 0x0002 | ws_group},
    {"EDITTEXT", Shape::id_first, "Edit", 0x0000 | ws_border | ws_tabstop},
    {"COMBOBOX", Shape::id_first, "ComboBox", 0x0001 | ws_tabstop},
    {"ICON", Shape::icon, "Static", 0x0003},
    {"CONTROL", Shape::generic, "", 0},
};

struct ClassWord {
    std::string_view word;
    std::string_view window_class;
};

// Bare words a CONTROL may name its class by; the canonical spellings are
// what the window layer looks classes up by.
constexpr ClassWord class_words[] = {
    {"BUTTON", "Button"},
    {"STATIC", "Static"},
    {"EDIT", "Edit"},
    {"COMBOBOX", "ComboBox"},
    {"PROGRESS_CLASS", "msctls_progress32"},
    {"PROGRESS_CLASSA", "msctls_progress32"},
    {"WC_IPADDRESS", "SysIPAddress32"},
    {"WC_IPADDRESSA", "SysIPAddress32"},
};

// These words may follow a resource type and are skipped for every type.
constexpr std::string_view memory_flags[] = {
    "PRELOAD", "LOADONCALL", "FIXED",  "MOVEABLE",  "DISCARDABLE",
    "PURE",    "IMPURE",     "SHARED", "NONSHARED",
};

// Resources whose optional statements come before a BEGIN ... END block.
constexpr std::string_view block_resources[] = {
    "VERSIONINFO", "MENU", "MENUEX", "ACCELERATORS", "DLGINIT", "TOOLBAR",
};

// This style applies only when a dialog has no STYLE statement.
constexpr uint32_t default_dialog_style = ws_popup | ws_border | ws_sysmenu;

// An id is either a number, evaluated from an expression or a known Win32 name, or any other word
// kept in name. Only numeric ids are accepted for dialogs and icons.
struct ResourceId {
    bool numeric = false;
    uint32_t value = 0;
    std::string name;
};

// The forward declaration lets OptionHandler be a pointer to a Parser member before Parser is
// defined.
class Parser;
using OptionHandler = bool (Parser::*)(RcDialog &d);

struct DialogOption {
    std::string_view keyword;
    OptionHandler handler;
};

// Walks the preprocessed tokens with its own pos_, which it hands to evaluate by reference so that
// expressions consume from the same stream. where_ and the three flags hold the state of the
// dialog being read and are reset in dialog_options_then_begin.
class Parser {
public:
    Parser(const std::vector<Token> &tokens, Diagnostics &diag) : tokens_(tokens), diag_(diag) {}

    // The first failing statement stops the read, and out may then hold part of the script;
    // rc_read discards it.
    bool script(RcScript &out)
    {
        while (peek().kind != Token::end) {
            if (!statement(out))
                return false;
        }
        return true;
    }

private:
    static const DialogOption dialog_options[];

    const Token &peek() const { return tokens_[pos_]; }
    const Token &take() { return take_token(tokens_, pos_); }
    bool accept(std::string_view p)
    {
        if (!is_punct(peek(), p))
            return false;
        take();
        return true;
    }

    bool fail_here(const std::string &what) { return diag_.fail(peek(), what); }

    // A missing comma at the end of the file gets its own message; otherwise the message names the
    // token found and the statement being read.
    bool comma(std::string_view where)
    {
        if (accept(","))
            return true;
        if (peek().kind == Token::end)
            return fail_here("unexpected end of file in " + std::string(where));
        return fail_here("missing comma before " + describe(peek()) + " in " + std::string(where));
    }

    // The lowest level, level_of_or, keeps || and && out of script values. A ',' ends a value
    // because it is no binary operator.
    bool value(uint32_t &v)
    {
        return evaluate(tokens_, pos_, diag_, Dialect::script, level_of_or, v);
    }

    // The 32 bits are read as signed, so -1 arrives as -1 and not as 0xFFFFFFFF.
    bool signed_value(int &v)
    {
        uint32_t u = 0;
        if (!value(u))
            return false;
        v = static_cast<int32_t>(u);
        return true;
    }

    // Template coordinates are 16-bit in the compiled template.
    bool coordinate(int &v, std::string_view what)
    {
        // The first token is kept so that a range error points at the start of the value, such as
        // "x 40000 is out of range".
        const Token &at = peek();
        if (!signed_value(v))
            return false;
        if (v < -32768 || v > 32767)
            return diag_.fail(at, std::string(what) + " " + std::to_string(v) + " is out of range");
        return true;
    }

    bool rectangle(int &x, int &y, int &w, int &h, std::string_view where)
    {
        // The && chain stops at the first failure and reads the four values in the order x, y,
        // width, height.
        return coordinate(x, "x") && comma(where) && coordinate(y, "y") && comma(where) &&
               coordinate(w, "width") && comma(where) && coordinate(h, "height");
    }

    // `A | NOT B | C`: NOT takes B's bits away from what stands so far,
    // the statement's defaults included.
    bool style_list(uint32_t &style)
    {
        // Each item is read at level_of_or + 1, so it stops at the '|' that this loop consumes.
        // With incoming style S, "A | NOT B | 4" gives ((S | A) & ~B) | 4. NOT covers one operand,
        // so NOT (B | C) needs its parentheses.
        do {
            bool negate = is_word(peek(), "NOT");
            if (negate)
                take();
            uint32_t v = 0;
            bool read = negate
                            ? evaluate_operand(tokens_, pos_, diag_, Dialect::script, v)
                            : evaluate(tokens_, pos_, diag_, Dialect::script, level_of_or + 1, v);
            if (!read)
                return false;
            style = negate ? style & ~v : style | v;
        } while (accept("|"));
        return true;
    }

    bool statement(RcScript &out)
    {
        // A top-level LANGUAGE is read and its values dropped. STRINGTABLE carries no id, so it is
        // caught before resource_id.
        if (is_word(peek(), "LANGUAGE")) {
            take();
            return language("LANGUAGE");
        }
        if (is_word(peek(), "STRINGTABLE")) {
            take();
            return skip_to_block("STRINGTABLE");
        }
        return resource(out);
    }

    bool language(std::string_view where)
    {
        uint32_t primary = 0, sub = 0;
        return value(primary) && comma(where) && value(sub);
    }

    // A name that win32_value does not know stays a name, for example an id whose header was not
    // included. A known name and any expression starting with a number, '(', '-' or '~' is
    // evaluated as a number. Strings and other punctuation are refused.
    bool resource_id(ResourceId &id)
    {
        const Token &t = peek();
        uint32_t known = 0;
        if (is_begin(t) || is_end(t))
            return fail_here("unexpected " + describe(t));
        if (t.kind == Token::name && !win32_value(t.text, known)) {
            id.name = take().text;
            return true;
        }
        if (t.kind == Token::string ||
            (t.kind == Token::punct && !is_punct(t, "(") && !is_punct(t, "-") && !is_punct(t, "~")))
            return fail_here("expected a resource id, found " + describe(t));
        id.numeric = true;
        return value(id.value);
    }

    bool resource(RcScript &out)
    {
        // The id token is kept by reference for messages; the token vector does not change while
        // parsing.
        const Token &id_token = peek();
        ResourceId id;
        if (!resource_id(id))
            return false;
        // Any token other than end or punctuation may be the type. A number or a string here falls
        // through to skip_data.
        const Token &type = take();
        if (type.kind == Token::end || type.kind == Token::punct)
            return diag_.fail(type, "expected a resource type after " + describe(id_token) +
                                        ", found " + describe(type));
        skip_memory_flags();
        if (is_word(type, "DIALOG") || is_word(type, "DIALOGEX"))
            return dialog(id_token, id, is_word(type, "DIALOGEX"), out);
        if (is_word(type, "ICON"))
            return icon(id_token, id, out);
        for (std::string_view b : block_resources) {
            if (is_word(type, b))
                return skip_to_block(b);
        }
        // Types with no handler, such as BITMAP or RCDATA, are skipped.
        return skip_data(describe(type));
    }

    static bool is_memory_flag(const Token &t)
    {
        for (std::string_view f : memory_flags) {
            if (is_word(t, f))
                return true;
        }
        return false;
    }

    // PRELOAD, DISCARDABLE and the like have meant nothing since 32-bit Windows.
    void skip_memory_flags()
    {
        while (is_memory_flag(peek()))
            take();
    }

    // A resource id must fit in 16 bits, so 70000 is refused. A name fails with a hint about its
    // header.
    bool numeric_id(const Token &at, const ResourceId &id, std::string_view kind, int &out)
    {
        if (!id.numeric)
            return diag_.fail(at, std::string(kind) + " id " + id.name +
                                      " is not a number (is its header included?)");
        if (id.value > 0xFFFF)
            return diag_.fail(at, std::string(kind) + " id " + std::to_string(id.value) +
                                      " is out of range");
        out = static_cast<int>(id.value);
        return true;
    }

    // The caller must stand on BEGIN, which raises the depth to 1. Nested BEGIN and END pairs are
    // counted, and the read stops just after the matching END.
    bool skip_block(std::string_view where)
    {
        int depth = 0;
        do {
            const Token &t = take();
            if (t.kind == Token::end)
                return diag_.fail(t,
                                  "unexpected end of file in " + std::string(where) + ": no END");
            depth += is_begin(t) ? 1 : is_end(t) ? -1 : 0;
        } while (depth > 0);
        return true;
    }

    // Optional statements before the block, such as a MENU's id options, are discarded token by
    // token.
    bool skip_to_block(std::string_view where)
    {
        while (!is_begin(peek())) {
            if (peek().kind == Token::end)
                return fail_here("unexpected end of file in " + std::string(where) + ": no BEGIN");
            take();
        }
        return skip_block(where);
    }

    // A resource of a type that only the Windows build needs: its data is a
    // file, embedded by the build, or an inline block.
    bool skip_data(const std::string &where)
    {
        if (is_begin(peek()))
            return skip_block(where);
        std::string file;
        return file_name(file, where);
    }

    // A quoted name, or an unquoted one up to the next blank (res/nuv.ico);
    // a file macro that the native build leaves undefined is a bare name.
    bool file_name(std::string &file, const std::string &where)
    {
        // An unquoted name is rebuilt from adjacent tokens. res/nuv.ico lexes as several tokens
        // with no blank between them, and they are joined until a spaced token, a string or the
        // end. A line break sets spaced too.
        const Token &t = peek();
        if (t.kind == Token::end || is_begin(t) || is_end(t) || is_punct(t, ","))
            return fail_here("expected a file name in " + where + ", found " + describe(t));
        file = take().text;
        if (t.kind == Token::string)
            return true;
        while (!peek().spaced && peek().kind != Token::end && peek().kind != Token::string)
            file += take().text;
        return true;
    }

    bool icon(const Token &at, const ResourceId &id, RcScript &out)
    {
        RcIcon icon;
        if (!numeric_id(at, id, "icon", icon.id))
            return false;
        // The duplicate check scans the icons read so far, so each icon id appears once in out.
        for (const RcIcon &i : out.icons) {
            if (i.id == icon.id)
                return diag_.fail(at, "duplicate icon id " + std::to_string(icon.id));
        }
        if (!file_name(icon.file, "ICON " + std::to_string(icon.id)))
            return false;
        out.icons.push_back(std::move(icon));
        return true;
    }

    bool dialog(const Token &at, const ResourceId &id, bool extended, RcScript &out)
    {
        RcDialog d;
        d.extended = extended;
        if (!numeric_id(at, id, "dialog", d.id))
            return false;
        if (out.find_dialog(d.id) != nullptr)
            return diag_.fail(at, "duplicate dialog id " + std::to_string(d.id));
        // where_ names the dialog in later messages, e.g. "DIALOGEX 100".
        where_ = std::string(extended ? "DIALOGEX " : "DIALOG ") + std::to_string(d.id);
        if (!rectangle(d.x, d.y, d.width, d.height, where_))
            return false;
        uint32_t help_id = 0;
        // A DIALOGEX may give a help id after its rectangle; it is read and dropped.
        if (extended && accept(",") && !value(help_id))
            return false;
        if (!dialog_options_then_begin(d) || !controls(d))
            return false;
        out.dialogs.push_back(std::move(d));
        return true;
    }

    // This is defined after the class because dialog_options, which it scans, is defined out of
    // class with member pointers that need the complete Parser.
    const DialogOption *dialog_option() const;

    // The resource compiler's defaults: a pop-up with a border and system
    // menu unless STYLE says otherwise; a caption and a font add their bits
    // whatever STYLE says.
    bool dialog_options_then_begin(RcDialog &d)
    {
        // The Parser may read several dialogs, so the flags are reset here. d.style starts at 0,
        // so several STYLE statements accumulate, and a leading NOT clears nothing. With no STYLE
        // and a CAPTION, the result is default_dialog_style | ws_caption; STYLE ws_child with a
        // FONT gives ws_child | ds_setfont.
        styled_ = captioned_ = fonted_ = false;
        d.style = 0;
        while (const DialogOption *o = dialog_option()) {
            take();
            if (!(this->*o->handler)(d))
                return false;
        }
        if (!styled_)
            d.style = default_dialog_style;
        d.style |= (captioned_ ? ws_caption : 0) | (fonted_ ? ds_setfont : 0);
        // BEGIN is consumed here; controls then reads up to the matching END.
        if (is_begin(peek())) {
            take();
            return true;
        }
        if (peek().kind == Token::end)
            return fail_here("unexpected end of file in " + where_ + ": no BEGIN");
        return fail_here("expected BEGIN or a dialog statement in " + where_ + ", found " +
                         describe(peek()));
    }

    bool option_style(RcDialog &d)
    {
        styled_ = true;
        return style_list(d.style);
    }

    bool option_exstyle(RcDialog &d) { return style_list(d.ex_style); }

    bool string_argument(std::string &text, std::string_view what)
    {
        if (peek().kind != Token::string)
            return fail_here(std::string(what) + " needs a string, found " + describe(peek()));
        text = take().text;
        return true;
    }

    bool option_caption(RcDialog &d)
    {
        captioned_ = true;
        return string_argument(d.caption, "CAPTION");
    }

    // FONT size, "name", and for DIALOGEX optionally weight, italic, charset.
    bool option_font(RcDialog &d)
    {
        fonted_ = true;
        // The font size is read signed. In a DIALOGEX up to three extra values are read and
        // dropped. A fourth comma is left behind and fails at the BEGIN check.
        if (!signed_value(d.font_size) || !comma("FONT") || !string_argument(d.font_name, "FONT"))
            return false;
        for (int extra = 0; extra < 3 && is_punct(peek(), ","); ++extra) {
            if (!d.extended)
                return fail_here(
                    "FONT in a DIALOG takes a size and a name only (weight needs DIALOGEX)");
            take();
            uint32_t ignored = 0;
            if (!value(ignored))
                return false;
        }
        return true;
    }

    // CLASS and MENU name something the native layer has no use for.
    bool option_name(RcDialog &)
    {
        // A string, or a name win32_value does not know, is taken as it stands. A known name or a
        // number is evaluated and dropped.
        if (peek().kind == Token::string || peek().kind == Token::name) {
            uint32_t known = 0;
            if (peek().kind == Token::string || !win32_value(peek().text, known)) {
                take();
                return true;
            }
        }
        uint32_t ignored = 0;
        return value(ignored);
    }

    bool option_language(RcDialog &) { return language("LANGUAGE"); }

    bool option_number(RcDialog &)
    {
        uint32_t ignored = 0;
        return value(ignored);
    }

    // Each statement must start with a keyword from control_statements. The END that stops the
    // loop is consumed at the end.
    bool controls(RcDialog &d)
    {
        while (!is_end(peek())) {
            const Token &t = peek();
            if (t.kind == Token::end)
                return fail_here("unexpected end of file in " + where_ + ": no END");
            const ControlStatement *s = control_statement(t);
            if (s == nullptr)
                return fail_here("unknown control statement " + describe(t) + " in " + where_);
            take();
            RcControl c;
            if (!control(*s, d.extended, c))
                return false;
            d.controls.push_back(std::move(c));
        }
        take();
        return true;
    }

    static const ControlStatement *control_statement(const Token &t)
    {
        for (const ControlStatement &s : control_statements) {
            if (is_word(t, s.keyword))
                return &s;
        }
        return nullptr;
    }

    bool control(const ControlStatement &s, bool extended, RcControl &c)
    {
        std::string where(s.keyword);
        c.window_class = s.window_class;
        // The statement's defaults are set before its style list, so NOT can remove them, as in
        // EDITTEXT ..., NOT WS_BORDER.
        c.style = ws_child | ws_visible | s.style;
        switch (s.shape) {
        case Shape::text_first:
            return string_argument(c.text, where) && comma(where) && control_id(c) &&
                   comma(where) && rectangle(c.x, c.y, c.width, c.height, where) &&
                   trailing(c, extended, true, where);
        case Shape::id_first:
            return control_id(c) && comma(where) && rectangle(c.x, c.y, c.width, c.height, where) &&
                   trailing(c, extended, true, where);
        case Shape::icon: return icon_control(c, extended, where);
        case Shape::generic:
            // CONTROL starts from ws_child and ws_visible alone, and its required style list adds
            // to that.
            c.style = ws_child | ws_visible;
            return text_or_ordinal(c, false) && comma(where) && control_id(c) && comma(where) &&
                   control_class(c) && comma(where) && style_list(c.style) && comma(where) &&
                   rectangle(c.x, c.y, c.width, c.height, where) &&
                   trailing(c, extended, false, where);
        }
        // This is reached only for a Shape value outside the four cases.
        return false;
    }

    // Width and height are optional as a pair: with no comma after y the control ends there, with
    // zero size unless RcControl sets otherwise.
    bool icon_control(RcControl &c, bool extended, const std::string &where)
    {
        if (!text_or_ordinal(c, true) || !comma(where) || !control_id(c) || !comma(where) ||
            !coordinate(c.x, "x") || !comma(where) || !coordinate(c.y, "y"))
            return false;
        if (!accept(","))
            return true;
        return coordinate(c.width, "width") && comma(where) && coordinate(c.height, "height") &&
               trailing(c, extended, true, where);
    }

    bool control_id(RcControl &c) { return signed_value(c.id); }

    // An icon names its image by number, or by a bare resource name.
    bool text_or_ordinal(RcControl &c, bool bare_name)
    {
        // For CONTROL (bare_name false), a name is evaluated as a number. For an ICON control, a
        // name win32_value does not know becomes the text.
        uint32_t known = 0;
        if (peek().kind == Token::string ||
            (bare_name && peek().kind == Token::name && !win32_value(peek().text, known))) {
            c.text = take().text;
            return true;
        }
        return signed_value(c.ordinal);
    }

    // A quoted class passes through canonical_class. A bare word must appear in class_words, or
    // the control fails.
    bool control_class(RcControl &c)
    {
        const Token &t = peek();
        if (t.kind == Token::string) {
            c.window_class = canonical_class(take().text);
            return true;
        }
        for (const ClassWord &w : class_words) {
            if (is_word(t, w.word)) {
                take();
                c.window_class = w.window_class;
                return true;
            }
        }
        return fail_here("unknown control class " + describe(t));
    }

    // The match ignores case, so "button" becomes "Button". A string that matches no row is kept
    // as written.
    static std::string canonical_class(const std::string &name)
    {
        for (const ClassWord &w : class_words) {
            if (ascii_equal_ignoring_case(name, w.window_class))
                return std::string(w.window_class);
        }
        return name;
    }

    // [, style] [, exstyle] and, in a DIALOGEX, [, helpid].
    bool trailing(RcControl &c, bool extended, bool with_style, const std::string &where)
    {
        if (with_style) {
            if (!accept(","))
                return true;
            if (!style_list(c.style))
                return false;
        }
        if (!accept(","))
            return true;
        if (!style_list(c.ex_style))
            return false;
        if (!is_punct(peek(), ","))
            return true;
        if (!extended)
            return fail_here("too many arguments to " + where + " (a help id needs DIALOGEX)");
        take();
        uint32_t help_id = 0;
        if (!value(help_id))
            return false;
        if (is_punct(peek(), ","))
            return fail_here("too many arguments to " + where);
        return true;
    }

    const std::vector<Token> &tokens_;
    size_t pos_ = 0;
    Diagnostics &diag_;
    std::string where_;  // the dialog being read, for messages
    // These flags record whether STYLE, CAPTION and FONT appeared in the current dialog.
    // dialog_options_then_begin uses them to choose the default style and add the caption and font
    // bits.
    bool styled_ = false, captioned_ = false, fonted_ = false;
};

// CLASS and MENU share one handler. Each handler runs after its keyword has been taken.
const DialogOption Parser::dialog_options[] = {
    {"STYLE", &Parser::option_style},       {"EXSTYLE", &Parser::option_exstyle},
    {"CAPTION", &Parser::option_caption},   {"FONT", &Parser::option_font},
    {"CLASS", &Parser::option_name},        {"MENU", &Parser::option_name},
    {"LANGUAGE", &Parser::option_language}, {"CHARACTERISTICS", &Parser::option_number},
    {"VERSION", &Parser::option_number},
};

const DialogOption *Parser::dialog_option() const
{
    for (const DialogOption &o : dialog_options) {
        if (is_word(peek(), o.keyword))
            return &o;
    }
    return nullptr;
}

}  // namespace

bool read_script(const std::string &name, const std::string &text, const RcIncludeResolver &include,
                 const std::vector<std::string> &defines, RcScript &out, Diagnostics &diag)
{
    std::vector<Token> tokens;
    // Parsing starts only if preprocessing succeeded, and it reads the whole token list preprocess
    // produced.
    return preprocess(name, text, include, defines, tokens, diag) &&
           Parser(tokens, diag).script(out);
}

}  // namespace rc

// The first match is returned. dialog refuses duplicate ids, so there is at most one.
const RcDialog *RcScript::find_dialog(int id) const
{
    for (const RcDialog &d : dialogs) {
        if (d.id == id)
            return &d;
    }
    return nullptr;
}

bool rc_read(const std::string &name, const std::string &text, const RcIncludeResolver &include,
             const std::vector<std::string> &defines, RcScript &out, std::string &error)
{
    // Both outputs are reset first, so every failure leaves an empty script and a message.
    out = RcScript{};
    error.clear();
    // Half a script is worse than none: the caller gets all or nothing.
    try {
        RcScript script;
        rc::Diagnostics diag;
        if (!rc::read_script(name, text, include, defines, script, diag)) {
            // If a failure recorded no message, a generic one naming the script is used.
            error = diag.error.empty() ? name + ": cannot read the script" : diag.error;
            return false;
        }
        out = std::move(script);
        return true;
    } catch (const std::exception &e) {
        // Out of memory, or a resolver that threw: still only a failed read.
        error = name + ": " + e.what();
        return false;
    }
}

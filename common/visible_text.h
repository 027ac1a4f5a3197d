// common/visible_text.h: a text from outside the program (a device's page,
// a stranger's web server, a line of a file) made fit to show on a
// terminal or in a file a person opens: nothing in it can move the cursor,
// set a title, write the clipboard or turn the text around.
//
// Kept as they are: printable ASCII and well-formed UTF-8 characters.
// Written as escapes that a person can read:
//   - C0 controls and DEL as \xHH (ESC is \x1B);
//   - a byte that is not part of a well-formed UTF-8 character as \xHH:
//     C1 controls sent as single bytes (0x80-0x9F) among them, and Latin-1
//     letters, which a UTF-8 terminal could not show anyway;
//   - C1 controls written in UTF-8 (U+0080-U+009F: C2 9B is CSI, C2 9D
//     OSC), the bidirectional controls (U+061C, U+200E, U+200F,
//     U+202A-U+202E, U+2066-U+2069), the line and paragraph separators
//     (U+2028, U+2029) and the characters that show nothing (the soft
//     hyphen U+00AD, U+180E, the zero-width U+200B-U+200D and
//     U+2060-U+2064, the byte-order mark U+FEFF) as \uHHHH.
#pragma once

#include <string>
#include <string_view>

std::string visible_text(std::string_view text);

// The same, added to the end of `out`.
void append_visible_text(std::string &out, std::string_view text);

// Whether visible_text would change `text`.
bool has_hidden_characters(std::string_view text);

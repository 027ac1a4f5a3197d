// fleet/wizard_texts.h: what the program's screens say, read: the family
// names in its title, the version its confirm screen carries, an upload's
// byte counts and the address its question offers, apart from the
// driver's state machine that acts on them.
#pragma once

#include <string>
#include <vector>

namespace fleet {

// The family names of a program's title: "NUV-730/720" gives NUV-730 and
// NUV-720; "NUV-1200/2200" NUV-1200 and NUV-2200; a name without '/' itself.
std::vector<std::string> family_names(const std::string &title);

// The carried version of the confirm screen's title, "Confirm Upgrade to
// Ver. 4.1.12(a)"; "" for another title.
std::string carried_version(const std::string &confirm_caption);

// "Uploading Target Firmware to NUV@a.b.c.d 1024/751211 Bytes": the two
// counts. False for a title without them.
bool read_byte_counts(const std::string &caption, long &done, long &total);

// The address the program's question offers: "This PC's address A is not
// on the NUV's network, but B is. ..." gives B; "" for another text.
std::string address_in_question(const std::string &text);

}  // namespace fleet

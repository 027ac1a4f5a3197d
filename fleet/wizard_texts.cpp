// fleet/wizard_texts.cpp: reading the program's captions and questions.
#include "fleet/wizard_texts.h"

#include <cstdlib>

namespace fleet {

namespace {

constexpr const char kConfirmCaptionStart[] = "Confirm Upgrade to Ver. ";

}  // namespace

// "NUV-730/720": the first name sets the prefix "NUV-", and "720", having no dash, becomes
// "NUV-720"; a later name with a dash stands as it is. Empty pieces (a doubled or trailing '/')
// are skipped, and an empty title gives no names.
std::vector<std::string> family_names(const std::string &title)
{
    std::vector<std::string> names;
    std::string prefix;  // of the first name, up to its last '-'
    std::size_t at = 0;
    // `<=` lets the piece after the last '/' be read when the title does not end in one.
    while (at <= title.size()) {
        std::size_t end = title.find('/', at);
        if (end == std::string::npos)
            end = title.size();
        std::string name = title.substr(at, end - at);
        at = end + 1;
        if (name.empty())
            continue;
        if (names.empty()) {
            std::size_t dash = name.rfind('-');
            // A first name without a dash leaves the prefix empty, so later names stand alone.
            prefix = dash == std::string::npos ? "" : name.substr(0, dash + 1);
        } else if (name.find('-') == std::string::npos) {
            name = prefix + name;
        }
        names.push_back(name);
    }
    return names;
}

std::string carried_version(const std::string &caption)
{
    const std::string start = kConfirmCaptionStart;
    // The title must start with the caption's lead and carry something after it; the lead alone
    // gives "".
    if (caption.rfind(start, 0) != 0 || caption.size() == start.size())
        return "";
    return caption.substr(start.size());
}

bool read_byte_counts(const std::string &caption, long &done, long &total)
{
    const std::string tail = " Bytes";
    if (caption.size() <= tail.size() ||
        caption.compare(caption.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    std::size_t end = caption.size() - tail.size();
    // Safe, since the size check above leaves `end` at 1 or more; the counts are the word just
    // before " Bytes".
    std::size_t start = caption.rfind(' ', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    std::string counts = caption.substr(start, end - start);
    std::size_t slash = counts.find('/');
    // "1024/751211" gives 1024 and 751211; refused are a word without a slash, one with nothing
    // before or after it, one with a second slash, one of more than 24 characters, and any
    // character besides digits and '/'.
    if (slash == std::string::npos || slash == 0 || slash + 1 == counts.size() ||
        counts.size() > 24 || counts.find_first_not_of("0123456789/") != std::string::npos ||
        counts.find('/', slash + 1) != std::string::npos)
        return false;
    done = std::atol(counts.substr(0, slash).c_str());
    total = std::atol(counts.substr(slash + 1).c_str());
    return true;
}

std::string address_in_question(const std::string &text)
{
    // The first ", but " starts the address and the next " is." ends it; if either is missing, ""
    // is returned.
    const std::string before = ", but ", after = " is.";
    std::size_t start = text.find(before);
    if (start == std::string::npos)
        return "";
    start += before.size();
    std::size_t end = text.find(after, start);
    return end == std::string::npos ? "" : text.substr(start, end - start);
}

}  // namespace fleet

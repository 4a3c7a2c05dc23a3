// windows_message.hpp: a system message's inserts filled or left out, and the
// spaces and punctuation an insert left out tidied. Pure.

#include "support/windows_message.hpp"

namespace support {
namespace {

// Copies the message in one pass, filling or dropping inserts, and tidies spaces in a second pass
// only if an insert was dropped; otherwise the spacing stays as written.
bool digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::string fill_message_inserts(std::string_view message, std::string_view subject) {
    std::string filled;
    bool left_out = false;
    for (std::size_t i = 0; i < message.size(); ++i) {
        if (message[i] != '%' || i + 1 == message.size()) {
            filled += message[i];
            continue;
        }
        if (message[i + 1] == '%') {
            filled += '%';
            ++i;
            continue;
        }
        // %0 and a % before a non-digit are no inserts: the % is copied, and the next turn reads
        // what follows.
        if (!digit(message[i + 1]) || message[i + 1] == '0') {
            filled += message[i];
            continue;
        }
        std::size_t end = i + 2;
        // A number has at most two digits: %123 is insert 12, then a plain 3.
        if (end < message.size() && digit(message[end])) ++end;
        const bool first = end == i + 2 && message[i + 1] == '1';
        if (end < message.size() && message[end] == '!') {
            // With no closing mark, "%1!" is the subject followed by an ordinary "!".
            const auto close = message.find('!', end + 1);
            if (close != std::string_view::npos) end = close + 1;
        }
        if (first && !subject.empty()) {
            filled += subject;
        } else {
            left_out = true;
        }
        i = end - 1;
    }
    if (!left_out) return filled;
    // "for %1." would read "for .", and "%1 is" " is".
    std::string tidy;
    for (const char c : filled) {
        const bool after_space = tidy.empty() || tidy.back() == ' ';
        if (c == ' ' && after_space) continue;
        // One pop is enough, since tidy never holds two spaces in a row.
        if ((c == '.' || c == ',' || c == ':') && !tidy.empty() && tidy.back() == ' ') tidy.pop_back();
        tidy += c;
    }
    while (!tidy.empty() && tidy.back() == ' ') tidy.pop_back();
    return tidy;
}

}  // namespace support

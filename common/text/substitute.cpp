/*
 * Both functions append to an output string and copy unmatched text unchanged. Replacement text is
 * not scanned again.
 */
#include "text/substitute.h"

namespace dravo {

void appendReplaced(std::string& out, std::string_view s, std::initializer_list<Replacement> table) {
    for (char c : s) {
        const Replacement* found = nullptr;
        // There is no early exit, so the last of several entries for one character wins.
        for (const auto& r : table)
            if (r.from == c) found = &r;
        if (found) out += found->to;
        else out += c;
    }
}

std::string fillPlaceholders(std::string_view body, const PlaceholderFill& fill, bool rescanUnknown) {
    std::string out;
    out.reserve(body.size());
    size_t pos = 0;
    while (pos < body.size()) {
        size_t open = body.find("{{", pos);
        if (open == std::string_view::npos) break;
        size_t close = body.find("}}", open + 2);
        if (close == std::string_view::npos) break;
        out.append(body.substr(pos, open - pos));
        // fill must append nothing when it returns false, since the placeholder itself is copied
        // next.
        if (fill(body.substr(open + 2, close - open - 2), out)) {
            pos = close + 2;
        } else if (rescanUnknown) {
            out.append("{{");
            // In "{{a {{b}}" the key "a {{b" is unknown; resuming at "a " lets "{{b}}" be found.
            pos = open + 2;
        } else {
            out.append(body.substr(open, close + 2 - open));
            pos = close + 2;
        }
    }
    out.append(body.substr(pos));
    return out;
}

}  // namespace dravo

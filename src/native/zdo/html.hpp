// HTML escaping of user and data text placed into the system's own markup.
// Pure C++: no interpreter needed.
#pragma once

#include <string>
#include <string_view>

namespace zdo {

// As Python's html.escape(text, quote): & < > always; " and ' only with quote.
inline std::string html_escape(std::string_view text, bool quote) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"':
                if (quote) out += "&quot;";
                else out += c;
                break;
            case '\'':
                if (quote) out += "&#x27;";
                else out += c;
                break;
            default: out += c;
        }
    }
    return out;
}

// Text content: apostrophes stay as they are.
inline std::string html_text(std::string_view text) { return html_escape(text, false); }
// Inside an attribute value: everything escaped.
inline std::string html_attr(std::string_view text) { return html_escape(text, true); }

}  // namespace zdo

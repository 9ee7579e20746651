/*
 * Runs each sample through both escapers and compares the exact bytes: the text form escapes only
 * &, < and >, the attribute form both kinds of quote as well, so each row carries two expected
 * outputs.
 */
#include "zdo/html.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

struct Case {
    std::string in, text, attr;
};

TEST(HtmlEscape, MatchesPythonsHtmlEscape) {
    // The explicit length 8 keeps the NUL byte; a string built from the bare literal would end at
    // "nul".
    const std::vector<Case> cases = {
        {"", "", ""},
        {"plain", "plain", "plain"},
        {"a & b", "a &amp; b", "a &amp; b"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;",
         "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"it's", "it's", "it&#x27;s"},
        {"say \"hi\"", "say \"hi\"", "say &quot;hi&quot;"},
        {"&amp;", "&amp;amp;", "&amp;amp;"},
        {"caf\xc3\xa9 \xe2\x82\xac <", "caf\xc3\xa9 \xe2\x82\xac &lt;", "caf\xc3\xa9 \xe2\x82\xac &lt;"},
        {std::string("nul\0byte", 8), std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zdo::html_text(c.in), c.text) << c.in;
        EXPECT_EQ(zdo::html_attr(c.in), c.attr) << c.in;
    }
}

}  // namespace

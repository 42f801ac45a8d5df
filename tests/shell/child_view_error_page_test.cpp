/*
 * Renders the error page for four addresses, harmless and hostile, and searches the HTML text for
 * the escaped address, the retry button and the click guard; no browser runs it.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/host/child_view_error_page.h"

using namespace korvel::shell;

namespace {

// Counts matches that don't overlap, as each search resumes behind the last match; part must not
// be empty, or the position would never advance.
std::size_t count_of(std::string const& text, std::string const& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

}

TEST(ChildViewErrorPage, NamesTheAddressEscapedAndOffersARetryForTheUsersClickOnly)
{
    struct Case {
        char const* url;
        char const* shown;
    };
    Case const cases[] = {
        {"http://127.0.0.1:9/gone", "http://127.0.0.1:9/gone"},
        {"https://mods.example/a?x=1&y=2", "https://mods.example/a?x=1&amp;y=2"},
        {R"(https://x.example/"><script>alert(1)</script>)", "https://x.example/&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"https://x.example/'onmouseover='a", "https://x.example/&#39;onmouseover=&#39;a"},
    };
    for (auto const& c : cases) {
        auto page = child_view_error_page(c.url);
        SCOPED_TRACE(c.url);
        EXPECT_NE(page.find("<title>无法打开此网页</title>"), std::string::npos);
        EXPECT_NE(page.find(std::string("<p id=\"address\">") + c.shown + "</p>"), std::string::npos);
        // Inside the attribute an unescaped quote would end the value early, so the escaped form
        // must stand here as well.
        EXPECT_NE(page.find(std::string("data-address=\"") + c.shown + "\">重试</button>"), std::string::npos);
        // The page's only script is its own: nothing of the address opens another.
        EXPECT_EQ(count_of(page, "<script"), 1u);
        // Browsers set isTrusted to false on events made by script, so this line lets only a real
        // click retry.
        EXPECT_NE(page.find("if (!event.isTrusted) return;"), std::string::npos);
    }
}

/*
 * Builds the HTML text shown for an address that did not load. child_view_error_page passes the
 * address through html_escaped once and sets it into a fixed template twice: as the visible
 * paragraph and as the button's data-address attribute. The browser undoes the escaping when it
 * parses the attribute, so the script reads back the address as it was given.
 */
#include "shell/host/child_view_error_page.h"

#include <fmt/format.h>

namespace korvel::shell {

std::string html_escaped(std::string_view text)
{
    std::string out;
    // A lower bound only: no character shrinks, but an escaped one grows, so a&b goes from 3 bytes
    // to 7.
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string child_view_error_page(std::string_view url)
{
    // The address travels in an attribute, never inside the script, so the
    // script is the same text for every address.
    auto address = html_escaped(url);
    // Doubled braces are fmt's way to write one literal brace, so CSS or script added here must
    // double its own. The two single pairs take the address.
    return fmt::format(R"html(<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>无法打开此网页</title>
<style>
html, body {{ margin: 0; height: 100%; background: #10182a; color: #e6ebf5; font-family: sans-serif; }}
main {{ height: 100%; display: flex; flex-direction: column; align-items: center; justify-content: center; gap: 14px; padding: 0 24px; text-align: center; }}
h1 {{ margin: 0; font-size: 22px; font-weight: 600; }}
p {{ margin: 0; color: #9aa7bd; max-width: 640px; }}
#address {{ word-break: break-all; color: #c8d2e4; }}
#retry {{ margin-top: 6px; padding: 8px 26px; border: 0; border-radius: 8px; background: #2f7cf6; color: #fff; font-size: 15px; cursor: pointer; }}
</style></head>
<body><main>
<h1>无法打开此网页</h1>
<p>网页暂时无法访问，请检查网络连接或代理设置后重试。</p>
<p id="address">{}</p>
<button id="retry" type="button" data-address="{}">重试</button>
</main>
<script>
document.getElementById('retry').addEventListener('click', function (event) {{
  if (!event.isTrusted) return;
  var address = this.getAttribute('data-address');
  if (/^https?:\/\//i.test(address)) location.href = address;
}});
</script></body></html>)html",
        address, address);
}

}

/*
 * Assembles the scripts that run inside the browsed pages. The endpoints are first reduced to base
 * addresses and site domains, which are written as a JSON object into a `MM_CONFIG` line. That
 * line and the common script are placed ahead of each script body, so each assembled script brings
 * its own configuration and depends on no other. Values reach script source through the JSON
 * writer and `escape_line_separators`, which keeps them inside their literals.
 */
#include "browse/page_scripts.h"

#include <fmt/format.h>

#include "base/json/json.h"

namespace korvel::browse {

namespace {

std::string without_trailing_slash(std::string text)
{
    while (text.ends_with('/'))
        text.pop_back();
    return text;
}

std::string domain_of(std::string const& url)
{
    auto domain = net::site_domain(url);
    return domain ? *domain : std::string();
}

// Compact JSON can hold the two line separators only inside its strings, where
// "\u2028" means the same; a script parser of old reads them as line ends.
std::string escape_line_separators(std::string text)
{
    for (auto [raw, escaped] : {std::pair {"\xE2\x80\xA8", "\\u2028"}, std::pair {"\xE2\x80\xA9", "\\u2029"}}) {
        // Three raw bytes become six characters, so the search resumes six further on, just behind
        // the replacement.
        for (auto at = text.find(raw); at != std::string::npos; at = text.find(raw, at + 6))
            text.replace(at, 3, escaped);
    }
    return text;
}

std::string config_line(BrowseSites const& sites, std::string_view key)
{
    nlohmann::ordered_json config;
    config["key"] = key;
    config["sites"] = {{"nexus", sites.nexus}, {"thunderstore", sites.thunderstore}, {"steamCommunity", sites.steam_community}};
    config["bases"] = {{"nexus", sites.nexus_base}, {"thunderstore", sites.thunderstore_base}, {"translate", sites.translate_base}};
    json::Writer writer;
    writer.value(config);
    return fmt::format("  var MM_CONFIG = {};\n", escape_line_separators(writer.take()));
}

std::string file_text(std::string_view name)
{
    return std::string(page_script_file(name));
}

}

BrowseSites browse_sites(net::Endpoints const& endpoints)
{
    BrowseSites sites;
    sites.nexus_base = without_trailing_slash(net::nexus_web_url(endpoints));
    sites.thunderstore_base = without_trailing_slash(net::thunderstore_url(endpoints));
    sites.translate_base = without_trailing_slash(net::google_translate_url(endpoints));
    // The domains are derived from the bases, which must therefore be filled in first.
    sites.nexus = domain_of(sites.nexus_base);
    sites.thunderstore = domain_of(sites.thunderstore_base);
    sites.steam_community = domain_of(net::steam_community_url(endpoints));
    return sites;
}

BrowsePageScripts browse_page_scripts(BrowseSites const& sites, std::string_view key)
{
    auto shared = config_line(sites, key) + file_text("common.js");
    // Each script keeps its state in its own closure and lets no error reach the page.
    auto installed = [&shared](std::string_view body) {
        // Doubled braces are fmt's way of writing a single one. The inserted scripts need no
        // doubling, as fmt does not interpret braces within arguments. The body runs in an inner
        // function, so its declarations stay apart from the shared ones while it can still use
        // them.
        return fmt::format("(function () {{\n  'use strict';\n{}\n  try {{\n    (function () {{\n{}\n    }})();\n  }} catch (e) {{}}\n}})();\n",
            shared, file_text(body));
    };
    BrowsePageScripts scripts;
    scripts.document_start = {installed("translate_bootstrap.js"), installed("not_found_guard.js"), installed("card_buttons.js"),
        installed("workshop_buttons.js"), installed("login_beacon.js")};
    // A function expression that is not called here: `on_browse_download_requested` wraps it in
    // parentheses and applies it to the download's address as a literal.
    scripts.download_page = fmt::format("function (downloadUrl) {{\n  'use strict';\n{}\n{}\n}}", shared, file_text("download_page.js"));
    // The runner comes last and unwrapped, after the three installed scripts have run again.
    scripts.rerun = installed("card_buttons.js") + "\n" + installed("workshop_buttons.js") + "\n" + installed("login_beacon.js") + "\n"
        + file_text("rerun_runner.js");
    return scripts;
}

std::string script_literal(std::string_view text)
{
    // A JSON string is also a valid script string, quotes included: a"b becomes "a\"b", so the
    // text cannot end the literal early. Callers must not add quotes of their own.
    return escape_line_separators(json::write_compact(std::string(text)));
}

}

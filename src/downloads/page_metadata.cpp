/*
 * Reads a title, a description and an image address out of a mod's web page, and can store the
 * image as a private temporary file. Page text is downloaded up to a size limit, put through a
 * UTF-8 clean-up and then scraped: meta tags are collected, and the text of a known description
 * container is preferred over them. Searches run on a lower-cased copy whose offsets equal the
 * page's, so the two texts must always be passed as a pair. Both downloads share one set of client
 * options, which restricts the addresses that may be reached. Failures come back as an empty
 * optional, without a reason.
 */
#include "downloads/page_metadata.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "base/text/ascii.h"
#include "base/text/markup.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "downloads/segmented_download.h"
#include "library/translation.h"
#include "net/http_client.h"
#include "net/outbound_address.h"
#include "net/public_address.h"
#include "platform/file_layer.h"
#include "platform/private_folder.h"
#include "platform/temp_files.h"

namespace korvel::downloads {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// Compared with the lower-cased page, so entries must be lower case; their order is their
// priority. The class entries leave out the closing quote, so they also match when more class
// names follow.
constexpr std::string_view kContainerMarkers[] = {
    R"(data-e2eid="mod-description")",
    R"(data-e2eid='mod-description')",
    R"(id="mod_description_container")",
    R"(id='mod_description_container')",
    R"(class="mod_description)",
    R"(class='mod_description)",
    R"(id="mod-description")",
};

// These elements have no closing tag, so looking for one would run on into unrelated markup.
constexpr std::string_view kVoidElements[]
    = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track", "wbr"};

constexpr std::string_view kTitleCuts[] = {" at Nexus Mods", " - Nexus Mods", " | Thunderstore"};

// A listed extension in the address is kept as written there, apart from case: "jpeg" stays
// "jpeg", while an image/jpeg content type gives "jpg".
constexpr std::string_view kImageExtensions[] = {"jpg", "jpeg", "png", "gif", "webp", "bmp"};

bool is_ascii_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_ascii_alnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// UTF-8 bytes after the first of a character have the form 10xxxxxx, so masking the top two bits
// leaves 0x80.
bool is_continuation_byte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Counts the bytes that begin a character: "é" is C3 A9 and counts once. The text must be valid
// UTF-8 for the count to be right.
std::size_t character_count(std::string_view text)
{
    return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return !is_continuation_byte(c); }));
}

// At most `limit` bytes from `start`, ended on a character boundary.
std::string_view window_after(std::string_view text, std::size_t start)
{
    auto end = std::min(text.size(), start + kContainerWindow);
    // If the cut falls between C3 and A9, the end steps back before C3, so the character is left
    // out whole. At the end of the text nothing is split and no step is needed.
    while (end > start && end < text.size() && is_continuation_byte(text[end]))
        --end;
    return text.substr(start, end - start);
}

// Each "first" field is preferred over its "second" whatever the order of the tags;
// scrape_page_metadata makes that choice.
struct MetaFields {
    std::optional<std::string> title;
    std::optional<std::string> image_first;
    std::optional<std::string> image_second;
    std::optional<std::string> description_first;
    std::optional<std::string> description_second;

    // Keys that share a field compete by page order, since read_metas fills a field only once. The
    // pointer leads into this object; null means the key is of no interest.
    std::optional<std::string>* field_of(std::string_view key)
    {
        if (key == "og:title" || key == "twitter:title")
            return &title;
        if (key == "og:image" || key == "og:image:url")
            return &image_first;
        if (key == "twitter:image")
            return &image_second;
        if (key == "og:description")
            return &description_first;
        if (key == "description" || key == "twitter:description")
            return &description_second;
        return nullptr;
    }
};

MetaFields read_metas(std::string_view page, std::string_view search)
{
    MetaFields fields;
    std::size_t from = 0;
    for (auto at = search.find("<meta", from); at != std::string_view::npos; at = search.find("<meta", from)) {
        auto close = search.find('>', at);
        // An unclosed last tag runs to the end of the page; the next search then starts there and
        // ends the loop.
        auto end = close == std::string_view::npos ? page.size() : close;
        auto tag = page.substr(at, end - at);
        from = close == std::string_view::npos ? page.size() : close + 1;

        auto property = html_attribute_value(tag, "property");
        auto name = html_attribute_value(tag, "name");
        // A property attribute decides the key even when it is not a known one; name is read only
        // when property is absent.
        auto key = property ? lower_case(*property) : name ? lower_case(*name)
                                                           : std::string();
        auto content = html_attribute_value(tag, "content");
        if (key.empty() || !content)
            continue;
        // Trimmed again after decoding, because an entity such as "&#32;" may turn into a space at
        // the edge.
        auto value = trim_text(decode_html_entities(trim_text(*content)));
        if (value.empty())
            continue;
        // The first non-empty value stays; later tags for the same field change nothing.
        if (auto* field = fields.field_of(key); field && !*field)
            *field = std::move(value);
    }
    return fields;
}

std::optional<std::size_t> found_at(std::size_t at)
{
    return at == std::string_view::npos ? std::nullopt : std::optional(at);
}

// The content of the element whose opening tag ends at `content_start - 1`.
// Tags are looked for in the lower-cased copy, where every byte sits where it
// sits in the page: the same as comparing without ASCII case, only faster.
std::string_view container_content(std::string_view page, std::string_view search, std::string_view name,
    std::size_t content_start, bool self_closed)
{
    // Without a closing tag to match, the content is taken as a limited window after the opening
    // tag. An empty name, as when the character after "<" is not a letter or digit, is treated the
    // same way.
    bool const is_void = std::ranges::find(kVoidElements, name) != std::end(kVoidElements);
    if (is_void || self_closed || name.empty())
        return window_after(page, content_start);
    std::string const open = "<" + std::string(name);
    std::string const close = "</" + std::string(name);
    // Counts open elements of this name, beginning with the container itself. In
    // "<div>a<div>b</div>c</div>" the inner opening tag raises it to 2, the first closing tag
    // lowers it to 1 and the second ends the content, giving "a<div>b</div>c".
    int depth = 1;
    std::size_t pos = content_start;
    for (;;) {
        // With the closing tags used up before the depth is back to 1, the markup is unbalanced or
        // cut short, and the window stands in for the content.
        auto next_close = found_at(search.find(close, pos));
        if (!next_close)
            return window_after(page, content_start);
        auto next_open = found_at(search.find(open, pos));
        if (!next_open || *next_close < *next_open) {
            if (depth == 1)
                return page.substr(content_start, *next_close - content_start);
            --depth;
            // Each turn moves the position past the tag just counted, so the loop must end.
            pos = *next_close + close.size();
        } else {
            ++depth;
            pos = *next_open + open.size();
        }
    }
}

// The first container text of at least 20 characters, by the markers' order.
std::optional<std::string> container_text(std::string_view page, std::string_view search)
{
    // Only the first place of each marker is tried. A marker that yields no usable tag or too
    // little text gives way to the next one.
    for (auto marker : kContainerMarkers) {
        auto at = found_at(search.find(marker));
        if (!at)
            continue;
        // The marker is an attribute inside a tag, so the tag begins at the nearest "<" before it
        // and ends at the next ">". The test for 0 keeps the subtraction from wrapping around.
        auto open_start = *at == 0 ? std::string_view::npos : page.rfind('<', *at - 1);
        auto open_end = page.find('>', *at);
        if (open_start == std::string_view::npos || open_end == std::string_view::npos)
            continue;
        auto name_start = open_start + 1;
        while (name_start < page.size() && page[name_start] == '<')
            ++name_start;
        auto name_end = name_start;
        while (name_end < page.size() && is_ascii_alnum(page[name_end]))
            ++name_end;
        auto name = ascii_lower(page.substr(name_start, name_end - name_start));
        bool const self_closed = open_end > 0 && page[open_end - 1] == '/';
        // The start, one past the ">", is at most the page's size, which the substr calls behind
        // it need.
        auto text = html_to_text(container_content(page, search, name, open_end + 1, self_closed));
        if (character_count(text) < kShortestContainerText)
            continue;
        return text;
    }
    return std::nullopt;
}

// Stands in when no meta tag gave a title. The element must be complete: a missing ">" or closing
// tag gives none.
std::optional<std::string> title_element(std::string_view page, std::string_view search)
{
    auto start = search.find("<title");
    if (start == std::string_view::npos)
        return std::nullopt;
    auto open_end = search.find('>', start);
    if (open_end == std::string_view::npos)
        return std::nullopt;
    auto close = search.find("</title>", open_end);
    if (close == std::string_view::npos)
        return std::nullopt;
    std::string title = trim_text(page.substr(open_end + 1, close - open_end - 1));
    // Cuts from the phrase to the end: "Better Roads at Nexus Mods - Maps" becomes "Better Roads".
    // Each phrase is tried on what the earlier ones left.
    for (auto cut : kTitleCuts) {
        if (auto at = title.find(cut); at != std::string::npos)
            title.resize(at);
    }
    title = trim_text(title);
    if (title.empty())
        return std::nullopt;
    // Entities are decoded last, so the phrases above are compared with the title as the page
    // wrote it.
    return decode_html_entities(title);
}

// A page named the address: unless it is one of the configured services,
// it is fetched only from a public address.
net::HttpClientOptions browser_client_options(std::chrono::milliseconds limit, WebFetchOptions const& options,
    std::string const& url)
{
    net::HttpClientOptions client;
    // The address comes from outside input, so without this rule a page could point the program at
    // hosts on the local network. Configured services are exempt because they may sit at such
    // addresses.
    client.public_addresses_only = !net::is_service_address(url, options.service_origins);
    client.resolve = options.resolve;
    client.user_agent = kBrowserUserAgent;
    // One limit serves both, so connecting may use up the whole time.
    client.total_timeout = limit;
    client.connect_timeout = limit;
    client.ca_file = options.ca_file;
    return client;
}

bool is_http_address(std::string const& url)
{
    return net::outbound_address(url).has_value();
}

// A Referer value must not be able to end the header line or start another.
bool usable_referer(std::string const& page)
{
    if (is_blank(page))
        return false;
    return std::ranges::none_of(page, [](char c) {
        // The cast matters where char is signed: bytes from 128 up would be negative there and be
        // refused as control characters. CR (13) and LF (10) are refused, tab is allowed.
        auto byte = static_cast<unsigned char>(c);
        return (byte < 32 && byte != '\t') || byte == 127;
    });
}

// The last non-empty path segment of an absolute address, as written.
std::string_view last_path_segment(std::string_view url)
{
    auto scheme_end = url.find("://");
    auto rest = scheme_end == std::string_view::npos ? url : url.substr(scheme_end + 3);
    auto path_start = rest.find_first_of("/?#");
    // A query or fragment straight after the host means there is no path, hence an empty answer.
    if (path_start == std::string_view::npos || rest[path_start] != '/')
        return {};
    auto path = rest.substr(path_start);
    path = path.substr(0, path.find_first_of("?#"));
    // Without this, "/a/b/" would give an empty segment instead of "b".
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

Result<fs::path> image_folder(WebFetchOptions const& options)
{
    // A temp_root in the options takes the place of the platform's private folder. The image
    // folder is ensured at each call, before a file is written into it.
    auto root = TRY(options.temp_root ? options.temp_root() : platform::private_temp_dir());
    auto folder = root / kPreviewImageFolderName;
    TRY(platform::ensure_private_folder(folder));
    return folder;
}

// An earlier file of the same name is replaced; the new one is made
// exclusively, so nothing planted in its place is written through.
std::optional<fs::path> write_preview(FileLayer& files, fs::path const& folder, std::string const& extension,
    std::string const& body, Clock const& clock)
{
    auto path = folder / ("web-preview-" + unix_nanos_text(clock) + "." + extension);
    // lstat looks at the entry itself, so a symbolic link found here is removed rather than
    // followed. If it cannot be removed, no preview is written.
    if (auto existing = files.lstat(path); existing && !files.unlink(path))
        return std::nullopt;
    // Mode 0600 leaves the file readable and writable by its owner alone.
    auto fd = files.open(path, OpenFor::NewFile, 0600);
    if (!fd)
        return std::nullopt;
    bool const written = files.write(*fd, body) && files.fsync(*fd);
    // Closed even after a failed write, so the descriptor does not leak. A failed close counts as
    // a failed write, and the incomplete file is then removed.
    bool const closed = files.close(*fd).has_value();
    if (!written || !closed) {
        (void)files.unlink(path);
        return std::nullopt;
    }
    return path;
}

}

// The value comes back as the page wrote it, entities included; callers decode it. The name may be
// in either case.
std::optional<std::string> html_attribute_value(std::string_view tag, std::string_view name)
{
    if (name.empty())
        return std::nullopt;
    auto const lower = ascii_lower(tag);
    auto const wanted = ascii_lower(name) + "=";
    for (auto at = lower.find(wanted); at != std::string::npos; at = lower.find(wanted, at + 1)) {
        // The match must begin an attribute: looking for "name", the "name=" inside "data-name="
        // is passed over. A quote may stand before it, since some pages put no space after the
        // previous value.
        if (at != 0 && !is_ascii_space(lower[at - 1]) && lower[at - 1] != '/' && lower[at - 1] != '"'
            && lower[at - 1] != '\'')
            continue;
        auto start = at + wanted.size();
        if (start >= tag.size())
            return std::nullopt;
        std::string_view value;
        // A quoted value runs to the same kind of quote, so the other kind may occur inside it. If
        // the closing quote is missing, the rest of the tag is taken.
        if (char quote = tag[start]; quote == '"' || quote == '\'') {
            auto end = tag.find(quote, start + 1);
            value = tag.substr(start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1);
        } else {
            auto end = start;
            while (end < tag.size() && !is_ascii_space(tag[end]) && tag[end] != '>')
                ++end;
            value = tag.substr(start, end - start);
        }
        // The first matching attribute decides: when it is empty, the answer is none and later
        // ones are not looked at.
        if (value.empty())
            return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

PageMetadata scrape_page_metadata(std::string_view page_text)
{
    auto const search = ascii_lower(page_text);
    auto metas = read_metas(page_text, search);

    PageMetadata page;
    auto text = container_text(page_text, search);
    // The container's text wins unless it is missing, blank or a generic blurb; only then do the
    // meta descriptions count.
    if (text && !is_blank(*text) && !library::is_generic_blurb(*text))
        page.description = std::move(text);
    else
        page.description = metas.description_first ? metas.description_first : metas.description_second;
    // Applies to either source, so the length limit holds wherever the description came from.
    if (page.description)
        page.description = truncate_with_ellipsis(*page.description, kLongestPageDescription);
    page.image = metas.image_first ? metas.image_first : metas.image_second;
    page.title = metas.title ? metas.title : title_element(page_text, search);
    return page;
}

std::optional<PageMetadata> fetch_page_metadata(std::string const& page_url, WebFetchOptions const& options)
{
    if (!is_http_address(page_url))
        return std::nullopt;
    auto client = net::HttpClient::create(browser_client_options(12s, options, page_url));
    if (!client)
        return std::nullopt;
    net::HttpRequest request;
    request.url = net::outbound_address(page_url).value_or(page_url);
    request.headers = {
        {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
        {"Accept-Language", "en-US,en;q=0.9,zh-CN;q=0.8"},
    };
    std::string body;
    bool cut = false;
    auto done = client->get(
        request,
        [](net::ResponseHead const& head) -> Result<void> {
            // Refused at the head, so the body of an error page is never taken for the mod's page.
            if (head.status < 200 || head.status > 299)
                return fail_text("status");
            return {};
        },
        [&](std::string_view block) -> Result<void> {
            // Cannot wrap around: a body that has reached the limit ends the transfer below, so
            // each call begins with room left.
            auto room = kPageTextLimit - body.size();
            body.append(block.substr(0, room));
            if (body.size() < kPageTextLimit)
                return {};
            // The rest of the page is never read.
            cut = true;
            return fail_text("page text limit");
        });
    // Stopping at the limit also arrives as an error. It is accepted only when the cut was made
    // here and the client blames the caller; a refused status leaves the flag false.
    if (!done && !(cut && done.error().stage == net::HttpFailure::Stage::Caller))
        return std::nullopt;
    // The cut may fall inside a multi-byte character, so the bytes go through utf8_lossy before
    // scraping.
    return scrape_page_metadata(utf8_lossy(body));
}

// Tries the address, then the content type, then falls back to "jpg". The answer is always one of
// the listed extensions, which matters because write_preview puts it into a file path.
std::string preview_image_extension(std::string_view image_url, std::optional<std::string> const& content_type)
{
    auto segment = last_path_segment(image_url);
    auto dot = segment.rfind('.');
    // A segment without a dot is tested whole, so an address ending in "/png" gives "png".
    auto extension = ascii_lower(dot == std::string_view::npos ? segment : segment.substr(dot + 1));
    if (std::ranges::find(kImageExtensions, extension) != std::end(kImageExtensions))
        return extension;
    if (content_type && std::ranges::all_of(*content_type, [](char c) { return c == '\t' || (c >= 32 && c < 127); })) {
        auto type = ascii_lower(*content_type);
        constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kTypes {{
            {"png", "png"},
            {"webp", "webp"},
            {"gif", "gif"},
            {"bmp", "bmp"},
            {"jpeg", "jpg"},
            {"jpg", "jpg"},
        }};
        // A search for the word anywhere in the type, so parameters do no harm: "image/jpeg; q=1"
        // gives "jpg". A type with none of the words, such as "image/svg+xml", falls through to
        // the default.
        for (auto const& [word, found] : kTypes) {
            if (type.find(word) != std::string::npos)
                return std::string(found);
        }
    }
    return "jpg";
}

std::optional<fs::path> download_preview_image(
    std::string const& image_url, std::optional<std::string> const& page_url, WebFetchOptions const& options)
{
    if (!is_http_address(image_url))
        return std::nullopt;
    auto client = net::HttpClient::create(browser_client_options(15s, options, image_url));
    if (!client)
        return std::nullopt;
    net::HttpRequest request;
    request.url = net::outbound_address(image_url).value_or(image_url);
    // An unusable page address only drops the header; the image is still requested.
    if (page_url && usable_referer(*page_url))
        request.headers.push_back({"Referer", *page_url});
    auto got = client->get_bounded(request, {kPreviewImageLimit, "too large", true});
    // An empty body counts as a failure, so no empty preview file is made.
    if (got.status_refused || got.failure || got.body.empty())
        return std::nullopt;
    auto const& body = got.body;
    auto const content_type = got.head.header("Content-Type");
    auto folder = image_folder(options);
    if (!folder)
        return std::nullopt;
    // The extension is judged by the address as it was given, not by the one a redirect may have
    // led to. File layer and clock come from the options when set, otherwise from the system.
    return write_preview(options.files ? *options.files : platform::posix_file_layer(), *folder,
        preview_image_extension(image_url, content_type), body, options.clock ? *options.clock : system_clock());
}

}

/*
 * Builds the user-facing sentences for refused archives and, in the other direction, sorts a
 * finished sentence back into a Cause by its wording alone. Names and methods taken from an
 * archive pass through one_line before they enter a sentence. Since the text is the only carrier
 * of the cause, a reworded sentence must still match what cause_of compares.
 */
#include "archive/texts.h"

#include <fmt/format.h>

#include "base/text/utf8.h"

namespace korvel::archive {

namespace {

constexpr std::size_t kMaxDetail = 300;

}

std::string resource_limit_text()
{
    return "压缩包解压占用资源超过安全上限，已停止。";
}

std::string damaged_entry_text(std::string_view entry)
{
    return fmt::format("压缩包内容损坏：{}", one_line(entry));
}

std::string password_needed_text()
{
    return "压缩包已加密，需要密码才能解压。";
}

std::string zip_not_readable_text()
{
    return "不是可以读取的 ZIP 压缩包。";
}

std::string zip_method_unsupported_text()
{
    return "ZIP 压缩包使用了不支持的压缩或加密方式。";
}

std::string zip_damaged_text()
{
    return "ZIP 压缩包已损坏，无法读取。";
}

std::string not_a_regular_file_text(std::filesystem::path const& path)
{
    return fmt::format("导入源不是普通文件或文件夹（管道、套接字或设备），已拒绝读取：{}", one_line(path.filename().string()));
}

std::string seven_zip_missing_text()
{
    return "解压 rar/7z 需要系统安装 7-Zip 并加入 PATH。";
}

std::string skipped_entries_text(std::size_t count)
{
    return fmt::format("已跳过不安全的条目：{} 个", count);
}

std::string damaged_archive_text()
{
    return "压缩包已损坏，无法读取。";
}

std::string unsupported_method_text(std::string_view method)
{
    return fmt::format("压缩包使用了不支持的压缩方式（{}），请用其他工具解压后导入文件夹。", one_line(method));
}

Cause cause_of(std::string_view sentence)
{
    // Cuts at the full-width bracket, so the lead follows the wording of unsupported_method_text
    // whatever method it names.
    auto lead_of = [](std::string const& text) { return text.substr(0, text.find("（")); };
    static std::string const limit_lead = "压缩包内容超过安全上限（";
    // Spelled out by hand: a sentence worded differently falls through to Cause::Other.
    static std::string const method_lead = lead_of(unsupported_method_text("x")) + "（";
    static std::string const damaged_lead = damaged_entry_text("");
    static std::string const volume_lead = "分卷压缩包缺少分卷：";
    if (sentence == resource_limit_text() || sentence.starts_with(limit_lead) || sentence.ends_with(" 运行超时，已停止。"))
        return Cause::Bound;
    if (sentence == password_needed_text())
        return Cause::Password;
    if (sentence.starts_with(volume_lead))
        return Cause::MissingVolume;
    if (sentence.starts_with(method_lead))
        return Cause::UnsupportedMethod;
    // The lead alone, with no entry name after it, does not count as a damaged entry.
    if (sentence.starts_with(damaged_lead) && sentence.size() > damaged_lead.size())
        return Cause::DamagedEntry;
    return Cause::Other;
}

std::string one_line(std::string_view text, std::string_view work_folder)
{
    std::string cleaned = utf8_lossy(text);
    if (!work_folder.empty()) {
        std::string prefix = std::string(work_folder);
        // The search resumes at the cut, so text joined by it is checked again. With work folder
        // "/w", "/w/a/x" becomes "a/x".
        for (auto at = cleaned.find(prefix); at != std::string::npos; at = cleaned.find(prefix, at)) {
            auto end = at + prefix.size();
            if (end < cleaned.size() && cleaned[end] == '/')
                ++end;
            cleaned.erase(at, end - at);
        }
    }
    std::string out;
    bool space = false;
    for (unsigned char c : cleaned) {
        bool blank = c < 0x20 || c == 0x7F;
        if (blank) {
            // Only noted here and written before the next visible character: "\na\r\n\tb\n" gives
            // "a b", with nothing at either end.
            space = !out.empty();
            continue;
        }
        if (space)
            out.push_back(' ');
        space = false;
        out.push_back(static_cast<char>(c));
    }
    if (out.size() > kMaxDetail) {
        std::size_t cut = kMaxDetail;
        // Steps back over UTF-8 continuation bytes: a three-byte character starting at 299 moves
        // the cut to 299 and is dropped whole.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
        out += "…";
    }
    return out;
}

}

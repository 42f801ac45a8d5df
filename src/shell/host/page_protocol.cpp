#include "shell/host/page_protocol.h"

#include <array>
#include <filesystem>
#include <utility>

#include <nlohmann/json.hpp>

namespace korvel::shell {

HttpReply reply_for(CommandAnswer const& answer)
{
    switch (answer.kind) {
    case CommandAnswer::Kind::Json:
        return { 200, "application/json", answer.body.empty() ? std::string("null") : answer.body };
    case CommandAnswer::Kind::Bytes:
        return { 200, "application/octet-stream", answer.body };
    case CommandAnswer::Kind::File:
        return error_reply(500, "a file answer must be streamed by the host");
    case CommandAnswer::Kind::Error:
        break;
    }
    return error_reply(400, answer.body);
}

HttpReply error_reply(int status, std::string_view text)
{
    return { status, "application/json", nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) };
}

std::string percent_decode(std::string_view text)
{
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex(text[i + 1]);
            int low = hex(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::optional<HostOp> parse_host_op(std::string_view name)
{
    static constexpr std::array<std::pair<std::string_view, HostOp>, 7> kOps { {
        { "window-minimize", HostOp::WindowMinimize },
        { "window-toggle-maximize", HostOp::WindowToggleMaximize },
        { "window-close", HostOp::WindowClose },
        { "window-start-dragging", HostOp::WindowStartDragging },
        { "dialog-open", HostOp::DialogOpen },
        { "dialog-save", HostOp::DialogSave },
        { "dialog-message", HostOp::DialogMessage },
    } };
    for (auto const& [known, op] : kOps) {
        if (name == known)
            return op;
    }
    return std::nullopt;
}

Result<StreamedFile> streamed_file(std::filesystem::path const& path, std::string content_type)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return fail("{}: {}", path.string(), error ? os_error_text(error) : std::string("not a file"));
    auto size = std::filesystem::file_size(path, error);
    if (error)
        return fail("{}: {}", path.string(), os_error_text(error));
    return StreamedFile { path.string(), std::move(content_type), static_cast<std::uint64_t>(size) };
}

Result<StreamedFile> open_local_file(std::string_view encoded_path)
{
    auto query = encoded_path.find_first_of("?#");
    std::filesystem::path path(percent_decode(encoded_path.substr(0, query)));
    if (!path.is_absolute())
        return fail("not an absolute path: {}", path.string());
    return streamed_file(path, content_type_for(path.string()));
}

}

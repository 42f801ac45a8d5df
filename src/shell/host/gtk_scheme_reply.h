#pragma once

// Answers to the page's korvel:// requests on the desktop host: reading a
// request's body and headers, and finishing it with bytes, a file streamed in
// blocks (byte ranges included) or a command's answer.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <webkit2/webkit2.h>

#include "shell/host/page_protocol.h"
#include "shell/host/translation_models.h"

namespace korvel::shell {

using ExtraHeaders = std::vector<std::pair<char const*, std::string>>;

// None when the body is longer than any request of the page.
std::optional<std::string> read_body(WebKitURISchemeRequest* request);
std::optional<std::string> request_header(WebKitURISchemeRequest* request, char const* name);

void finish(WebKitURISchemeRequest* request, HttpReply const& reply, ExtraHeaders const& extra = {});
// A local file, or the part of it a Range header asks for; a file that cannot
// be opened answers `failure_status`.
void finish_file(WebKitURISchemeRequest* request, StreamedFile const& file, int failure_status,
    std::optional<std::string> const& range = std::nullopt);
void finish_answer(WebKitURISchemeRequest* request, CommandAnswer const& answer);
// Bytes that live as long as the program (a raw packed asset), sent without a copy.
void finish_static(WebKitURISchemeRequest* request, unsigned char const* data, std::size_t size, std::string const& content_type);
// A translation model address: the registry or a 404 text, or a model file read in blocks.
void finish_translation(WebKitURISchemeRequest* request, TranslationReply reply);

}

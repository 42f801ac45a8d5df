#include "shell/host/gtk_scheme_reply.h"

#include <algorithm>

#include <gio/gunixinputstream.h>

#include <fmt/format.h>

namespace korvel::shell {

std::optional<std::string> read_body(WebKitURISchemeRequest* request)
{
    std::string body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream)
        return body;
    char buffer[65536];
    bool too_long = false;
    while (true) {
        gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
        if (n <= 0)
            break;
        if (body.size() + static_cast<std::size_t>(n) > kMaxRequestBody) {
            too_long = true;
            break;
        }
        body.append(buffer, static_cast<std::size_t>(n));
    }
    g_object_unref(stream);
    if (too_long)
        return std::nullopt;
    return body;
}

namespace {

void respond(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, int status, std::string const& content_type,
    ExtraHeaders const& extra)
{
    auto* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    // The page reads a large body's progress against its length.
    if (length >= 0)
        soup_message_headers_set_content_length(headers, length);
    // The header list replaces what set_content_type gave, so it names the type too.
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    for (auto const& [name, value] : extra)
        soup_message_headers_append(headers, name, value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

}

void finish(WebKitURISchemeRequest* request, HttpReply const& reply, ExtraHeaders const& extra)
{
    auto* bytes = g_bytes_new(reply.body.data(), reply.body.size());
    auto* stream = g_memory_input_stream_new_from_bytes(bytes);
    respond(request, stream, static_cast<gint64>(reply.body.size()), reply.status, reply.content_type, extra);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

std::optional<std::string> request_header(WebKitURISchemeRequest* request, char const* name)
{
    auto* headers = webkit_uri_scheme_request_get_http_headers(request);
    char const* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
    return value ? std::optional<std::string>(value) : std::nullopt;
}

}

// A file stream that ends after a given number of bytes, so that a byte range
// with an end stops there rather than at the end of the file.
struct KorvelSliceStream {
    GFilterInputStream parent;
    guint64 remaining;
};
struct KorvelSliceStreamClass {
    GFilterInputStreamClass parent_class;
};
G_DEFINE_TYPE(KorvelSliceStream, korvel_slice_stream, G_TYPE_FILTER_INPUT_STREAM)

static gssize korvel_slice_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error)
{
    auto* self = reinterpret_cast<KorvelSliceStream*>(stream);
    if (self->remaining == 0)
        return 0;
    count = static_cast<gsize>(std::min<guint64>(count, self->remaining));
    auto got = g_input_stream_read(g_filter_input_stream_get_base_stream(G_FILTER_INPUT_STREAM(stream)), buffer, count, cancellable, error);
    if (got > 0)
        self->remaining -= static_cast<guint64>(got);
    return got;
}

static void korvel_slice_stream_class_init(KorvelSliceStreamClass* type)
{
    // The default asynchronous read runs this one on a worker thread.
    G_INPUT_STREAM_CLASS(type)->read_fn = korvel_slice_stream_read;
    // Skipping goes through the read above too, so it keeps to the slice.
    G_INPUT_STREAM_CLASS(type)->skip = static_cast<GInputStreamClass*>(g_type_class_peek(G_TYPE_INPUT_STREAM))->skip;
}

static void korvel_slice_stream_init(KorvelSliceStream* self)
{
    self->remaining = 0;
}

namespace korvel::shell {

// WebKit reads the file's stream in blocks as the page consumes it, so a
// large video never sits in memory whole. A local file answers the part its
// Range header asks for, which the media element relies on to play and seek.
void finish_file(WebKitURISchemeRequest* request, StreamedFile const& file, int failure_status, std::optional<std::string> const& range)
{
    auto slice = file_slice(range, file.size);
    if (slice.status == 416)
        return finish(request, error_reply(416, unsatisfiable_range_text(file, *range)), {{"Content-Range", *slice.content_range}});
    auto* handle = g_file_new_for_path(file.path.c_str());
    GError* error = nullptr;
    auto* stream = g_file_read(handle, nullptr, &error);
    g_object_unref(handle);
    if (stream && slice.offset > 0)
        g_seekable_seek(G_SEEKABLE(stream), static_cast<goffset>(slice.offset), G_SEEK_SET, nullptr, &error);
    if (!stream || error) {
        auto text = fmt::format("{}: {}", file.path, error ? error->message : "cannot be opened");
        g_clear_error(&error);
        g_clear_object(&stream);
        return finish(request, error_reply(failure_status, text));
    }
    ExtraHeaders headers {{"Accept-Ranges", "bytes"}, {"Content-Security-Policy", kLocalFileSecurityPolicy}};
    GInputStream* body = G_INPUT_STREAM(stream);
    if (slice.content_range) {
        headers.emplace_back("Content-Range", *slice.content_range);
        auto* part = static_cast<KorvelSliceStream*>(g_object_new(korvel_slice_stream_get_type(), "base-stream", stream, nullptr));
        part->remaining = slice.length;
        g_object_unref(stream);
        body = G_INPUT_STREAM(part);
    }
    respond(request, body, static_cast<gint64>(slice.length), slice.status, file.content_type, headers);
    g_object_unref(body);
}

void finish_answer(WebKitURISchemeRequest* request, CommandAnswer const& answer)
{
    if (answer.kind != CommandAnswer::Kind::File)
        return finish(request, reply_for(answer));
    auto file = streamed_file(answer.body, answer.content_type);
    if (!file)
        return finish(request, reply_for(CommandAnswer::error(file.error())));
    finish_file(request, *file, 400);
}

void finish_static(WebKitURISchemeRequest* request, unsigned char const* data, std::size_t size, std::string const& content_type)
{
    auto* bytes = g_bytes_new_static(data, size);
    auto* stream = g_memory_input_stream_new_from_bytes(bytes);
    respond(request, stream, static_cast<gint64>(size), 200, content_type, {});
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void finish_translation(WebKitURISchemeRequest* request, TranslationReply reply)
{
    if (auto* text = std::get_if<HttpReply>(&reply))
        return finish(request, *text);
    auto& model = std::get<ModelFileReply>(reply);
    auto size = model.file.size();
    // The stream owns the descriptor from here and closes it when WebKit is done.
    auto* stream = g_unix_input_stream_new(model.file.release(), TRUE);
    respond(request, stream, static_cast<gint64>(size), 200, model.content_type, {});
    g_object_unref(stream);
}

}

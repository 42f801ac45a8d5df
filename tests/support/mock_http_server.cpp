/*
 * Runs an httplib server on a thread of its own, records what arrives and answers by routes that a
 * test may change meanwhile. httplib holds one catch-all per method, and they all lead to
 * dispatch(), which logs the request, picks a route and calls its handler. The mutex guards routes
 * and log, which the server's threads share with the test. For HTTPS the constructor first makes a
 * certificate and writes it as PEM, so the file exists before a client can connect.
 */
#include "support/mock_http_server.h"

#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace korvel::test {
namespace {

struct KeyAndCertificate {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key {nullptr, EVP_PKEY_free};
    std::unique_ptr<X509, decltype(&X509_free)> certificate {nullptr, X509_free};
};

void require(bool ok, char const* step)
{
    if (!ok)
        throw std::runtime_error(std::string("mock HTTPS certificate: ") + step + " failed");
}

void add_extension(X509* certificate, int nid, char const* value)
{
    // The certificate is named as issuer and as subject. The value "hash" is worked out from the
    // subject's public key, so the key must be set before the extensions are added.
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    require(extension != nullptr, "extension");
    // X509_add_ext stores a copy, so the extension made here is still ours to free.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A P-256 key (fast to make) and a certificate that is its own authority, so
// the one PEM file serves the client as its trusted CA.
KeyAndCertificate make_self_signed_certificate()
{
    KeyAndCertificate made;
    made.key.reset(EVP_EC_gen("P-256"));
    require(made.key != nullptr, "key");
    made.certificate.reset(X509_new());
    X509* certificate = made.certificate.get();
    require(certificate != nullptr, "X509_new");
    // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(certificate, 2);
    unsigned char serial[16];
    require(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // With the top bit clear the serial stays within 16 bytes when encoded; a set bit would need a
    // zero byte in front to keep the number positive.
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
    BN_free(number);
    // Starting an hour back keeps a small difference between clocks from making the certificate
    // "not yet valid". It ends 604800 seconds, a week, from now.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 7 * 24 * 3600);
    X509_set_pubkey(certificate, made.key.get());
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<unsigned char const*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    add_extension(certificate, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(certificate, NID_key_usage, "critical,digitalSignature,keyCertSign");
    add_extension(certificate, NID_subject_key_identifier, "hash");
    add_extension(certificate, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    // Signing comes last because the signature covers the fields and extensions set above.
    // X509_sign returns the signature's size, so success is any value above 0.
    require(X509_sign(certificate, made.key.get(), EVP_sha256()) > 0, "sign");
    return made;
}

void write_pem(X509* certificate, std::filesystem::path const& path)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    require(file != nullptr, "open PEM file");
    bool ok = PEM_write_X509(file, certificate) == 1;
    // The file is closed even when the write failed, and the close counts too: buffered bytes may
    // meet their error only when they are flushed.
    ok = std::fclose(file) == 0 && ok;
    require(ok, "write PEM file");
}

std::string first_value(std::multimap<std::string, std::string, httplib::detail::ci> const& values, std::string const& name)
{
    auto found = values.find(name);
    return found == values.end() ? std::string() : found->second;
}

}

std::string RecordedRequest::header(std::string const& name) const
{
    return first_value(headers, name);
}

std::string RecordedRequest::param(std::string const& name) const
{
    auto found = params.find(name);
    return found == params.end() ? std::string() : found->second;
}

MockHttpServer::MockHttpServer(Scheme scheme)
    : m_scheme(scheme)
{
    if (scheme == Scheme::Https) {
        auto made = make_self_signed_certificate();
        m_ca_path = m_files.path("mock-ca.pem");
        write_pem(made.certificate.get(), m_ca_path);
        // The server context takes its own references to the key and certificate.
        m_server = std::make_unique<httplib::SSLServer>(made.certificate.get(), made.key.get());
    } else {
        m_server = std::make_unique<httplib::Server>();
    }
    if (!m_server->is_valid())
        throw std::runtime_error("mock HTTP server: invalid server set-up");

    auto handler = [this](httplib::Request const& request, httplib::Response& response) { dispatch(request, response); };
    // These patterns match any path, so that the choice among the test's routes stays in
    // dispatch() and on() need not touch the running httplib server.
    m_server->Get(".*", handler);
    m_server->Post(".*", handler);
    m_server->Put(".*", handler);
    m_server->Patch(".*", handler);
    m_server->Delete(".*", handler);
    m_server->Options(".*", handler);

    // Binding happens here, so a client may connect as soon as the constructor returns.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("mock HTTP server: cannot bind 127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() only reaches a server that is already in its accept loop.
    while (!m_server->is_running())
        std::this_thread::yield();
}

MockHttpServer::~MockHttpServer()
{
    // stop() makes listen_after_bind() return, without which the join would not end. The thread
    // has to be gone before the members it uses are destroyed.
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

std::string MockHttpServer::base_url() const
{
    return (m_scheme == Scheme::Https ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_port);
}

void MockHttpServer::on(std::string method, std::string path_pattern, Handler handler)
{
    std::lock_guard lock(m_mutex);
    // The pattern is compiled here, so a malformed one throws std::regex_error from on() and adds
    // no route.
    m_routes.push_back({std::move(method), std::regex(path_pattern), std::move(handler)});
}

std::vector<RecordedRequest> MockHttpServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t MockHttpServer::request_count() const
{
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

void MockHttpServer::clear_requests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

void MockHttpServer::dispatch(httplib::Request const& request, httplib::Response& response)
{
    // A copy, not a pointer into m_routes: once the lock is gone, on() may add a route and move
    // the vector's elements.
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        // Recorded before the search, so requests that end in a 404 show up in requests() too.
        m_requests.push_back({request.method, request.path, request.target, request.params, request.headers, request.body});
        // Searched from the newest back: with "/a.*" added first and "/ab" second, a GET of "/ab"
        // gets the second handler.
        for (auto route = m_routes.rbegin(); route != m_routes.rend(); ++route) {
            if (route->method == request.method && std::regex_match(request.path, route->pattern)) {
                handler = route->handler;
                break;
            }
        }
    }
    if (!handler) {
        response.status = 404;
        response.set_content("no route for " + request.method + " " + request.path, "text/plain");
        return;
    }
    // Called without the lock, so a handler may wait on the test or read requests().
    handler(request, response);
}

}

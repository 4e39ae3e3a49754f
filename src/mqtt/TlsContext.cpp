/*
 * Sets up an OpenSSL client context and keeps the reason a handshake failed. load() puts this
 * object into the context's app data, and the static callbacks get back to it from there through
 * owner(). When a handshake starts, progressed() has the expected host set; during it, verified()
 * and progressed() record what refusal() later puts into words. Call startAttempt() before each
 * attempt, or the reason of an earlier one is still reported.
 */
#include "mqtt/TlsContext.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace platform {

namespace {

// Alerts with which a broker refuses what this client is or offers: no
// retry changes them. Any other alert, or none, is taken for a passing fault.
constexpr std::array kSettingsAlerts = {
    SSL_AD_HANDSHAKE_FAILURE,      SSL_AD_BAD_CERTIFICATE,    SSL_AD_UNSUPPORTED_CERTIFICATE,
    SSL_AD_CERTIFICATE_REVOKED,    SSL_AD_CERTIFICATE_EXPIRED, SSL_AD_CERTIFICATE_UNKNOWN,
    SSL_AD_UNKNOWN_CA,             SSL_AD_ACCESS_DENIED,       SSL_AD_PROTOCOL_VERSION,
    SSL_AD_INSUFFICIENT_SECURITY,  SSL_AD_CERTIFICATE_REQUIRED,
};

bool isAddress(const std::string& host)
{
    // Sized for IPv6, 16 bytes, which also holds the 4 of an IPv4 address; only the parse result
    // counts.
    unsigned char buffer[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

std::string lastSslError()
{
    // Read before the queue is cleared, and cleared so that this error cannot be taken for that of
    // a later call. A code without a reason string gives "not usable".
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    const char* reason = ERR_reason_error_string(code);
    return reason != nullptr ? reason : "not usable";
}

}  // namespace

TlsContext::TlsContext(std::string host) : host_(std::move(host)), context_(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free)
{
}

TlsContext::~TlsContext() = default;

std::optional<std::string> TlsContext::load(const Files& files)
{
    SSL_CTX* context = context_.get();
    if (context == nullptr) {
        return "cannot set TLS up: " + lastSslError();
    }
    // The context stores a bare pointer, so this object has to outlive every handshake made with
    // the context, including those on libmosquitto's reference.
    SSL_CTX_set_app_data(context, this);
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &TlsContext::verified);
    SSL_CTX_set_info_callback(context, &TlsContext::progressed);
    if (files.caFile.empty()) {
        SSL_CTX_set_default_verify_paths(context);
    } else if (SSL_CTX_load_verify_file(context, files.caFile.c_str()) != 1) {
        return "cannot read the CA file " + files.caFile + ": " + lastSslError();
    }
    if (files.certFile.empty()) {
        return std::nullopt;
    }
    if (SSL_CTX_use_certificate_chain_file(context, files.certFile.c_str()) != 1) {
        return "cannot read the certificate file " + files.certFile + ": " + lastSslError();
    }
    if (SSL_CTX_use_PrivateKey_file(context, files.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        return "cannot read the key file " + files.keyFile + ": " + lastSslError();
    }
    if (SSL_CTX_check_private_key(context) != 1) {
        ERR_clear_error();
        return "the key file " + files.keyFile + " does not hold the key of " + files.certFile;
    }
    return std::nullopt;
}

void TlsContext::startAttempt()
{
    verifyError_.clear();
    refusedAlert_.clear();
}

std::optional<std::string> TlsContext::refusal() const
{
    if (!verifyError_.empty()) {
        return "the broker's certificate is not trusted for " + host_ + ": " + verifyError_ +
               " (is the CA file the broker's authority, and the host the name in its certificate?)";
    }
    if (!refusedAlert_.empty()) {
        return "the broker refused the TLS handshake: " + refusedAlert_ +
               " (does it want a client certificate, or another one?)";
    }
    return std::nullopt;
}

TlsContext* TlsContext::owner(const SSL* ssl)
{
    return static_cast<TlsContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
}

int TlsContext::verified(int ok, X509_STORE_CTX* store)
{
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (ok == 0 && ssl != nullptr) {
        // Only the first error of an attempt is kept. Returning ok unchanged leaves the verdict to
        // OpenSSL: this callback observes and never accepts a certificate that failed.
        if (auto* self = owner(ssl); self != nullptr && self->verifyError_.empty()) {
            self->verifyError_ = X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
        }
    }
    return ok;
}

void TlsContext::progressed(const SSL* ssl, int where, int value)
{
    auto* self = owner(ssl);
    if (self == nullptr) {
        return;
    }
    if ((where & SSL_CB_HANDSHAKE_START) != 0) {
        // The handshake's own object, which OpenSSL hands callbacks as const.
        self->handshakeStarts(const_cast<SSL*>(ssl));
    }
    // An alert packs its level above its description: 0x0230 has level 2, fatal, and description
    // 48, unknown CA, which is in the list and so is recorded.
    const bool fatal = (value >> 8) == SSL3_AL_FATAL;
    const int alert = value & 0xff;
    if ((where & SSL_CB_READ_ALERT) != 0 && fatal &&
        std::find(kSettingsAlerts.begin(), kSettingsAlerts.end(), alert) != kSettingsAlerts.end()) {
        self->refusedAlert_ = SSL_alert_desc_string_long(value);
    }
}

// libmosquitto opened the connection to an address and named the address
// to TLS; the broker is asked for, and checked against, the URL's host.
void TlsContext::handshakeStarts(SSL* ssl) const
{
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // The server name extension carries host names only, so for an address it is removed and the
    // certificate's IP entries are checked instead. Both branches run before the ClientHello is
    // written, in time to replace what was set earlier.
    if (isAddress(host_)) {
        SSL_set_tlsext_host_name(ssl, nullptr);
        X509_VERIFY_PARAM_set1_ip_asc(param, host_.c_str());
        return;
    }
    SSL_set_tlsext_host_name(ssl, host_.c_str());
    X509_VERIFY_PARAM_set1_host(param, host_.c_str(), 0);
}

}  // namespace platform

#pragma once

#include <memory>
#include <optional>
#include <string>

struct ssl_ctx_st;
struct ssl_st;
struct x509_store_ctx_st;

namespace platform {

// The TLS side of a broker connection. libmosquitto is given this context
// instead of making its own, because the client connects to one address of
// the broker's host at a time (libmosquitto then knows only the address)
// while the broker is to be checked against the host name in its URL, and
// because a failed handshake has to be told apart afterwards: a certificate
// that does not verify, or a broker that refuses ours, is a matter of
// settings; a connection cut short is not.
class TlsContext {
public:
    struct Files {
        // Empty: the system's authorities.
        std::string caFile;
        // Both or neither: the client's own certificate and its key.
        std::string certFile;
        std::string keyFile;
    };

    // host: the name (or address) the broker's certificate must carry.
    explicit TlsContext(std::string host);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    // The reason when a file cannot be used.
    std::optional<std::string> load(const Files& files);
    // The context, for libmosquitto (which takes its own reference).
    ssl_ctx_st* handle() const { return context_.get(); }

    // Forgets what the previous attempt learnt.
    void startAttempt();
    // Why the attempt's handshake failed when settings decided it: the
    // broker's certificate did not verify, or the broker refused ours.
    std::optional<std::string> refusal() const;

private:
    static int verified(int ok, x509_store_ctx_st* store);
    static void progressed(const ssl_st* ssl, int where, int value);
    static TlsContext* owner(const ssl_st* ssl);
    void handshakeStarts(ssl_st* ssl) const;

    std::string host_;
    std::unique_ptr<ssl_ctx_st, void (*)(ssl_ctx_st*)> context_;
    std::string verifyError_;
    std::string refusedAlert_;
};

}  // namespace platform

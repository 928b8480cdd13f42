// TLS contexts and sessions on OpenSSL for the connection handle, protocol
// version names, random numbers and digests. The session functions the core
// calls are declared in sslapi.h; this header adds the rest of the layer.
#pragma once

#include <atomic>
#include <cstddef>
#include <ctime>

#include <openssl/ssl.h>

#include "mutex.h"
#include "sslapi.h"
#include "vbuftype.h"

// Handshake bound on either side: this many waits of up to one second.
constexpr int SSL_HANDSHAKE_ROUNDS = 10;

// One TLS context, shared by the connections of a connector.
struct sslinfo_t {
    SSL_CTX *sslctx = nullptr;  // made with the general TLS method
    int min_proto = 0;          // library version number; 0 = the library's default
    time_t current = 0;         // modification time of the CA file when last loaded; under lock
    vbuf_t caname;              // path of the CA bundle; empty when none
    mutex_t lock;               // guards current and castore
    // The CA bundle as last reloaded, handed to each new session; NULL until
    // the file changes, so sessions verify with the context's own store.
    X509_STORE *castore = nullptr;
    // Set by the first client session of a context without a CA file.
    std::atomic<bool> unverified_noted{false};

    sslinfo_t() = default;
    sslinfo_t(const sslinfo_t &) = delete;
    sslinfo_t &operator=(const sslinfo_t &) = delete;
};

// Library start, once per process.
void ssl_init_lib();

// A context with the certificate chain and key of keyfile (one PEM; a name
// not beginning with "/" is below the home directory; empty: none), the key's
// password (NULL: none), a CA bundle that switches peer verification on
// (NULL or empty: none) and a minimum protocol version (0: default); NULL on
// failure.
sslinfo_t *ssl_init(const char *keyfile, const char *password, const char *cafile, int ssl_min_proto);
void sslinfo_free_p(sslinfo_t **pp);

// Steps of ssl_init and ssl_new, for callers that need them alone.
int ssl_use_keyfile(sslinfo_t *info, const char *keyfile, const char *password, const char *cafile);
void ssl_reload_cafile(sslinfo_t *info);
void ssl_seed();

// 0 without a peer certificate; else 1 with cert := the certificate's SHA-1
// digest as 40 upper-case hexadecimal digits.
int ssl_get_peer_cert(void *ssl, vbuf_t *cert);

// "SSL3"/"SSLv3" 768, "TLS"/"TLS1"/"TLSv1" 769, "TLS1_1"/"TLSv1.1" 770,
// "TLS1_2"/"TLSv1.2" 771, "TLS1_3"/"TLSv1.3" 772; anything else 0. Names of
// versions below TLSv1.2 are logged as a warning.
int ssl_version_by_name(const char *name);

// Fills ptr with size random bytes from the library; its result (1 = done).
int ssl_random_bytes(void *ptr, int size);
// The SHA-256 digest of the bytes into digest (32 bytes).
void ssl_sha256_digest(const void *bytes, size_t nbytes, unsigned char *digest);

// Reports the library's error state after a call that returned ret.
void ssl_log_error(const char *func, SSL *ssl, int ret);
// Hands one error line to the rate-limited log; errbuf may be NULL.
void ssl_log_error_periodic(const char *func, int ret, int rc, const char *errbuf);

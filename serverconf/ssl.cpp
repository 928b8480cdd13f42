// TLS layer on OpenSSL: contexts per certificate, client and server sessions
// on a connection handle's socket, error reports, version names, random
// numbers and digests.
#include "ssltype.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include "io.h"
#include "log.h"
#include "periodiclog.h"
#include "tcp.h"
#include "util.h"
#include "zuvdir.h"

namespace {

// Makes ssl_init_lib run the library start-up once per process, even when several threads call it
// at the same moment, for example through ssl_init and ssl_random_bytes.
std::once_flag lib_once;

// The library's socket writes use write(2), which raises SIGPIPE when the
// peer has gone (also for the alert after a read that met the end of the
// stream). Sessions get a socket BIO that sends with MSG_NOSIGNAL instead.
int nosigpipe_write(BIO *b, const char *buf, int len)
{
    int fd = -1;
    // This is the descriptor that set_socket stored with BIO_set_fd.
    BIO_get_fd(b, &fd);
    // Cleared so that BIO_sock_should_retry judges only the errno of this send.
    errno = 0;
    int n = static_cast<int>(send(fd, buf, static_cast<size_t>(len), MSG_NOSIGNAL));
    // Retry flags left by an earlier call are dropped first. A send that would block or was
    // interrupted sets want-write again, so SSL_get_error reports SSL_ERROR_WANT_WRITE instead of
    // a failure.
    BIO_clear_retry_flags(b);
    if (n <= 0 && BIO_sock_should_retry(n))
        BIO_set_retry_write(b);
    return n;
}

int nosigpipe_puts(BIO *b, const char *s) { return nosigpipe_write(b, s, static_cast<int>(strlen(s))); }

const BIO_METHOD *nosigpipe_method()
{
    // Built once on first use by copying the library's socket BIO and replacing only write and
    // puts. If BIO_meth_new fails, the static stays NULL, and every later set_socket then returns
    // 0.
    static BIO_METHOD *method = [] {
        const BIO_METHOD *sock = BIO_s_socket();
        // A fresh type index keeps this method apart from the library's own socket type, and the
        // flags mark it as a descriptor-backed end of a chain.
        BIO_METHOD *m =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "socket, no SIGPIPE");
        if (m == nullptr)
            return m;
        BIO_meth_set_write(m, nosigpipe_write);
        BIO_meth_set_puts(m, nosigpipe_puts);
        // Read, control (getting and setting the fd, the close flag), create and destroy are the
        // socket BIO's own, so only the sending path differs.
        BIO_meth_set_read(m, BIO_meth_get_read(sock));
        BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(sock));
        BIO_meth_set_create(m, BIO_meth_get_create(sock));
        BIO_meth_set_destroy(m, BIO_meth_get_destroy(sock));
        return m;
    }();
    return method;
}

// SSL_set_fd with the socket BIO above.
int set_socket(SSL *ssl, int fd)
{
    const BIO_METHOD *method = nosigpipe_method();
    BIO *bio = method != nullptr ? BIO_new(method) : nullptr;
    if (bio == nullptr)
        return 0;
    // With BIO_NOCLOSE, freeing the session leaves the socket open for its owner to close.
    BIO_set_fd(bio, fd, BIO_NOCLOSE);
    // The same BIO serves both directions, and the session takes ownership of it and frees it in
    // SSL_free.
    SSL_set_bio(ssl, bio, bio);
    return 1;
}

struct version_name_t {
    const char *name;
    int version;
};

// The names SSL_get_version returns, such as "TLSv1.2", are among these, so version_lookup can
// turn a session's version text back into a number.
constexpr version_name_t version_names[] = {
    {"SSL3", SSL3_VERSION},      {"SSLv3", SSL3_VERSION},    {"TLS", TLS1_VERSION},       {"TLS1", TLS1_VERSION},
    {"TLSv1", TLS1_VERSION},     {"TLS1_1", TLS1_1_VERSION}, {"TLSv1.1", TLS1_1_VERSION}, {"TLS1_2", TLS1_2_VERSION},
    {"TLSv1.2", TLS1_2_VERSION}, {"TLS1_3", TLS1_3_VERSION}, {"TLSv1.3", TLS1_3_VERSION},
};

int version_lookup(const char *name)
{
    if (name == nullptr)
        return 0;
    // The match is exact and case-sensitive. For example, "tlsv1.2" or any unlisted name gives 0,
    // the same value that sslinfo_t.min_proto uses for the library default.
    for (const auto &v : version_names)
        if (strcmp(name, v.name) == 0)
            return v.version;
    return 0;
}

// A configured path: a relative name lies below the home directory.
void resolve_path(vbuf_t *path, const char *name)
{
    // name must not be NULL. For example, with zuvdir "/opt/z" the name "certs/k.pem" becomes
    // "/opt/z/certs/k.pem", while "/etc/k.pem" is kept as it is.
    vbuf_init(path);
    if (name[0] != '/') {
        vbuf_append(path, zuvdir);
        vbuf_appendbyte(path, '/');
    }
    vbuf_append(path, name);
}

// The library's queued errors, each as its own line.
void log_error_queue(int level, const char *func)
{
    unsigned long e;
    char buf[256];
    // Empties the thread's error queue, so these entries do not mislead a later SSL_get_error.
    // Messages longer than the 256-byte buffer are cut short.
    while ((e = ERR_get_error()) != 0) {
        ERR_error_string_n(e, buf, sizeof buf);
        xlog(level, "%s: %s\n", func, buf);
    }
}

// Copies the context's password into the library's buffer. Installed also
// without a password, so that a key that needs one fails instead of asking
// on a terminal.
int ssl_pempasswdcb(char *buf, int size, int rwflag, void *userdata)
{
    xlog(LOG_LEVEL_DEBUG2, "%s: enter\n", __func__);
    const char *password = static_cast<const char *>(userdata);
    // Returning 0 tells the library that no password is available, so loading an encrypted key
    // fails.
    if (password == nullptr || buf == nullptr || size <= 0)
        return 0;
    // Copying at most size-1 bytes leaves room for the terminator. For example, with size 4 and
    // the password "secret", buf gets "sec" and the callback returns 3.
    size_t n = strnlen(password, static_cast<size_t>(size - 1));
    memcpy(buf, password, n);
    buf[n] = 0;
    return static_cast<int>(n);
}

int verify_cb(int preverify_ok, X509_STORE_CTX *ctx)
{
    // Only logs. The library's own verdict is returned unchanged, so verification stays exactly as
    // strict as the SSL_VERIFY_PEER setting makes it.
    if (!preverify_ok) {
        int err = X509_STORE_CTX_get_error(ctx);
        // The buffer is 257 bytes but only 256 are passed to X509_NAME_oneline, so the subject
        // always ends with a terminator inside the buffer.
        char subject[257] = "";
        X509 *cert = X509_STORE_CTX_get_current_cert(ctx);
        if (cert != nullptr)
            X509_NAME_oneline(X509_get_subject_name(cert), subject, 256);
        xlog(LOG_LEVEL_DEBUG2, "%s: verify error:num=%d:%s:depth=%d:%s\n", __func__, err,
             X509_verify_cert_error_string(err), X509_STORE_CTX_get_error_depth(ctx), subject);
    }
    return preverify_ok;
}

// These are the two results that mean "call again once the socket is ready" rather than failure.
bool want_io(int err) { return err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE; }

// The handshake on a non-blocking socket, both sides alike: at most
// SSL_HANDSHAKE_ROUNDS waits of one second for the socket, the stop callback
// asked after each. The server waits for the client's first bytes before its
// first call. The library's result, or 0 when no call was made.
int ssl_handshake(SSL *ssl, int fd, int is_outgoing, zuv_func_stop_t stopfunc, void *obj, bool *attempted)
{
    // A want of 0 skips the first poll, so a client calls SSL_connect at once. A server first
    // waits for the socket to become readable.
    int want = is_outgoing ? 0 : SSL_ERROR_WANT_READ;
    int rc = 0;
    // round grows only when a poll is made. After the first library call, every pass polls, so a
    // silent peer ends the loop after about SSL_HANDSHAKE_ROUNDS one-second waits.
    for (int round = 0; round < SSL_HANDSHAKE_ROUNDS;) {
        if (want != 0) {
            round++;
            // A hang-up or error is left to the library's call to report.
            int ready = io_poll(fd, want == SSL_ERROR_WANT_WRITE, 1, 0);
            // A timeout uses up a round without calling the library. Asking the stop callback here
            // lets a shutdown avoid waiting out every remaining round.
            if (ready == 0) {
                if (stopfunc != nullptr && stopfunc(obj))
                    break;
                continue;
            }
        }
        // Cleared so that SSL_get_error and the later reports see only the errors and errno of
        // this call.
        ERR_clear_error();
        errno = 0;
        rc = is_outgoing ? SSL_connect(ssl) : SSL_accept(ssl);
        *attempted = true;
        if (rc == 1)
            return 1;
        int err = SSL_get_error(ssl, rc);
        if (!want_io(err))
            return rc;
        // The next poll waits in the direction the library asked for: room to write for
        // WANT_WRITE, incoming data for WANT_READ.
        want = err;
        if (stopfunc != nullptr && stopfunc(obj))
            break;
    }
    // Reached when the rounds run out or the stop callback says stop. rc is then the last call's
    // result, which is not 1, or 0 if no call was made, and ssl_new treats both as failure.
    return rc;
}

}  // namespace

void ssl_init_lib()
{
    std::call_once(lib_once, [] {
        OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
        OPENSSL_init_ssl(0, nullptr);
        // Loading the error strings makes ERR_error_string_n produce readable text in the log
        // lines.
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    });
}

// ---------------------------------------------------------------- contexts

int ssl_use_keyfile(sslinfo_t *info, const char *keyfile, const char *password, const char *cafile)
{
    // Steps run in order: certificate chain and key first, then the CA bundle. A key failure
    // returns before caname is touched. A CA failure returns -1 but leaves the certificate already
    // loaded in the context.
    static const char func[] = "ssl_use_keyfile";
    vbuf_t path;
    vbuf_init0(&path);
    int rc = 0;
    if (keyfile != nullptr && keyfile[0] != 0) {
        resolve_path(&path, keyfile);
        const char *p = vbuf_tostring(&path);
        // The callback stays installed after the load, and only its userdata is reset. A later
        // load of a key that needs a password therefore gets 0 and fails.
        SSL_CTX_set_default_passwd_cb(info->sslctx, ssl_pempasswdcb);
        // Only for the load below: the caller's buffer does not outlive it.
        SSL_CTX_set_default_passwd_cb_userdata(info->sslctx, const_cast<char *>(password));
        // One file supplies both the chain and the private key, so it must hold both in PEM form.
        // check_private_key then confirms that the key matches the certificate.
        if (SSL_CTX_use_certificate_chain_file(info->sslctx, p) != 1) {
            xlog(LOG_LEVEL_ERROR, "%s: Read cert failed %s\n", func, p);
            rc = -1;
        } else if (SSL_CTX_use_PrivateKey_file(info->sslctx, p, SSL_FILETYPE_PEM) != 1) {
            xlog(LOG_LEVEL_ERROR,
                 "%s: Could not read the private key from file `%s'. Is the `RSA PRIVATE KEY' section missing?\n", func,
                 p);
            rc = -1;
        } else if (SSL_CTX_check_private_key(info->sslctx) != 1) {
            xlog(LOG_LEVEL_ERROR, "%s: Private key in file `%s' is invalid.\n", func, p);
            rc = -1;
        }
        SSL_CTX_set_default_passwd_cb_userdata(info->sslctx, nullptr);
        if (rc != 0) {
            log_error_queue(LOG_LEVEL_ERROR, func);
            vbuf_freeptr(&path);
            return -1;
        }
    }
    // A context without certificate (a client's) still verifies its peer.
    if (cafile != nullptr && cafile[0] != 0) {
        // caname is kept in the context so that ssl_reload_cafile can later check whether the
        // file's modification time has moved past current.
        resolve_path(&info->caname, cafile);
        const char *p = vbuf_tostring(&info->caname);
        xlog(LOG_LEVEL_DEBUG2, "%s: load root bundle from `%s'\n", func, p);
        struct stat st;
        ERR_clear_error();
        // stat supplies the modification time that is recorded as current. A missing file fails
        // here, before the library tries to load it.
        if (stat(p, &st) != 0 || SSL_CTX_load_verify_locations(info->sslctx, p, nullptr) != 1) {
            xlog(LOG_LEVEL_ERROR, "%s: SSL_CTX_load_verify_locations `%s' failed\n", func, p);
            log_error_queue(LOG_LEVEL_ERROR, func);
            rc = -1;
        } else {
            // Verification is switched on only when the bundle loads. FAIL_IF_NO_PEER_CERT matters
            // on the server side, where it refuses clients that send no certificate.
            SSL_CTX_set_verify(info->sslctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, verify_cb);
            // Taken because ssl_reload_cafile reads and writes current under this same lock.
            mutex_guard_t guard(&info->lock);
            info->current = st.st_mtime;
        }
    }
    vbuf_freeptr(&path);
    return rc;
}

sslinfo_t *ssl_init(const char *keyfile, const char *password, const char *cafile, int ssl_min_proto)
{
    xlog(LOG_LEVEL_DEBUG, "%s: enter for keyfile `%s' and min proto %d\n", __func__, keyfile ? keyfile : "",
         ssl_min_proto);
    ssl_init_lib();
    ERR_clear_error();
    // TLS_method negotiates the highest version both sides allow. ssl_new raises the floor per
    // session when min_proto is not 0.
    SSL_CTX *ctx = SSL_CTX_new(TLS_method());
    if (ctx == nullptr) {
        xlog(LOG_LEVEL_DEBUG, "%s: SSL CTX failed\n", __func__);
        log_error_queue(LOG_LEVEL_DEBUG, __func__);
        return nullptr;
    }
    // The member defaults apply, but caname and lock still need their init calls before any
    // failure path, because sslinfo_free frees and destroys both.
    auto *info = new sslinfo_t();
    vbuf_init0(&info->caname);
    mutex_init(&info->lock);
    info->sslctx = ctx;
    info->min_proto = ssl_min_proto;
    // On failure the whole context goes, and sslinfo_free releases the SSL_CTX together with
    // whatever had already been loaded into it.
    if (ssl_use_keyfile(info, keyfile, password, cafile) != 0) {
        sslinfo_free(info);
        return nullptr;
    }
    return info;
}

void sslinfo_free(sslinfo_t *obj)
{
    if (obj == nullptr)
        return;
    vbuf_freeptr(&obj->caname);
    SSL_CTX_free(obj->sslctx);
    // castore stays NULL unless a reload happened, and X509_STORE_free accepts NULL.
    X509_STORE_free(obj->castore);
    mutex_destroy(&obj->lock);
    delete obj;
}

void sslinfo_free_p(sslinfo_t **pp)
{
    if (pp == nullptr)
        return;
    sslinfo_free(*pp);
    *pp = nullptr;
}

void ssl_reload_cafile(sslinfo_t *info)
{
    // Without a CA file there is nothing to reload, and the context does no verification.
    if (info == nullptr || vbuf_length(&info->caname) == 0)
        return;
    const char *p = vbuf_tostring(&info->caname);
    // The lock is held through stat and the load. When two sessions start together on a changed
    // file, the second sees current already updated and does not load it again.
    mutex_guard_t guard(&info->lock);
    struct stat st;
    // Only a strictly newer time reloads. For example, with current 1000 a file time of 1000
    // returns and 1001 loads. A file that can no longer be stat'ed keeps the old store.
    if (stat(p, &st) != 0 || st.st_mtime <= info->current)
        return;
    xlog(LOG_LEVEL_DEBUG, "%s: SSL_CTX_load_verify_locations reloading `%s'\n", __func__, p);
    // A fresh store, so certificates dropped from the file are no longer
    // trusted; sessions already open keep the store they started with.
    ERR_clear_error();
    X509_STORE *store = X509_STORE_new();
    // A file that fails to load keeps the previous store, or none. current is not advanced, so the
    // next session tries the load again.
    if (store == nullptr || X509_STORE_load_file(store, p) != 1) {
        xlog(LOG_LEVEL_ERROR, "%s: SSL_CTX_load_verify_locations `%s' failed\n", __func__, p);
        log_error_queue(LOG_LEVEL_ERROR, __func__);
        X509_STORE_free(store);
        return;
    }
    X509_STORE_free(info->castore);
    info->castore = store;
    info->current = st.st_mtime;
}

// ---------------------------------------------------------------- sessions

void ssl_seed()
{
    // A pool the library already reports as seeded is left alone. Otherwise the sources below are
    // tried in order until RAND_status succeeds.
    if (RAND_status() == 1)
        return;
    // The process id and the time are known to anyone and add no entropy;
    // they only make the pools of two processes differ.
    pid_t pid = getpid();
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // At most four steps, stopping at the first one after which the pool is ready. A log file that
    // cannot be read adds nothing.
    for (int step = 0; step < 4 && RAND_status() != 1; step++) {
        switch (step) {
        case 0: RAND_load_file("/var/adm/wtmpx", 20000); break;
        case 1: RAND_load_file("/var/adm/messages", 20000); break;
        // An entropy estimate of 0.0 mixes these bytes in without counting them, so steps 2 and 3
        // alone can never make RAND_status succeed.
        case 2: RAND_add(&pid, 4, 0.0); break;
        case 3: RAND_add(&tv, 16, 0.0); break;
        }
    }
    if (RAND_status() != 1)
        xlog(LOG_LEVEL_ERROR, "%s: Entropy is missing...\n", __func__);
}

void *ssl_new(sslinfo_t *sslinfo, int fd, int is_outgoing, const char *host, vbuf_t *tls_and_cipher, int *tls_version,
              zuv_func_stop_t stopfunc, void *obj)
{
    static const char func[] = "ssl_new";
    xlog(LOG_LEVEL_DEBUG, "%s: enter sslinfo at %p fd %d for host `%s'\n", func, static_cast<void *>(sslinfo), fd,
         host ? host : "");
    if (sslinfo == nullptr) {
        xlog(LOG_LEVEL_DEBUG, "%s: null ctx gives null ssl\n", func);
        return nullptr;
    }
    ssl_seed();
    // Because every new session checks the CA file first, a bundle replaced on disk takes effect
    // from the next connection.
    ssl_reload_cafile(sslinfo);

    ERR_clear_error();
    SSL *ssl = SSL_new(sslinfo->sslctx);
    if (ssl == nullptr) {
        ssl_log_error(func, nullptr, 0);
        return nullptr;
    }
    // 0 leaves the library's default minimum in place.
    if (sslinfo->min_proto != 0)
        SSL_set_min_proto_version(ssl, sslinfo->min_proto);
    {
        // Locked because ssl_reload_cafile may swap castore at the same moment. The set1 call
        // gives the session its own reference, so the store stays valid after a later swap.
        mutex_guard_t guard(&sslinfo->lock);
        if (sslinfo->castore != nullptr)
            SSL_set1_verify_cert_store(ssl, sslinfo->castore);
    }
    if (set_socket(ssl, fd) != 1) {
        ssl_log_error(func, ssl, 0);
        SSL_free(ssl);
        return nullptr;
    }
    bool has_host = host != nullptr && host[0] != 0;
    // A non-empty caname stands for a configured CA bundle, and only then does the client also
    // bind the host name for checking.
    bool verifies = vbuf_length(&sslinfo->caname) > 0;
    // Only a client sends the name (SNI). When it verifies, SSL_set1_host also makes a certificate
    // issued for a different name fail the handshake.
    if (is_outgoing && has_host) {
        int rc = static_cast<int>(SSL_set_tlsext_host_name(ssl, host));
        if (rc != 1) {
            xlog(LOG_LEVEL_DEBUG, "%s: SSL_set_tlsext_host_name with host `%s' returned %d\n", func, host, rc);
            SSL_free(ssl);
            return nullptr;
        }
        if (verifies && SSL_set1_host(ssl, host) != 1) {
            xlog(LOG_LEVEL_ERROR, "%s: SSL_set1_host with host `%s' failed\n", func, host);
            SSL_free(ssl);
            return nullptr;
        }
    }
    // exchange(true) returns the old value, so only the first unverified client session of this
    // context logs the warning.
    if (is_outgoing && !verifies && !sslinfo->unverified_noted.exchange(true))
        xlog(LOG_LEVEL_WARNING, "%s: no CA file for this TLS context, the server's certificate is not verified\n",
             func);

    // From here on the socket is non-blocking, and the handshake loop, ssl_read and ssl_write
    // handle WANT_READ and WANT_WRITE themselves.
    tcp_set_nonblocking(fd, nullptr);
    bool attempted = false;
    int rc = ssl_handshake(ssl, fd, is_outgoing, stopfunc, obj, &attempted);
    if (is_outgoing)
        xlog(LOG_LEVEL_DEBUG2, "%s: SSL_connect returned %d\n", func, rc);
    if (rc == 1) {
        const char *version = SSL_get_version(ssl);
        if (tls_version != nullptr)
            *tls_version = version_lookup(version);
        if (tls_and_cipher != nullptr) {
            vbuf_init(tls_and_cipher);
            // For example, "TLSv1.3: TLS_AES_256_GCM_SHA384", or just the version when no cipher
            // is reported.
            vbuf_append(tls_and_cipher, version);
            const SSL_CIPHER *cipher = SSL_get_current_cipher(ssl);
            if (cipher != nullptr) {
                vbuf_append(tls_and_cipher, ": ");
                vbuf_append(tls_and_cipher, SSL_CIPHER_get_name(cipher));
            }
            vbuf_chop(tls_and_cipher, '\n');
        }
        // The session now belongs to the caller, which ends it with ssl_destroy.
        return ssl;
    }
    // A server that never saw its client's first bytes (or was stopped
    // before) has nothing to report.
    if (attempted)
        ssl_log_error(func, ssl, rc);
    SSL_free(ssl);
    return nullptr;
}

void ssl_destroy(void *arg) { SSL_free(static_cast<SSL *>(arg)); }

int ssl_read(void *arg, char *buf, int size)
{
    SSL *ssl = static_cast<SSL *>(arg);
    if (ssl == nullptr || buf == nullptr || size <= 0) {
        errno = EINVAL;
        return -1;
    }
    ERR_clear_error();
    errno = 0;
    int rc = SSL_read(ssl, buf, size);
    // A positive count is returned as it is, and it may be smaller than size.
    if (rc > 0)
        return rc;
    int err = SSL_get_error(ssl, rc);
    if (want_io(err)) {
        // Nothing decrypted yet: the buffered reader polls and comes back.
        xpause(1);
        errno = EAGAIN;
        return -1;
    }
    ssl_log_error("ssl_read", ssl, rc);
    // The peer's close alert is reported as end of stream, 0 with errno 0. ssl_log_error above
    // only logs it at debug level, because ret is 0.
    if (err == SSL_ERROR_ZERO_RETURN) {
        errno = 0;
        return 0;
    }
    // Broken: never EAGAIN, or the reader would try again for ever.
    errno = EIO;
    return -1;
}

int ssl_write(void *arg, const char *buf, int size)
{
    SSL *ssl = static_cast<SSL *>(arg);
    if (ssl == nullptr || buf == nullptr || size < 0) {
        errno = EINVAL;
        return -1;
    }
    // An empty write is answered without calling the library, because SSL_write's result for 0
    // bytes is not a byte count.
    if (size == 0)
        return 0;
    for (;;) {
        ERR_clear_error();
        errno = 0;
        int rc = SSL_write(ssl, buf, size);
        // Only a full write counts as done, and every other result goes to SSL_get_error.
        if (rc == size)
            return rc;
        int err = SSL_get_error(ssl, rc);
        if (rc <= 0 && want_io(err)) {
            // The socket is non-blocking once read from: wait for room as the
            // plain writer does, five seconds at a time.
            int ready = io_poll(SSL_get_fd(ssl), err == SSL_ERROR_WANT_WRITE, 5, 0);
            // A timeout (0) also retries, and only a poll error ends the write, returning its
            // negative value. The retry repeats the same buf and size, as SSL_write requires after
            // a WANT result.
            if (ready >= 0)
                continue;
            ssl_log_error("ssl_write", ssl, rc);
            return ready;
        }
        ssl_log_error("ssl_write", ssl, rc);
        return rc;
    }
}

// Counts bytes already decrypted and buffered in the session, which a poll on the socket would not
// show.
int ssl_pending(void *arg) { return arg != nullptr ? SSL_pending(static_cast<SSL *>(arg)) : 0; }

int ssl_get_peer_cert(void *arg, vbuf_t *cert)
{
    SSL *ssl = static_cast<SSL *>(arg);
    if (ssl == nullptr)
        return 0;
    // get1 takes a reference, which X509_free releases right after the digest and before any early
    // return.
    X509 *peer = SSL_get1_peer_certificate(ssl);
    if (peer == nullptr)
        return 0;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // A SHA-1 digest sets n to 20, so cert receives 40 hexadecimal digits.
    int ok = X509_digest(peer, EVP_sha1(), md, &n);
    X509_free(peer);
    if (ok != 1)
        return 0;
    // cert may be NULL, to ask only whether the peer sent a certificate.
    if (cert != nullptr) {
        vbuf_init(cert);
        vbuf_appendhex2(cert, md, static_cast<int>(n));
    }
    return 1;
}

// ---------------------------------------------------------------- errors

void ssl_log_error_periodic(const char *func, int ret, int rc, const char *errbuf)
{
    // errno is saved first and restored last, so the caller still sees the failed call's errno
    // after the report.
    int err = errno;
    vbuf_t text;
    vbuf_init0(&text);
    vbuf_append(&text, func);
    vbuf_append(&text, ": rc=");
    vbuf_appendint0(&text, rc, 0);
    vbuf_append(&text, " ret=");
    vbuf_appendint0(&text, ret, 0);
    if (err > 0) {
        vbuf_append(&text, " errno=");
        vbuf_appendint0(&text, err, 0);
    }
    if (errbuf != nullptr && errbuf[0] != 0) {
        vbuf_append(&text, " error=");
        vbuf_append(&text, errbuf);
    }
    // The text reads, for example, "ssl_read: rc=5 ret=-1 errno=104" (5 is SSL_ERROR_SYSCALL). An
    // errno of 0 and an empty errbuf are left out.
    periodic_entry(nullptr, LOG_LEVEL_WARNING, &text);
    vbuf_freeptr(&text);
    errno = err;
}

void ssl_log_error(const char *func, SSL *ssl, int ret)
{
    int err = errno;
    // Without a session the error is taken as SSL_ERROR_SSL, as after a failed SSL_new.
    int rc = ssl != nullptr ? SSL_get_error(ssl, ret) : SSL_ERROR_SSL;
    xlog(LOG_LEVEL_DEBUG2, "%s: SSL_get_error(%d) returned %d\n", func, ret, rc);
    // ret 0 with ZERO_RETURN is the peer's orderly close, so nothing reaches the periodic log.
    if (ret == 0 && rc == SSL_ERROR_ZERO_RETURN) {
        xlog(LOG_LEVEL_DEBUG2, "%s: rc == SSL_ERROR_ZERO_RETURN, nothing more to report\n", func);
        errno = err;
        return;
    }
    bool queued = false;
    unsigned long e;
    char buf[256];
    // Writes one periodic line per queued library error, each with the same ret and rc. The loop
    // leaves the queue empty.
    while ((e = ERR_get_error()) != 0) {
        ERR_error_string_n(e, buf, sizeof buf);
        // Restored before each line, so every line shows the errno of the call that failed.
        errno = err;
        ssl_log_error_periodic(func, ret, rc, buf);
        queued = true;
    }
    errno = err;
    // A syscall error with ret 0 is logged only at debug level. Otherwise, if the queue was empty,
    // one line without library text is written.
    if (ret == 0 && rc == SSL_ERROR_SYSCALL)
        xlog(LOG_LEVEL_DEBUG2, "%s: ignoring SSL_ERROR_SYSCALL\n", func);
    else if (!queued)
        ssl_log_error_periodic(func, ret, rc, nullptr);
    errno = err;
}

// ---------------------------------------------------------------- names, random numbers, digests

int ssl_version_by_name(const char *name)
{
    // For example, "TLSv1.1" gives 770 and a warning, "TLSv1.2" gives 771 without one, and an
    // unknown name gives 0 without one.
    int version = version_lookup(name);
    if (version != 0 && version < TLS1_2_VERSION)
        xlog(LOG_LEVEL_WARNING, "%s: protocol version `%s' is older than TLSv1.2 and not considered safe\n", __func__,
             name);
    return version;
}

int ssl_random_bytes(void *ptr, int size)
{
    // The library is started first, since this may run before any context exists.
    ssl_init_lib();
    if (ptr == nullptr || size < 0)
        return 0;
    return RAND_bytes(static_cast<unsigned char *>(ptr), size);
}

long ssl_random()
{
    long value = 0;
    // All sizeof value bytes fill the whole long, so negative values can come out as well.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(&value), sizeof value) == 1)
        return value;
    xlog(LOG_LEVEL_ERROR, "%s: RAND_bytes failed, taking the bytes from getrandom\n", __func__);
    auto *p = reinterpret_cast<unsigned char *>(&value);
    size_t got = 0;
    // getrandom may return fewer bytes than asked, or fail with EINTR. The loop adds up partial
    // reads until the long is full, and retries a result of 0.
    while (got < sizeof value) {
        ssize_t n = getrandom(p + got, sizeof value - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            xlog(LOG_LEVEL_ERROR, "%s: getrandom failed, errno=%d\n", __func__, errno);
            return 0;
        }
    }
    return value;
}

void ssl_sha256_digest(const void *bytes, size_t nbytes, unsigned char *digest)
{
    if (digest == nullptr)
        return;
    // The digest is fetched on every call and freed afterwards, so nothing is kept between calls.
    EVP_MD *md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    unsigned int n = 0;
    if (md == nullptr ||
        EVP_Digest(bytes != nullptr ? bytes : "", bytes != nullptr ? nbytes : 0, digest, &n, md, nullptr) != 1) {
        xlog(LOG_LEVEL_ERROR, "%s: SHA2-256 digest failed\n", __func__);
        // On failure the 32 bytes are zeroed, so the caller never reads whatever the buffer held
        // before.
        memset(digest, 0, 32);
    }
    EVP_MD_free(md);
}

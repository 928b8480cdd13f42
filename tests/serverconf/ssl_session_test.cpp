// TLS sessions of our client with our server over loopback: what the
// handshake reports, peer verification, reads and writes, CA reloads and the
// stop callback.
#include "ssl_fixture.h"

#include <atomic>
#include <sys/time.h>

#include "io.h"

namespace tlstest {
namespace {

// An empty fixture: each test gets TlsTest's setup and helpers under its own suite name.
class SslSession : public TlsTest {};

// 772 and 771 below are 0x0304 and 0x0303, the protocol numbers OpenSSL uses for TLS 1.3 and 1.2.
// Both sides present certificates here, so each can report the other's fingerprint.
TEST_F(SslSession, MutualHandshakeReportsVersionCipherAndFingerprints)
{
    ctx_t client(fix("client.pem"), fix("ca.pem"));
    // With a CA file the server asks for a client certificate and checks it. The handshake passing
    // shows that bundle.pem holds the CA that signed client.crt.
    ctx_t server(fix("server.pem"), fix("bundle.pem"));
    ASSERT_NE(client.info, nullptr);
    ASSERT_NE(server.info, nullptr);
    tls_pair_t pair(client.info, "localhost", server.info);
    ASSERT_NE(pair.c, nullptr);
    ASSERT_NE(pair.s, nullptr);
    EXPECT_EQ(pair.cver, 772);
    EXPECT_EQ(pair.sver, 772);
    EXPECT_EQ(pair.ctls.str(), "TLSv1.3: TLS_AES_256_GCM_SHA384");
    EXPECT_EQ(pair.stls.str(), "TLSv1.3: TLS_AES_256_GCM_SHA384");

    Buf fp;
    ASSERT_EQ(ssl_get_peer_cert(pair.c, &fp.v), 1);
    EXPECT_EQ(fp.str(), openssl_fingerprint(fix("server.crt")));
    // The length check pins the fingerprint at 40 characters, so a change of digest or format
    // fails here as well.
    EXPECT_EQ(fp.str().size(), 40u);
    ASSERT_EQ(ssl_get_peer_cert(pair.s, &fp.v), 1);
    EXPECT_EQ(fp.str(), openssl_fingerprint(fix("client.crt")));

    // Both directions carry bytes.
    EXPECT_EQ(ssl_write(pair.c, "hello server", 12), 12);
    std::string got;
    // read_session collects from the server's session until 12 bytes have arrived, the length of
    // "hello server".
    EXPECT_EQ(read_session(pair.s, pair.sfd, &got, 12), 12);
    EXPECT_EQ(got, "hello server");
    EXPECT_EQ(ssl_write(pair.s, "hi", 2), 2);
    got.clear();
    read_session(pair.c, pair.cfd, &got, 2);
    EXPECT_EQ(got, "hi");
    // A successful exchange logs nothing; any captured line means a warning or error on the good
    // path.
    EXPECT_TRUE(captured().empty());
}

TEST_F(SslSession, ServerWithoutCaAsksNoCertificate)
{
    // An empty path means no file. The client has no certificate of its own, and the server has no
    // CA, so it requests none.
    ctx_t client("", fix("ca.pem"));
    ctx_t server(fix("server.pem"), "");
    tls_pair_t pair(client.info, "localhost", server.info);
    ASSERT_NE(pair.c, nullptr);
    ASSERT_NE(pair.s, nullptr);
    Buf fp;
    // 0 means the peer sent no certificate, while 1 on the client side shows the server's
    // certificate still arrived.
    EXPECT_EQ(ssl_get_peer_cert(pair.s, &fp.v), 0);
    EXPECT_EQ(ssl_get_peer_cert(pair.c, &fp.v), 1);
}

TEST_F(SslSession, ServerWithCaRefusesClientWithoutCertificate)
{
    ctx_t client("", fix("ca.pem"));
    ctx_t server(fix("server.pem"), fix("ca.pem"));
    tls_pair_t pair(client.info, "localhost", server.info);
    // The failure shows on the server side, which rejects the handshake; the expected text is
    // OpenSSL's reason for a missing client certificate.
    EXPECT_EQ(pair.s, nullptr);
    EXPECT_GE(count_captured(captured(), "peer did not return a certificate"), 1);
}

TEST_F(SslSession, MinimumVersionAndTls12Report)
{
    ctx_t server(fix("server.pem"), "");
    ASSERT_NE(server.info, nullptr);
    // Capping the shared server context at TLS 1.2 affects every session made from it afterwards,
    // so both blocks below meet a 1.2-only server.
    SSL_CTX_set_max_proto_version(server.info->sslctx, TLS1_2_VERSION);
    {
        ctx_t client("", fix("ca.pem"));
        tls_pair_t pair(client.info, "localhost", server.info);
        ASSERT_NE(pair.c, nullptr);
        EXPECT_EQ(pair.cver, 771);
        EXPECT_EQ(pair.sver, 771);
        EXPECT_EQ(pair.ctls.str(), "TLSv1.2: ECDHE-ECDSA-AES256-GCM-SHA384");
    }
    {
        // This client accepts nothing below 772 and the server offers nothing above 771, so
        // neither end gets a session.
        ctx_t client("", fix("ca.pem"), nullptr, 772);
        tls_pair_t pair(client.info, "localhost", server.info);
        EXPECT_EQ(pair.c, nullptr);
        EXPECT_EQ(pair.s, nullptr);
    }
}

// The host is checked against the server certificate's names and addresses. With nullptr only the
// chain is checked. Without a client CA nothing is checked, so the last case passes with a foreign
// certificate and a wrong host.
TEST_F(SslSession, PeerVerification)
{
    const struct {
        const char *label;
        const char *server_pem;
        const char *client_ca;
        const char *host;
        bool ok;
    } cases[] = {
        {"name matches", "server.pem", "ca.pem", "localhost", true},
        {"address matches", "server.pem", "ca.pem", "127.0.0.1", true},
        {"no host: chain only", "server.pem", "ca.pem", nullptr, true},
        {"CA in a bundle", "server.pem", "bundle.pem", "localhost", true},
        {"wrong host", "server.pem", "ca.pem", "wrong.example", false},
        {"wrong address", "server.pem", "ca.pem", "127.0.0.2", false},
        {"foreign CA", "foreign.pem", "ca.pem", "localhost", false},
        {"foreign CA, no host", "foreign.pem", "ca.pem", nullptr, false},
        {"no CA: not verified", "foreign.pem", "", "wrong.example", true},
    };
    for (const auto &c : cases) {
        // An empty client_ca is passed as "" rather than through fix, which would turn it into a
        // path.
        ctx_t client("", c.client_ca[0] ? fix(c.client_ca) : "");
        ctx_t server(fix(c.server_pem), "");
        ASSERT_NE(client.info, nullptr) << c.label;
        tls_pair_t pair(client.info, c.host, server.info);
        EXPECT_EQ(pair.c != nullptr, c.ok) << c.label;
        auto lines = captured();
        if (!c.ok) {
            // A refused handshake logs both the ssl_new summary line and OpenSSL's verify reason.
            EXPECT_GE(count_captured(lines, "ssl_new: rc=1 ret=-1 error="), 1) << c.label;
            EXPECT_GE(count_captured(lines, "certificate verify failed"), 1) << c.label;
        }
        periodic_clear();
        periodic_init();
    }
}

// The note belongs to the client context. It is logged once per context, at WARNING level, and
// only for client sessions of a context without a CA.
TEST_F(SslSession, ClientWithoutCaWarnsOncePerContext)
{
    ctx_t server(fix("server.pem"), "");
    ctx_t server_verifying(fix("server.pem"), fix("ca.pem"));
    ctx_t client(fix("client.pem"), "");
    const char *note = "ssl_new: no CA file for this TLS context, the server's certificate is not verified";
    {
        tls_pair_t pair(client.info, "localhost", server.info);
        ASSERT_NE(pair.c, nullptr);
    }
    auto lines = captured();
    // Exactly one note after the first session; the general log line has "WARNING" followed by two
    // spaces.
    EXPECT_EQ(count_captured(lines, note), 1);
    EXPECT_NE(general_log().find(std::string("WARNING  ") + note), std::string::npos);
    {
        tls_pair_t pair(client.info, "localhost", server_verifying.info);
        ASSERT_NE(pair.c, nullptr);
        ASSERT_NE(pair.s, nullptr);
    }
    // The same client context again: it was already noted, so nothing new appears, even though
    // this server verifies the client.
    EXPECT_EQ(count_captured(captured(), note), 0);
    // Another context notes it again; server sessions and verifying clients never.
    ctx_t other("", "");
    ctx_t verifying("", fix("ca.pem"));
    {
        tls_pair_t pair(other.info, "localhost", server.info);
        ASSERT_NE(pair.c, nullptr);
    }
    {
        tls_pair_t pair(verifying.info, "localhost", server.info);
        ASSERT_NE(pair.c, nullptr);
    }
    // Of other (no CA) and verifying (has a CA), only other adds the note, giving one.
    EXPECT_EQ(count_captured(captured(), note), 1);
}

// ---- reading ----

enum class peer_act { nothing, close_notify, garbage, tcp_close };

// Each case makes a fresh pair from the same two contexts. It checks what ssl_read returns and
// leaves in errno after the server side acts.
TEST_F(SslSession, ReadResults)
{
    const struct {
        const char *label;
        peer_act act;
        int result;
        int err;
    } cases[] = {
        {"nothing yet", peer_act::nothing, -1, EAGAIN},
        {"clean close", peer_act::close_notify, 0, 0},
        {"broken record", peer_act::garbage, -1, EIO},
        {"closed without close_notify", peer_act::tcp_close, -1, EIO},
    };
    ctx_t server(fix("server.pem"), "");
    ctx_t client("", fix("ca.pem"));
    for (const auto &c : cases) {
        tls_pair_t pair(client.info, "localhost", server.info);
        ASSERT_NE(pair.c, nullptr);
        ASSERT_NE(pair.s, nullptr);
        switch (c.act) {
        case peer_act::nothing: break;
        // SSL_shutdown sends close_notify, which the client's read reports as 0 with errno 0.
        case peer_act::close_notify: SSL_shutdown(static_cast<SSL *>(pair.s)); break;
        // Twelve raw bytes go onto the socket beneath the server's session. They are not a valid
        // encrypted record, so the client's read fails with EIO.
        case peer_act::garbage: ASSERT_EQ(write(pair.sfd, "\x17\x03\x03\x00\x05garbage", 12), 12); break;
        case peer_act::tcp_close:
            close(pair.sfd);
            // -1 marks the descriptor as already closed for the pair.
            pair.sfd = -1;
            break;
        }
        char buf[64];
        int rc = -1, err = 0;
        auto start = std::chrono::steady_clock::now();
        // An outcome other than "nothing yet" must come within a few polls.
        for (int i = 0; i < 50; i++) {
            // errno is cleared on each try, so a stale value cannot satisfy the err check on a 0
            // result. The "nothing" case takes its first result as it is.
            errno = 0;
            rc = ssl_read(pair.c, buf, sizeof buf);
            err = errno;
            if (c.act == peer_act::nothing || rc != -1 || err != EAGAIN)
                break;
            // The other cases get up to 50 polls of 100 ms, about five seconds, for the client to
            // see the event.
            pollfd p = {pair.cfd, POLLIN, 0};
            poll(&p, 1, 100);
        }
        EXPECT_EQ(rc, c.result) << c.label;
        EXPECT_EQ(err, c.err) << c.label;
        if (c.act == peer_act::nothing) {
            // The pause before "try again".
            EXPECT_GE(elapsed_ms(start), 1) << c.label;
        }
        periodic_clear();
        periodic_init();
    }
}

// fd_ssl_new puts a session on a FaxData handle's socket; fd_read_line and fd_write then go
// through it. The third argument is 1 for the client and 0 for the server, and only the client
// gives a host.
TEST_F(SslSession, ConnectionHandleReadsAndWritesThroughTheSession)
{
    ctx_t server(fix("server.pem"), "");
    ctx_t client("", fix("ca.pem"));
    int port = 0;
    int lfd = listen_loopback(&port);
    ASSERT_GE(lfd, 0);
    std::string server_got;
    std::thread peer([&] {
        // accept_within bounds the wait, so a client that never connects cannot keep this thread
        // blocked.
        int fd = accept_within(lfd, HANG_GUARD_MS);
        FaxData *h = fd_create();
        fd_fb_create(h, fd);
        Buf tls;
        if (fd_ssl_new(h, server.info, 0, nullptr, &tls.v, nullptr, nullptr) == 1) {
            char line[128];
            deadline_t dl;
            deadline_init(HANG_GUARD_MS / 100, &dl);
            if (fd_read_line(h, line, sizeof line, &dl) >= 0)
                server_got = line;
            fd_write(h, "second line\r\n", 13);
        }
        fd_fb_release(reinterpret_cast<ZUVSocket *>(h));
        fd_free(h);
    });
    FaxData *h = fd_create();
    fd_fb_create(h, connect_loopback(port));
    Buf tls;
    ASSERT_EQ(fd_ssl_new(h, client.info, 1, "localhost", &tls.v, nullptr, nullptr), 1);
    EXPECT_EQ(reinterpret_cast<ZUVSocket *>(h)->ssl_version, 772);
    EXPECT_EQ(tls.str(), "TLSv1.3: TLS_AES_256_GCM_SHA384");
    // fd_write reports success as 0, unlike ssl_write, which returns the byte count.
    EXPECT_EQ(fd_write(h, "first line\n", 11), 0);
    char line[128];
    deadline_t dl;
    deadline_init(HANG_GUARD_MS / 100, &dl);
    // 11 is the length of "second line": the read drops the "\r\n" ending, just as the server's
    // read dropped the lone "\n".
    EXPECT_EQ(fd_read_line(h, line, sizeof line, &dl), 11);
    EXPECT_STREQ(line, "second line");
    // The server ends the session: the next read reports the closed peer.
    deadline_init(HANG_GUARD_MS / 100, &dl);
    // -2 comes once the server thread has released its handle, ending the session.
    EXPECT_EQ(fd_read_line(h, line, sizeof line, &dl), -2);
    peer.join();
    close(lfd);
    EXPECT_EQ(server_got, "first line");
    fd_fb_release(reinterpret_cast<ZUVSocket *>(h));
    fd_free(h);
}

// ---- writing ----

// A write larger than the socket buffers waits for the reader to make room,
// then completes with every byte in order. The reader takes nothing until
// the writer is seen waiting; both buffers are set, so the data outruns them
// whatever the host's defaults.
TEST_F(SslSession, LargeWriteWaitsForRoom)
{
    ctx_t server(fix("server.pem"), "");
    ctx_t client("", fix("ca.pem"));
    // SMALL_BUFFER shrinks both socket buffers. held is what they hold together, and outrun gives
    // a size beyond it.
    tls_pair_t pair(client.info, "localhost", server.info, sockbufs::SMALL_BUFFER);
    ASSERT_NE(pair.c, nullptr);
    ASSERT_GT(pair.held, 0u);
    const size_t size = sockbufs::outrun(pair.held);
    // Every 4096th byte gets a letter cycling from a to z. For example, offset 8192 gets 'c' and
    // offset 106496 wraps back to 'a', so lost, doubled or reordered chunks change the data.
    std::string data(size, 'x');
    for (size_t i = 0; i < size; i += 4096)
        data[i] = static_cast<char>('a' + (i / 4096) % 26);
    // gettid names this thread, the one that will block inside ssl_write.
    const pid_t writer = gettid();
    long waited = -1;
    std::string got;
    std::thread reader([&] {
        // Before reading, the reader waits until the writer thread is asleep in poll; waited stays
        // negative if that is never seen.
        waited = blocked_count_once_asleep(getpid(), writer, in_poll);
        read_session(pair.s, pair.sfd, &got, size);
    });
    EXPECT_EQ(ssl_write(pair.c, data.data(), static_cast<int>(size)), static_cast<int>(size));
    reader.join();
    EXPECT_GE(waited, 0) << "the writer never waited for room: " << size << " bytes, buffers holding " << pair.held;
    // EXPECT_TRUE on the comparison keeps a failure from printing a huge string; only the received
    // size is shown.
    EXPECT_TRUE(got == data) << got.size();
}

TEST_F(SslSession, AGonePeerRaisesNoSignal)
{
    ctx_t server(fix("server.pem"), "");
    ctx_t client("", fix("ca.pem"));
    // SIGPIPE would end the test program in either case.
    {
        tls_pair_t pair(client.info, "localhost", server.info);
        ASSERT_NE(pair.c, nullptr);
        close(pair.sfd);
        pair.sfd = -1;
        std::string chunk(16384, 'z');
        // Up to 200 writes of 16 KiB go out. Early ones may still be accepted, while later ones
        // meet the reset from the closed socket and fail.
        int rc = 0;
        for (int i = 0; i < 200 && rc >= 0; i++)
            rc = ssl_write(pair.c, chunk.data(), static_cast<int>(chunk.size()));
        EXPECT_LE(rc, 0);
    }
    {
        // The library answers the end of the stream with an alert, which
        // meets the reset that the earlier write caused.
        tls_pair_t pair(client.info, "localhost", server.info);
        ASSERT_NE(pair.c, nullptr);
        close(pair.sfd);
        pair.sfd = -1;
        // Right after the close the write still succeeds, because the client has not yet heard of
        // the peer's close.
        EXPECT_EQ(ssl_write(pair.c, "x", 1), 1);
        // 100 ms gives the FIN and the reset answering this write time to reach the client before
        // it reads.
        usleep(100000);
        char buf[64];
        int rc = -1;
        for (int i = 0; i < 50; i++) {
            errno = 0;
            rc = ssl_read(pair.c, buf, sizeof buf);
            // There is no poll here, so the tries rely on ssl_read's own pause before EAGAIN for
            // the error to surface.
            if (rc != -1 || errno != EAGAIN)
                break;
        }
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(errno, EIO);
    }
    sigset_t pending;
    sigpending(&pending);
    // SIGPIPE would be pending only if it was raised while blocked; if it were unblocked, its
    // default action would already have ended the process.
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

// ---- CA reload ----

void set_mtime(const std::string &path, time_t t)
{
    struct timeval tv[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimes(path.c_str(), tv), 0);
}

TEST_F(SslSession, CaFileReloadedWhenNewer)
{
    const time_t t0 = 1700000000;
    std::string cafile = home + "/ca.pem";
    fs::copy_file(fix("ca.pem"), cafile);
    set_mtime(cafile, t0);
    ctx_t ours(fix("server.pem"), "");
    ctx_t foreign(fix("foreign.pem"), "");
    // A relative name resolves to the copy in home, not to the fixture, as current taking the
    // copy's time t0 shows.
    ctx_t client("", "ca.pem");
    ASSERT_NE(client.info, nullptr);
    EXPECT_EQ(client.info->current, t0);

    // works makes one pair with the client context and reports whether the client side got a
    // session.
    auto works = [&](sslinfo_t *server) {
        tls_pair_t pair(client.info, "localhost", server);
        return pair.c != nullptr;
    };
    EXPECT_TRUE(works(ours.info));
    EXPECT_FALSE(works(foreign.info));

    // New contents with the same time: not looked at.
    fs::copy_file(fix("foreign_ca.pem"), cafile, fs::copy_options::overwrite_existing);
    set_mtime(cafile, t0);
    EXPECT_TRUE(works(ours.info));
    EXPECT_FALSE(works(foreign.info));
    // An older time neither.
    set_mtime(cafile, t0 - 100);
    EXPECT_TRUE(works(ours.info));
    // An older time keeps current at t0: a reload happens only for a time later than the one
    // stored.
    EXPECT_EQ(client.info->current, t0);

    // Newer: the file as it is now is what counts; the CA that left it is
    // no longer trusted.
    set_mtime(cafile, t0 + 1);
    EXPECT_TRUE(works(foreign.info));
    EXPECT_EQ(client.info->current, t0 + 1);
    // The reload replaces the trusted CAs rather than adding to them, so ours stops verifying.
    EXPECT_FALSE(works(ours.info));

    // A file that does not load is reported and the last good one kept.
    write_file(cafile, "not a certificate\n");
    set_mtime(cafile, t0 + 2);
    periodic_clear();
    periodic_init();
    // This call drains earlier output, so the count below sees only the reload's lines.
    captured();
    EXPECT_TRUE(works(foreign.info));
    EXPECT_EQ(count_captured(captured(), "ssl_reload_cafile: SSL_CTX_load_verify_locations `" + cafile + "' failed"),
              1);
    // current stays at t0+1 after the failed load, and the CA loaded then still verifies the
    // foreign server.
    EXPECT_EQ(client.info->current, t0 + 1);

    // A file that is gone is left alone.
    fs::remove(cafile);
    EXPECT_TRUE(works(foreign.info));
    // A vanished file produces no log line and leaves the loaded CA in place.
    EXPECT_TRUE(captured().empty());
}

// Four threads make five pairs each, 20 in all, on one client context while thread 0 moves the
// file's time up to 1700000005. The content stays the same CA, so every handshake must succeed.
TEST_F(SslSession, ConcurrentSessionsShareAReloadingContext)
{
    std::string cafile = home + "/ca.pem";
    fs::copy_file(fix("ca.pem"), cafile);
    set_mtime(cafile, 1700000000);
    ctx_t server(fix("server.pem"), "");
    ctx_t client("", cafile);
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; i++) {
                if (t == 0)
                    set_mtime(cafile, 1700000001 + i);
                tls_pair_t pair(client.info, "localhost", server.info);
                ok += pair.c != nullptr;
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(ok.load(), 20);
    EXPECT_EQ(client.info->current, 1700000005);
}

// ---- the stop callback ----

// A handshake whose stop callback went unheard waits out every round of a
// second; one that was heard ends well before.
constexpr int HANDSHAKE_ROUNDS_MS = SSL_HANDSHAKE_ROUNDS * 1000;

// ask is the stop callback: it counts calls and returns nonzero from call stop_at onwards. With
// stop_at 2, the first call returns 0 and the second returns 1.
struct stopper_t {
    std::atomic<int> calls{0};
    int stop_at;
    explicit stopper_t(int n) : stop_at(n) {}
    static int ask(void *obj)
    {
        auto *s = static_cast<stopper_t *>(obj);
        return ++s->calls >= s->stop_at;
    }
};

TEST_F(SslSession, StopCallbackEndsAServerWaitSilently)
{
    ctx_t server(fix("server.pem"), "");
    tcp_pair_t tcp;
    ASSERT_GE(tcp.s, 0);
    stopper_t stop(1);
    auto start = std::chrono::steady_clock::now();
    // With stop_at 1 the server gives up at the first ask, returns nullptr and logs nothing.
    EXPECT_EQ(ssl_new(server.info, tcp.s, 0, nullptr, nullptr, nullptr, stopper_t::ask, &stop), nullptr);
    // The bound is SSL_HANDSHAKE_ROUNDS seconds, the time an unheard stop would take, so staying
    // under it shows the callback ended the wait.
    EXPECT_LT(elapsed_ms(start), HANDSHAKE_ROUNDS_MS);
    EXPECT_EQ(stop.calls.load(), 1);
    EXPECT_TRUE(captured().empty());
}

TEST_F(SslSession, StopCallbackEndsAClientWait)
{
    ctx_t client("", fix("ca.pem"));
    tcp_pair_t tcp;
    ASSERT_GE(tcp.s, 0);
    // The server gets the hello and says nothing.
    stopper_t stop(2);
    auto start = std::chrono::steady_clock::now();
    // With stop_at 2, the first ask lets the wait go on and the second ends it.
    EXPECT_EQ(ssl_new(client.info, tcp.c, 1, "localhost", nullptr, nullptr, stopper_t::ask, &stop), nullptr);
    EXPECT_LT(elapsed_ms(start), HANDSHAKE_ROUNDS_MS);
    EXPECT_EQ(stop.calls.load(), 2);
    char buf[512];
    // Bytes waiting at the server end show that the client hello left before the stop.
    EXPECT_GT(read(tcp.s, buf, sizeof buf), 0);
}

}  // namespace
}  // namespace tlstest

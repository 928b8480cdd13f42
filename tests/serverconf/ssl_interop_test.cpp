// Our TLS sides against the openssl command: our client with `openssl
// s_server`, our server with `openssl s_client`, over the connection handle.
#include "ssl_fixture.h"

#include <fstream>
#include <sstream>

#include "io.h"

namespace tlstest {
namespace {

class SslInterop : public TlsTest {
protected:
    // Each spawned openssl process is recorded so that TearDown can end any child a failed
    // assertion left running.
    std::vector<pid_t> children;

    void TearDown() override
    {
        // wait_child with 0 ms kills a child that has not ended after one 10 ms poll.
        for (pid_t pid : children)
            wait_child(pid, 0);
        TlsTest::TearDown();
    }

    pid_t start(const std::vector<std::string> &argv, const std::string &in, const std::string &out,
                const std::string &err)
    {
        pid_t pid = spawn(argv, in, out, err);
        if (pid > 0)
            children.push_back(pid);
        return pid;
    }

    // The port s_server (pid) announced on its "ACCEPT" line; 0 when it
    // ended without one.
    static int accept_port(pid_t pid, const std::string &out)
    {
        int port = 0;
        // The output file is reread until an ACCEPT line gives a port (the text after its last
        // colon) or the child has ended.
        eventually([&] {
            std::istringstream lines(read_file(out));
            for (std::string line; std::getline(lines, line);)
                if (line.rfind("ACCEPT ", 0) == 0)
                    port = atoi(line.substr(line.rfind(':') + 1).c_str());
            return port > 0 || child_ended(pid);
        });
        return port;
    }

    // The connection s_client (pid) made to lfd; -1 when it ended without
    // one.
    static int accept_from(pid_t pid, int lfd)
    {
        int fd = -1;
        // Each try polls the listener with a 0 ms timeout, so retrying stays with eventually.
        eventually([&] { return (fd = accept_within(lfd, 0)) >= 0 || child_ended(pid); });
        // It may have connected just before it ended.
        return fd >= 0 ? fd : accept_within(lfd, 0);
    }

    // The connection handle over a socket connected to port.
    FaxData *handle_to(int port)
    {
        // Wraps a fresh loopback socket to port in the connection handle; release undoes the two
        // steps in reverse order.
        FaxData *h = fd_create();
        fd_fb_create(h, connect_loopback(port));
        return h;
    }
    static void release(FaxData *h)
    {
        fd_fb_release(reinterpret_cast<ZUVSocket *>(h));
        fd_free(h);
    }
};

TEST_F(SslInterop, OurClientWithOpensslServer)
{
    // Each forced protocol option with the version number and the version and cipher text that
    // fd_ssl_new is expected to report.
    const struct {
        const char *option;
        int version;
        const char *tls;
    } cases[] = {
        {"-tls1_3", 772, "TLSv1.3: TLS_AES_256_GCM_SHA384"},
        {"-tls1_2", 771, "TLSv1.2: ECDHE-ECDSA-AES256-GCM-SHA384"},
    };
    ctx_t client(fix("client.pem"), fix("ca.pem"));
    ASSERT_NE(client.info, nullptr);
    for (const auto &c : cases) {
        std::string out = home + "/s_server.out";
        // Port 0 lets the kernel choose the port, which s_server announces on its ACCEPT line.
        // -naccept 1 ends it after one connection, -rev echoes lines reversed, and -Verify 1 makes
        // it demand and verify a client certificate.
        pid_t pid = start({"openssl", "s_server", "-accept", "127.0.0.1:0", "-naccept", "1", "-rev", c.option, "-cert",
                           fix("server.pem"), "-CAfile", fix("ca.pem"), "-Verify", "1"},
                          "", out, home + "/s_server.err");
        ASSERT_GT(pid, 0);
        int port = accept_port(pid, out);
        ASSERT_GT(port, 0) << read_file(out) << read_file(home + "/s_server.err");

        FaxData *h = handle_to(port);
        Buf tls;
        // 1 means the handshake completed as client (third argument 1), checking the server's name
        // against "localhost".
        ASSERT_EQ(fd_ssl_new(h, client.info, 1, "localhost", &tls.v, nullptr, nullptr), 1) << c.option;
        EXPECT_EQ(reinterpret_cast<ZUVSocket *>(h)->ssl_version, c.version);
        EXPECT_EQ(tls.str(), c.tls);
        ZUVSocket *fb = fd_fb_get(h);
        Buf fp;
        // The peer certificate comes back as hex that must equal openssl's colonless SHA-1
        // fingerprint of server.crt.
        EXPECT_EQ(ssl_get_peer_cert(fb->ssl, &fp.v), 1);
        fd_fb_release(fb);
        EXPECT_EQ(fp.str(), openssl_fingerprint(fix("server.crt")));

        // The server sends each line back reversed.
        EXPECT_EQ(fd_write(h, "hello zuv\n", 10), 0);
        char line[128] = "";
        deadline_t dl;
        deadline_init(HANG_GUARD_MS / 100, &dl);
        // 9 is the length of the line read back, without its newline.
        EXPECT_EQ(fd_read_line(h, line, sizeof line, &dl), 9);
        EXPECT_STREQ(line, "vuz olleh");
        fd_write(h, "CLOSE\n", 6);
        release(h);
        // The child must exit with 0 within the hang guard. It is then dropped from children so
        // TearDown leaves it alone.
        EXPECT_EQ(wait_child(pid, HANG_GUARD_MS), 0) << read_file(out);
        children.pop_back();
        // It saw and verified our certificate.
        std::string errtext = read_file(home + "/s_server.err");
        EXPECT_NE(errtext.find("Peer certificate: CN = zuv-client"), std::string::npos) << errtext;
        EXPECT_NE(errtext.find("Verification: OK"), std::string::npos) << errtext;
    }
}

TEST_F(SslInterop, OurServerWithOpensslClient)
{
    const struct {
        const char *label;
        // server_verifies decides whether our server gets ca.pem; without a CA file it asks for no
        // client certificate, and with one a client lacking a certificate fails the handshake.
        bool server_verifies;     // our server has a CA file
        bool client_certificate;  // s_client shows one
        bool ok;
    } cases[] = {
        {"plain", false, false, true},
        {"mutual", true, true, true},
        {"missing client certificate", true, false, false},
    };
    for (const auto &c : cases) {
        ctx_t server(fix("server.pem"), c.server_verifies ? fix("ca.pem") : "");
        ASSERT_NE(server.info, nullptr);
        int port = 0;
        int lfd = listen_loopback(&port);
        ASSERT_GE(lfd, 0);
        std::string in = home + "/s_client.in", out = home + "/s_client.out", err = home + "/s_client.err";
        write_file(in, "ping\n");
        // -verify_return_error makes s_client stop if our certificate fails verification. -brief
        // prints the short summary, with its "Protocol version" and "Verification" lines, on
        // stderr. -ign_eof keeps it reading after its input "ping" runs out, so the reply can
        // arrive.
        std::vector<std::string> argv = {"openssl",
                                         "s_client",
                                         "-connect",
                                         "127.0.0.1:" + std::to_string(port),
                                         "-CAfile",
                                         fix("ca.pem"),
                                         "-verify_return_error",
                                         "-verify_hostname",
                                         "localhost",
                                         "-servername",
                                         "localhost",
                                         "-brief",
                                         "-ign_eof"};
        if (c.client_certificate) {
            argv.push_back("-cert");
            argv.push_back(fix("client.pem"));
        }
        pid_t pid = start(argv, in, out, err);
        ASSERT_GT(pid, 0);

        // The connection s_client made, accepted by the test itself, is then handed to the
        // connection handle.
        int fd = accept_from(pid, lfd);
        ASSERT_GE(fd, 0) << c.label << ": " << read_file(err);
        FaxData *h = fd_create();
        fd_fb_create(h, fd);
        Buf tls;
        // Server side (third argument 0), so no host name is given.
        int opened = fd_ssl_new(h, server.info, 0, nullptr, &tls.v, nullptr, nullptr);
        EXPECT_EQ(opened, c.ok ? 1 : 0) << c.label;
        if (opened == 1) {
            // Neither side is given a version here, and the pair is expected to settle on TLS 1.3
            // (772).
            EXPECT_EQ(reinterpret_cast<ZUVSocket *>(h)->ssl_version, 772);
            EXPECT_EQ(tls.str(), "TLSv1.3: TLS_AES_256_GCM_SHA384");
            ZUVSocket *fb = fd_fb_get(h);
            Buf fp;
            EXPECT_EQ(ssl_get_peer_cert(fb->ssl, &fp.v), c.client_certificate ? 1 : 0);
            if (c.client_certificate) {
                EXPECT_EQ(fp.str(), openssl_fingerprint(fix("client.crt")));
            }
            fd_fb_release(fb);
            char line[128] = "";
            deadline_t dl;
            deadline_init(HANG_GUARD_MS / 100, &dl);
            EXPECT_EQ(fd_read_line(h, line, sizeof line, &dl), 4) << c.label;
            EXPECT_STREQ(line, "ping");
            EXPECT_EQ(fd_write(h, "pong\n", 5), 0);
        }
        // Closing ends s_client, which waits for the server's end.
        fd_fb_release(reinterpret_cast<ZUVSocket *>(h));
        fd_free(h);
        close(lfd);
        // -1 means s_client had to be killed once the hang guard ran out, which the successful
        // cases must not see.
        int status = wait_child(pid, HANG_GUARD_MS);
        children.pop_back();
        std::string errtext = read_file(err);
        if (c.ok) {
            EXPECT_NE(read_file(out).find("pong"), std::string::npos) << c.label << ": " << read_file(out);
            EXPECT_NE(errtext.find("Protocol version: TLSv1.3"), std::string::npos) << errtext;
            EXPECT_NE(errtext.find("Verification: OK"), std::string::npos) << errtext;
            EXPECT_NE(status, -1);
        } else {
            // In the failing case no handshake took place, so "pong" must never reach s_client's
            // output.
            EXPECT_EQ(read_file(out).find("pong"), std::string::npos) << c.label;
        }
    }
}

}  // namespace
}  // namespace tlstest

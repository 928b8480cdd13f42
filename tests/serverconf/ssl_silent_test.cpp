// A handshake with a peer that never answers gives up after ten waits of a
// second, on both sides. The one slow TLS test: both sides wait at once.
#include "ssl_fixture.h"

namespace tlstest {
namespace {

class SslSilentPeer : public TlsTest {};

TEST_F(SslSilentPeer, HandshakeGivesUpAfterTenSeconds)
{
    ctx_t server(fix("server.pem"), "");
    ctx_t client("", fix("ca.pem"));
    // Our server's peer and our client's peer both stay silent.
    tcp_pair_t to_server, to_client;
    int server_side = to_server.s, client_side = to_client.c, quiet_server = to_client.s;
    ASSERT_GE(server_side, 0);
    ASSERT_GE(quiet_server, 0);

    void *s = nullptr, *c = nullptr;
    int server_ms = 0, client_ms = 0;
    std::thread server_thread([&] {
        auto start = std::chrono::steady_clock::now();
        s = ssl_new(server.info, server_side, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
        server_ms = elapsed_ms(start);
    });
    auto start = std::chrono::steady_clock::now();
    c = ssl_new(client.info, client_side, 1, "localhost", nullptr, nullptr, nullptr, nullptr);
    client_ms = elapsed_ms(start);
    server_thread.join();

    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_GE(server_ms, 9500);
    EXPECT_LT(server_ms, 20000);
    EXPECT_GE(client_ms, 9500);
    EXPECT_LT(client_ms, 20000);
    // The client's hello did go out.
    char buf[512];
    EXPECT_GT(read(quiet_server, buf, sizeof buf), 0);
    // Our server never saw a byte: nothing to report. The client's give-up is
    // reported.
    auto lines = captured();
    EXPECT_EQ(count_captured(lines, "ssl_new: "), 1) << (lines.empty() ? "" : lines[0]);
    EXPECT_EQ(count_captured(lines, "ssl_new: rc=2 ret=-1"), 1);
}

}  // namespace
}  // namespace tlstest

// Our UCP frames as Kannel's EMI driver reads them: as a message centre we
// connect to its receive port and push a delivery (52) and a delivery
// notification (53) made by the builders; its access log shows what it
// decoded. Kannel runs through tests/support/kannel.py.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "deadline.h"
#include "kannel_run.h"
#include "testutil.h"
#include "ucp-drv.h"

namespace {

int connect_retry(int port)
{
    int s = -1;
    eventually([&] {
        s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
            return true;
        close(s);
        s = -1;
        return false;
    });
    return s;
}

TEST(UcpKannel, DeliveryAndNotificationPushedToReceivePort)
{
    if (kannel_missing())
        GTEST_SKIP() << "Kannel is not installed (Debian package kannel)";
    // Kannel's own connection finds nobody; its receive port is its own.
    RefusingPort unused;
    KannelRun k;
    const std::string smsc =
        "smsc = emi\nsmsc-id = ucptest\nhost = 127.0.0.1\nport = " + std::to_string(unused.port()) +
        "\nreceive-port = {receive_port}\nsmsc-username = kuser\nsmsc-password = kpass\n";
    ASSERT_TRUE(k.start(smsc)) << k.ready;
    ASSERT_GT(k.ports["receive_port"], 0) << k.ready;
    int sock = connect_retry(k.ports["receive_port"]);
    ASSERT_GE(sock, 0);

    setenv("TZ", "UTC", 1);
    tzset();
    connector_t *c = connector_create(slice_t{4, "smsc"});
    c->protocol = PROTOCOL_UCP;
    c->type = CONNECTOR_TYPE_IN;  // we serve Kannel: messages go out as 52
    c->force_dcs = -1;
    c->force_dcs_text = -1;
    ucp_func_setup(c);
    connectorchild_t *cc = connector_createchild(c);
    fd_fb_create(cc->FD, sock);
    connectorthread_t ct;
    ct_init(&ct, cc, 0);

    auto send = [&](QE *qe, const char *text) {
        qepdu_t *q = qepdu_create();
        q->qe = qe;
        q->seqno = 1;
        vbuf_append(&q->msg, text);
        vbuf_append_slice(&q->sourceaddr, qe_option_get_slice(qe, HUX_KEY_SOURCEADDR));
        vbuf_append_slice(&q->destaddr, qe_option_get_slice(qe, HUX_KEY_DESTADDR));
        int r = ucp_send(&ct, &q);
        qepdu_free(q);
        ucp_op_t op;
        ucp_op_init(&op);
        deadline_t d;
        deadline_init(HANG_GUARD_MS / 100, &d);
        int rr = ucp_read_operation(cc, &op, &d);
        char result = rr == 0 ? op.a_or_n : '?';
        int ot = op.header.operation;
        ucp_op_destroy(&op);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(ot, ucp_choose_operation(c, qe));
        return result;
    };

    QE *mo = qe_create();
    qe_option_add(mo, HUX_KEY_SOURCEADDR, "4711");
    qe_option_add(mo, HUX_KEY_DESTADDR, "4912345");
    EXPECT_EQ(send(mo, "hello kannel"), 'A');
    EXPECT_TRUE(k.wait_file("access.log", "[msg:12:hello kannel]")) << k.file("access.log");
    std::string log = k.file("access.log");
    EXPECT_NE(log.find("[from:4711]"), std::string::npos) << log;
    EXPECT_NE(log.find("[to:4912345]"), std::string::npos) << log;
    qe_free0(mo);

    QE *dlr = qe_create();
    qe_option_addint(dlr, HUX_KEY_MSGTYPE, HUX_MSGTYPE_DLR);
    qe_option_add(dlr, HUX_KEY_SOURCEADDR, "4711");
    qe_option_add(dlr, HUX_KEY_DESTADDR, "4912345");
    qe_option_addint(dlr, HUX_KEY_STATUS, HUX_STATUS_DELIVERED);
    qe_option_add(dlr, HUX_KEY_MESSAGEIDIN, "141123221300");
    EXPECT_EQ(send(dlr, ""), 'A');
    qe_free0(dlr);
    // Kannel decodes the notification and looks for the message it reports
    // on by the reference and recipient; it sent none, which its log says.
    EXPECT_TRUE(k.wait_file("bearerbox.log", "ts=141123221300, dst=4912345")) << k.file("bearerbox.log");

    ct_destroy(&ct);
    fd_fb_release(static_cast<ZUVSocket *>(cc->FD));
    connector_free(c);
}

}  // namespace

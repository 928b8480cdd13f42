// The working record: its readers over a socketpair, the option layers, the
// data coding choice and the small address and receipt helpers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "charset.h"
#include "connectorthread.h"
#include "ctwire.h"
#include "queuetype.h"
#include "testutil.h"

namespace {

// Wraps a record on the stack: ct_init in the constructor and ct_destroy in the destructor.
// Copying is deleted so no record is destroyed twice. read builds the string from data_read by
// length, so embedded NUL bytes are kept.
struct Ct {
    connectorthread_t ct;
    explicit Ct(connectorchild_t *cc, int flags = CT_FLAGS_CLIENT) { ct_init(&ct, cc, flags); }
    ~Ct() { ct_destroy(&ct); }
    Ct(const Ct &) = delete;
    Ct &operator=(const Ct &) = delete;
    std::string read() const { return std::string(vbuf_notnull(&ct.data_read), vbuf_length(&ct.data_read)); }
};

TEST(CtInit, CopiesFlagWordsAndSharesTheHeaderMatcher)
{
    CtWire w;
    w.c->flags = 0x10;
    w.c->flags2 = 0x8;
    w.c->flags3 = 0x10000;
    Ct a(w.cc), b(w.cc, 0);
    // CT_FLAGS_CLIENT gives flags 3, while an explicit 0 gives 0. The connector's three flag words
    // are copied as they stand.
    EXPECT_EQ(a.ct.flags, 3);
    EXPECT_EQ(b.ct.flags, 0);
    EXPECT_EQ(a.ct.connector_flags[0], 0x10);
    EXPECT_EQ(a.ct.connector_flags[1], 0x8);
    EXPECT_EQ(a.ct.connector_flags[2], 0x10000);
    EXPECT_EQ(a.ct.state, KLVTHREADSTATE_NULL);
    ASSERT_NE(a.ct.header_matcher, nullptr);
    // Both records hold the same matcher pointer, so it is shared rather than built per record.
    EXPECT_EQ(a.ct.header_matcher, b.ct.header_matcher);
    // A match yields 3, with result 1 the header name and result 2 the value. The two spaces after
    // the colon are left out.
    EXPECT_EQ(matcher_match(a.ct.header_matcher, "Content-Type:  text/plain"), 3);
    EXPECT_STREQ(matcher_result(a.ct.header_matcher, 1), "Content-Type");
    EXPECT_STREQ(matcher_result(a.ct.header_matcher, 2), "text/plain");
}

TEST(CtInit, HeapRecordRunsTheConnectorHooks)
{
    CtWire w;
    // The hooks are captureless lambdas turned into function pointers, so they can only count
    // through static variables.
    static int inits, cleanups;
    inits = cleanups = 0;
    w.c->func_ct_init = [](connectorthread_t *) { inits++; };
    w.c->func_ct_cleanup = [](connectorthread_t *) { cleanups++; };
    // The heap record runs func_ct_init on creation and func_ct_cleanup on free, once each.
    connectorthread_t *ct = connectorthread_create(w.cc, 3);
    EXPECT_EQ(inits, 1);
    connectorthread_free(ct);
    EXPECT_EQ(cleanups, 1);
    connectorthread_free(nullptr);
    ct_destroy(nullptr);
}

// The reader waits 100 us per call; a loaded machine may need more calls.
int read_line(connectorthread_t *ct)
{
    int rc;
    // A return of -1 means time-out and is retried. Any other value comes back at once, and -1
    // comes back only after a million time-outs.
    for (int i = 0; i < 1000000; i++)
        if ((rc = ct_read_line(ct)) != -1)
            return rc;
    return rc;
}

// Bytes already waiting can still miss the 100-us wait when the thread is
// preempted: a time-out is retried, as the engines' readers do.
int read_needed(connectorthread_t *ct, int total)
{
    int rc;
    for (int i = 0; i < 1000000; i++)
        if ((rc = ct_read_needed(ct, total)) != -1)
            return rc;
    return rc;
}

// A part an engine registers is made ready by every ct_init and released
// by every ct_destroy, once however often it was registered.
TEST(CtInit, RegisteredPartsFollowTheRecord)
{
    static int inits, destroys;
    // Static counters again, because a part holds only function pointers.
    static const ct_part_t part{[](connectorthread_t *) { inits++; }, [](connectorthread_t *) { destroys++; }};
    ct_register_part(&part);
    ct_register_part(&part);
    CtWire w;
    {
        Ct a(w.cc);
        EXPECT_EQ(inits, 1);
        EXPECT_EQ(destroys, 0);
    }
    EXPECT_EQ(destroys, 1);
    // A record built with no connection still runs the registered part's init and destroy.
    connectorthread_free(connectorthread_create(nullptr, 0));
    EXPECT_EQ(inits, 2);
    EXPECT_EQ(destroys, 2);
}

TEST(CtReadLine, DropsCarriageReturnsAndStopsAtLineFeed)
{
    CtWire w;
    Ct r(w.cc);
    w.send("ab\r\ncd\n");
    // The carriage return is dropped and the line feed ends the line, so data_read holds "ab".
    EXPECT_EQ(read_line(&r.ct), 0);
    EXPECT_EQ(r.read(), "ab");
    // ct_reset clears the record before the second line, so data_read then holds only "cd".
    ct_reset(&r.ct);
    EXPECT_EQ(read_line(&r.ct), 0);
    EXPECT_EQ(r.read(), "cd");
}

TEST(CtReadLine, FailsOnCloseAndWhenNothingComes)
{
    CtWire w;
    Ct r(w.cc);
    w.send("half");
    EXPECT_LT(ct_read_line(&r.ct), 0);  // nothing more within the short wait
    w.close_peer();
    // The short wait may pass before a loaded machine delivers the close:
    // read again until something other than the time-out comes back.
    int rc = -1;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((rc = ct_read_line(&r.ct)) == -1 && std::chrono::steady_clock::now() < until) {
    }
    // -2 reports the closed peer, and the bytes that came without a line feed stay in data_read.
    EXPECT_EQ(rc, -2);
    EXPECT_EQ(r.read(), "half");
}

TEST(CtReadLine, LineCapAtTheBoundAndOnePast)
{
    for (int extra : {0, 1}) {
        CtWire w;
        Ct r(w.cc);
        std::string line(static_cast<size_t>(CT_MAX_LINE + extra), 'x');
        // Sending runs on its own thread so that writing and reading overlap.
        std::thread t([&] { w.send(line + "\n"); });
        // The writer may be slower than the 100-us wait: keep reading.
        int rc = read_line(&r.ct);
        t.join();
        if (extra == 0) {
            EXPECT_EQ(rc, 0);
            // A line of exactly CT_MAX_LINE bytes is accepted. One byte more returns -3, with
            // data_read capped at CT_MAX_LINE.
            EXPECT_EQ(vbuf_length(&r.ct.data_read), CT_MAX_LINE);
        } else {
            EXPECT_EQ(rc, -3);
            EXPECT_EQ(vbuf_length(&r.ct.data_read), CT_MAX_LINE);
        }
    }
}

TEST(CtReadNeeded, ReadsUpToTheTotal)
{
    CtWire w;
    Ct r(w.cc);
    // A total of 0 is met at once.
    EXPECT_EQ(ct_read_needed(&r.ct, 0), 0);
    w.send("0123456789");
    EXPECT_EQ(read_needed(&r.ct, 4), 0);
    EXPECT_EQ(r.read(), "0123");
    // data_read accumulates across calls: after 4 bytes, asking for 10 adds the other 6.
    EXPECT_EQ(read_needed(&r.ct, 10), 0);
    EXPECT_EQ(r.read(), "0123456789");
    // Ten bytes cannot meet a total of 11, so the call times out (-1) until the close turns it
    // into -2.
    EXPECT_EQ(ct_read_needed(&r.ct, 11), -1);
    w.close_peer();
    EXPECT_EQ(read_needed(&r.ct, 11), -2);
}

TEST(CcInterruptableRead, CompletesPartialAndClosed)
{
    CtWire w;
    Buf b;
    // A zero length returns 0 at once, even with no deadline.
    EXPECT_EQ(cc_interruptable_read(w.cc, &b.v, 0, nullptr), 0);
    w.send("hello");
    deadline_t d;
    deadline_init(10, &d);
    EXPECT_EQ(cc_interruptable_read(w.cc, &b.v, 5, &d), 0);
    EXPECT_EQ(b.str(), "hello");
    // Three bytes of eight arrive, then the time runs out.
    w.send("abc");
    deadline_init(3, &d);
    // The return is the number of bytes still missing: 8 were asked for and 3 came, so 5 are left.
    // The new bytes are appended to "hello".
    EXPECT_EQ(cc_interruptable_read(w.cc, &b.v, 8, &d), 5);
    EXPECT_EQ(b.str(), "helloabc");
    w.close_peer();
    deadline_init(3, &d);
    EXPECT_EQ(cc_interruptable_read(w.cc, &b.v, 4, &d), -2);
}

TEST(CcInterruptableRead, HugeLengthGrowsOnlyWithBytes)
{
    CtWire w;
    Buf b;
    w.send("xy");
    deadline_t d;
    deadline_init(2, &d);
    // A length a peer might claim: the buffer holds what came, no more.
    EXPECT_EQ(cc_interruptable_read(w.cc, &b.v, 0x7FFFFFF0, &d), 0x7FFFFFF0 - 2);
    EXPECT_EQ(b.str(), "xy");
    EXPECT_LT(b.v.size, 4096u);
}

TEST(CcInterruptableRead, NoSocket)
{
    CtWire w;
    Buf b;
    connectorchild_t none;
    none.FD = nullptr;
    // A connection with no descriptor reports -2 without reading.
    EXPECT_EQ(cc_interruptable_read(&none, &b.v, 4, nullptr), -2);
}

struct QeHolder {
    // QeHolder frees its entry on scope exit with qe_free0.
    QE *qe = qe_create();
    ~QeHolder() { qe_free0(qe); }
};

TEST(QeCalculateDcs, Table)
{
    struct Case {
        int charcode, msgclass, dcs, force_dcs, force_dcs_text, f1, f2;
        int want;
    } cases[] = {
        {CHARSET_UCS2, -1, -1, -1, -1, 0, 0, 0x08},
        {CHARSET_UCS2, 2, -1, -1, -1, 0, 0, 0x1A},
        {CHARSET_UCS2, 2, -1, -1, -1, 0x2000000, 0, 0x08},
        {CHARSET_8BIT, -1, -1, -1, -1, 0, 0, 0xF5},
        {CHARSET_8BIT, 0, -1, -1, -1, 0, 0, 0xF4},
        {CHARSET_8BIT, 0, -1, -1, -1, 0x10, 0, 0x04},
        {CHARSET_8BIT, 0, -1, -1, -1, 0, 0x4, 0x04},
        {CHARSET_8BIT, 3, -1, -1, -1, 0x2000000, 0, 0x04},
        {CHARSET_GSM7, -1, -1, -1, -1, 0, 0, 1},    // dcs_for_ia5
        {CHARSET_LATIN1, -1, -1, -1, -1, 0, 0, 3},  // dcs_for_latin1
        {CHARSET_LATIN1, 1, -1, -1, 0x11, 0, 0, 0x11},
        {CHARSET_LATIN1, 0, -1, -1, 0x11, 0, 0, 0xF0},
        {CHARSET_LATIN1, 6, -1, -1, -1, 0, 0, 0xF2},  // class masked to two bits
        {0, -1, -1, -1, -1, 0, 0, 0},
        {CHARSET_UTF8, -1, -1, -1, -1, 0, 0, 0},
        {CHARSET_UCS2, -1, 0, -1, -1, 0, 0, 0},  // DCS 0 from the entry
        {CHARSET_UCS2, -1, 0x18, 0xF1, -1, 0, 0, 0xF1},
    };
    // Traced cases: UCS2 gives 0x08, or 0x1A with class 2 unless flag 0x2000000 is set. 8BIT gives
    // 0xF5 with no class and 0xF4 for class 0. Flags 0x10 or flags2 0x4 give plain 0x04. LATIN1
    // uses force_dcs_text 0x11 for class 1 but 0xF0 for class 0. Class 6 becomes 6 & 3 = 2, giving
    // 0xF2. A DCS of 0 in the entry is kept, and force_dcs 0xF1 overrides an entry DCS of 0x18.
    for (const Case &k : cases) {
        CtWire w;
        w.c->force_dcs = k.force_dcs;
        w.c->force_dcs_text = k.force_dcs_text;
        w.c->dcs_for_ia5 = 1;
        w.c->dcs_for_latin1 = 3;
        w.c->flags = k.f1;
        w.c->flags2 = k.f2;
        Ct r(w.cc);
        QeHolder q;
        if (k.msgclass >= 0)
            qe_option_addint(q.qe, HUX_KEY_MSGCLASS, k.msgclass);
        if (k.dcs >= 0)
            qe_option_addint(q.qe, HUX_KEY_DCS, k.dcs);
        EXPECT_EQ(qe_calculate_dcs(&r.ct, q.qe, k.charcode), k.want)
            << "charcode " << k.charcode << " class " << k.msgclass << " flags " << k.f1;
        // Without an entry the result is always -1.
        EXPECT_EQ(qe_calculate_dcs(&r.ct, nullptr, k.charcode), -1);
    }
    // Base values only for SMPP and CIMD2.
    CtWire ucp(PROTOCOL_UCP);
    Ct r(ucp.cc);
    QeHolder q;
    EXPECT_EQ(qe_calculate_dcs(&r.ct, q.qe, CHARSET_LATIN1), 0);
}

TEST(ConnectorAutomatictype, Table)
{
    struct {
        const char *addr;
        int want;
    } cases[] = {{"+1234", 6}, {"12345678", 0}, {"abc", 5}, {"12345", 6}, {"123456", 0}, {"+49 1", 5}, {"", 6}};
    for (auto &k : cases)
        EXPECT_EQ(connector_automatictype(k.addr, static_cast<int>(strlen(k.addr))), k.want) << k.addr;
}

TEST(EncodeAlphanumericAddress, CountByteAndElevenCharacterCap)
{
    struct {
        std::string addr;
        std::string want;
    } cases[] = {
        {"", "00"},
        {"A", "0241"},
        // 11 characters: 77 bits, 20 semi-octets.
        {"ABCDEFGHIJK", "1441E19058341E9149E512"},
        // The 12th character is left out.
        {"ABCDEFGHIJKL", "1441E19058341E9149E512"},
    };
    for (auto &k : cases) {
        Buf in, out;
        vbuf_append2(&in.v, k.addr.data(), static_cast<int>(k.addr.size()));
        encode_alphanumeric_address(&in.v, &out.v);
        EXPECT_EQ(out.str(), k.want) << k.addr;
    }
}

TEST(OptionLayers, ForcedThenEntryThenDefault)
{
    CtWire w;
    QeHolder q;
    connector_option_add(w.c, HUX_KEY_SERVICETYPE, "dflt");
    // Lookup order is forced over entry over connector default. Their lengths show which layer
    // answered: 4 ("dflt"), then 2 ("qe"), then 6 ("forced").
    EXPECT_EQ(std::string(connector_fqeoption_get_slice(w.c, q.qe, HUX_KEY_SERVICETYPE).ptr, 4), "dflt");
    qe_option_add(q.qe, HUX_KEY_SERVICETYPE, "qe");
    EXPECT_EQ(connector_fqeoption_get_slice(w.c, q.qe, HUX_KEY_SERVICETYPE).len, 2u);
    hux_option_add(&w.c->oh_forced, HUX_KEY_SERVICETYPE, "forced");
    EXPECT_EQ(connector_fqeoption_get_slice(w.c, q.qe, HUX_KEY_SERVICETYPE).len, 6u);
    // A key set in no layer gives an empty slice.
    EXPECT_EQ(connector_fqeoption_get_slice(w.c, q.qe, HUX_KEY_SYSTEMTYPE).len, 0u);

    // The fallback 7 applies until a layer holds the key. The connector's "1" is then read as an
    // integer, and the entry's 2 overrides it.
    EXPECT_EQ(connector_fqeoption_getint(w.c, q.qe, HUX_KEY_MSGCLASS, 7), 7);
    connector_option_add(w.c, HUX_KEY_MSGCLASS, "1");
    EXPECT_EQ(connector_fqeoption_getint(w.c, q.qe, HUX_KEY_MSGCLASS, 7), 1);
    qe_option_addint(q.qe, HUX_KEY_MSGCLASS, 2);
    EXPECT_EQ(connector_fqeoption_getint(w.c, q.qe, HUX_KEY_MSGCLASS, 7), 2);

    // VP from the int fields, the smallest int meaning unset.
    w.c->force_vp = CONNECTOR_VP_UNSET;
    EXPECT_EQ(connector_foption_getint(w.c, HUX_KEY_VP, -5), -5);
    w.c->force_vp = 600;
    EXPECT_EQ(connector_foption_getint(w.c, HUX_KEY_VP, -5), 600);
    // PROTOCOLID from the texts.
    EXPECT_EQ(connector_getprotocolid(w.c, q.qe, 9), 9);
    vbuf_append(&w.c->default_protocolid, "64");
    EXPECT_EQ(connector_getprotocolid(w.c, q.qe, 9), 64);
}

TEST(OptionLayers, Priority)
{
    CtWire w;
    QeHolder q;
    // Priority starts at 0. The entry's PRIORITY 1 is replaced by XPRIORITY 3, and a forced
    // PRIORITY 2 beats both.
    EXPECT_EQ(connector_getpriovalue(w.cc, q.qe, 0, 1), 0);
    qe_option_addint(q.qe, HUX_KEY_PRIORITY, 1);
    EXPECT_EQ(connector_getpriovalue(w.cc, q.qe, 0, 1), 1);
    qe_option_addint(q.qe, HUX_KEY_XPRIORITY, 3);
    EXPECT_EQ(connector_getpriovalue(w.cc, q.qe, 0, 1), 3);
    hux_option_add(&w.c->oh_forced, HUX_KEY_PRIORITY, "2");
    EXPECT_EQ(connector_getpriovalue(w.cc, q.qe, 0, 1), 2);
}

TEST(OptionLayers, UsernameAndPasswordFromTokenOrOptions)
{
    CtWire w;
    QeHolder q;
    qe_option_add(q.qe, HUX_KEY_USERNAME, "qeuser");
    qe_option_add(q.qe, HUX_KEY_PASSWORD, "qepass");
    connector_option_add(w.c, HUX_KEY_USERNAME, "cuser");
    {
        Buf u, p;
        // The connector's username beats the entry's. The password comes from the entry because
        // the connector sets none.
        connector_get_username_and_password(w.cc, q.qe, &u.v, &p.v);
        EXPECT_EQ(u.str(), "cuser");
        EXPECT_EQ(p.str(), "qepass");
    }
    auto *token = static_cast<oauth_token_t *>(calloc(1, sizeof(oauth_token_t)));
    token->token_type = OAUTH_TOKEN_TYPE_SMPP;
    vbuf_init0(&token->access_token);
    vbuf_append(&token->access_token, "alice-se-cret");
    w.c->oauth_token_info.token = token;
    {
        Buf u, p;
        // An SMPP token is split at its first dash: "alice" becomes the username and "se-cret" the
        // password.
        connector_get_username_and_password(w.cc, q.qe, &u.v, &p.v);
        EXPECT_EQ(u.str(), "alice");
        EXPECT_EQ(p.str(), "se-cret");
    }
    vbuf_freeptr(&token->access_token);
    vbuf_init0(&token->access_token);
    vbuf_append(&token->access_token, "nodash");
    {
        Buf u, p;
        connector_get_username_and_password(w.cc, q.qe, &u.v, &p.v);
        // A token without a dash is not used, and the options answer again.
        EXPECT_EQ(u.str(), "cuser");
    }
}

TEST(ShouldCreateDlr, Table)
{
    struct {
        int force, dflt, requested, want;
    } cases[] = {
        {-1, 0, 1, 1}, {-1, 2, -1, 2}, {-1, -1, -1, 0}, {0, 0, 1, 0}, {4, 0, 1, 1}, {4, 0, 5, 4}, {4, 0, 0, 4},
    };
    for (auto &k : cases) {
        CtWire w;
        w.c->force_dlr_in = k.force;
        w.c->default_dlr_in = k.dflt;
        EXPECT_EQ(connector_should_create_dlr2(w.cc, k.requested), k.want)
            << k.force << " " << k.dflt << " " << k.requested;
    }
}

TEST(Qepdu, CreateAndFree)
{
    qepdu_t *q = qepdu_create();
    // A new PDU's msg starts out pointing at its own msgbuf.
    EXPECT_EQ(q->msg.ptr, q->msgbuf);
    std::string big(1000, 'm');
    vbuf_append2(&q->msg, big.data(), 1000);
    q->udh = udh_create(0);
    // qepdu_free_ptr releases the PDU together with its grown message and UDH, then nulls the
    // caller's pointer.
    qepdu_free_ptr(&q);
    EXPECT_EQ(q, nullptr);
    qepdu_free(nullptr);
}

}  // namespace

// Connector and connection records: life cycle, registry, sequence numbers,
// flags, states and log filters.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "connector.h"
#include "errorfilter.h"
#include "list.h"
#include "tree.h"
#include "udh.h"

namespace {

slice_t sl(const char *s) { return slice_t{static_cast<uint32_t>(std::strlen(s)), s}; }

// Each test gets a fresh connector named "client", and TearDown calls connector_free on it even
// when an assertion has stopped the test early.
struct ConnectorFixture : ::testing::Test {
    connector_t *c = nullptr;
    void SetUp() override { c = connector_create(sl("client")); }
    void TearDown() override { connector_free(c); }
};

TEST_F(ConnectorFixture, CreatedWithNameDummyAndUnsetSettings)
{
    EXPECT_STREQ(c->name, "client");
    EXPECT_EQ(c->conntype, 1);
    EXPECT_EQ(c->loglevel, 4);
    ASSERT_NE(c->dummychild, nullptr);
    // The dummy connection takes instance -1, which lies outside the range handed to real
    // children, so it can never share an instance with the first child (0); nameno puts the
    // connector name and the instance in parentheses.
    EXPECT_EQ(c->dummychild->instance, -1);
    EXPECT_STREQ(c->dummychild->nameno, "(client,-1)");
    EXPECT_EQ(c->current_instances, 0);
    EXPECT_EQ(pbuf_size(c->children), 0);
    // Settings that count as given when 0 or more start unset.
    EXPECT_EQ(c->force_dcs, -1);
    EXPECT_EQ(c->force_dcs_text, -1);
    EXPECT_EQ(c->smpp_ussd_service_op, -1);
    // Only a negative value is required for the two receipt-forcing settings, not a specific one.
    EXPECT_LT(c->force_dlr_in, 0);
    EXPECT_LT(c->force_dlr_out, 0);
    // The validity-period settings use INT_MIN as unset, not -1, so any value from -1 up counts as
    // given once it is set.
    EXPECT_EQ(c->force_vp, INT_MIN);
    EXPECT_EQ(c->default_vp, INT_MIN);
    EXPECT_EQ(c->dummychild->bind_op_sent, -1);
    EXPECT_NE(c->protodriver, nullptr);
    EXPECT_NE(c->rotate_params, nullptr);
    EXPECT_EQ(c->func_send, nullptr);
    EXPECT_EQ(c->oauth_token_info.token, nullptr);
    EXPECT_EQ(c->oauth_token_info.loaded_at, 0);
}

TEST_F(ConnectorFixture, ChildrenTakeTheFirstFreeInstance)
{
    // Instances go out in creation order 0, 1, 2, and current_instances counts all three.
    connectorchild_t *cc0 = connector_createchild(c);
    connectorchild_t *cc1 = connector_createchild(c);
    connectorchild_t *cc2 = connector_createchild(c);
    EXPECT_EQ(cc0->instance, 0);
    EXPECT_STREQ(cc0->nameno, "(client,0)");
    EXPECT_EQ(cc1->instance, 1);
    EXPECT_EQ(cc2->instance, 2);
    EXPECT_EQ(c->current_instances, 3);
    // A new child's reader-thread state starts at DEAD, while its main thread state stays at NULL
    // (see StatesAndIdle).
    EXPECT_EQ(cc0->readerthreadstate, KLVTHREADSTATE_DEAD);
    EXPECT_EQ(cc0->bind_op_sent, -1);
    ASSERT_NE(cc0->info, nullptr);
    EXPECT_EQ(cc0->info->instance, 0);
    EXPECT_EQ(connector_getchild(c, 1), cc1);

    // Remove instance 1; the next connection fills the hole.
    pbuf_clearat(c->children, 1);
    // The slot is cleared before the record is destroyed, so neither connector_getchild nor
    // connector_free in TearDown can reach the freed connection.
    connectorchild_destroy(cc1);
    EXPECT_EQ(connector_getchild(c, 1), nullptr);
    // The lowest free instance is reused: with 0 and 2 taken, the new child gets 1, not 3.
    connectorchild_t *again = connector_createchild(c);
    EXPECT_EQ(again->instance, 1);
    EXPECT_STREQ(again->nameno, "(client,1)");
    EXPECT_EQ(connector_getchild(c, 1), again);
    // Children still only in children are released by connector_free (TearDown).
}

TEST_F(ConnectorFixture, GetChildChecksItsArguments)
{
    connectorchild_t *cc0 = connector_createchild(c);
    EXPECT_EQ(connector_getchild(c, 0), cc0);
    // Negative indexes, indexes past the last child (1, INT_MAX), INT_MIN and a null connector
    // must all give nullptr instead of indexing into children.
    EXPECT_EQ(connector_getchild(c, -1), nullptr);
    EXPECT_EQ(connector_getchild(c, 1), nullptr);
    EXPECT_EQ(connector_getchild(c, INT_MAX), nullptr);
    EXPECT_EQ(connector_getchild(c, INT_MIN), nullptr);
    EXPECT_EQ(connector_getchild(nullptr, 0), nullptr);
}

TEST_F(ConnectorFixture, ChildCopiesConnectorSettings)
{
    connector_t *d = connector_create(sl("smsc"));
    // first_trn becomes the child's starting sequence number, and a nonzero interval and count
    // give the child an error_limit.
    d->first_trn = 7;
    d->error_limit_interval = 10;
    d->error_limit_maxcount = 3;
    hux_option_add(&d->oh_default, HUX_KEY_USERNAME, "user1");
    hux_option_add(&d->oh_default, HUX_KEY_PASSWORD, "pw1");
    // The child's info record copies the connector name plus the username and password from
    // oh_default.
    connectorchild_t *cc = connector_createchild(d);
    EXPECT_EQ(cc->trn, 7);
    EXPECT_NE(cc->error_limit, nullptr);
    ASSERT_NE(cc->info, nullptr);
    EXPECT_STREQ(vbuf_tostring(&cc->info->name), "smsc");
    EXPECT_STREQ(vbuf_tostring(&cc->info->username), "user1");
    EXPECT_STREQ(vbuf_tostring(&cc->info->password), "pw1");
    EXPECT_EQ(cc->info->loglevel, 4);

    connectorchild_t *plain = connector_createchild(c);
    // The fixture connector sets no error-limit values, so its child gets no error_limit at all.
    EXPECT_EQ(plain->error_limit, nullptr);
    // Only c is freed by TearDown, so d and the child it owns are released here.
    connector_free(d);
}

TEST(Connection, WithoutConnector)
{
    // With no connector the name falls back to "<unknown>" and trn starts at 0. cc_trninc hands
    // out the current value and then advances it, so the calls return 0 and then 1. Log checks
    // pass level 6.
    connectorchild_t *cc = connectorchild_create(nullptr, 3);
    EXPECT_STREQ(cc->nameno, "(<unknown>,3)");
    EXPECT_EQ(cc->trn, 0);
    EXPECT_EQ(cc_trninc(cc), 0);
    EXPECT_EQ(cc_trninc(cc), 1);
    EXPECT_EQ(connectorchild_logcheck(cc, 6), 1);
    connectorchild_destroy(cc);
    connectorchild_destroy(nullptr);
}

// Each case pairs a protocol, subprotocol and first_trn with the exact values that successive
// cc_trninc calls must return from a fresh child.
struct TrnCase {
    protocol_t protocol;
    subprotocol_t subprotocol;
    int start;
    std::vector<int> handed_out;
};

TEST(Connection, SequenceNumbersPerProtocol)
{
    // For CIMD2 default the numbers step by 2 and wrap after 255. Starting from 1 gives every odd
    // number up to 255 and then 1 again. Starting from 254 (the next case) gives 254, 0, 2.
    std::vector<int> cimd2_odd;
    for (int i = 1; i <= 255; i += 2)
        cimd2_odd.push_back(i);
    cimd2_odd.push_back(1);

    // SMSCI keeps the step of 2 up to INT_MAX and keeps parity when it wraps: odd starts resume at
    // 1, even ones at 0. SMPP wraps from INT_MAX to 1, and a negative start like -5 is handed out
    // once before 1. UCP and OIS wrap to 0, and HUX simply counts up.
    const TrnCase cases[] = {
        {PROTOCOL_CIMD2, SUBPROTOCOL_DEFAULT, 1, cimd2_odd},
        {PROTOCOL_CIMD2, SUBPROTOCOL_DEFAULT, 254, {254, 0, 2}},
        {PROTOCOL_CIMD2, SUBPROTOCOL_SMSCI, 253, {253, 255, 257, 259}},
        {PROTOCOL_CIMD2, SUBPROTOCOL_SMSCI, INT_MAX - 2, {INT_MAX - 2, INT_MAX, 1, 3}},
        {PROTOCOL_CIMD2, SUBPROTOCOL_SMSCI, INT_MAX - 3, {INT_MAX - 3, INT_MAX - 1, 0, 2}},
        {PROTOCOL_SMPP, SUBPROTOCOL_DEFAULT, 1, {1, 2, 3}},
        {PROTOCOL_SMPP, SUBPROTOCOL_DEFAULT, INT_MAX - 1, {INT_MAX - 1, INT_MAX, 1, 2}},
        {PROTOCOL_SMPP, SUBPROTOCOL_DEFAULT, -5, {-5, 1, 2}},
        {PROTOCOL_UCP, SUBPROTOCOL_DEFAULT, 0, {0, 1, 2}},
        {PROTOCOL_UCP, SUBPROTOCOL_DEFAULT, INT_MAX, {INT_MAX, 0, 1}},
        {PROTOCOL_HUX, SUBPROTOCOL_DEFAULT, 41, {41, 42}},
        {PROTOCOL_OIS, SUBPROTOCOL_DEFAULT, INT_MAX - 1, {INT_MAX - 1, INT_MAX, 0}},
    };
    for (const TrnCase &t : cases) {
        // A new connector per case keeps protocol and first_trn from carrying over between cases.
        connector_t *c = connector_create(sl("t"));
        c->protocol = t.protocol;
        c->subprotocol = t.subprotocol;
        c->first_trn = t.start;
        connectorchild_t *cc = connector_createchild(c);
        std::vector<int> got;
        for (size_t i = 0; i < t.handed_out.size(); i++)
            got.push_back(cc_trninc(cc));
        EXPECT_EQ(got, t.handed_out) << "protocol " << t.protocol << " sub " << t.subprotocol << " start " << t.start;
        connector_free(c);
    }
    // A null connection hands out 0 and has nothing to advance.
    EXPECT_EQ(cc_trninc(nullptr), 0);
}

TEST(Connector, ProtocolTexts)
{
    const struct {
        int protocol;
        const char *text;
    } cases[] = {
        {0, "NONE"}, {1, "HUX"},  {4, "UCP"},  {6, "CIMD2"}, {8, "SMPP"}, {9, "OIS"},    {11, "VOSK"},
        {12, "cdr"}, {13, "FAX"}, {14, "MM1"}, {15, "EAIF"}, {18, "CMG"}, {20, "ROUTE"},
    };
    // Protocol numbers map to fixed texts. 21 and -1 lie outside the table and give nullptr.
    for (const auto &t : cases)
        EXPECT_STREQ(connector_getprotocolstr(static_cast<protocol_t>(t.protocol)), t.text);
    EXPECT_EQ(connector_getprotocolstr(static_cast<protocol_t>(21)), nullptr);
    EXPECT_EQ(connector_getprotocolstr(static_cast<protocol_t>(-1)), nullptr);
}

TEST_F(ConnectorFixture, LogFilterUsesConnectorAndReceiptLevels)
{
    // General messages are judged against loglevel, and those carrying LOG_FACILITY_DLR against
    // dlr_loglevel. So a receipt warning is dropped here even though a general info message
    // passes.
    c->loglevel = 4;
    c->dlr_loglevel = 2;
    EXPECT_EQ(connector_logcheck(c, LOG_LEVEL_DEBUG), 0);
    EXPECT_EQ(connector_logcheck(c, LOG_LEVEL_INFO), 1);
    EXPECT_EQ(connector_logcheck(c, LOG_FACILITY_CONNECTOR | LOG_LEVEL_INFO), 1);
    EXPECT_EQ(connector_logcheck(c, LOG_FACILITY_DLR | LOG_LEVEL_WARNING), 0);
    EXPECT_EQ(connector_logcheck(c, LOG_FACILITY_DLR | LOG_LEVEL_ERROR), 1);
    // Without a connector nothing is filtered, down to DEBUG2.
    EXPECT_EQ(connector_logcheck(nullptr, LOG_LEVEL_DEBUG2), 1);

    connectorchild_t *cc = connector_createchild(c);
    // A child filters with its connector's two levels.
    EXPECT_EQ(connectorchild_logcheck(cc, LOG_LEVEL_DEBUG), 0);
    EXPECT_EQ(connectorchild_logcheck(cc, LOG_FACILITY_DLR | LOG_LEVEL_ERROR), 1);
    EXPECT_EQ(connectorchild_logcheck(nullptr, LOG_LEVEL_DEBUG), 1);

    int dlr = -1;
    // The return value is the connector loglevel, and the receipt level goes through the pointer
    // when one is given. A null connector returns 1.
    EXPECT_EQ(connector_get_loglevels(c, &dlr), 4);
    EXPECT_EQ(dlr, 2);
    EXPECT_EQ(connector_get_loglevels(c, nullptr), 4);
    EXPECT_EQ(connector_get_loglevels(nullptr, &dlr), 1);
}

TEST_F(ConnectorFixture, FlagWords)
{
    c->flags = 0x1;
    c->flags2 = 0x8;
    c->flags3 = 0x40;
    // Index 0, 1 and 2 select flags, flags2 and flags3. Any other index, or a null connector,
    // reads 0.
    EXPECT_EQ(connector_getflags(c, 0), 0x1);
    EXPECT_EQ(connector_getflags(c, 1), 0x8);
    EXPECT_EQ(connector_getflags(c, 2), 0x40);
    EXPECT_EQ(connector_getflags(c, 3), 0);
    EXPECT_EQ(connector_getflags(nullptr, 0), 0);
    int f1 = -1, f2 = -1, f3 = -1;
    connector_get_all_flags(c, &f1, &f2, &f3);
    EXPECT_EQ(f1, 0x1);
    EXPECT_EQ(f2, 0x8);
    EXPECT_EQ(f3, 0x40);
    f1 = f2 = f3 = -1;
    // For a null connector only the first output is written (0); the other two keep the caller's
    // values.
    connector_get_all_flags(nullptr, &f1, &f2, &f3);
    EXPECT_EQ(f1, 0);
    EXPECT_EQ(f2, -1);
    EXPECT_EQ(f3, -1);
}

TEST_F(ConnectorFixture, ConnectionFlagsAndAbort)
{
    connectorchild_t *cc = connector_createchild(c);
    // Flags are ORed in, so 0x1 then 0x20 gives 0x21. CC_FLAG_ABORT adds 0x8 (0x29) and also marks
    // the socket descriptor aborted.
    cc_setflags(cc, 0x1);
    cc_setflags(cc, 0x20);
    EXPECT_EQ(cc_getflags(cc), 0x21);
    EXPECT_EQ(cc->FD->flags & FD_FLAG_ABORTED, 0);
    cc_setflags(cc, CC_FLAG_ABORT);
    EXPECT_EQ(cc_getflags(cc), 0x29);
    EXPECT_NE(cc->FD->flags & FD_FLAG_ABORTED, 0);
    cc_setflags(cc, CC_FLAG_INTERRUPT | CC_FLAG_ERROR);  // no state machine: nothing more
    // A null connection reads 0, and setting flags on one is ignored.
    EXPECT_EQ(cc_getflags(nullptr), 0);
    cc_setflags(nullptr, 1);
}

TEST_F(ConnectorFixture, StatesAndIdle)
{
    connectorchild_t *cc = connector_createchild(c);
    // The state hook does nothing here, so a new connection stays at NULL.
    EXPECT_EQ(cc_getstate(cc), KLVTHREADSTATE_NULL);
    // A connection in NULL state counts as idle and may be set idle. Once BOUND or CONNECTED,
    // cc_isidle is false and cc_setidle refuses.
    EXPECT_TRUE(cc_isidle(cc));
    EXPECT_TRUE(cc_setidle(cc));
    cc->threadstate = KLVTHREADSTATE_BOUND;
    EXPECT_FALSE(cc_isidle(cc));
    EXPECT_FALSE(cc_setidle(cc));
    cc->threadstate = KLVTHREADSTATE_CONNECTED;
    EXPECT_FALSE(cc_isidle(cc));
    // Of the four states tried, only BOUND and CONNECTED count as bound-or-connected.
    EXPECT_TRUE(connector_state_bound_or_connected(KLVTHREADSTATE_BOUND));
    EXPECT_TRUE(connector_state_bound_or_connected(KLVTHREADSTATE_CONNECTED));
    EXPECT_FALSE(connector_state_bound_or_connected(KLVTHREADSTATE_IDLE));
    EXPECT_FALSE(connector_state_bound_or_connected(KLVTHREADSTATE_DEAD));

    // The reader state is kept apart from threadstate, so setting it changes only
    // readerthreadstate.
    cc_setreaderstate(cc, KLVTHREADSTATE_BOUND);
    EXPECT_EQ(cc->readerthreadstate, KLVTHREADSTATE_BOUND);
    cc_setbindtype(cc, BINDTYPE_TRX);
    EXPECT_EQ(cc->bindtype, BINDTYPE_TRX);
    // No proxy is attached, so there is no proxy connection to return.
    EXPECT_EQ(connector_getmyproxycc(cc), nullptr);
}

TEST_F(ConnectorFixture, UserName)
{
    connectorchild_t *cc = connector_createchild(c);
    // The user name starts as an empty string, not null.
    EXPECT_STREQ(cc->username, "");
    connector_set_username(cc, "alice");
    EXPECT_STREQ(cc->username, "alice");
    connector_set_username(cc, "a-much-longer-user-name-than-the-inline-room");
    EXPECT_STREQ(cc->username, "a-much-longer-user-name-than-the-inline-room");
    // A long name is kept in username_buf, and username points at that buffer's text.
    EXPECT_EQ(cc->username, vbuf_tostring(&cc->username_buf));
    // Going back to a short name after a long one must still read correctly.
    connector_set_username(cc, "bob");
    EXPECT_STREQ(cc->username, "bob");
}

TEST_F(ConnectorFixture, ClearResetsConfigurationAndCanRepeat)
{
    vbuf_append(&c->address, "127.0.0.1:2775");
    vbuf_append(&c->addressinfo[1][0][1].address, "12345");
    hux_option_add(&c->oh_forced, HUX_KEY_DESTADDR, "999");
    // A partial clear empties addresses and forced options, resets TON/NPI to NOT_SET and restores
    // the DCS defaults (latin1 3, ia5 1). The name is kept.
    connector_clear(c, 0);
    EXPECT_EQ(vbuf_length(&c->address), 0);
    EXPECT_EQ(vbuf_length(&c->addressinfo[1][0][1].address), 0);
    EXPECT_EQ(c->addressinfo[0][0][0].ton, HUX_ADDRTON_NOT_SET);
    EXPECT_EQ(c->addressinfo[1][1][1].npi, HUX_ADDRNPI_NOT_SET);
    EXPECT_EQ(hux_oh_noptions(&c->oh_forced), 0);
    EXPECT_EQ(c->dcs_for_latin1, 3);
    EXPECT_EQ(c->dcs_for_ia5, 1);
    EXPECT_STREQ(c->name, "client");
    // Repeating a partial clear on already cleared data must work, and a full clear (1) then
    // releases the name and flaglock too.
    connector_clear(c, 0);
    connector_clear(c, 1);
    EXPECT_EQ(c->name, nullptr);
    EXPECT_EQ(c->flaglock, nullptr);
    connector_clear(c, 1);  // a second full release finds nothing left
    // Flags still read 0 once flaglock is gone.
    EXPECT_EQ(connector_getflags(c, 0), 0);
}

// Clean-ups registered by the engines run on every connector_clear: every
// distinct one, each once however often it was registered.
int cleanup_runs = 0;
// The counters are globals because a registered clean-up receives only the connector pointer.
void count_cleanup(connector_t *) { cleanup_runs++; }
int other_cleanup_runs = 0;
void count_other_cleanup(connector_t *) { other_cleanup_runs++; }

TEST_F(ConnectorFixture, RegisteredCleanupsRunOnClear)
{
    // Registering count_cleanup twice still runs it once per clear, as both counts show.
    connector_register_cleanup(count_cleanup);
    connector_register_cleanup(count_cleanup);
    connector_register_cleanup(count_other_cleanup);
    connector_clear(c, 0);
    EXPECT_EQ(cleanup_runs, 1);
    EXPECT_EQ(other_cleanup_runs, 1);
    connector_clear(c, 0);
    EXPECT_EQ(cleanup_runs, 2);
    EXPECT_EQ(other_cleanup_runs, 2);
}

// The sequence-number data hook runs while the connection is still whole.
int trninfo_freed = 0;
// Taking trnlock inside the hook shows the lock is still usable when the hook runs.
void test_trninfo_free(connectorchild_t *cc)
{
    mutex_lock(&cc->trnlock);
    trninfo_freed++;
    mutex_unlock(&cc->trnlock);
}

TEST(ConnectorRelease, DestroyReleasesPendingAndCallsTrninfoHook)
{
    trninfo_freed = 0;
    connector_t *c = connector_create(sl("u"));
    c->func_trninfo_free = test_trninfo_free;
    connectorchild_t *cc = connector_createchild(c);
    // One pending reply holds a 6000-byte payload and one is empty; both must be released along
    // with the child.
    oppending_t *op = oppending_create();
    std::string big(6000, 'p');
    vbuf_append2(&op->vbuf, big.data(), static_cast<int>(big.size()));
    pbuf_append(&cc->pending_replies, op);
    pbuf_append(&cc->pending_replies, oppending_create());
    connector_free(c);  // the dummy connection and the child
    EXPECT_EQ(trninfo_freed, 2);
}

TEST(ConnectorRelease, RegistryClearTwiceThenFreeAll)
{
    // The global registry must be empty at the start; the test builds connector_tree itself with
    // PBUF_NOFREE.
    ASSERT_EQ(connectors, nullptr);
    connector_tree = tree_create(PBUF_NOFREE);
    connector_t *a = connector_create(sl("alpha"));
    connector_t *b = connector_create(sl("beta"));
    // connector_add appends to connectors and indexes the connector in connector_tree by name_buf.
    connector_add(a);
    connector_add(b);
    ASSERT_NE(connectors, nullptr);
    EXPECT_EQ(pbuf_size(connectors), 2);
    EXPECT_EQ(tree_getvalue(connector_tree, &a->name_buf), a);
    EXPECT_EQ(tree_getvalue(connector_tree, &b->name_buf), b);

    connector_createchild(a);
    connector_createchild(a);
    connector_createchild(b);
    // Clearing drops the tree and queues every child on its connector's deathrow: two for a and
    // one for b. The dummy connections are not queued.
    connectors_clear();
    EXPECT_EQ(connector_tree, nullptr);
    EXPECT_EQ(pbuf_size(a->deathrow), 2);
    EXPECT_EQ(pbuf_size(b->deathrow), 1);
    // The connections stay in children as well.
    EXPECT_NE(connector_getchild(a, 1), nullptr);
    connectors_clear();
    EXPECT_EQ(pbuf_size(a->deathrow), 2) << "a connection must never be queued twice";
    // A connection added after a clear is released too.
    connector_createchild(b);
    // After the registry list is freed, connectors_clear must treat the empty registry as nothing
    // to do.
    pbuf_free_ptr(&connectors);
    connectors_clear();  // empty registry
    connector_free(nullptr);
}

TEST(ConnectorRelease, FreedWhileRegisteredIsNotFreedAgain)
{
    ASSERT_EQ(connectors, nullptr);
    connector_tree = tree_create(PBUF_NOFREE);
    connector_t *a = connector_create(sl("alpha"));
    connector_t *b = connector_create(sl("beta"));
    connector_add(a);
    connector_add(b);
    connector_createchild(a);
    // Freeing a registered connector takes it out of both connectors and connector_tree, so the
    // later clear and list free never reach it.
    connector_free(a);
    EXPECT_EQ(pbuf_size(connectors), 1);
    EXPECT_EQ(pbuf_getat(connectors, 0), b);
    // The tree is keyed by vbuf, so the lookup key is built as one.
    vbuf_t key;
    vbuf_init0(&key);
    vbuf_append(&key, "alpha");
    EXPECT_EQ(tree_getvalue(connector_tree, &key), nullptr);
    vbuf_freeptr(&key);
    connectors_clear();
    pbuf_free_ptr(&connectors);
}

TEST(ConnectorQueue, OnlyWithTheAvlBackend)
{
    // Only the linked-list backend is registered first, and then a connector gets no queue.
    list_clear_registrars();
    list_add_registrar(LISTTYPE_LL, ll_register);
    connector_t *without = connector_create(sl("ll-only"));
    EXPECT_EQ(without->queue, nullptr);
    list_add_registrar(LISTTYPE_AVL_QUILL, avl_quill_register);
    connector_t *with = connector_create(sl("avl"));
    ASSERT_NE(with->queue, nullptr);
    EXPECT_EQ(list_size(with->queue), 0);
    connector_free(without);
    connector_free(with);
    // The registrars are cleared again so later tests start without them.
    list_clear_registrars();
}

TEST(ConnectorRelease, SmallRecords)
{
    protodriver_t *d = protodriver_create();
    // A new driver starts with zero flags and no init hook. Null is accepted by each release
    // function called below.
    EXPECT_EQ(d->flags, 0);
    EXPECT_EQ(d->init, nullptr);
    protodriver_free(d);
    protodriver_free(nullptr);
    proxy_clear(nullptr);

    udh_t *udh = udh_create(0);
    const char raw[] = {0x01, 0x02};
    pbuf_append(&udh->fields, udhfield_create(0x70, slice_t{2, raw}));
    // udh_free also releases the field appended to the header.
    udh_free(udh);
    udh_free(nullptr);
    connectorinfo_free(nullptr);
    connector_retryscheme_destroy(nullptr);
}

}  // namespace

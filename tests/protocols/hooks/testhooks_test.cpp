// The hooks double replaces the suite's hooks it programs and leaves the rest.
#include <gtest/gtest.h>

#include "connector.h"
#include "serverhooks.h"
#include "testhooks.h"
#include "vbuftype.h"

TEST(TestHooks, ProgrammedHookAnswersFromState)
{
    // Reset clears programmed state and recorded calls, so the gate starts at 0 here, which the
    // first expectation depends on.
    testhooks::reset();
    EXPECT_EQ(connector_logpdu(nullptr), 0);
    // Setting the field in the shared state changes the hook's answer at once; nothing has to be
    // reinstalled.
    testhooks::state().logpdu_gate = 1;
    EXPECT_EQ(connector_logpdu(nullptr), 1);
}

TEST(TestHooks, RecordsCallsInOrder)
{
    testhooks::reset();
    vbuf_t cmd, pdu;
    vbuf_init0(&cmd);
    vbuf_init0(&pdu);
    vbuf_append(&cmd, "submit_sm");
    vbuf_append(&pdu, "00");
    // The recorded args are every argument joined by single spaces, with vbufs written as their
    // text, which gives "1 7 0 submit_sm 00".
    connector_logpdu_db(nullptr, 1, 7, 0, &cmd, &pdu);
    auto calls = testhooks::calls("connector_logpdu_db");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, "1 7 0 submit_sm 00");
    vbuf_freeptr(&cmd);
    vbuf_freeptr(&pdu);
}

TEST(TestHooks, UnprogrammedHooksKeepTheSuiteBehaviour)
{
    // The suite's access hooks fail closed; the double does not change that.
    EXPECT_EQ(cc_check_credits(nullptr), 16);
    // No reset is needed here because these hooks take none of their answers from the double's
    // state.
    EXPECT_EQ(qe_parsedcs(nullptr, 8), 8);
}

TEST(TestHooks, LogInChecksTheAccountAndNamesTheUser)
{
    testhooks::reset();
    // Accounts map a user to a password, and a login succeeds only on an exact match.
    testhooks::state().accounts["smppclient"] = "secret";
    connector_t *c = connector_create(to_slice("in"));
    connectorchild_t *cc = connectorchild_create(c, 0);
    struct {
        const char *user, *password;
        int answer;
    } cases[] = {{"smppclient", "secret", 0}, {"smppclient", "secreT", 1}, {"other", "secret", 1}};
    for (auto &k : cases) {
        vbuf_t user, password, named;
        vbuf_init0(&user);
        vbuf_init0(&password);
        vbuf_init0(&named);
        vbuf_append(&user, k.user);
        vbuf_append(&password, k.password);
        EXPECT_EQ(accessuser_login(cc, &user, &password), k.answer) << k.user << " " << k.password;
        vbuf_freeptr(&user);
        vbuf_freeptr(&password);
        vbuf_freeptr(&named);
    }
    vbuf_t named;
    vbuf_init0(&named);
    // Only the first case succeeds, and the two later failures leave the name it set in place.
    connector_get_username(cc, &named);
    EXPECT_EQ(std::string(vbuf_notnull(&named), vbuf_length(&named)), "smppclient");
    vbuf_freeptr(&named);
    connectorchild_destroy(cc);
    connector_free(c);
    testhooks::reset();
}

TEST(TestHooks, HandedEntriesAreKeptWithTheirIdsOrFreedOnRefusal)
{
    testhooks::reset();
    // The next accepted entry is given this id, both as a number and as the string "41".
    testhooks::state().next_id = 41;
    qeid_t id{};
    QE *qe = connector_createqe(nullptr);
    ASSERT_NE(qe, nullptr);
    connector_setaddresses(nullptr, qe, to_slice("4670"), to_slice("4680"), nullptr);
    EXPECT_EQ(connector_formatmessage_in(nullptr, qe, "hi", 2), 2);
    EXPECT_EQ(connector_handle_received(nullptr, qe, &id, nullptr), 0);
    EXPECT_EQ(id.id, 41);
    EXPECT_STREQ(id.id_s, "41");
    auto calls = testhooks::calls("connector_handle_received");
    ASSERT_EQ(calls.size(), 1u);
    // The recorded args list the entry's options as "key=value" lines; the addresses go to options
    // 2 and 8 and the text to 16.
    EXPECT_NE(calls[0].args.find("2=4670\n"), std::string::npos) << calls[0].args;
    EXPECT_NE(calls[0].args.find("8=4680\n"), std::string::npos);
    EXPECT_NE(calls[0].args.find("16=hi\n"), std::string::npos);
    // An accepted entry (answer 0) is kept by the double rather than freed, so it must later be
    // taken back.
    ASSERT_EQ(testhooks::kept("connector_handle_received").size(), 1u);

    // Refusals free the entry (ASan would report a leak otherwise).
    for (int answer : {11, 19, 20}) {
        // Any nonzero answer is a refusal: the double frees the fresh entry and keeps nothing, so
        // the count below stays at 1.
        testhooks::state().received_answer = answer;
        EXPECT_EQ(connector_handle_received(nullptr, connector_createqe(nullptr), &id, nullptr), answer);
    }
    EXPECT_EQ(testhooks::kept("connector_handle_received").size(), 1u);
    // Take removes the kept entry and hands ownership to the caller, which frees it.
    QE *taken = testhooks::take("connector_handle_received");
    EXPECT_EQ(taken, qe);
    qe_free(taken);

    // No entry: recorded without options, no id given, the answer the same.
    for (int answer : {0, 20}) {
        testhooks::state().received_answer = answer;
        // The id is pre-filled with 7 to show that a null entry leaves it untouched whatever the
        // answer.
        qeid_t none{7, "7"};
        EXPECT_EQ(connector_handle_received(nullptr, nullptr, &none, nullptr), answer);
        EXPECT_EQ(none.id, 7);
        EXPECT_STREQ(none.id_s, "7");
        EXPECT_EQ(testhooks::calls("connector_handle_received").back().args, "");
    }
    // Take emptied the list, and calls with a null entry add nothing to it.
    EXPECT_TRUE(testhooks::kept("connector_handle_received").empty());
    testhooks::reset();
}

TEST(TestHooks, RouteLogHeldMessagesAndCredits)
{
    testhooks::reset();
    // The route log maps an id string to the status that a lookup reports.
    testhooks::state().routelog["17"] = 2;
    routelogentry_t rle{};
    vbuf_t id;
    vbuf_init0(&id);
    vbuf_append(&id, "17");
    EXPECT_TRUE(routelog_find(&rle, &id));
    EXPECT_EQ(rle.status, 2);
    vbuf_init(&id);
    vbuf_append(&id, "18");
    EXPECT_FALSE(routelog_find(&rle, &id));
    vbuf_freeptr(&id);

    // Held entries map an id to options, and a find builds an entry carrying them.
    testhooks::state().held["77"] = {{HUX_KEY_MESSAGE, "old"}};
    qe_match_t match{};
    match.id = to_slice("78");
    connector_find_qe(&match);
    EXPECT_EQ(match.qe, nullptr);
    match.id = to_slice("77");
    connector_find_qe(&match);
    ASSERT_NE(match.qe, nullptr);
    EXPECT_STREQ(qe_option_get(match.qe, HUX_KEY_MESSAGE), "old");
    // The found entry is handed back through connector_addqe instead of being freed here.
    connector_addqe(nullptr, match.qe);

    // Until credit_answer is programmed, the answer matches the suite's default of 16.
    EXPECT_EQ(cc_check_credits(nullptr), 16);
    testhooks::state().credit_answer = 0;
    EXPECT_EQ(cc_check_credits(nullptr), 0);
    testhooks::reset();
}

TEST(TestHooks, RelayRecordsAreRealAndOwned)
{
    testhooks::reset();
    connector_t *c = connector_create(to_slice("relay"));
    connectorchild_t *cc = connectorchild_create(c, 3);
    ASSERT_NE(cc->proxyinfo, nullptr);
    EXPECT_EQ(cc_getproxyflags(cc), 0);
    // Set ORs the bits in and clear removes only 64, which leaves 0x8.
    cc_setproxyflag(cc, 0x8 | 64);
    cc_clearproxyflag(cc, 64);
    EXPECT_EQ(cc_getproxyflags(cc), 0x8);
    proxyentryinfo_t *entry = proxyentryinfo_create(cc);
    EXPECT_EQ(entry->connector, c);
    EXPECT_EQ(entry->instance, 3);
    proxytrninfo_t *trninfo = proxytrninfo_create(9, entry);
    proxyentryinfo_free(entry);
    int key = 5;
    // The map stores the pointer value itself, sizeof a pointer, so the record is owned through
    // the map and freed with the connection.
    tcmapput(cc->proxyinfo->trnmap, &key, sizeof key, &trninfo, sizeof trninfo);
    testhooks::state().proxy_target = c;
    testhooks::state().proxy_instance = 3;
    int instance = -1;
    // The programmed target is returned, and its instance is written through the out parameter.
    EXPECT_EQ(proxy_nextroutingtarget(cc, nullptr, &instance, nullptr), c);
    EXPECT_EQ(instance, 3);
    // Freeing the connection frees its relay data and the waiting record
    // (leak check).
    connectorchild_destroy(cc);
    connector_free(c);
    testhooks::reset();
}

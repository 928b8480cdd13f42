// Server hooks in their suite versions: every one links, the few that act
// do what they should, and the checks of logins, rights and credits refuse.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "connector.h"
#include "dynconf.h"
#include "serverhooks.h"
#include "sslapi.h"

namespace {

// Taking the address of every hook fails to link when one is missing.
const void *const every_hook[] = {
    // client
    reinterpret_cast<const void *>(&check_pollreceive),
    reinterpret_cast<const void *>(&ct_update_for_outgoing),
    reinterpret_cast<const void *>(&hlrlookup_reply),
    reinterpret_cast<const void *>(&notifier_create_from_list),
    reinterpret_cast<const void *>(&notify_state_change),
    reinterpret_cast<const void *>(&notify_queue_size),
    reinterpret_cast<const void *>(&flood_isok),
    reinterpret_cast<const void *>(&csm_create),
    reinterpret_cast<const void *>(&csm_event_name),
    reinterpret_cast<const void *>(&connector_get_routing_target),
    // client stubs
    reinterpret_cast<const void *>(&queues_insert),
    reinterpret_cast<const void *>(&orphans_flush),
    reinterpret_cast<const void *>(&connector_setaddresses),
    reinterpret_cast<const void *>(&connector_retryqe),
    reinterpret_cast<const void *>(&connector_clearcurrent),
    reinterpret_cast<const void *>(&connector_ccops_flush),
    reinterpret_cast<const void *>(&connector_getaddresses),
    reinterpret_cast<const void *>(&qe_mergeinfo_free),
    reinterpret_cast<const void *>(&connector_clearmyproxy),
    reinterpret_cast<const void *>(&proxyinfo_create),
    reinterpret_cast<const void *>(&proxyinfo_free),
    reinterpret_cast<const void *>(&connector_unload_plugins),
    reinterpret_cast<const void *>(&throttle_destroy),
    reinterpret_cast<const void *>(&throttle_control_cc),
    reinterpret_cast<const void *>(&throttle_control),
    reinterpret_cast<const void *>(&throttle_close),
    reinterpret_cast<const void *>(&throttle_init),
    reinterpret_cast<const void *>(&connector_sessions_free),
    reinterpret_cast<const void *>(&acl_destroy),
    reinterpret_cast<const void *>(&mapping_free),
    reinterpret_cast<const void *>(&sublist_free),
    reinterpret_cast<const void *>(&ct_update2),
    reinterpret_cast<const void *>(&cc_setstate),
    reinterpret_cast<const void *>(&cc_clear_error),
    reinterpret_cast<const void *>(&oauth_find_user_by_token),
    reinterpret_cast<const void *>(&connector_checkrefresh),
    reinterpret_cast<const void *>(&logdata_create1),
    reinterpret_cast<const void *>(&connector_log),
    reinterpret_cast<const void *>(&connector_logpdu),
    reinterpret_cast<const void *>(&connector_logpdu_db),
    reinterpret_cast<const void *>(&cc_getproxyflags),
    reinterpret_cast<const void *>(&oppending_create),
    reinterpret_cast<const void *>(&ct_add_pending),
    reinterpret_cast<const void *>(&ct_update),
    reinterpret_cast<const void *>(&connector_log_qe),
    reinterpret_cast<const void *>(&cc_check_credits),
    reinterpret_cast<const void *>(&connector_connect_error),
    reinterpret_cast<const void *>(&connector_queue_delete),
    reinterpret_cast<const void *>(&qe_free),
    reinterpret_cast<const void *>(&qe_parsedcs),
    reinterpret_cast<const void *>(&connector_createqe),
    reinterpret_cast<const void *>(&connector_handle_received),
    reinterpret_cast<const void *>(&connector_handle_response),
    reinterpret_cast<const void *>(&connector_addqe_and_log),
    reinterpret_cast<const void *>(&dlr_extract_and_send),
    reinterpret_cast<const void *>(&connectors_totalqueuesizeexceeded),
    reinterpret_cast<const void *>(&connector_setaddrton),
    reinterpret_cast<const void *>(&connector_setaddrnpi),
    reinterpret_cast<const void *>(&connector_checkvp),
    reinterpret_cast<const void *>(&connector_plugin),
    reinterpret_cast<const void *>(&rle_init),
    reinterpret_cast<const void *>(&routelog_find),
    reinterpret_cast<const void *>(&rle_destroy),
    reinterpret_cast<const void *>(&connector_formatsource),
    reinterpret_cast<const void *>(&connector_formatdest),
    reinterpret_cast<const void *>(&dlr_messageinfo_free),
    reinterpret_cast<const void *>(&dlr_delete_qe),
    reinterpret_cast<const void *>(&dlr_forward_cancel),
    reinterpret_cast<const void *>(&dlr_modify_status),
    reinterpret_cast<const void *>(&connector_find_qe),
    reinterpret_cast<const void *>(&connector_addqe),
    reinterpret_cast<const void *>(&connector_proxied_error),
    reinterpret_cast<const void *>(&connector_formatmessage_in),
    reinterpret_cast<const void *>(&connector_setformattedaddresses),
    reinterpret_cast<const void *>(&connector_readok),
    reinterpret_cast<const void *>(&connector_get_username),
    reinterpret_cast<const void *>(&connector_set_au),
    reinterpret_cast<const void *>(&kwstore_query),
    reinterpret_cast<const void *>(&connectorchild_queuesize),
    reinterpret_cast<const void *>(&connector_deletemessages),
    reinterpret_cast<const void *>(&dlr_delete_for_user),
    reinterpret_cast<const void *>(&ct_is_terminating),
    reinterpret_cast<const void *>(&connector_qeoption_get_slice),
    reinterpret_cast<const void *>(&scts_db_shutdown),
    reinterpret_cast<const void *>(&scts_db_for),
    reinterpret_cast<const void *>(&dlr_modify),
    reinterpret_cast<const void *>(&kwentry_free),
    reinterpret_cast<const void *>(&kwstore_get),
    reinterpret_cast<const void *>(&dlr_update),
    reinterpret_cast<const void *>(&qe_free2),
    reinterpret_cast<const void *>(&connector_routeto),
    reinterpret_cast<const void *>(&pool_fetch),
    reinterpret_cast<const void *>(&pool_release),
    reinterpret_cast<const void *>(&csm_free),
    reinterpret_cast<const void *>(&csm_handle_event),
    reinterpret_cast<const void *>(&notifiers_init),
    reinterpret_cast<const void *>(&notifiers_destroy),
    reinterpret_cast<const void *>(&notifiers_clear),
    // access
    reinterpret_cast<const void *>(&accessuser_login),
    reinterpret_cast<const void *>(&accessuser_login2),
    reinterpret_cast<const void *>(&access_checkcredit_for_pdus),
    reinterpret_cast<const void *>(&access_charge),
    reinterpret_cast<const void *>(&accessuser_release),
    reinterpret_cast<const void *>(&accessuser_verify),
    reinterpret_cast<const void *>(&accessuser_getau),
    reinterpret_cast<const void *>(&access_getpermission),
    reinterpret_cast<const void *>(&accessuserholder_free),
    reinterpret_cast<const void *>(&access_chargemore),
    reinterpret_cast<const void *>(&au_validate_source),
    reinterpret_cast<const void *>(&access_validate),
    reinterpret_cast<const void *>(&access_validate_or_free),
    reinterpret_cast<const void *>(&au_get_oauth_validated),
    // connector
    reinterpret_cast<const void *>(&connector_dlrvalue),
    reinterpret_cast<const void *>(&connector_getaddrton),
    reinterpret_cast<const void *>(&connector_getaddrnpi),
    reinterpret_cast<const void *>(&connector_name),
    reinterpret_cast<const void *>(&connector_shouldterminate),
    reinterpret_cast<const void *>(&dlr_free),
    reinterpret_cast<const void *>(&dlr_setsubmitted_or_fake),
    reinterpret_cast<const void *>(&logdata_create2),
    reinterpret_cast<const void *>(&connector_get_vp),
    reinterpret_cast<const void *>(&connectorgroup_foreach),
    reinterpret_cast<const void *>(&connector_getstatestr),
    reinterpret_cast<const void *>(&connector_gettypestr),
    reinterpret_cast<const void *>(&connector_call_single_plugin),
    // shared objects
    reinterpret_cast<const void *>(&dll_open2),
    reinterpret_cast<const void *>(&dll_open),
    reinterpret_cast<const void *>(&dll_close),
    reinterpret_cast<const void *>(&dll_serve),
    reinterpret_cast<const void *>(&dll_dohandle_message),
    reinterpret_cast<const void *>(&dll_func_setup),
    reinterpret_cast<const void *>(&dll_encoder_arg_init),
    reinterpret_cast<const void *>(&dll_encoder_arg_destroy),
    reinterpret_cast<const void *>(&httptransport_init),
    reinterpret_cast<const void *>(&httptransport_free),
    reinterpret_cast<const void *>(&httptransport_read),
    reinterpret_cast<const void *>(&httptransport_write),
    reinterpret_cast<const void *>(&dll_handle_incoming),
    // merging
    reinterpret_cast<const void *>(&merge_in_init),
    reinterpret_cast<const void *>(&merge_in_shutdown),
    reinterpret_cast<const void *>(&merge_in_add),
    reinterpret_cast<const void *>(&merge_in_info_free),
    reinterpret_cast<const void *>(&merge_bodies),
    // flood
    reinterpret_cast<const void *>(&notify_flood),
    reinterpret_cast<const void *>(&flood_from_string),
    reinterpret_cast<const void *>(&flood_free),
    // MIME
    reinterpret_cast<const void *>(&mime_parse2),
    reinterpret_cast<const void *>(&mimemail_free_ptr),
    reinterpret_cast<const void *>(&mms_destroy),
    // plug-ins
    reinterpret_cast<const void *>(&plugin_call),
    reinterpret_cast<const void *>(&plugin_find),
    reinterpret_cast<const void *>(&pluginrequest_init),
    reinterpret_cast<const void *>(&pluginrequest_dup),
    reinterpret_cast<const void *>(&pluginrequest_clear),
    reinterpret_cast<const void *>(&pluginresponse_create),
    reinterpret_cast<const void *>(&pluginresponse_init),
    reinterpret_cast<const void *>(&pluginresponse_clear),
    reinterpret_cast<const void *>(&pluginresponse_free),
    reinterpret_cast<const void *>(&pluginresponse_free_ptr),
    reinterpret_cast<const void *>(&plugin_foreach),
    reinterpret_cast<const void *>(&plugin_foreach_ro),
    reinterpret_cast<const void *>(&pluginusage_create),
    reinterpret_cast<const void *>(&pluginusage_xfree),
    reinterpret_cast<const void *>(&http_call_plugin),
    reinterpret_cast<const void *>(&http_plugin_call_perl),
    reinterpret_cast<const void *>(&http_plugin_info_free),
    reinterpret_cast<const void *>(&http_pluginconfig_create),
    reinterpret_cast<const void *>(&http_pluginconfig_free),
    reinterpret_cast<const void *>(&http_pluginconfig_checktimestamp),
    reinterpret_cast<const void *>(&http_pluginconfig_open),
    reinterpret_cast<const void *>(&plugin_get_c_function),
    reinterpret_cast<const void *>(&plugin_function_name),
    reinterpret_cast<const void *>(&pluginconfig_have),
    // throttling
    reinterpret_cast<const void *>(&throttling_result_init),
    reinterpret_cast<const void *>(&throttling_result_cleanup),
    reinterpret_cast<const void *>(&cc_throttle_in),
    reinterpret_cast<const void *>(&throttling_check),
    reinterpret_cast<const void *>(&throttling_check_list),
    reinterpret_cast<const void *>(&notify_throttle),
    reinterpret_cast<const void *>(&throttling_foreach),
    // database
    reinterpret_cast<const void *>(&db_appendquoted),
    reinterpret_cast<const void *>(&db_appendtablename),
    reinterpret_cast<const void *>(&dbh_fetch),
    reinterpret_cast<const void *>(&dbh_run_sql),
    reinterpret_cast<const void *>(&dbh_fetch_sql),
    reinterpret_cast<const void *>(&dbh_release),
    reinterpret_cast<const void *>(&dbh_release_ptr),
    reinterpret_cast<const void *>(&db_appendstring),
    reinterpret_cast<const void *>(&db_appendstring2),
    reinterpret_cast<const void *>(&db_append_vbuf),
    reinterpret_cast<const void *>(&db_append_slice),
    reinterpret_cast<const void *>(&db_foreachprofile),
    reinterpret_cast<const void *>(&db_fetch_sql),
    // proxying
    reinterpret_cast<const void *>(&proxyentryinfo_free),
    reinterpret_cast<const void *>(&cc_setproxyflag),
    reinterpret_cast<const void *>(&proxytrninfo_free),
    reinterpret_cast<const void *>(&proxytrninfo_create),
    reinterpret_cast<const void *>(&proxy_login_reply),
    reinterpret_cast<const void *>(&cc_clearproxyflag),
    reinterpret_cast<const void *>(&proxy_get_for_messageid),
    reinterpret_cast<const void *>(&proxyentryinfo_create),
    reinterpret_cast<const void *>(&proxy_login),
    reinterpret_cast<const void *>(&proxy_logout),
    reinterpret_cast<const void *>(&proxy_logout_reply),
    reinterpret_cast<const void *>(&proxy_nextroutingtarget),
    // configuration and TLS placeholders
    reinterpret_cast<const void *>(&dynconf_parse_rotate_values),
    reinterpret_cast<const void *>(&dynconf_time_unit),
    reinterpret_cast<const void *>(&dynconf_size_unit),
    reinterpret_cast<const void *>(&dynconf3_parsefile),
    reinterpret_cast<const void *>(&dynconf3_get_float_value),
    reinterpret_cast<const void *>(&dynconf3_get_long_value),
    reinterpret_cast<const void *>(&dynconf3_get_vbuf),
    reinterpret_cast<const void *>(&dynconf3_section_get_long_value),
    reinterpret_cast<const void *>(&dynconf3_section_append_pbuf),
    reinterpret_cast<const void *>(&dynconf3_foreach_section),
    reinterpret_cast<const void *>(&ssl_write),
    reinterpret_cast<const void *>(&ssl_read),
    reinterpret_cast<const void *>(&ssl_pending),
    reinterpret_cast<const void *>(&ssl_destroy),
    reinterpret_cast<const void *>(&ssl_new),
    reinterpret_cast<const void *>(&sslinfo_free),
    reinterpret_cast<const void *>(&ssl_random),
};
// The element count is the array's size divided by one pointer's size, so adding or removing a
// hook means changing both the list and this number.
static_assert(sizeof every_hook / sizeof every_hook[0] == 222, "one entry per server hook");

// Copies exactly len bytes, so the slice needs no terminating NUL.
std::string text(slice_t s) { return std::string(s.ptr, s.len); }

// The real check is at link time; at run time each taken address is also non-null.
TEST(ServerHooks, EveryHookIsThere)
{
    for (const void *hook : every_hook)
        EXPECT_NE(hook, nullptr);
}

// Only states 1 to 4 and 8 have a text; every other value, including a negative one and one far
// past the last, gets an empty string.
TEST(ServerHooks, StateTexts)
{
    const struct {
        int state;
        const char *text;
    } cases[] = {
        {0, ""}, {1, "CONN"}, {2, "IDLE"},  {3, "ERROR"}, {4, "DEAD"}, {5, ""},
        {6, ""}, {7, ""},     {8, "BOUND"}, {9, ""},      {-1, ""},    {1000, ""},
    };
    // EXPECT_STREQ treats a null pointer and "" as different, so an empty-text state must return
    // an empty string, not null.
    for (const auto &c : cases)
        EXPECT_STREQ(connector_getstatestr(static_cast<thread_state_t>(c.state)), c.text) << "state " << c.state;
}

// Type 1 reads "IN" and type 2 "OUT"; 0, 3 and -1 all fall back to "UNK".
TEST(ServerHooks, TypeTexts)
{
    EXPECT_EQ(text(connector_gettypestr(1)), "IN");
    EXPECT_EQ(text(connector_gettypestr(2)), "OUT");
    for (int type : {0, 3, -1})
        EXPECT_EQ(text(connector_gettypestr(type)), "UNK") << "type " << type;
}

// The checks that a server-side path relies on before accepting a peer or a
// message: each must refuse (non-zero) so nothing passes unchecked.
TEST(ServerHooks, LoginRightsAndCreditsRefuse)
{
    // Both buffers start empty via vbuf_init0 before text is appended, and are released at the end
    // of the test.
    vbuf_t user, password;
    vbuf_init0(&user);
    vbuf_init0(&password);
    vbuf_append(&user, "admin");
    vbuf_append(&password, "secret");

    // With a null context the login refuses with a positive code, not zero.
    EXPECT_GT(accessuser_login(nullptr, &user, &password), 0);
    EXPECT_GT(accessuser_login2(nullptr, &user, &password, nullptr, 8, "credits"), 0);
    EXPECT_NE(access_checkcredit_for_pdus(nullptr, 1, "credits"), 0);
    EXPECT_NE(cc_check_credits(nullptr), 0);
    // Both validation forms, including the one that may free its argument, refuse when given
    // nulls.
    EXPECT_NE(access_validate(nullptr, nullptr), 0);
    EXPECT_NE(access_validate_or_free(nullptr, nullptr), 0);
    EXPECT_EQ(access_getpermission(nullptr), 0);  // no right granted
    // No user record comes back for a name, and none for a token pair either.
    EXPECT_EQ(accessuser_getau(nullptr, &user), nullptr);
    EXPECT_EQ(oauth_find_user_by_token(nullptr, &user, &password), nullptr);

    // rc starts at 0, so the check below proves the hook wrote a non-zero refusal code itself.
    int rc = 0;
    EXPECT_EQ(au_get_oauth_validated(nullptr, nullptr, &password, &rc), nullptr);
    EXPECT_NE(rc, 0) << "a bearer token that cannot be validated must decide: refused";
    // A null result pointer must be accepted and still yield no user.
    EXPECT_EQ(au_get_oauth_validated(nullptr, nullptr, &password, nullptr), nullptr);

    // Frees the heap storage the appends took.
    vbuf_freeptr(&user);
    vbuf_freeptr(&password);
}

// The placeholder hooks return values that change nothing: their input, an empty text or slice, an
// unknown address kind, a passing throttle verdict, a null object or zero.
TEST(ServerHooks, NeutralResults)
{
    // qe_parsedcs hands back the value it was given, a negative one included.
    EXPECT_EQ(qe_parsedcs(nullptr, 0xF5), 0xF5);
    EXPECT_EQ(qe_parsedcs(nullptr, -1), -1);
    EXPECT_STREQ(csm_event_name(CSM_EVENT_GOT_BIND_REQUEST), "");
    // Even with a non-zero third argument the slice comes back with length 0.
    slice_t s = connector_qeoption_get_slice(nullptr, nullptr, 16);
    EXPECT_EQ(s.len, 0u);
    EXPECT_EQ(connector_getaddrton(nullptr, nullptr, 0, 0, nullptr), HUX_ADDRTON_UNKNOWN);
    EXPECT_EQ(connector_getaddrnpi(nullptr, nullptr, 0, 0, nullptr), HUX_ADDRNPI_UNKNOWN);
    // The throttle check lets the message pass rather than holding it.
    EXPECT_EQ(cc_throttle_in(nullptr, nullptr, nullptr), THROTTLING_VERDICT_PASS);
    EXPECT_EQ(proxyinfo_create(), nullptr);
    EXPECT_EQ(csm_create(nullptr), nullptr);
    EXPECT_EQ(plugin_function_name(1), nullptr);
    // Null arguments to the pending-record hook give 0.
    EXPECT_EQ(ct_add_pending(nullptr, nullptr), 0);
}

// A null connector has a null name; a created one reports the name it was made with.
TEST(ServerHooks, ConnectorName)
{
    EXPECT_EQ(connector_name(nullptr), nullptr);
    connector_t *c = connector_create(slice_t{3, "abc"});
    EXPECT_STREQ(connector_name(c), "abc");
    connector_free(c);
}

// A new pending record starts zeroed, and its buffer first writes into the record's own databuf
// area.
TEST(ServerHooks, PendingRecordWritesIntoItsOwnArea)
{
    oppending_t *op = oppending_create();
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->flags, 0);
    EXPECT_EQ(op->trn, 0);
    EXPECT_EQ(op->qepdu, nullptr);
    EXPECT_EQ(vbuf_length(&op->vbuf), 0);
    vbuf_append(&op->vbuf, "0123456789");
    // Ten bytes fit the inline area, so the buffer pointer still equals databuf.
    EXPECT_EQ(op->vbuf.ptr, op->databuf) << "a short PDU stays in the record";
    EXPECT_EQ(std::memcmp(op->databuf, "0123456789", 10), 0);
    // A PDU larger than the area moves to the heap, and the release frees it.
    std::string big(5000, 'x');
    // Appending 5000 more gives 10 + 5000 = 5010 bytes, which no longer fit, so the buffer moves
    // off databuf.
    vbuf_append2(&op->vbuf, big.data(), static_cast<int>(big.size()));
    EXPECT_EQ(vbuf_length(&op->vbuf), 5010);
    EXPECT_NE(op->vbuf.ptr, op->databuf);
    // The hook returns 0 and leaves the record with the caller, which then frees it.
    EXPECT_EQ(ct_add_pending(nullptr, op), 0);  // neither keeps nor frees it
    // Frees the moved buffer along with the record; a null record is accepted on the next line.
    oppending_free(op);
    oppending_free(nullptr);
}

// Freeing the sessions sets both the map and its lock pointer to null, so a second call finds
// nothing and connector_free after it does no second free.
TEST(ServerHooks, SessionMapFreedOnce)
{
    connector_t *c = connector_create(slice_t{1, "s"});
    ASSERT_NE(c->sessions, nullptr);
    ASSERT_NE(c->sessions_lock, nullptr);
    connector_sessions_free(c);
    EXPECT_EQ(c->sessions, nullptr);
    EXPECT_EQ(c->sessions_lock, nullptr);
    connector_sessions_free(c);  // nothing left to free
    // A null connector is accepted.
    connector_sessions_free(nullptr);
    connector_free(c);
}

// A path that does not exist gives null, while the C math library, present on glibc systems,
// opens.
TEST(ServerHooks, DllOpen)
{
    EXPECT_EQ(dll_open("/nonexistent/libnothing.so"), nullptr);
    void *h = dll_open2("libm.so.6", 0);
    EXPECT_NE(h, nullptr);
    // The handle from dll_open2 is closed here with dlclose directly.
    if (h != nullptr)
        dlclose(h);
}

}  // namespace

// Recording double of the server hooks, for tests of the engines' server
// paths. A test binary whose sources include this header links it in place
// of the suite's hooks; every hook it does not program behaves as the
// suite's. Tests set the answers they need and read the calls back.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct connector_t;
struct connectorchild_t;
struct QE;

namespace testhooks {

// One recorded hook call: its name and what it was given, as text.
struct call_t {
    std::string hook;
    std::string args;
};

// A connector group as connectorgroup_foreach hands it to its callback
// (the group argument points to one): members are connector names with
// their weights.
struct group_t {
    std::string name;
    std::vector<std::pair<std::string, int>> members;
};

// UCP: one message of the keyword store as kwstore_query and kwstore_get
// hand it out, and one passed on to another connector.
struct kwstore_entry_t {
    std::string id;      // the queue entry's id here
    std::string kw_in;   // the reference the peer knows
    std::string kw_out;  // the reference the next hop gave
    int dlr = 0;
};
struct kwstore_forward_t {
    std::string connector;
    std::string keyword;     // the reference at the other connector
    std::string keyword_in;  // the asked reference it answers ("" any)
    std::string messageid;
    std::string id;       // the reference the peer knows it by
    int64_t sent_at = 0;  // when it left (0: not known)
};
// A dlr_messageinfo_t record made from f, released by the double's
// dlr_messageinfo_free.
void *messageinfo_create(const kwstore_forward_t &f);

struct state_t {
    // connector_logpdu's answer: PDU log lines are written only while set.
    int logpdu_gate = 0;

    // Database interface: dbh_fetch hands out a handle while db_handle is
    // set; text literals are quoted as MySQL quotes them; table names get
    // db_table_prefix in front; dbh_fetch_sql answers with db_fetch(sql)
    // (the caller owns the result; NULL when unset). Statements are recorded
    // under "dbh_run_sql" and "dbh_fetch_sql".
    int db_handle = 0;
    std::string db_table_prefix;
    std::function<void *(const std::string &sql)> db_fetch;
    // accessuser_login2: the accounts that may log in (user name ->
    // password). An unknown user or a wrong password gets login_refused; a
    // matching one gets credit_code (16: no credit), and with 0 becomes the
    // connection's user (connector_get_username).
    std::map<std::string, std::string> accounts;
    int login_refused = 1;
    int credit_code = 0;
    // au_get_oauth_validated: tokens it accepts (token -> user name, which
    // connector_set_au makes the connection's user). For any other token it
    // leaves bearer_refusal in the result code, or leaves the code as it was
    // when bearer_refusal is negative.
    std::map<std::string, std::string> bearer_tokens;
    int bearer_refusal = 1;
    // connectorgroup_foreach visits these, in order.
    std::vector<group_t> groups;

    // ---- answers of a server to incoming traffic, for any protocol ----
    // Off: record() keeps nothing and the hooks below keep no entries (they
    // free them at once), for load runs.
    bool recording = true;
    // accessuser_login checks the same accounts as accessuser_login2: a
    // match answers 0 and makes the account the connection's user; anything
    // else answers login_refused.
    // cc_check_credits answers this; the suite's refusal (16) by default.
    int credit_answer = 16;
    // connector_createqe hands out real entries (qe_create) unless set.
    bool createqe_fails = false;
    // connector_setaddresses puts source and destination into the entry and
    // answers this (the engines know 8: bad destination, 9: bad source).
    int setaddresses_answer = 0;
    // connector_getaddrton and connector_getaddrnpi answer these for the
    // source side (0) and the destination side (1): the suite's 0
    // (unknown) unless set.
    int addrton[2] = {0, 0};
    int addrnpi[2] = {0, 0};
    // connector_formatmessage_in stores the bytes as MESSAGE and answers
    // their length; connector_plugin answers plugin_answer.
    int plugin_answer = 0;
    // connector_handle_received: 0 takes the entry over and gives it the id
    // next_id (counted up per entry); any other value is the gateway's
    // refusal (the engines know 11, 19 and 20) and the entry is freed.
    // received_text, when not empty, goes into the status text. Without an
    // entry the call records no options and gives no id, but answers the
    // same.
    int received_answer = 0;
    int64_t next_id = 1;
    std::string received_text;
    // routelog_find: message id -> the STATUS the route log holds; any other
    // id is not found.
    std::map<std::string, int> routelog;
    // dlr_extract_and_send answers dlr_answer. With dlr_reply at 0 or more it
    // first marks the receipt's answer delayed and answers it at once through
    // the reply hook the engine stored, with that status.
    int dlr_answer = 0;
    int dlr_reply = -1;
    // dlr_delete_qe reports this many deleted entries and this many to
    // forward.
    int deleted_count = 0;
    int forwarded_count = 0;
    // connector_find_qe: the held messages by id, each a list of (key,
    // value) options; a match is handed out as a fresh entry with them (and
    // the id as ID), which connector_addqe takes back.
    std::map<std::string, std::vector<std::pair<int, std::string>>> held;
    // Relaying: proxy_nextroutingtarget and proxy_get_for_messageid answer
    // proxy_target (proxy_nextroutingtarget also gives proxy_instance);
    // proxy_login and proxy_logout answer their results. Connections' relay
    // records (proxyinfo_create) and their flag bits are real.
    connector_t *proxy_target = nullptr;
    int proxy_instance = 0;
    int proxy_login_answer = 0;
    int proxy_logout_answer = 0;
    // Off (the suite's way): ct_update2 does nothing, so a working record's
    // state stays 0 and pushes write at once. On: ct_update2 copies the
    // connection's state and relay state into the working record, as the
    // gateway refreshes it. Either way ct_add_pending writes the PDU it is handed at once and
    // frees it, as the gateway's writer would.
    bool working_state = false;

    // ---- CIMD2 ----
    // connector_get_vp answers this: the connector's validity period in
    // seconds (the suite's 0: none).
    int cimd2_vp = 0;
    // ---- UCP ----
    // kwstore_query hands out kwstore_entries (those whose kw_in is the
    // asked keyword, or all without one) as kwentry_t records and
    // kwstore_forwarded (matched on keyword_in) as dlr_messageinfo_t
    // records; kwstore_get the entries whose kw_in is asked. connector_routeto
    // records the answer entry's options and frees it.
    std::vector<kwstore_entry_t> kwstore_entries;
    std::vector<kwstore_forward_t> kwstore_forwarded;
};

// An entry a hook took over (connector_handle_received, connector_addqe,
// connector_addqe_and_log, proxy_login, proxy_logout, proxy_login_reply),
// kept by the double until reset() or take().
struct kept_t {
    std::string hook;
    connectorchild_t *cc = nullptr;
    QE *qe = nullptr;
    int trn = -1;  // proxy_login, proxy_logout: the request's sequence number
    int flag = 0;  // proxy_login_reply: fatal; connector_addqe_and_log: flags
    // proxy_login, proxy_logout: the engine's answer hook.
    void (*post)(connectorchild_t *cc, QE *qe, int trn) = nullptr;
};
std::vector<kept_t> kept(const std::string &hook);
// Hands the first kept entry of a hook to the caller (who frees it with
// qe_free0), or NULL.
QE *take(const std::string &hook);
// The entry's options in order as "key=value" lines, the way the hooks
// record them.
std::string options_text(QE *qe);

// The programmed answers; reset() restores the defaults and clears the record.
state_t &state();
void reset();

// Calls recorded so far, in order, and those of one hook.
std::vector<call_t> calls();
std::vector<call_t> calls(const std::string &hook);
void record(const std::string &hook, const std::string &args);

}  // namespace testhooks

// Recording double of the server hooks, for tests of the engines' server
// paths. A test binary whose sources include this header links it in place
// of the suite's hooks; every hook it does not program behaves as the
// suite's. Tests set the answers they need and read the calls back.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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
};

// The programmed answers; reset() restores the defaults and clears the record.
state_t &state();
void reset();

// Calls recorded so far, in order, and those of one hook.
std::vector<call_t> calls();
std::vector<call_t> calls(const std::string &hook);
void record(const std::string &hook, const std::string &args);

}  // namespace testhooks

// Recording double of the server hooks, for tests of the engines' server
// paths. A test binary whose sources include this header links it in place
// of the suite's hooks; every hook it does not program behaves as the
// suite's. Tests set the answers they need and read the calls back.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace testhooks {

// One recorded hook call: its name and what it was given, as text.
struct call_t {
    std::string hook;
    std::string args;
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
};

// The programmed answers; reset() restores the defaults and clears the record.
state_t &state();
void reset();

// Calls recorded so far, in order, and those of one hook.
std::vector<call_t> calls();
std::vector<call_t> calls(const std::string &hook);
void record(const std::string &hook, const std::string &args);

}  // namespace testhooks

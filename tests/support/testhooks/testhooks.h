// Recording double of the server hooks, for tests of the engines' server
// paths. A test binary whose sources include this header links it in place
// of the suite's hooks; every hook it does not program behaves as the
// suite's. Tests set the answers they need and read the calls back.
#pragma once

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
};

// The programmed answers; reset() restores the defaults and clears the record.
state_t &state();
void reset();

// Calls recorded so far, in order, and those of one hook.
std::vector<call_t> calls();
std::vector<call_t> calls(const std::string &hook);
void record(const std::string &hook, const std::string &args);

}  // namespace testhooks

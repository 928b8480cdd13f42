// The programmed hooks: each records its call and answers from state().
#include "testhooks.h"

#include "connector.h"
#include "serverhooks.h"
#include "vbuftype.h"

namespace testhooks {
namespace {

std::mutex lock;
state_t current;
std::vector<call_t> recorded;

}  // namespace

state_t &state() { return current; }

void reset()
{
    std::lock_guard<std::mutex> guard(lock);
    current = state_t{};
    recorded.clear();
}

void record(const std::string &hook, const std::string &args)
{
    std::lock_guard<std::mutex> guard(lock);
    recorded.push_back({hook, args});
}

std::vector<call_t> calls()
{
    std::lock_guard<std::mutex> guard(lock);
    return recorded;
}

std::vector<call_t> calls(const std::string &hook)
{
    std::vector<call_t> out;
    for (auto &c : calls())
        if (c.hook == hook)
            out.push_back(c);
    return out;
}

}  // namespace testhooks

int connector_logpdu(const connectorchild_t *) { return testhooks::state().logpdu_gate; }

void connector_logpdu_db(const connectorchild_t *, int incoming, int trn, int status, const vbuf_t *cmdbuf,
                         const vbuf_t *pdubuf)
{
    std::string args = std::to_string(incoming) + " " + std::to_string(trn) + " " + std::to_string(status) + " ";
    args += cmdbuf != nullptr ? std::string(vbuf_notnull(cmdbuf), vbuf_length(cmdbuf)) : "-";
    args += " ";
    args += pdubuf != nullptr ? std::string(vbuf_notnull(pdubuf), vbuf_length(pdubuf)) : "-";
    testhooks::record("connector_logpdu_db", args);
}

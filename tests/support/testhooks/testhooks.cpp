// The programmed hooks: each records its call and answers from state().
#include "testhooks.h"

#include "connector.h"
#include "serverhooks.h"
#include "vbuftype.h"

namespace testhooks {
namespace {

// lock guards recorded and the replacement of current in reset(). state() hands out current
// without taking it, so changes made through that reference are not guarded.
std::mutex lock;
state_t current;
std::vector<call_t> recorded;

// The user each connection is logged in as (accessuser_login2,
// connector_set_au); reset() forgets them.
std::mutex users_lock;
std::map<const connectorchild_t *, std::string> users;

void set_user(const connectorchild_t *cc, const std::string &user)
{
    std::lock_guard<std::mutex> guard(users_lock);
    users[cc] = user;
}

// Null gives the empty string, so a missing buffer and an empty one look the same in the record.
std::string text_of(const vbuf_t *v) { return v != nullptr ? std::string(vbuf_notnull(v), vbuf_length(v)) : ""; }

}  // namespace

state_t &state() { return current; }

// Frees the entries the server-side hooks kept (testhooks_server.cpp).
void release_kept();

void reset()
{
    // release_kept runs first and outside lock: it takes kept_lock itself and frees every entry
    // the server hooks still hold.
    release_kept();
    {
        std::lock_guard<std::mutex> guard(lock);
        // Assigning a fresh state_t puts every answer back to its default, for example logpdu_gate
        // to 0 and recording to true.
        current = state_t{};
        recorded.clear();
    }
    std::lock_guard<std::mutex> guard(users_lock);
    users.clear();
}

void record(const std::string &hook, const std::string &args)
{
    std::lock_guard<std::mutex> guard(lock);
    // With recording off the call is dropped, so calls() stays empty during load runs.
    if (!current.recording)
        return;
    recorded.push_back({hook, args});
}

std::vector<call_t> calls()
{
    std::lock_guard<std::mutex> guard(lock);
    // Returns a copy taken under the lock, so the caller can read it while hooks go on recording.
    return recorded;
}

std::vector<call_t> calls(const std::string &hook)
{
    std::vector<call_t> out;
    // Filters a copy of the full record and keeps the calls in their order.
    for (auto &c : calls())
        if (c.hook == hook)
            out.push_back(c);
    return out;
}

}  // namespace testhooks

// Gives the same gate for every connection; pdulines_t sets it from its constructor argument.
int connector_logpdu(const connectorchild_t *) { return testhooks::state().logpdu_gate; }

void connector_logpdu_db(const connectorchild_t *, int incoming, int trn, int status, const vbuf_t *cmdbuf,
                         const vbuf_t *pdubuf)
{
    std::string args = std::to_string(incoming) + " " + std::to_string(trn) + " " + std::to_string(status) + " ";
    // A null buffer is written as "-" so it stays apart from an empty one. For example, incoming
    // 1, trn 5, status 0 and no command buffer give "1 5 0 - " followed by the PDU text.
    args += cmdbuf != nullptr ? std::string(vbuf_notnull(cmdbuf), vbuf_length(cmdbuf)) : "-";
    args += " ";
    args += pdubuf != nullptr ? std::string(vbuf_notnull(pdubuf), vbuf_length(pdubuf)) : "-";
    testhooks::record("connector_logpdu_db", args);
}

int accessuser_login2(connectorchild_t *cc, const vbuf_t *username, const vbuf_t *password, const vbuf_t *impersonated,
                      int flags, const char *credit_column)
{
    const std::string user = testhooks::text_of(username);
    testhooks::record("accessuser_login2", user + " " + testhooks::text_of(impersonated) + " " + std::to_string(flags) +
                                               " " + (credit_column ? credit_column : "-"));
    const testhooks::state_t &state = testhooks::state();
    auto account = state.accounts.find(user);
    // An unknown user and a wrong password get the same answer, login_refused.
    if (account == state.accounts.end() || account->second != testhooks::text_of(password))
        return state.login_refused;
    // Only credit_code 0 logs the connection in; credit_code 16, for example, answers 16 and
    // stores no user. A non-empty impersonated name becomes the user in place of the log-in name.
    if (state.credit_code == 0)
        testhooks::set_user(cc, vbuf_length(impersonated) > 0 ? testhooks::text_of(impersonated) : user);
    return state.credit_code;
}

int accessuser_login(connectorchild_t *cc, const vbuf_t *username, const vbuf_t *password)
{
    const std::string user = testhooks::text_of(username);
    testhooks::record("accessuser_login", user);
    const testhooks::state_t &state = testhooks::state();
    auto account = state.accounts.find(user);
    if (account == state.accounts.end() || account->second != testhooks::text_of(password))
        return state.login_refused;
    testhooks::set_user(cc, user);
    return 0;
}

accessuser_t *au_get_oauth_validated(connectorchild_t *, vbuf_t *, vbuf_t *access_token, int *rc)
{
    const std::string token = testhooks::text_of(access_token);
    testhooks::record("au_get_oauth_validated", token);
    const testhooks::state_t &state = testhooks::state();
    auto known = state.bearer_tokens.find(token);
    if (known != state.bearer_tokens.end())
        // The record is the server's: only connector_set_au looks inside.
        return reinterpret_cast<accessuser_t *>(const_cast<std::string *>(&known->second));
    // With a negative bearer_refusal or a null rc, the caller's code is left as it was.
    if (state.bearer_refusal >= 0 && rc != nullptr)
        *rc = state.bearer_refusal;
    return nullptr;
}

void connector_set_au(connectorchild_t *cc, accessuser_t *au)
{
    // Reads the user name back from the bearer_tokens value that au_get_oauth_validated handed
    // out. A null record logs the connection in under the empty name.
    const std::string user = au != nullptr ? *reinterpret_cast<const std::string *>(au) : "";
    testhooks::record("connector_set_au", user);
    testhooks::set_user(cc, user);
}

void connector_get_username(connectorchild_t *cc, vbuf_t *username)
{
    // Takes users_lock just as set_user does. When no user is stored for cc, or the buffer is
    // null, nothing is appended.
    std::lock_guard<std::mutex> guard(testhooks::users_lock);
    auto user = testhooks::users.find(cc);
    if (user != testhooks::users.end() && username != nullptr)
        vbuf_append2(username, user->second.data(), static_cast<int>(user->second.size()));
}

void connectorgroup_foreach(connectorgroup_foreach_func_t func, void *arg)
{
    if (func == nullptr)
        return;
    // The callback gets pointers into state().groups, which stay valid until the groups change or
    // reset() runs.
    for (auto &group : testhooks::state().groups)
        func(&group, arg);
}

void connector_readok(connectorchild_t *) { testhooks::record("connector_readok", ""); }

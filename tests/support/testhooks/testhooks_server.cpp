// The double's answers to incoming traffic: log-in, queue entries, hand-off
// to the gateway, receipts, held messages, relaying and credits. Each hook
// records its call and answers from state(); entries the gateway would take
// over are kept for the test to read back and freed by reset().
#include <cstring>
#include <string>

#include "connector.h"
#include "connectorthread.h"
#include "dlrinfo.h"
#include "queuetype.h"
#include "serverhooks.h"
#include "testhooks.h"
#include "vbuftype.h"

namespace testhooks {
namespace {

// kept_lock guards kept_entries and also the next_id counter that assign_id steps.
std::mutex kept_lock;
std::vector<kept_t> kept_entries;

// A null slice gives the empty string. Otherwise exactly len bytes are copied, NULs included.
std::string text_of(slice_t s) { return s.ptr != nullptr ? std::string(s.ptr, static_cast<size_t>(s.len)) : ""; }
std::string text_of(const vbuf_t *v) { return v != nullptr ? std::string(vbuf_notnull(v), vbuf_length(v)) : ""; }

// Keeps an entry the gateway takes over; with recording off it is freed.
void keep(kept_t entry)
{
    // With recording off the entry is freed at once, so kept() stays empty and take() answers
    // NULL.
    if (!state().recording) {
        qe_free0(entry.qe);
        return;
    }
    std::lock_guard<std::mutex> guard(kept_lock);
    kept_entries.push_back(std::move(entry));
}

void append_option(hux_option_t *option, void *arg)
{
    // Each option becomes one line, "key=value" ending in a line feed, with the key as a number.
    // For example, key 5 holding abc gives "5=abc\n".
    auto *out = static_cast<std::string *>(arg);
    *out += std::to_string(option->key) + "=" + text_of(&option->vbuf) + "\n";
}

// Gives the entry its gateway id and reports it through id.
void assign_id(QE *qe, qeid_t *id)
{
    int64_t next = 0;
    {
        std::lock_guard<std::mutex> guard(kept_lock);
        // The counter is read and stepped under kept_lock, so concurrent hand-offs get distinct
        // ids. For example, next_id 1 gives this entry ID "1" and leaves 2 for the next one.
        next = state().next_id++;
    }
    const std::string text = std::to_string(next);
    // The value is replaced rather than appended, so any ID the entry already had is overwritten.
    qe_option_replace2(qe, HUX_KEY_ID, text.data(), static_cast<int>(text.size()));
    if (id != nullptr) {
        id->id = qe_id_i(qe);
        // snprintf keeps id_s NUL-terminated and cuts the text short if it does not fit.
        snprintf(id->id_s, sizeof id->id_s, "%s", qe_id_s(qe));
    }
}

}  // namespace

void release_kept()
{
    std::vector<kept_t> old;
    {
        std::lock_guard<std::mutex> guard(kept_lock);
        // The list is swapped out under the lock and freed afterwards, so qe_free0 runs without
        // kept_lock held.
        old.swap(kept_entries);
    }
    for (auto &k : old)
        qe_free0(k.qe);
}

std::vector<kept_t> kept(const std::string &hook)
{
    std::lock_guard<std::mutex> guard(kept_lock);
    std::vector<kept_t> out;
    // Hands out copies of the records in the order they were kept. The entries they point to stay
    // owned by the double until take() or reset().
    for (auto &k : kept_entries)
        if (k.hook == hook)
            out.push_back(k);
    return out;
}

QE *take(const std::string &hook)
{
    std::lock_guard<std::mutex> guard(kept_lock);
    // Only the first matching record is removed; later ones for the same hook stay for further
    // calls.
    for (auto it = kept_entries.begin(); it != kept_entries.end(); ++it)
        if (it->hook == hook) {
            QE *qe = it->qe;
            kept_entries.erase(it);
            return qe;
        }
    return nullptr;
}

std::string options_text(QE *qe)
{
    std::string out;
    // A null entry gives the empty text.
    if (qe != nullptr)
        qe_foreach_option(qe, append_option, &out);
    return out;
}

}  // namespace testhooks

// ---- access and credits ----
int cc_check_credits(connectorchild_t *)
{
    testhooks::record("cc_check_credits", "");
    // With the default of 16, every credit check is refused until a test sets credit_answer.
    return testhooks::state().credit_answer;
}

// ---- queue entries and hand-off ----
QE *connector_createqe(connectorchild_t *)
{
    testhooks::record("connector_createqe", "");
    // Unless createqe_fails is set, the entry is real, so later hooks can store options in it and
    // read them back.
    return testhooks::state().createqe_fails ? nullptr : qe_create();
}

// Both forms of free end in qe_free0; the second ignores its extra argument.
void qe_free(QE *qe) { qe_free0(qe); }
void qe_free2(QE *qe, int) { qe_free0(qe); }

int connector_setaddresses(connectorchild_t *, QE *qe, const slice_t source, const slice_t dest, int *forced_source)
{
    testhooks::record("connector_setaddresses", testhooks::text_of(source) + " " + testhooks::text_of(dest));
    // forced_source is always cleared, so the engine never sees a forced source.
    if (forced_source != nullptr)
        *forced_source = 0;
    // The addresses go into the entry before the answer is given, so a refusal such as 8 still
    // leaves them set.
    qe_option_replace_slice(qe, HUX_KEY_SOURCEADDR, source);
    qe_option_replace_slice(qe, HUX_KEY_DESTADDR, dest);
    return testhooks::state().setaddresses_answer;
}

hux_addrton_t connector_getaddrton(const connector_t *, const QE *, int sourcedest, int, const vbuf_t *)
{
    // sourcedest 0 reads index 0, and any other value reads index 1.
    return static_cast<hux_addrton_t>(testhooks::state().addrton[sourcedest == 0 ? 0 : 1]);
}

hux_addrnpi_t connector_getaddrnpi(const connector_t *, const QE *, int sourcedest, int, const vbuf_t *)
{
    return static_cast<hux_addrnpi_t>(testhooks::state().addrnpi[sourcedest == 0 ? 0 : 1]);
}

int connector_formatmessage_in(const connectorchild_t *, QE *qe, const char *msg, int msglen)
{
    // A negative length is taken as 0: MESSAGE is stored empty and the answer is 0.
    if (msglen < 0)
        msglen = 0;
    qe_option_replace2(qe, HUX_KEY_MESSAGE, msg != nullptr ? msg : "", msglen);
    return msglen;
}

int connector_plugin(connectorchild_t *, int function, QE *, pluginresponse_t **)
{
    testhooks::record("connector_plugin", std::to_string(function));
    return testhooks::state().plugin_answer;
}

void connector_checkvp(connectorchild_t *, QE *, int foundvp)
{
    testhooks::record("connector_checkvp", std::to_string(foundvp));
}

int connector_handle_received(connectorchild_t *cc, QE *qe, qeid_t *id, vbuf_t *status_info_text)
{
    const testhooks::state_t &state = testhooks::state();
    // The options are turned into text only when recording is on, since record() would drop them
    // anyway.
    if (state.recording)
        testhooks::record("connector_handle_received", testhooks::options_text(qe));
    // The status text is appended even when the entry is then refused or is missing.
    if (!state.received_text.empty() && status_info_text != nullptr)
        vbuf_append2(status_info_text, state.received_text.data(), static_cast<int>(state.received_text.size()));
    const int answer = state.received_answer;
    // A refusal, or a missing entry, frees what was passed and gives no id. For example,
    // received_answer 19 returns 19 and keeps nothing.
    if (answer != 0 || qe == nullptr) {
        qe_free0(qe);
        return answer;
    }
    // On success the entry gets the next id and is kept, so the caller must not free it.
    testhooks::assign_id(qe, id);
    testhooks::keep({"connector_handle_received", cc, qe, -1, 0, nullptr});
    return 0;
}

int connector_addqe_and_log(connectorchild_t *cc, const connector_t *connector, QE *qe, int flags, qeid_t *id)
{
    // The try count is read before assign_id touches the entry, and a missing connector is
    // recorded as "-".
    testhooks::record("connector_addqe_and_log", std::string(connector != nullptr ? connector->name : "-") + " " +
                                                     std::to_string(flags) + " " + std::to_string(qe_gettries(qe)));
    // This hook always answers 0 and keeps its flags in kept_t::flag.
    testhooks::assign_id(qe, id);
    testhooks::keep({"connector_addqe_and_log", cc, qe, -1, flags, nullptr});
    return 0;
}

void connector_addqe(const connector_t *, QE *qe)
{
    testhooks::record("connector_addqe", testhooks::options_text(qe));
    // The entry is kept without a connection, because this hook is given none.
    testhooks::keep({"connector_addqe", nullptr, qe, -1, 0, nullptr});
}

void connector_handle_response(connectorthread_t *, int trn, int operation, int status, slice_t smscid,
                               int response_status, const char *, bool op_may_be_deleted)
{
    testhooks::record("connector_handle_response", std::to_string(trn) + " " + std::to_string(operation) + " " +
                                                       std::to_string(status) + " " + testhooks::text_of(smscid) + " " +
                                                       std::to_string(response_status) + " " +
                                                       std::to_string(op_may_be_deleted ? 1 : 0));
}

void connector_connect_error(connectorchild_t *, QE *, connector_event_t event, int flags, int status)
{
    testhooks::record("connector_connect_error",
                      std::to_string(event) + " " + std::to_string(flags) + " " + std::to_string(status));
}

void connector_log(int level, connector_event_t event, const connectorchild_t *, logdata_t *)
{
    testhooks::record("connector_log", std::to_string(level) + " " + std::to_string(event));
}

void connector_log_qe(const connectorchild_t *, connector_event_t event, QE *, logdata_t *)
{
    testhooks::record("connector_log_qe", std::to_string(event));
}

int csm_handle_event(csm_t *, csm_event_t event, void *)
{
    testhooks::record("csm_handle_event", std::to_string(event));
    return 0;
}

void connector_queue_delete(const connectorchild_t *, QE *qe)
{
    testhooks::record("connector_queue_delete", qe_id_s(qe));
}

// ---- route log, receipts, held messages ----
bool routelog_find(routelogentry_t *rle, const vbuf_t *id)
{
    const std::string key = testhooks::text_of(id);
    testhooks::record("routelog_find", key);
    const auto &log = testhooks::state().routelog;
    auto found = log.find(key);
    // An unknown id answers false and leaves rle untouched; a known one sets only its status.
    if (found == log.end())
        return false;
    if (rle != nullptr)
        rle->status = static_cast<hux_status_t>(found->second);
    return true;
}

int dlr_extract_and_send(connectorchild_t *cc, slice_t sourceaddr, slice_t destaddr, dlrinfo_t *info, qeid_t *)
{
    std::string args = testhooks::text_of(sourceaddr) + " " + testhooks::text_of(destaddr);
    if (info != nullptr)
        args += " status=" + std::to_string(info->status) + " keyword=" + testhooks::text_of(&info->keyword) +
                " network_error=" + std::to_string(info->network_error);
    testhooks::record("dlr_extract_and_send", args);
    const testhooks::state_t &state = testhooks::state();
    // delayed is set to 1 before the stored reply hook runs within this call. The hook gets the
    // receipt's own connection when it has one, and the caller's otherwise.
    if (state.dlr_reply >= 0 && info != nullptr && info->dlr_post_response != nullptr) {
        if (info->delayed != nullptr)
            *info->delayed = 1;
        info->dlr_post_response(info->cc != nullptr ? info->cc : cc, info->proxydata,
                                static_cast<hux_status_t>(state.dlr_reply));
    }
    return state.dlr_answer;
}

void dlr_delete_qe(connectorchild_t *, const slice_t sourceaddr, const slice_t destaddr, const slice_t keyword,
                   pbuf_t *result, pbuf_t *forwarded)
{
    testhooks::record("dlr_delete_qe", testhooks::text_of(sourceaddr) + " " + testhooks::text_of(destaddr) + " " +
                                           testhooks::text_of(keyword));
    const testhooks::state_t &state = testhooks::state();
    // Each record is built from an empty kwstore_forward_t, and a null buffer skips its loop. For
    // example, deleted_count 2 and forwarded_count 0 append two records to result only.
    for (int i = 0; result != nullptr && i < state.deleted_count; i++)
        pbuf_append(result, testhooks::messageinfo_create({}));
    for (int i = 0; forwarded != nullptr && i < state.forwarded_count; i++)
        pbuf_append(forwarded, testhooks::messageinfo_create({}));
}

void dlr_forward_cancel(connectorchild_t *, const pbuf_t *forwarded, hux_addrton_t, hux_addrnpi_t)
{
    // Records only how many forwarded records were passed, or 0 for a null buffer.
    testhooks::record("dlr_forward_cancel", std::to_string(forwarded != nullptr ? pbuf_size(forwarded) : 0));
}

void dlr_modify_status(connectorchild_t *, QE *qe, dlrvalue_t wantdlr)
{
    testhooks::record("dlr_modify_status", std::string(qe_id_s(qe)) + " " + std::to_string(wantdlr));
}

void connector_find_qe(qe_match_t *arg)
{
    if (arg == nullptr)
        return;
    const std::string id = testhooks::text_of(arg->id);
    testhooks::record("connector_find_qe",
                      testhooks::text_of(arg->sourceaddr) + " " + testhooks::text_of(arg->destaddr) + " " + id);
    // The result is cleared first, so a miss leaves NULL rather than an older entry.
    arg->qe = nullptr;
    const auto &held = testhooks::state().held;
    auto found = held.find(id);
    if (found == held.end())
        return;
    QE *qe = qe_create();
    // ID is set before the held options, so a held option under the ID key replaces it.
    qe_option_replace2(qe, HUX_KEY_ID, id.data(), static_cast<int>(id.size()));
    for (const auto &[key, value] : found->second)
        qe_option_replace2(qe, key, value.data(), static_cast<int>(value.size()));
    // The fresh entry belongs to the caller until connector_addqe takes it back into kept.
    arg->qe = qe;
}

// ---- relaying ----
proxyinfo_t *proxyinfo_create()
{
    // The record starts zeroed, so its flags start at 0. The lock, the entry list and the
    // transaction map are created here and torn down in proxyinfo_free.
    auto *info = static_cast<proxyinfo_t *>(log_calloc(1, sizeof(proxyinfo_t), __func__));
    mutex_init(&info->lock);
    info->entries = pbuf_create(0, 0, proxyentryinfo_free);
    info->trnmap = tcmapnew();
    return info;
}

void proxytrninfo_free(proxytrninfo_t *obj)
{
    if (obj == nullptr)
        return;
    proxyentryinfo_free(obj->entryinfo);
    log_free(obj, __func__);
}

void proxyinfo_free(void *o)
{
    auto *info = static_cast<proxyinfo_t *>(o);
    if (info == nullptr)
        return;
    pbuf_free(info->entries);
    if (info->trnmap != nullptr) {
        tcmapiterinit(info->trnmap);
        int len = 0;
        // The map holds proxytrninfo_t pointers as raw bytes. Each value is copied out with memcpy
        // and freed before the map itself goes, and values of any other size are skipped.
        while (const void *key = tcmapiternext(info->trnmap, &len)) {
            int size = 0;
            const void *value = tcmapget(info->trnmap, key, len, &size);
            if (value != nullptr && size == sizeof(proxytrninfo_t *)) {
                proxytrninfo_t *trninfo = nullptr;
                memcpy(&trninfo, value, sizeof trninfo);
                proxytrninfo_free(trninfo);
            }
        }
        tcmapdel(info->trnmap);
    }
    mutex_destroy(&info->lock);
    log_free(info, __func__);
}

int cc_getproxyflags(const connectorchild_t *cc)
{
    if (cc == nullptr || cc->proxyinfo == nullptr)
        return 0;
    // Without a connection or a relay record the answer is 0; otherwise the flags are read under
    // the record's lock.
    mutex_guard_t guard(&cc->proxyinfo->lock);
    return cc->proxyinfo->flags;
}

int cc_setproxyflag(connectorchild_t *cc, int f)
{
    // The call is recorded even when there is no record to change.
    testhooks::record("cc_setproxyflag", std::to_string(f));
    if (cc == nullptr || cc->proxyinfo == nullptr)
        return 0;
    mutex_guard_t guard(&cc->proxyinfo->lock);
    // The bits are OR-ed in: flags 1 set with 4 give 5, which is also the answer.
    cc->proxyinfo->flags |= f;
    return cc->proxyinfo->flags;
}

void cc_clearproxyflag(const connectorchild_t *cc, int f)
{
    testhooks::record("cc_clearproxyflag", std::to_string(f));
    if (cc == nullptr || cc->proxyinfo == nullptr)
        return;
    mutex_guard_t guard(&cc->proxyinfo->lock);
    // Only the given bits are cleared: flags 5 cleared with 4 leave 1.
    cc->proxyinfo->flags &= ~f;
}

proxyentryinfo_t *proxyentryinfo_create(const connectorchild_t *cc)
{
    auto *info = static_cast<proxyentryinfo_t *>(log_calloc(1, sizeof(proxyentryinfo_t), __func__));
    // Without a connection the record stays zeroed.
    if (cc != nullptr) {
        info->connector = cc->connector;
        info->instance = cc->instance;
    }
    return info;
}

void proxyentryinfo_free(void *o) { log_free(o, __func__); }

// The record keeps its own copy of the routing information: the entry it came
// from is freed when it has been sent.
proxytrninfo_t *proxytrninfo_create(int trn, proxyentryinfo_t *entryinfo)
{
    auto *info = static_cast<proxytrninfo_t *>(log_calloc(1, sizeof(proxytrninfo_t), __func__));
    info->trn = trn;
    if (entryinfo != nullptr) {
        // This is a shallow copy of the routing record, and proxytrninfo_free frees it along with
        // the transaction.
        info->entryinfo = static_cast<proxyentryinfo_t *>(log_calloc(1, sizeof(proxyentryinfo_t), __func__));
        *info->entryinfo = *entryinfo;
    }
    return info;
}

int proxy_login(connectorchild_t *cc, QE *qe, int trn, post_login_response_t post_response)
{
    testhooks::record("proxy_login", std::to_string(trn) + " " + (cc != nullptr && cc->username ? cc->username : ""));
    // The sequence number and answer hook are kept with the entry, so a test can later answer the
    // request through post.
    testhooks::keep({"proxy_login", cc, qe, trn, 0, post_response});
    return testhooks::state().proxy_login_answer;
}

int proxy_logout(connectorchild_t *cc, QE *qe, int trn, post_login_response_t post_response)
{
    testhooks::record("proxy_logout", std::to_string(trn) + " " + (qe != nullptr ? "entry" : "-"));
    // Only a logout that carries an entry is kept.
    if (qe != nullptr)
        testhooks::keep({"proxy_logout", cc, qe, trn, 0, post_response});
    return testhooks::state().proxy_logout_answer;
}

void proxy_login_reply(connectorchild_t *cc, QE *qe, int fatal)
{
    // The record shows STATUS as a number, or -1 when the entry holds none.
    testhooks::record("proxy_login_reply",
                      std::to_string(fatal) + " " + std::to_string(qe_option_getint(qe, HUX_KEY_STATUS, -1)));
    if (qe != nullptr)
        testhooks::keep({"proxy_login_reply", cc, qe, -1, fatal, nullptr});
}

int proxy_logout_reply(connectorchild_t *)
{
    testhooks::record("proxy_logout_reply", "");
    return 0;
}

connector_t *proxy_get_for_messageid(const connectorchild_t *, const char *messageid)
{
    testhooks::record("proxy_get_for_messageid", messageid != nullptr ? messageid : "");
    // Answers the programmed target, whatever the message id.
    return testhooks::state().proxy_target;
}

connector_t *proxy_nextroutingtarget(const connectorchild_t *, QE *, int *instance, const connector_t *wantedconnector)
{
    testhooks::record("proxy_nextroutingtarget", wantedconnector != nullptr ? wantedconnector->name : "-");
    const testhooks::state_t &state = testhooks::state();
    if (instance != nullptr)
        *instance = state.proxy_instance;
    return state.proxy_target;
}

// ---- the working record and the writer ----
void ct_update2(connectorthread_t *ct, int)
{
    // With working_state off the record is left as it was.
    if (ct == nullptr || ct->cc == nullptr || !testhooks::state().working_state)
        return;
    ct->state = cc_getstate(ct->cc);
    ct->proxy_state = ct->cc->proxy_state;
}

int ct_add_pending(connectorthread_t *ct, oppending_t *oppending)
{
    if (oppending == nullptr)
        return 0;
    testhooks::record("ct_add_pending", std::to_string(oppending->trn) + " " + std::to_string(oppending->flags));
    // The pending PDU is written straight to the connection's descriptor. Without a thread or
    // connection rc is -1.
    int rc = ct != nullptr && ct->cc != nullptr ? fd_write_vbuf(ct->cc->FD, &oppending->vbuf) : -1;
    // The PDU and its pending record are freed on every path past the null check, even when the
    // write fails.
    qepdu_free(oppending->qepdu);
    oppending_free(oppending);
    // Any non-negative write result becomes 0, and a negative one is passed through.
    return rc < 0 ? rc : 0;
}

// The gateway keeps the connection's state; recorded by its value.
void cc_setstate(connectorchild_t *cc, thread_state_t state)
{
    testhooks::record("cc_setstate", std::to_string(state));
    if (cc == nullptr)
        return;
    // The state is stored under threadlock, so readers that take that lock see a whole value.
    mutex_guard_t guard(&cc->threadlock);
    cc->threadstate = state;
}

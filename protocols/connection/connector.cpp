// Connector and connection records: creation, release, registry, flags,
// states and sequence numbers.
#include "connector.h"

#include <climits>
#include <initializer_list>
#include <new>

#include "errorfilter.h"
#include "hooktable.h"
#include "list.h"
#include "pcre2util.h"
#include "qstats.h"
#include "queuetype.h"
#include "tcdriver.h"
#include "tree.h"
#include "udh.h"
#include "url.h"

// Registry of every connector added with connector_add. It is created on the first add with
// connector_free_element as its element release, so releasing the registry frees each connector in
// it.
pbuf_t *connectors = nullptr;
// Name index over the registry, keyed by each connector's name_buf. connector_add fills it only
// when it already exists, and connectors_clear frees it.
tree_t *connector_tree = nullptr;

namespace {

// Clean-up hooks that connector_clear runs on each connector it clears. The table holds at most 8;
// connector_register_cleanup logs an error once it is full.
constinit hooktable_t<connector_cleanup_t, 8> cleanups;

// Gives "" for a missing connector or name, so log formats never receive a NULL for %s.
const char *cname(const connector_t *connector)
{
    return connector != nullptr && connector->name != nullptr ? connector->name : "";
}

// Connection label for logs, e.g. "(client,0)", or "" when there is no connection or no label.
const char *ccname(const connectorchild_t *cc) { return cc != nullptr && cc->nameno != nullptr ? cc->nameno : ""; }

// Rotation settings reach a connection only through its connector; NULL when either is missing.
const rotate_params_t *cc_rotate_params(const connectorchild_t *cc)
{
    return cc != nullptr && cc->connector != nullptr ? cc->connector->rotate_params : nullptr;
}

// Logs through connector_logcheck, so the connector's own log level decides whether the line is
// written. The argument is expanded more than once, so pass a plain variable, not an expression
// with side effects.
#define CLOG(connector, level, ...)                                                                                    \
    xlog_cb(connector_logcheck, (connector), (connector) != nullptr ? (connector)->rotate_params : nullptr, (level),   \
            __VA_ARGS__)
// The same for a connection: the check runs against the connection's connector.
#define CCLOG(cc, level, ...) xlog_cb(connectorchild_logcheck, (cc), cc_rotate_params(cc), (level), __VA_ARGS__)

// Frees a buffer's heap storage and leaves it empty and usable.
void buf_release(vbuf_t *vbuf)
{
    vbuf_freeptr(vbuf);
    vbuf_init0(vbuf);
}

// Every text field of a connector but the name and waitfor.
vbuf_t *connector_texts(connector_t *c, int ix)
{
    // Releasing a field listed here follows from listing it. connector_create empties every entry,
    // and connector_clear and connector_free release them, so a new text field is added here to be
    // covered in all three places.
    vbuf_t *texts[] = {
        &c->address,
        &c->addressrange,
        &c->authpassword,
        &c->authusername,
        &c->dlr_failover,
        &c->dynamic_dlr_route,
        &c->failover,
        &c->failover_all,
        &c->gsmstore,
        &c->initstring,
        &c->interfaceversion_str,
        &c->masqkey,
        &c->messageid_prefix,
        &c->mimeboundary,
        &c->modem,
        &c->parsemessage,
        &c->quotedsubject,
        &c->redirect,
        &c->schedule,
        &c->separator,
        &c->tz,
        &c->url,
        &c->urlhost,
        &c->vasid,
        &c->vaspid,
        &c->subaddress,
        &c->default_protocolid,
        &c->force_protocolid,
        &c->prompt,
        &c->route,
        &c->note,
        &c->dbprofile_name,
        &c->copy_to,
    };
    // The count comes from the array, so it stays right when a field is added. Any index from n
    // upward gives nullptr, and that ends the callers' loops.
    constexpr int n = sizeof texts / sizeof texts[0];
    return ix < n ? texts[ix] : nullptr;
}

void connector_texts_release(connector_t *c)
{
    // The loop ends at the first nullptr that connector_texts returns.
    for (int i = 0; vbuf_t *v = connector_texts(c, i); i++)
        buf_release(v);
}

// Visits every typed_address_t in the three nested levels of c->addressinfo.
template <typename F>
void addressinfo_foreach(connector_t *c, F f)
{
    for (auto &a : c->addressinfo)
        for (auto &b : a)
            for (typed_address_t &t : b)
                f(t);
}

// Clears the caller's pointer, so later code finds the mutex gone and not a dangling address.
void mutex_free_ptr(mutex_t **m)
{
    mutex_free(*m);
    *m = nullptr;
}

// Same for a list: it is freed and the field is set to NULL.
void list_free_ptr(list_t **list)
{
    zuvlist_free(*list);
    *list = nullptr;
}

// Frees only a present pattern, so a second call on the same field does nothing.
void pcre_free_ptr(pcre2_code_8 **code)
{
    if (*code != nullptr)
        pcre2_code_free_8(*code);
    *code = nullptr;
}

// Matches by identity for pbuf_find: the stored pointer must be the very connection sought.
int find_pointer(void *element, const void *arg) { return element == arg; }

// Puts every connection of children on deathrow once; the caller holds childlock.
void children_to_deathrow(connector_t *c)
{
    // After connector_free has released children or deathrow, this does nothing.
    if (c->children == nullptr || c->deathrow == nullptr)
        return;
    for (int i = 0; i < pbuf_size(c->children); i++) {
        void *cc = pbuf_getat(c->children, i);
        // Empty child slots are skipped, and so is a connection already on deathrow. deathrow is
        // created with connectorchild_destroy_element, so each connection must appear on it only
        // once.
        if (cc != nullptr && pbuf_find(c->deathrow, find_pointer, cc) == nullptr)
            pbuf_append(c->deathrow, cc);
    }
}

// Forgets a connector that is freed directly while registered, so that
// releasing the registry later does not free it again. While the registry
// itself is released, its slot is already empty and nothing happens.
void unregister(connector_t *c)
{
    // PBUF_NOFREE is needed because the registry's element release is connector_free, which would
    // run this again on the connector being freed.
    for (int i = 0; i < pbuf_size(connectors); i++) {
        if (pbuf_getat(connectors, i) == c) {
            pbuf_remove2(connectors, c, PBUF_NOFREE);
            break;
        }
    }
    // Removes the tree entry only when the name maps to this connector, so another connector
    // registered under the same name keeps its entry.
    if (connector_tree != nullptr && c->name != nullptr && tree_getvalue(connector_tree, &c->name_buf) == c)
        tree_remove(connector_tree, &c->name_buf, nullptr);
}

// Adapter with the void * signature used for pending replies.
void oppending_free_element(void *op) { oppending_free(static_cast<oppending_t *>(op)); }

}  // namespace

// Element release of the connectors registry.
void connector_free_element(void *connector) { connector_free(static_cast<connector_t *>(connector)); }

// Element release of each connector's deathrow.
void connectorchild_destroy_element(void *cc) { connectorchild_destroy(static_cast<connectorchild_t *>(cc)); }

// ---------------------------------------------------------------- connectors

connector_t *connector_create(const slice_t name)
{
    // Registers the connector log hooks before anything below can log.
    connectorlog_register();
    // The memory is zeroed and then constructed in place, so members get their default
    // initialisers. It is released with log_free.
    void *mem = log_calloc(1, sizeof(connector_t), __func__);
    auto *c = new (mem) connector_t();

    // NULL (logged by the list module) when the program registered no AVL backend.
    c->queue = list_create(LISTTYPE_AVL_QUILL, queuecompare, nullptr);
    c->childlock = mutex_create();
    c->flaglock = mutex_create();
    c->lock = mutex_create();
    c->mergelock = mutex_create();
    c->queuelock = mutex_create();
    c->queuesizelock = mutex_create();
    c->registerlock = mutex_create();
    c->reroutelock = mutex_create();
    // children does not own its connections (PBUF_NOFREE). deathrow owns them and destroys each
    // one when it is released.
    c->children = pbuf_create(4, 0, PBUF_NOFREE);
    c->deathrow = pbuf_create(4, 0, connectorchild_destroy_element);
    c->protodriver = protodriver_create();
    c->qstats = qstats_create();
    c->parts = tree_create(qe_mergeinfo_free);
    c->queues = tree_create(PBUF_NOFREE);
    c->retry_offset_lock = mutex_create();
    c->expire_at_lock = mutex_create();
    c->merge_in_lock = mutex_create();
    // Each merge entry is released with merge_in_info_free when the buffer goes.
    c->merge_in_entries = pbuf_create(10, 0, merge_in_info_free);
    c->sessions = tcmapnew();
    c->sessions_lock = mutex_create();
    c->log_lock = mutex_create();
    c->rotate_params = static_cast<rotate_params_t *>(log_calloc(1, sizeof(rotate_params_t), __func__));

    c->conntype = 1;
    // New connectors start at the global level cc_loglevel.
    c->loglevel = cc_loglevel;
    vbuf_init0(&c->name_buf);
    // name points into name_buf. name_buf is also the connector_tree key, so it has to outlive the
    // registration.
    vbuf_set_slice(&c->name_buf, name);
    c->name = vbuf_tostring(&c->name_buf);
    hux_oh_init(&c->oh_default, 0);
    hux_oh_init(&c->oh_forced, 0);
    // Every text field listed in connector_texts starts empty.
    for (int i = 0; vbuf_t *v = connector_texts(c, i); i++)
        vbuf_init0(v);
    vbuf_init0(&c->waitfor);
    addressinfo_foreach(c, [](typed_address_t &t) { vbuf_init0(&t.address); });
    c->fd.nfd = 0;
    c->fd.fds = nullptr;
    notifiers_init(&c->notifiers);

    // Settings that count as given when 0 or more: no configuration gives
    // them here, so they start unset.
    c->force_dcs = -1;
    c->force_dcs_text = -1;
    c->smpp_ussd_service_op = -1;
    c->force_dlr_in = -1;
    c->force_dlr_out = -1;
    // The validity periods start as CONNECTOR_VP_UNSET, like the -1 settings above.
    c->force_vp = CONNECTOR_VP_UNSET;
    c->default_vp = CONNECTOR_VP_UNSET;

    // The dummy connection has instance -1. It never enters children and is destroyed on its own
    // in connector_free.
    c->dummychild = connectorchild_create(c, -1);
    oauth_token_info_init(&c->oauth_token_info);
    return c;
}

// A NULL connector is ignored. The name index is filled only when it already exists; nothing here
// creates it.
void connector_add(connector_t *connector)
{
    if (connector == nullptr)
        return;
    if (connectors == nullptr)
        connectors = pbuf_create(4, 0, connector_free_element);
    pbuf_append(connectors, connector);
    if (connector_tree != nullptr)
        tree_setvalue(connector_tree, &connector->name_buf, connector);
}

// For every registered connector, moves all connections to deathrow under childlock and frees the
// unrouted list, descriptors, header options and TLS data. Connectors stay in the registry; only
// the name index is freed.
void connectors_clear()
{
    for (int i = 0; i < pbuf_size(connectors); i++) {
        auto *c = static_cast<connector_t *>(pbuf_getat(connectors, i));
        if (c == nullptr)
            continue;
        mutex_lock(c->childlock);
        children_to_deathrow(c);
        mutex_unlock(c->childlock);
        CLOG(c, LOG_LEVEL_DEBUG2, "%s: %s at %p with children at %p and %d on deathrow at %p\n", __func__, cname(c),
             static_cast<void *>(c), static_cast<void *>(c->children), pbuf_size(c->deathrow),
             static_cast<void *>(c->deathrow));
        list_free_ptr(&c->unrouted);
        fdinfo_clear(&c->fd);
        hux_oh_clear(&c->oh_default);
        hux_oh_clear(&c->oh_forced);
        sslinfo_free(c->sslinfo);
        c->sslinfo = nullptr;
    }
    tree_free_ptr(&connector_tree);
}

// Hooks run in connector_clear for every connector cleared after registration.
void connector_register_cleanup(connector_cleanup_t cleanup)
{
    if (!cleanups.add(cleanup))
        xlog(LOG_LEVEL_ERROR, "%s: no room for another clean-up\n", __func__);
}

// With everything 0, releases the configuration-derived parts and restores the defaults, leaving
// locks, queues, name and children intact. With everything nonzero it also frees those, after
// which connector_free can still run, because childlock, children and deathrow remain.
void connector_clear(connector_t *c, int everything)
{
    if (c == nullptr)
        return;
    CLOG(c, LOG_LEVEL_DEBUG, "%s: %s enter\n", __func__, cname(c));

    acl_destroy(c->aclblack);
    c->aclblack = nullptr;
    acl_destroy(c->aclwhite);
    c->aclwhite = nullptr;
    list_free_ptr(&c->replacements);
    list_free_ptr(&c->replacements_in);
    list_free_ptr(&c->replacements_source);
    list_free_ptr(&c->replacements_source_in);
    connector_retryscheme_destroy(c->retryscheme);
    c->retryscheme = nullptr;
    pbuf_free_ptr(&c->localdomains);
    pbuf_free_ptr(&c->localips);
    pbuf_free_ptr(&c->cdrfields);
    pbuf_free_ptr(&c->plugins);
    pbuf_free_ptr(&c->satpool_lookup);
    pbuf_free_ptr(&c->satpool_lookup_in);
    c->satpool_create = nullptr;
    c->satpool_create_in = nullptr;
    mapping_free(c->mapping);
    c->mapping = nullptr;
    throttle_destroy(c->throttle);
    c->throttle = nullptr;
    for (sublist_t **list : {&c->regexp_destaddr, &c->regexp_destaddr_in, &c->regexp_keyword, &c->regexp_message,
                             &c->regexp_sourceaddr, &c->regexp_sourceaddr_in}) {
        sublist_free(*list);
        *list = nullptr;
    }
    pcre_free_ptr(&c->wap_regexp_in);
    pcre_free_ptr(&c->wap_regexp_in_utf8);
    pcre_free_ptr(&c->valid_destaddr_in);
    proxy_clear(c->proxies);
    c->proxies = nullptr;
    if (c->perlinfo != nullptr) {
        CLOG(c, LOG_LEVEL_DEBUG2, "%s: %s clear connector->perlinfo at %p\n", __func__, cname(c),
             static_cast<void *>(c->perlinfo));
        http_pluginconfig_free(c->perlinfo);
        c->perlinfo = nullptr;
    }
    dll_close(c->dllhandle);
    c->dllhandle = nullptr;
    map_free(static_cast<map_t *>(c->errorcode_map));
    c->errorcode_map = nullptr;
    // Each registered hook runs here, after the connector's own ACLs, plugins and mappings are
    // gone but while TLS data and texts still exist.
    cleanups.each([c](connector_cleanup_t cleanup) { cleanup(c); });
    sslinfo_free(c->sslinfo);
    c->sslinfo = nullptr;
    flood_free(static_cast<flood_t *>(c->flood_filter));
    c->flood_filter = nullptr;
    pbuf_free_ptr(&c->throttle_in);
    pbuf_free_ptr(&c->throttle_out);
    connector_texts_release(c);
    // Address types return to NOT_SET, and each address buffer is released but left usable.
    addressinfo_foreach(c, [](typed_address_t &t) {
        t.ton = HUX_ADDRTON_NOT_SET;
        t.npi = HUX_ADDRNPI_NOT_SET;
        buf_release(&t.address);
    });
    hux_oh_clear(&c->oh_default);
    hux_oh_clear(&c->oh_forced);
    notifiers_clear(&c->notifiers);
    c->dcs_for_latin1 = 3;
    c->dcs_for_ia5 = 1;

    // A configuration-only clear stops here.
    if (!everything)
        return;

    int nchildren = pbuf_size(c->children);
    if (nchildren > 0) {
        CLOG(c, LOG_LEVEL_DEBUG2, "%s: %s clear plugin_info for %d children\n", __func__, cname(c), nchildren);
        // Each connection's plugin data is freed while childlock keeps the children buffer stable.
        mutex_guard_t guard(c->childlock);
        for (int i = 0; i < nchildren; i++) {
            auto *cc = static_cast<connectorchild_t *>(pbuf_getat(c->children, i));
            if (cc != nullptr)
                http_plugin_info_free(cc);
        }
    }
    accessuserholder_free(c->auh);
    c->auh = nullptr;
    // After this cname gives "". The lookup in unregister needs name_buf, which is why
    // connector_free calls it before this clear.
    buf_release(&c->name_buf);
    c->name = nullptr;
    qstats_free(c->qstats);
    c->qstats = nullptr;
    // childlock is not in this list: connector_free still takes it afterwards to move connections
    // to deathrow.
    for (mutex_t **m :
         {&c->lock, &c->flaglock, &c->log_lock, &c->registerlock, &c->mergelock, &c->queuelock, &c->queuesizelock,
          &c->reroutelock, &c->retry_offset_lock, &c->expire_at_lock, &c->merge_in_lock})
        mutex_free_ptr(m);
    list_free_ptr(&c->queue);
    tree_free_ptr(&c->queues);
    pbuf_free_ptr(&c->urlhandlers);
    hux_oh_destroy(&c->oh_default);
    hux_oh_destroy(&c->oh_forced);
    url_free_ptr(&c->full_url);
    pbuf_free_ptr(&c->merge_in_entries);
    buf_release(&c->waitfor);
}

// Order matters. unregister must run while name_buf still exists. Plugins are unloaded before the
// clear. childlock is freed only after its last use, and deathrow is freed last, which destroys
// the connections.
void connector_free(connector_t *c)
{
    if (c == nullptr)
        return;
    unregister(c);
    connector_unload_plugins(c, nullptr);
    connector_clear(c, 1);
    // connector_clear already released these. buf_release leaves each buffer empty, so repeating
    // it is harmless.
    addressinfo_foreach(c, [](typed_address_t &t) { buf_release(&t.address); });
    protodriver_free(c->protodriver);
    c->protodriver = nullptr;
    connector_sessions_free(c);
    log_free(c->rotate_params, __func__);
    c->rotate_params = nullptr;
    connectorchild_destroy(c->dummychild);
    c->dummychild = nullptr;
    // A connection still only in children would otherwise be lost.
    mutex_lock(c->childlock);
    children_to_deathrow(c);
    mutex_unlock(c->childlock);
    mutex_free_ptr(&c->childlock);
    pbuf_free_ptr(&c->children);
    // Releasing deathrow destroys every connection moved onto it just above.
    pbuf_free_ptr(&c->deathrow);
    tree_free_ptr(&c->parts);
    oauth_token_info_destroy(&c->oauth_token_info);
    // The texts are already empty after connector_clear; repeating the release is harmless.
    connector_texts_release(c);
    fdinfo_clear(&c->fd);
    log_free(c, __func__);
}

void connector_retryscheme_destroy(list_t *list) { zuvlist_free(list); }

// Index 0, 1 and 2 select flags, flags2 and flags3. Any other index, or a NULL connector, gives 0.
int connector_getflags(connector_t *connector, int index)
{
    if (connector == nullptr)
        return 0;
    mutex_guard_t guard(connector->flaglock);
    switch (index) {
    case 0: return connector->flags;
    case 1: return connector->flags2;
    case 2: return connector->flags3;
    }
    return 0;
}

// Each out pointer may be NULL. For a NULL connector only *flags is zeroed; flags2 and flags3 keep
// what they held.
void connector_get_all_flags(connector_t *connector, int *flags, int *flags2, int *flags3)
{
    if (connector == nullptr) {
        if (flags != nullptr)
            *flags = 0;
        return;
    }
    mutex_guard_t guard(connector->flaglock);
    if (flags != nullptr)
        *flags = connector->flags;
    if (flags2 != nullptr)
        *flags2 = connector->flags2;
    if (flags3 != nullptr)
        *flags3 = connector->flags3;
}

// A protocol's position in this table is its numeric value, e.g. 8 gives "SMPP". Values outside
// the 21 entries give nullptr.
const char *connector_getprotocolstr(protocol_t protocol)
{
    static constexpr const char *texts[] = {
        "NONE", "HUX", "HTTP", "SMTP", "UCP",  "CIMD", "CIMD2", "TAP", "SMPP", "OIS",   "GSM",
        "VOSK", "cdr", "FAX",  "MM1",  "EAIF", "MM7",  "PAP",   "CMG", "DLL",  "ROUTE",
    };
    const int ix = static_cast<int>(protocol);
    if (ix < 0 || ix >= static_cast<int>(sizeof texts / sizeof texts[0]))
        return nullptr;
    return texts[ix];
}

// A NULL connector gives level 1 and leaves *dlr_loglevel untouched.
int connector_get_loglevels(connector_t *connector, int *dlr_loglevel)
{
    if (connector == nullptr)
        return 1;
    mutex_guard_t guard(connector->log_lock);
    if (dlr_loglevel != nullptr)
        *dlr_loglevel = connector->dlr_loglevel;
    return connector->loglevel;
}

// A missing object always logs. A message of the DLR facility is judged against the DLR level. The
// message passes when the connector's level is at least the message level; e.g. connector level 3
// and message level 4 give 0.
int connector_logcheck(const void *obj, int flags)
{
    if (obj == nullptr)
        return 1;
    auto *connector = static_cast<connector_t *>(const_cast<void *>(obj));
    int dlrlevel = 0;
    int level = connector_get_loglevels(connector, &dlrlevel);
    if ((flags & LOG_FACILITY_MASK) == LOG_FACILITY_DLR)
        level = dlrlevel;
    return level >= (flags & LOG_LEVEL_MASK) ? 1 : 0;
}

// A connection logs by its connector's levels; a connection without a connector reaches the NULL
// case and logs.
int connectorchild_logcheck(const void *obj, int flags)
{
    if (obj == nullptr)
        return 1;
    return connector_logcheck(static_cast<const connectorchild_t *>(obj)->connector, flags);
}

// A negative instance gives nullptr without locking. An empty slot also gives nullptr.
connectorchild_t *connector_getchild(connector_t *connector, int instance)
{
    if (connector == nullptr || instance < 0)
        return nullptr;
    mutex_guard_t guard(connector->childlock);
    return static_cast<connectorchild_t *>(pbuf_getat(connector->children, instance));
}

// Only the first proxy entry counts. The proxy lock is held while the partner's connector
// childlock is taken, so these two locks are always nested in this order here. Logging happens
// after both are released.
connectorchild_t *connector_getmyproxycc(connectorchild_t *cc)
{
    if (cc == nullptr || cc->proxyinfo == nullptr)
        return nullptr;
    connectorchild_t *partner = nullptr;
    {
        mutex_guard_t guard(&cc->proxyinfo->lock);
        auto *entry = static_cast<proxyentryinfo_t *>(pbuf_getat(cc->proxyinfo->entries, 0));
        if (entry != nullptr)
            partner = connector_getchild(entry->connector, entry->instance);
    }
    CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s first proxy partner of %d is %p %s\n", __func__, ccname(cc), cc->instance,
          static_cast<void *>(partner), partner != nullptr ? ccname(partner) : "none");
    return partner;
}

bool connector_state_bound_or_connected(thread_state_t state)
{
    return state == KLVTHREADSTATE_BOUND || state == KLVTHREADSTATE_CONNECTED;
}

// The caller holds cc->userlock. A NULL name leaves the user name empty, and username is pointed
// at the rebuilt buffer.
void connector_set_username_locked(connectorchild_t *cc, const char *name)
{
    if (cc == nullptr)
        return;
    vbuf_init(&cc->username_buf);
    if (name != nullptr)
        vbuf_append(&cc->username_buf, name);
    cc->username = vbuf_tostring(&cc->username_buf);
}

// Takes userlock around the change, so readers holding that lock never see a half-written name.
void connector_set_username(connectorchild_t *cc, const char *name)
{
    if (cc == nullptr)
        return;
    CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s enter for `%s'\n", __func__, ccname(cc), name != nullptr ? name : "");
    {
        mutex_guard_t guard(&cc->userlock);
        connector_set_username_locked(cc, name);
    }
    CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s done\n", __func__, ccname(cc));
}

// ---------------------------------------------------------------- connections

connectorchild_t *connectorchild_create(connector_t *connector, int instance)
{
    // The memory is zeroed and then constructed in place, as for connectors.
    void *mem = log_calloc(1, sizeof(connectorchild_t), __func__);
    auto *cc = new (mem) connectorchild_t();
    cc->FD = fd_create();
    cc->proxyinfo = proxyinfo_create();
    cc->qstats = qstats_create();
    cc->instance = instance;
    cc->connector = connector;
    // No bind sent yet.
    cc->bind_op_sent = -1;

    // None of these buffers frees its elements. connectorchild_destroy frees the pending replies
    // by hand.
    pbuf_init(&cc->pending_messages, 4, 0, PBUF_NOFREE);
    pbuf_init(&cc->pending_replies, 4, 0, PBUF_NOFREE);
    pbuf_init(&cc->opssent, 4, 0, PBUF_NOFREE);
    klvcond_init(&cc->cond);
    for (mutex_t *m : {&cc->opssent_lock, &cc->pending_messages_lock, &cc->pending_replies_lock, &cc->queuelock,
                       &cc->readerlock, &cc->refreshlock, &cc->threadlock, &cc->trnlock, &cc->userlock})
        mutex_init(m);

    // The label is "(name,instance)", e.g. "(client,0)", or "(<unknown>,3)" when there is no
    // connector or the connector has no name.
    vbuf_init0(&cc->namenobuf);
    vbuf_append(&cc->namenobuf, "(");
    vbuf_append(&cc->namenobuf, connector != nullptr && connector->name != nullptr ? connector->name : "<unknown>");
    vbuf_append(&cc->namenobuf, ",");
    vbuf_appendint(&cc->namenobuf, instance);
    vbuf_append(&cc->namenobuf, ")");
    cc->nameno = vbuf_tostring(&cc->namenobuf);

    if (connector != nullptr) {
        if (connector->proxies != nullptr && cc->proxyinfo != nullptr)
            cc->proxyinfo->flags |= connector->proxies->flags & 0x18;
        {
            mutex_guard_t guard(&cc->trnlock);
            // Sequence numbers start from the connector's first_trn and are then advanced by
            // cc_trninc.
            cc->trn = connector->first_trn;
        }
        // An error filter exists only when both its interval and its count are positive; otherwise
        // error_limit stays NULL.
        if (connector->error_limit_interval > 0 && connector->error_limit_maxcount > 0) {
            CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s error limit interval %d maxcount %d\n", __func__, ccname(cc),
                  connector->error_limit_interval, connector->error_limit_maxcount);
            cc->error_limit = error_filter_create(connector->error_limit_interval, connector->error_limit_maxcount);
        }
    }

    vbuf_init0(&cc->inaddr.name);
    vbuf_init0(&cc->remoteaddr.name);
    vbuf_init0(&cc->remoteip_buf);
    vbuf_init0(&cc->remoteport);
    vbuf_init0(&cc->username_buf);
    vbuf_init0(&cc->systemid);
    cc->username = vbuf_tostring(&cc->username_buf);
    // A new connection's reader starts out DEAD.
    cc_setreaderstate(cc, KLVTHREADSTATE_DEAD);
    return cc;
}

// Reuses the first empty slot, so slots [A, empty, B] give instance 1; with no gap the new
// connection goes at the end. current_instances is raised after childlock is released.
connectorchild_t *connector_createchild(connector_t *connector)
{
    if (connector == nullptr)
        return nullptr;
    connectorchild_t *cc;
    {
        mutex_guard_t guard(connector->childlock);
        int instance = 0;
        const int n = pbuf_size(connector->children);
        while (instance < n && pbuf_getat(connector->children, instance) != nullptr)
            instance++;
        CLOG(connector, LOG_LEVEL_DEBUG2, "%s: %s Creating child %d\n", __func__, cname(connector), instance);
        cc = connectorchild_create(connector, instance);
        cc_setstate(cc, KLVTHREADSTATE_IDLE);
        pbuf_putat(connector->children, instance, cc);
    }
    connector->current_instances++;
    cc->info = connectorinfo_create(cc);
    cc_clear_error(cc);
    return cc;
}

// The descriptor goes first. The proxy partner is then unlinked while proxyinfo still exists.
// Sequence data is freed before the locks, as noted below.
void connectorchild_destroy(connectorchild_t *cc)
{
    if (cc == nullptr)
        return;
    fd_free(cc->FD);
    cc->FD = nullptr;
    if (connectorchild_t *partner = connector_getmyproxycc(cc))
        connector_clearmyproxy(partner);
    http_plugin_info_free(cc);
    // The sequence-number data is released while the connection's locks
    // still exist: its release may take them.
    if (cc->connector != nullptr && cc->connector->func_trninfo_free != nullptr)
        cc->connector->func_trninfo_free(cc);

    {
        mutex_guard_t guard(&cc->pending_replies_lock);
        // pending_replies owns nothing through its buffer, so each reply is freed here, under its
        // lock, before the buffer goes.
        for (int i = 0; i < pbuf_size(&cc->pending_replies); i++)
            oppending_free_element(pbuf_getat(&cc->pending_replies, i));
        pbuf_destroy(&cc->pending_replies);
    }
    // These two buffers are destroyed without releasing their elements.
    pbuf_destroy(&cc->pending_messages);
    pbuf_destroy(&cc->opssent);
    for (mutex_t *m : {&cc->opssent_lock, &cc->pending_messages_lock, &cc->pending_replies_lock, &cc->queuelock,
                       &cc->readerlock, &cc->refreshlock, &cc->threadlock, &cc->trnlock, &cc->userlock})
        mutex_destroy(m);
    connectorinfo_free(cc->info);
    proxyinfo_free(cc->proxyinfo);
    error_filter_free(cc->error_limit);
    qstats_free(cc->qstats);
    log_free(cc->wsinfo, __func__);
    klvcond_destroy(&cc->cond);
    for (vbuf_t *v : {&cc->remoteip_buf, &cc->systemid, &cc->remoteport, &cc->namenobuf, &cc->username_buf,
                      &cc->inaddr.name, &cc->remoteaddr.name})
        vbuf_freeptr(v);
    csm_free(cc->csm);
    log_free(cc, __func__);
}

// A snapshot of a connection's connector: its log level and copies of the name and default user
// name and password. With a NULL cc it has empty texts and instance 0.
connectorinfo_t *connectorinfo_create(connectorchild_t *cc)
{
    void *mem = log_calloc(1, sizeof(connectorinfo_t), __func__);
    auto *info = new (mem) connectorinfo_t();
    vbuf_init0(&info->name);
    vbuf_init0(&info->username);
    vbuf_init0(&info->password);
    if (cc == nullptr)
        return info;
    info->instance = cc->instance;
    if (connector_t *c = cc->connector) {
        info->loglevel = connector_get_loglevels(c, nullptr);
        vbuf_append_slice(&info->name, slice_from_vbuf(&c->name_buf));
        vbuf_append_slice(&info->username, hux_oh_get_slice(&c->oh_default, HUX_KEY_USERNAME));
        vbuf_append_slice(&info->password, hux_oh_get_slice(&c->oh_default, HUX_KEY_PASSWORD));
    }
    return info;
}

void connectorinfo_free(connectorinfo_t *info)
{
    if (info == nullptr)
        return;
    vbuf_freeptr(&info->name);
    vbuf_freeptr(&info->username);
    vbuf_freeptr(&info->password);
    log_free(info, __func__);
}

// Flags, states and the bind type are all read and written under threadlock.
int cc_getflags(connectorchild_t *cc)
{
    if (cc == nullptr)
        return 0;
    mutex_guard_t guard(&cc->threadlock);
    return cc->flags;
}

thread_state_t cc_getstate(connectorchild_t *cc)
{
    if (cc == nullptr)
        return KLVTHREADSTATE_NULL;
    mutex_guard_t guard(&cc->threadlock);
    return cc->threadstate;
}

void cc_setbindtype(connectorchild_t *cc, bindtype_t bindtype)
{
    if (cc == nullptr)
        return;
    mutex_guard_t guard(&cc->threadlock);
    cc->bindtype = bindtype;
}

// Logs the change as old -> new in hex.
void cc_setreaderstate(connectorchild_t *cc, thread_state_t state)
{
    if (cc == nullptr)
        return;
    thread_state_t old;
    {
        mutex_guard_t guard(&cc->threadlock);
        old = cc->readerthreadstate;
        cc->readerthreadstate = state;
    }
    CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s reader state 0x%02x -> 0x%02x\n", __func__, ccname(cc),
          static_cast<unsigned>(old), static_cast<unsigned>(state));
}

// Bits are only ever added, never cleared. ABORT also aborts the descriptor. INTERRUPT sends the
// interrupted event to the state machine and takes precedence over ERROR or CLOSE, which send the
// connection-error event.
void cc_setflags(connectorchild_t *cc, int bits)
{
    if (cc == nullptr)
        return;
    int old;
    int now;
    {
        mutex_guard_t guard(&cc->threadlock);
        old = cc->flags;
        cc->flags |= bits;
        now = cc->flags;
    }
    CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s 0x%02x | 0x%02x => 0x%02x\n", __func__, ccname(cc), static_cast<unsigned>(old),
          static_cast<unsigned>(bits), static_cast<unsigned>(now));
    if (bits & CC_FLAG_ABORT)
        fd_abort(cc->FD);
    if (bits & CC_FLAG_INTERRUPT)
        csm_handle_event(cc->csm, CSM_EVENT_INTERRUPTED, nullptr);
    else if (bits & (CC_FLAG_ERROR | CC_FLAG_CLOSE))
        csm_handle_event(cc->csm, CSM_EVENT_CONNECTION_ERROR, nullptr);
}

// Any state other than bound or connected counts as idle, including the state of a NULL
// connection.
bool cc_isidle(connectorchild_t *cc) { return !connector_state_bound_or_connected(cc_getstate(cc)); }

// Gives the earlier idleness; only a connection that was bound or connected is moved to IDLE.
bool cc_setidle(connectorchild_t *cc)
{
    const bool wasidle = cc_isidle(cc);
    if (!wasidle)
        cc_setstate(cc, KLVTHREADSTATE_IDLE);
    return wasidle;
}

// Gives the current number and stores the next one; 64-bit arithmetic keeps the sums from
// overflowing int.
int cc_trninc(connectorchild_t *cc)
{
    if (cc == nullptr)
        return 0;
    mutex_guard_t guard(&cc->trnlock);
    const int current = cc->trn;
    const protocol_t protocol = cc->connector != nullptr ? cc->connector->protocol : PROTOCOL_NONE;
    int64_t next;
    switch (protocol) {
    // CIMD2 steps by 2. Outside SMSCI it wraps modulo 256, e.g. 254 gives 0 and 255 gives 1. For
    // SMSCI, 2147483647 + 2 = 2147483649 minus 2^31 gives 1, so the number stays odd.
    case PROTOCOL_CIMD2:
        next = int64_t{current} + 2;
        if (cc->connector->subprotocol != SUBPROTOCOL_SMSCI)
            next %= 256;
        else if (next > INT_MAX)
            next -= int64_t{1} << 31;  // keeps odd or even
        break;
    // SMPP numbers stay in 1..INT_MAX: INT_MAX wraps to 1, and any negative result also restarts
    // at 1.
    case PROTOCOL_SMPP:
        next = int64_t{current} + 1;
        if (next < 0 || next > INT_MAX)
            next = 1;
        break;
    // Other protocols wrap from INT_MAX to 0.
    default:
        next = int64_t{current} + 1;
        if (next > INT_MAX)
            next = 0;
        break;
    }
    cc->trn = static_cast<int>(next);
    return current;
}

// A zeroed driver record, released with protodriver_free.
protodriver_t *protodriver_create()
{
    return static_cast<protodriver_t *>(log_calloc(1, sizeof(protodriver_t), __func__));
}

void protodriver_free(protodriver_t *driver) { log_free(driver, __func__); }

// Frees the entries, the lock and the record. A NULL proxy does nothing.
void proxy_clear(proxyconfig_t *proxy)
{
    if (proxy == nullptr)
        return;
    pbuf_free(proxy->entries);
    mutex_destroy(&proxy->lock);
    log_free(proxy, __func__);
}

// Frees the reply's buffer and then the record; NULL does nothing.
void oppending_free(oppending_t *oppending)
{
    if (oppending == nullptr)
        return;
    vbuf_freeptr(&oppending->vbuf);
    log_free(oppending, __func__);
}

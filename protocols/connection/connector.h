// Connectors (configured links to a kind of peer) and their connections,
// the protocol hook table, and the process-wide connector registry.
#pragma once

#include <sys/time.h>

#include <tcutil.h>

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "cond.h"
#include "hux.h"
#include "io.h"
#include "log.h"
#include "mutex.h"
#include "oauthtoken.h"
#include "pbuf.h"
#include "protocoltype.h"
#include "serverhooks.h"
#include "slice.h"
#include "tcp.h"
#include "vbuftype.h"

struct list_t;
struct tree_t;
struct url_t;
struct qstats_t;
struct error_filter_t;
struct sslinfo_t;
struct udh_t;
struct domaininfo_t;
struct filterlist_t;
struct routelist_t;
struct satpool_t;
struct klvthread_t;
struct ucp_trninfo_t;
struct cc_windowsize_t;
struct qepdu_t;
struct pcre2_real_code_8;
typedef struct pcre2_real_code_8 pcre2_code_8;

enum subprotocol_t : int32_t {
    SUBPROTOCOL_DEFAULT = 0,
    SUBPROTOCOL_MOBILEWAY = 1,
    SUBPROTOCOL_SWAPCOM = 2,
    SUBPROTOCOL_TMOBILE = 3,
    SUBPROTOCOL_SMSCI = 4,
    SUBPROTOCOL_PPG = 5,
    SUBPROTOCOL_DYNAMIC = 6,
    SUBPROTOCOL_SYNIVERSE_HLR = 7,
    SUBPROTOCOL_TYNTEC_HLR = 8,
    SUBPROTOCOL_JSON = 9,
};

enum thread_state_t : int32_t {
    KLVTHREADSTATE_NULL = 0,
    KLVTHREADSTATE_CONNECTED = 1,
    KLVTHREADSTATE_IDLE = 2,
    KLVTHREADSTATE_ERROR = 3,
    KLVTHREADSTATE_DEAD = 4,
    KLVTHREADSTATE_BOUND = 8,
    KLVTHREADSTATE_LAST = 9,
};

enum bindtype_t : int32_t {
    BINDTYPE_INVALID = 0,
    BINDTYPE_TX = 1,
    BINDTYPE_RX = 2,
    BINDTYPE_TRX = 3,
};

// Relay state of a connection; 0 when it does not relay.
enum proxy_state_t : int32_t {
    PROXY_STATE_NONE = 0,
};

// Connection flag bits that cc_setflags acts on.
constexpr int CC_FLAG_ERROR = 0x04;
constexpr int CC_FLAG_ABORT = 0x08;
constexpr int CC_FLAG_CLOSE = 0x10;
constexpr int CC_FLAG_INTERRUPT = 0x400;

// Connector direction (connector_t.type).
constexpr int CONNECTOR_TYPE_IN = 1;   // the gateway serves the peer
constexpr int CONNECTOR_TYPE_OUT = 2;  // the gateway is the peer's client

// Marks an int setting of the VP kind as unset.
constexpr int CONNECTOR_VP_UNSET = INT32_MIN;

// Entry table of a loadable protocol driver; nothing in the suite fills it.
struct protodriver_t {
    int32_t flags;
    unsigned char funcexists[40];
    void (*shutdown)(void);
    int (*init)(connector_t *connector);
    void (*func_free)(connector_t *connector);
    int (*encodelogin)(void *arg);
    int (*encodemessage)(void *arg);
    int (*encodepoll)(void *arg);
    int (*encodelogout)(void *arg);
    int (*setmessagestatus)(void *arg);
    int (*setmessagestatus2)(void *arg);
    int (*transport_init)(connectorchild_t *cc);
    void (*transport_free)(connectorchild_t *cc);
    int (*write)(void *arg);
    int (*read)(void *arg);
    int (*write2)(void *arg);
    int (*read2)(void *arg);
};

// Relay configuration of a connector.
struct proxyconfig_t {
    int32_t flags;
    mutex_t lock;
    pbuf_t *entries;  // owned proxyentryinfo_t*
};

// Where a relayed request came from.
struct proxyentryinfo_t {
    connector_t *connector;
    int32_t instance;
};

// A relayed request waiting for its response.
struct proxytrninfo_t {
    int32_t trn;  // sequence number the request came in with
    proxyentryinfo_t *entryinfo;
};

// Relay data of a connection.
struct proxyinfo_t {
    mutex_t lock;
    int32_t flags;
    pbuf_t *entries;  // proxyentryinfo_t*: first entry is the partner
    TCMAP *trnmap;    // 4-byte sequence number -> proxytrninfo_t*
};

// Connector facts handed to plug-ins for one connection.
struct connectorinfo_t {
    int32_t instance;
    int32_t loglevel;
    vbuf_t name;
    vbuf_t username;
    vbuf_t password;

    connectorinfo_t() = default;
    connectorinfo_t(const connectorinfo_t &) = delete;
    connectorinfo_t &operator=(const connectorinfo_t &) = delete;
};

// One sent PDU kept until its response; vbuf starts over databuf.
struct oppending_t {
    int32_t flags;
    int32_t trn;
    time_t timestamp;
    uint64_t operation;
    qepdu_t *qepdu;
    vbuf_t vbuf;
    char databuf[4096];

    oppending_t() = default;
    oppending_t(const oppending_t &) = delete;
    oppending_t &operator=(const oppending_t &) = delete;
};

// Protocol hook table slots.
typedef int (*connector_func_keepalive_t)(connectorthread_t *ct);
typedef int (*connector_func_login_t)(connectorthread_t *ct, QE *qe);
typedef int (*connector_func_logout_t)(connectorthread_t *ct);
typedef void (*connector_func_pollreceive_t)(connectorthread_t *ct, void *arg);
typedef int (*connector_func_readoperation_t)(connectorthread_t *ct, const deadline_t *deadline);
typedef int (*connector_func_send_t)(connectorthread_t *ct, qepdu_t **qepdu);
typedef void (*connector_func_clear_trn_t)(connectorchild_t *cc, int trn);
typedef void (*connector_func_trninfo_free_t)(connectorchild_t *cc);
typedef void (*connector_func_trninfo_init_t)(connectorchild_t *cc);
typedef void (*connector_func_update_id_t)(connectorchild_t *cc, connector_t *outgoing, QE *qe);
typedef void (*connector_func_update_retries_t)(connectorchild_t *cc, int level, int command, int status);
typedef void (*connector_func_ct_t)(connectorthread_t *ct);
typedef int (*connector_func_ct_read_some_t)(connectorthread_t *ct);

// One configured link. Holds buffers and option sets with inline storage:
// not copyable.
struct connector_t {
    hux_msgtype_t default_msgtype;
    char billing_prefix;
    int32_t conntype;
    int32_t current_instances;
    dlrvalue_t default_dlr_in;
    dlrvalue_t default_dlr_out;
    int32_t default_vp;
    int32_t delayfirstmessage;
    int32_t destport_in;
    int32_t dlr_count;
    hux_status_t dlr_expires_status;
    int32_t dlr_loglevel;  // under log_lock
    int32_t dlrminmatchlength;
    int8_t dlr_idstrip;
    int32_t dlr_text_format;
    int32_t error_limit_interval;
    int32_t error_limit_maxcount;
    int32_t first_trn;
    int32_t flags;   // under flaglock
    int32_t flags2;  // under flaglock
    int32_t force_charcode;
    int32_t force_dcs;         // -1: not forced
    dlrvalue_t force_dlr_in;   // negative: not forced
    dlrvalue_t force_dlr_out;  // negative: not forced
    int32_t force_vp;          // CONNECTOR_VP_UNSET: not forced
    int32_t idletimeout;
    int32_t instances;
    int32_t interfaceversion;  // decimal: 33, 34, 50
    int32_t inuse;
    int32_t keepalive;
    int32_t logdb_mask;
    int32_t loglevel;  // under log_lock
    int32_t logmessage;
    int32_t longmessage;
    int32_t maxfailedconnects;
    int32_t maxfailedsleep;
    int32_t maxinuse;
    int32_t maxmessagelength;
    uint32_t max_batch_size;
    int32_t messagelength;
    int32_t messages_per_request;
    int32_t mms_charcode;
    int32_t mode;
    int32_t modem_bps;
    int32_t msgdelay;
    int32_t opsentexpires;
    int32_t opsmaxexpired;
    int32_t opsmaxoutstanding;
    int32_t opsmaxpending;
    int32_t opsmaxpersession;
    int32_t pollreceive;
    int32_t prefixlength;
    protocol_t protocol;
    int32_t qemaxtries;
    int32_t qpriority;
    int32_t queue_size;
    int32_t retrytime;
    int32_t simulate;
    int32_t smpp_ussd_service_op;  // -1: not set
    hux_operation_t smscop;
    int32_t sourceport_in;
    int32_t status;
    subprotocol_t subprotocol;
    int32_t throughput;
    int32_t tls;
    int32_t type;  // CONNECTOR_TYPE_IN or CONNECTOR_TYPE_OUT
    int32_t ucp_default_nt;
    int32_t waitbeforeconnect;
    int32_t waitdelay;
    time_t expire_at;  // under expire_at_lock
    time_t expire_merge_after;
    time_t lastlogflush;
    time_t last_reroute;
    time_t oldest;
    time_t recount_at;
    time_t refreshat;
    accessuserholder_t *auh;
    acl_t *aclblack;
    acl_t *aclwhite;
    vbuf_t address;
    vbuf_t addressrange;
    vbuf_t authpassword;
    vbuf_t authusername;
    vbuf_t dlr_failover;
    vbuf_t dynamic_dlr_route;
    vbuf_t failover;
    vbuf_t failover_all;
    vbuf_t gsmstore;
    vbuf_t initstring;
    vbuf_t interfaceversion_str;
    vbuf_t masqkey;
    vbuf_t messageid_prefix;
    vbuf_t mimeboundary;
    vbuf_t modem;
    const char *name;  // points into name_buf
    vbuf_t name_buf;
    vbuf_t parsemessage;
    vbuf_t quotedsubject;
    vbuf_t redirect;
    vbuf_t schedule;
    vbuf_t separator;
    vbuf_t tz;
    vbuf_t url;
    vbuf_t urlhost;
    vbuf_t vasid;
    vbuf_t vaspid;
    vbuf_t waitfor;
    int32_t xauth;
    connectorchild_t *dummychild;  // instance -1, owned
    vbuf_t subaddress;
    fdinfo_t fd;  // listening sockets
    FILE *logfp;
    filterlist_t *charges;
    http_pluginconfig_t *perlinfo;
    pbuf_t *localdomains;
    list_t *queue;  // QE*, NULL without the list backend
    list_t *replacements;
    list_t *replacements_in;
    list_t *replacements_source;
    list_t *replacements_source_in;
    list_t *retryscheme;
    list_t *unrouted;
    mapping_t *mapping;
    hux_oh_t oh_default;
    hux_oh_t oh_forced;
    mutex_t *childlock;  // guards children
    mutex_t *flaglock;   // guards flags, flags2, flags3
    mutex_t *lock;
    mutex_t *mergelock;
    mutex_t *queuelock;
    mutex_t *queuesizelock;
    mutex_t *registerlock;
    mutex_t *reroutelock;
    pbuf_t *aah;
    pbuf_t *cdrfields;
    pbuf_t *children;  // connectorchild_t* by instance, with holes; not owned
    pbuf_t *deathrow;  // owned connectorchild_t*
    pbuf_t *localips;
    pbuf_t *plugins;
    pbuf_t *satpool_lookup;
    pbuf_t *satpool_lookup_in;
    pbuf_t *urlhandlers;
    pcre2_code_8 *wap_regexp_in;
    pcre2_code_8 *wap_regexp_in_utf8;
    sublist_t *regexp_destaddr;
    sublist_t *regexp_destaddr_in;
    sublist_t *regexp_keyword;
    sublist_t *regexp_message;
    sublist_t *regexp_sourceaddr;
    sublist_t *regexp_sourceaddr_in;
    protodriver_t *protodriver;
    proxyconfig_t *proxies;
    qstats_t *qstats;
    routelist_t *routelist;
    satpool_t *satpool_create;
    satpool_t *satpool_create_in;
    sslinfo_t *sslinfo;
    throttle_t *throttle;
    tree_t *parts;   // multipart merge entries, owned
    tree_t *queues;  // not owned
    vbuf_t default_protocolid;
    vbuf_t force_protocolid;
    vbuf_t prompt;
    vbuf_t route;
    void *dllconfig;
    void *dllhandle;
    void *errorcode_map;
    void *merr_to_mers_map;
    void *smpp_nec_to_ucp_rsn_merr_map;
    void *smpp_to_ucp_ec_map;
    void *ucp_to_smpp_map;
    // Protocol hook table: NULL until a protocol's setup fills it.
    connector_func_keepalive_t func_keepalive;
    connector_func_login_t func_login;
    connector_func_logout_t func_logout;
    connector_func_pollreceive_t func_pollreceive;
    connector_func_readoperation_t func_readoperation;
    connector_func_send_t func_send;
    connector_func_clear_trn_t func_clear_trn;
    connector_func_trninfo_free_t func_trninfo_free;
    connector_func_trninfo_init_t func_trninfo_init;
    connector_func_update_id_t func_update_id;
    connector_func_update_retries_t func_update_retries;
    int tonnpi_values[6];
    typed_address_t addressinfo[2][2][2];
    int32_t maxqueuesize;
    int32_t maxqueuesize_soft;
    vbuf_t note;
    int32_t esmclass_clearmask;
    int64_t retry_offset;  // under retry_offset_lock
    mutex_t *retry_offset_lock;
    mutex_t *expire_at_lock;
    pcre2_code_8 *valid_destaddr_in;
    int32_t max_vp;
    int32_t force_dcs_text;  // -1: not forced
    int32_t default_charcode_text_in;
    int32_t default_charcode_text_in_soft;
    int32_t default_charcode_text_out;
    struct timeval holduntil;
    vbuf_t dbprofile_name;
    int32_t replace_if_present;
    int32_t flags3;  // under flaglock
    int32_t smpp_key_for_mnc;
    int32_t smpp_key_for_mcc;
    int32_t smpp_key_for_mncmcc;
    int32_t smpp_key_for_msc;
    int32_t smpp_key_for_imsi;
    int32_t dcs_for_latin1;
    int32_t dcs_for_ia5;
    notifiers_t notifiers;
    void *flood_filter;
    url_t *full_url;
    mutex_t *merge_in_lock;    // guards merge_in_entries
    pbuf_t *merge_in_entries;  // owned, freed with merge_in_info_free
    hux_longmode_t longmode;
    TCMAP *sessions;  // under sessions_lock
    mutex_t *sessions_lock;
    routelist_t *redirect_routelist;
    mutex_t *log_lock;  // guards loglevel and dlr_loglevel
    rotate_params_t *rotate_params;
    uint32_t supported_output_encodings;
    vbuf_t copy_to;
    int32_t persistent_instances;
    pbuf_t *throttle_in;
    pbuf_t *throttle_out;
    oauth_token_info_t oauth_token_info;
    connector_func_ct_t func_ct_init;
    connector_func_ct_t func_ct_reset;
    connector_func_ct_read_some_t func_ct_read_some;
    connector_func_ct_t func_ct_cleanup;

    connector_t() = default;
    connector_t(const connector_t &) = delete;
    connector_t &operator=(const connector_t &) = delete;
};

// One connection of a connector. Embeds locks and buffers: not copyable.
struct connectorchild_t {
    int32_t authprotocols;
    bindtype_t bindtype;   // under threadlock
    int32_t bind_op_sent;  // -1: no bind sent
    int32_t failedconnects;
    connector_event_t failedevent;
    int32_t failedflags;
    int32_t failedlevel;
    int32_t failedstatus;
    int32_t flags;     // under threadlock
    int32_t instance;  // -1 for a connector's dummy connection
    int32_t interfaceversion;
    hux_operation_t lastcommand;
    int32_t lasterror;
    int32_t lastlevel;
    int32_t maxfailedconnects;
    int32_t maxfailedsleep;
    int32_t nexpired;
    int32_t nopssentsession;
    int32_t nsentmsgs;
    thread_state_t readerthreadstate;  // under threadlock
    int32_t reason;
    int32_t retryflags;
    int32_t retrytime;
    int32_t sessionid;
    int32_t status;
    thread_state_t threadstate;  // under threadlock
    int32_t trn;                 // under trnlock
    int32_t unbindreceived;
    time_t holduntil;
    time_t lastop;
    time_t lastpollreceive;
    time_t maxfailedtime;
    time_t reader_alive_at;
    accessuser_t *au;
    char *remoteip;  // text of remoteip_buf
    vbuf_t remoteip_buf;
    vbuf_t systemid;
    char *username;  // points into username_buf
    connectorinfo_t *info;
    connector_t *connector;
    domaininfo_t *domaininfo;
    zuv_ipaddr_t inaddr;
    zuv_ipaddr_t remoteaddr;
    error_filter_t *error_limit;
    FaxData *FD;
    pbuf_t opssent;  // not owned, under opssent_lock
    mutex_t opssent_lock;
    mutex_t pending_messages_lock;
    mutex_t pending_replies_lock;
    mutex_t queuelock;
    mutex_t readerlock;
    mutex_t refreshlock;
    mutex_t threadlock;
    mutex_t trnlock;
    mutex_t userlock;
    klvthread_t *readerthread;
    pbuf_t pending_messages;  // not owned, under pending_messages_lock
    pbuf_t pending_replies;   // oppending_t*, freed with the connection
    proxyinfo_t *proxyinfo;
    proxy_state_t proxy_state;
    QE *failedqe;
    QE *qe;
    qstats_t *qstats;
    ucp_trninfo_t *trndata;  // freed through the connector's func_trninfo_free
    void *driverinfo;
    void *plugininfo;
    void *transportinfo;
    cc_windowsize_t *wsinfo;
    char *nameno;  // "(name,instance)", points into namenobuf
    struct timeval holddelay;
    klvcond_t cond;
    csm_t *csm;
    vbuf_t remoteport;
    vbuf_t namenobuf;
    size_t max_message_size;
    vbuf_t username_buf;

    connectorchild_t() = default;
    connectorchild_t(const connectorchild_t &) = delete;
    connectorchild_t &operator=(const connectorchild_t &) = delete;
};

// ---- registry ----
extern pbuf_t *connectors;      // owned connector_t*
extern tree_t *connector_tree;  // name -> connector_t*, not owned; NULL unless created

// ---- connectors ----
connector_t *connector_create(const slice_t name);
void connector_add(connector_t *connector);
void connectors_clear();
void connector_clear(connector_t *connector, int everything);
// Data that an engine keeps in a connector of its own (its error maps) is
// freed by a clean-up that the engine registers before it first stores such
// data; connector_clear runs every registered clean-up on the connector.
typedef void (*connector_cleanup_t)(connector_t *connector);
void connector_register_cleanup(connector_cleanup_t cleanup);
void connector_free(connector_t *connector);
void connector_retryscheme_destroy(list_t *list);
int connector_getflags(connector_t *connector, int index);
void connector_get_all_flags(connector_t *connector, int *flags, int *flags2, int *flags3);
const char *connector_getprotocolstr(protocol_t protocol);
int connector_get_loglevels(connector_t *connector, int *dlr_loglevel);
// Log filters (log_callback_t): obj is a connector_t* or connectorchild_t*.
int connector_logcheck(const void *connector, int flags);
int connectorchild_logcheck(const void *cc, int flags);
connectorchild_t *connector_getchild(connector_t *connector, int instance);
// Hands the log module the time rotation of the connectors' files (and of
// the records the server hooks visit) and the writer of a connection's
// rate-limited texts; connector_create does it, so it is done before the
// first connector or connection exists.
void connectorlog_register();
// Time rotation of the "torv." files of the clients of a connector's URL
// handlers, log lock held. Each element of urlhandlers is the handler's
// client pool (pool_t*), whose clients are log_torv_client_t records; a
// client is taken from the pool for the time of its rotation.
void log_rotate_urlhandlers(const connector_t *connector, const char *suffix);
connectorchild_t *connector_getmyproxycc(connectorchild_t *cc);
bool connector_state_bound_or_connected(thread_state_t state);
void connector_set_username_locked(connectorchild_t *cc, const char *name);
void connector_set_username(connectorchild_t *cc, const char *name);

// ---- connections ----
connectorchild_t *connectorchild_create(connector_t *connector, int instance);
connectorchild_t *connector_createchild(connector_t *connector);
void connectorchild_destroy(connectorchild_t *cc);
// Release rules for pointer arrays of connectors and connections.
void connector_free_element(void *connector);
void connectorchild_destroy_element(void *cc);
connectorinfo_t *connectorinfo_create(connectorchild_t *cc);
void connectorinfo_free(connectorinfo_t *info);
int cc_getflags(connectorchild_t *cc);
thread_state_t cc_getstate(connectorchild_t *cc);
void cc_setbindtype(connectorchild_t *cc, bindtype_t bindtype);
void cc_setreaderstate(connectorchild_t *cc, thread_state_t state);
void cc_setflags(connectorchild_t *cc, int bits);
bool cc_isidle(connectorchild_t *cc);
bool cc_setidle(connectorchild_t *cc);
int cc_trninc(connectorchild_t *cc);
protodriver_t *protodriver_create();
void protodriver_free(protodriver_t *driver);
void proxy_clear(proxyconfig_t *proxy);

// Frees vbuf and the record; NULL ignored.
void oppending_free(oppending_t *oppending);

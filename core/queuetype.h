// Queue entry: one message as the protocol engines hold it, with its most used
// fields cached in fixed option slots and every other field in an option list.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "dlrinfo.h"
#include "hux.h"
#include "mutex.h"
#include "oauthtoken.h"
#include "pbuf.h"
#include "profiling.h"
#include "slice.h"
#include "udh.h"
#include "vbuftype.h"

struct url_t;
struct domaininfo_t;

// Requested delivery report value (the DLR option).
typedef int dlrvalue_t;

// Duplicates an object (the operation in flight when an entry is copied).
typedef void *(*zuv_func_dup_t)(const void *obj);

// What the holder of an entry does after unlocking it.
enum qe_op_after_unlock_t : int {
    QE_OP_NONE = 0,
    QE_OP_FREE = 1,
    QE_OP_AFTER_SEND = 2,
};

// QE.flags bit: the entry is being merged.
constexpr int QE_FLAG_MERGING = 0x04;
// QE.udh_flags bit: the user data header was removed.
constexpr unsigned char QE_UDH_REMOVED = 0x01;
// qe_get_message flags bit: the text came from MESSAGE_NOT_PERSISTED.
constexpr int QE_MESSAGE_NOT_PERSISTED = 0x01;

// Unset value of ENDMSECS.
constexpr int QE_ENDMSECS_UNSET = -2147483648;

// Embeds buffers, options and a lock, hence never copied; see qe_create.
struct QE {
    uint8_t npdusacked;
    uint8_t npdusnaked;
    int endmsecs;  // QE_ENDMSECS_UNSET = unset
    int flags;     // QE_FLAG_MERGING; the drivers use further bits
    int instance;  // -1 unset
    int tries;
    dlrvalue_t wants_dlr;
    int64_t id_private;
    time_t deltime;            // -1 unset
    time_t endsecs;            // -1 unset
    domaininfo_t *domaininfo;  // not owned
    hux_oh_t oh;               // every field without a place of its own
    pbuf_t *parts;             // owned
    pbuf_t preferredroute;     // elements not owned
    dlr_post_response_t *dlr_post_response;
    post_response_t *post_response;
    udh_t *udh;           // owned
    url_t *url;           // owned
    void *dlr_proxydata;  // owned
    void *entryinfo;      // freed through proxyentryinfo_free
    void *mms;            // freed through mms_destroy
    void *proxydata;      // freed by proxydata_free, else log_free
    void *op;             // freed by op_free when set
    pbuf_func_free_t op_free;
    pbuf_func_free_t proxydata_free;
    hux_option_t connector;
    hux_option_t destaddr;
    hux_option_t dlr;
    hux_option_t message;
    hux_option_t msgtype;
    hux_option_t origdestaddr;
    hux_option_t origsourceaddr;
    hux_option_t qpriority;
    hux_option_t route;
    hux_option_t smscid;
    hux_option_t sourceaddr;
    hux_option_t startmsecs;
    hux_option_t startsecs;
    hux_option_t vp;
    vbuf_t remoteip;
    vbuf_t xusername;
    char id_s[40];  // "" while unset
    int64_t retry_offset;
    mutex_t lock;
    qe_op_after_unlock_t op_after_unlock;
    profiling_t profdata;
    struct timeval holduntil;
    zuv_func_dup_t op_dup;
    pbuf_t *merged_parts;  // owned
    vbuf_t fetched_for;
    hux_state_t udh_state;
    unsigned char udh_flags;  // QE_UDH_REMOVED
    hux_option_t charcode;
    hux_option_t charge;
    hux_option_t charge_cost;
    hux_option_t charge_reseller;
    hux_option_t dcs;
    hux_option_t destaddrnpi;
    hux_option_t destaddrton;
    hux_option_t huxstatus;
    hux_option_t msgclass;
    hux_option_t msgmode;
    hux_option_t npdus;
    hux_option_t priority;
    hux_option_t smscop;
    hux_option_t sourceaddrnpi;
    hux_option_t sourceaddrton;
    hux_option_t sourcesubaddr;
    hux_option_t username;
};

// ---- life cycle ----
QE *qe_create();
QE *qe_create_at_timeval(const struct timeval *tv);
QE *qe_create_at(time_t now);
QE *qe_create_at2(time_t now, int now_usec);
void qe_clear(QE *qe);
void qe_free0(QE *qe);
void qe_free_ptr(QE **qe);
// Release of the server's records an entry may carry: server hooks, defined
// above the core (the suite's do nothing).
struct mms_t;
void mms_destroy(mms_t *message);
void proxyentryinfo_free(void *o);

// ---- identity and small accessors ----
const char *qe_id_s(const QE *qe);
int64_t qe_id_i(const QE *qe);
slice_t qe_id_slice(const QE *qe);
int qe_gettries(const QE *qe);
void qe_setmerging(QE *qe, int flag);
int qe_ismerging(const QE *qe);

// ---- readers (the default or NULL for a NULL entry) ----
const char *qe_option_get2(const QE *qe, int key, int *len);
slice_t qe_option_get_slice(const QE *qe, int key);
const char *qe_option_get(const QE *qe, int key);
const char *qe_get_message(const QE *qe, int *len, int *flags);
int qe_option_getint(const QE *qe, int key, int defval);
int64_t qe_option_getint64(const QE *qe, int key, int64_t defval);
time_t qe_option_gettime(const QE *qe, int key, time_t defval);
hux_type_t qe_option_gettype(const QE *qe, int key);

// ---- writers ----
void qe_option_add2(QE *qe, int key, const char *value, int len);
void qe_option_add(QE *qe, int key, const char *value);
void qe_option_addvbuf(QE *qe, int key, const vbuf_t *value);
void qe_option_add_slice(QE *qe, int key, slice_t value);
void qe_option_addint(QE *qe, int key, int value);
void qe_option_addint64(QE *qe, int key, int64_t value);
void qe_option_addtime(QE *qe, int key, time_t value);
void qe_option_add0(QE *qe, hux_option_t *option);  // the entry owns option
void qe_option_delete(QE *qe, int key);
void qe_option_replace2(QE *qe, int key, const char *value, int len);
void qe_option_replace(QE *qe, int key, const char *value);
void qe_option_replace_vbuf(QE *qe, int key, const vbuf_t *value);
void qe_option_replace_slice(QE *qe, int key, slice_t value);
void qe_option_set_vbuf(QE *qe, int key, const vbuf_t *value);
void qe_option_replaceint(QE *qe, int key, int value);
void qe_option_replaceint64(QE *qe, int key, int64_t value);
void qe_option_replacetime(QE *qe, int key, time_t value);
void qe_option_replace0(QE *qe, hux_option_t *option);
void qe_option_add_custom(QE *qe, slice_t name, const char *value, int len);
void qe_option_add_int_custom(QE *qe, int key, const char *value, int len);
void qe_set_message_from_hex(QE *qe, const char *hex, int hexlen);
void qe_update_udh(QE *qe, const char *buf, int *xlen, int maxlen, int cdma);

// ---- internal helpers with the same routing rules ----
// 0 when the int was stored in its place; 1 when the key has none or also lives in the list.
int qe_option_cacheint(QE *qe, int key, int value);
// 1 when the text was stored in its place, 0 when the key has none.
int qe_option_handlestring(QE *qe, int key, const char *value, int len);
const vbuf_t *qe_vbuf_get2(const QE *qe, int key);
int qe_vbuf_setoption(QE *qe, const hux_option_t *option);
int qe_vbuf_set2(QE *qe, int key, const char *value, int len);

// ---- enumeration ----
// Called with each field; fields kept outside option slots arrive as a
// temporary option that lives for the call only.
typedef void (*qe_func_foreach_t)(hux_option_t *option, void *arg);

struct qe_foreach_t {
    int deleted;  // 0: fields that are set, 1: those that are not
    qe_func_foreach_t func;
    void *arg;
    QE *qe;
};

void qe_foreach_option2(QE *qe, qe_func_foreach_t func, void *arg, int deleted);
void qe_foreach_option(QE *qe, qe_func_foreach_t func, void *arg);
void qe_foreach_oh_option2(const QE *qe, qe_func_foreach_t func, void *arg, int deleted);
void qe_foreach_oh_option(const QE *qe, qe_func_foreach_t func, void *arg);
void qe_foreach_keyed_option(const QE *qe, int key, qe_func_foreach_t func, void *arg);
void qe_copy_option_to_oh(hux_option_t *option, void *oh);
void qe_copy_to_oh(QE *qe, hux_oh_t *oh);

// ---- dumps, order and whole-entry operations ----
void queue_printxml(FILE *fp, QE *qe);
void qe_printxml(hux_option_t *option, void *file);
int queuecompare(const void *a, const void *b);
int qe_statusok(hux_status_t status);
void qe_delete_nonsystem(QE *qe);
time_t qe_expire_at(const QE *qe);
void qe_option_to_vbuf(const QE *qe, int key, vbuf_t *out);

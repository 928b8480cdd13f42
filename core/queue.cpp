// Queue entry: life cycle, routing of keys to their places, enumeration,
// queue order and the XML dump.
#include "queuetype.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "charset.h"
#include "log.h"
#include "url.h"
#include "zuvdir.h"

namespace {

// Facility and level bits combined for xlog, used when a MESSAGELEN write is refused.
constexpr int LOG_GENERAL_WARNING = int(LOG_FACILITY_GENERAL) | LOG_LEVEL_WARNING;

// The slot of a cached key, or NULL.
hux_option_t *qe_slot(QE *qe, int key)
{
    // Each of these 31 keys has its own field in QE; slot_keys in qe_create_at2 and the array in
    // qe_clear must list the same keys, or a slot goes uninitialised or uncleared. Any other key
    // gives NULL.
    switch (key) {
    case HUX_KEY_SOURCEADDR: return &qe->sourceaddr;
    case HUX_KEY_SOURCEADDRTON: return &qe->sourceaddrton;
    case HUX_KEY_SOURCEADDRNPI: return &qe->sourceaddrnpi;
    case HUX_KEY_SOURCESUBADDRESS: return &qe->sourcesubaddr;
    case HUX_KEY_DESTADDR: return &qe->destaddr;
    case HUX_KEY_DESTADDRTON: return &qe->destaddrton;
    case HUX_KEY_DESTADDRNPI: return &qe->destaddrnpi;
    case HUX_KEY_MESSAGE: return &qe->message;
    case HUX_KEY_VP: return &qe->vp;
    case HUX_KEY_DLR: return &qe->dlr;
    case HUX_KEY_USERNAME: return &qe->username;
    case HUX_KEY_MSGTYPE: return &qe->msgtype;
    case HUX_KEY_MSGCLASS: return &qe->msgclass;
    case HUX_KEY_CHARCODE: return &qe->charcode;
    case HUX_KEY_PRIORITY: return &qe->priority;
    case HUX_KEY_SMSCOP: return &qe->smscop;
    case HUX_KEY_ROUTE: return &qe->route;
    case HUX_KEY_MESSAGEMODE: return &qe->msgmode;
    case HUX_KEY_CONNECTOR: return &qe->connector;
    case HUX_KEY_STATUS: return &qe->huxstatus;
    case HUX_KEY_SMSCID: return &qe->smscid;
    case HUX_KEY_STARTSECS: return &qe->startsecs;
    case HUX_KEY_STARTMSECS: return &qe->startmsecs;
    case HUX_KEY_DCS: return &qe->dcs;
    case HUX_KEY_QPRIORITY: return &qe->qpriority;
    case HUX_KEY_PDUSEQMAX: return &qe->npdus;
    case HUX_KEY_ORIGSOURCEADDR: return &qe->origsourceaddr;
    case HUX_KEY_ORIGDESTADDR: return &qe->origdestaddr;
    case HUX_KEY_CHARGE: return &qe->charge;
    case HUX_KEY_CHARGE_COST: return &qe->charge_cost;
    case HUX_KEY_CHARGE_RESELLER: return &qe->charge_reseller;
    default: return nullptr;
    }
}

// Shares the switch with the mutable overload; the const result keeps callers from writing through
// it.
const hux_option_t *qe_slot(const QE *qe, int key) { return qe_slot(const_cast<QE *>(qe), key); }

// With is_int_slot this splits the 31 keys of qe_slot: these 13 hold text, the other 18 ints, and
// each key is in exactly one of the two.
bool is_string_slot(int key)
{
    switch (key) {
    case HUX_KEY_SOURCEADDR:
    case HUX_KEY_SOURCESUBADDRESS:
    case HUX_KEY_DESTADDR:
    case HUX_KEY_MESSAGE:
    case HUX_KEY_USERNAME:
    case HUX_KEY_ROUTE:
    case HUX_KEY_CONNECTOR:
    case HUX_KEY_SMSCID:
    case HUX_KEY_ORIGSOURCEADDR:
    case HUX_KEY_ORIGDESTADDR:
    case HUX_KEY_CHARGE:
    case HUX_KEY_CHARGE_COST:
    case HUX_KEY_CHARGE_RESELLER: return true;
    default: return false;
    }
}

bool is_int_slot(int key)
{
    switch (key) {
    case HUX_KEY_SOURCEADDRTON:
    case HUX_KEY_SOURCEADDRNPI:
    case HUX_KEY_DESTADDRTON:
    case HUX_KEY_DESTADDRNPI:
    case HUX_KEY_VP:
    case HUX_KEY_DLR:
    case HUX_KEY_MSGTYPE:
    case HUX_KEY_MSGCLASS:
    case HUX_KEY_CHARCODE:
    case HUX_KEY_PRIORITY:
    case HUX_KEY_SMSCOP:
    case HUX_KEY_MESSAGEMODE:
    case HUX_KEY_STATUS:
    case HUX_KEY_STARTSECS:
    case HUX_KEY_STARTMSECS:
    case HUX_KEY_DCS:
    case HUX_KEY_QPRIORITY:
    case HUX_KEY_PDUSEQMAX: return true;
    default: return false;
    }
}

// Fields of the user data header that read and write as ints.
int udh_t::*udh_member(int key)
{
    // One switch yields a pointer to member, so is_udh_key, udh_field, the readers, writers and
    // qe_option_delete stay in step on the five header keys.
    switch (key) {
    case HUX_KEY_SOURCEPORT: return &udh_t::sourceport;
    case HUX_KEY_DESTPORT: return &udh_t::destport;
    case HUX_KEY_CONCATSMSREF: return &udh_t::concatref;
    case HUX_KEY_CONCATSMSSEQ: return &udh_t::concatseq;
    case HUX_KEY_CONCATSMSMAX: return &udh_t::concatmax;
    default: return nullptr;
    }
}

bool is_udh_key(int key) { return udh_member(key) != nullptr; }

int *udh_field(udh_t *udh, int key)
{
    // udh must not be NULL; every caller checks qe->udh or creates it first.
    int udh_t::*member = udh_member(key);
    return member != nullptr ? &(udh->*member) : nullptr;
}

// Keys whose text is read as a number before it is stored (CHARCODE is parsed
// as a charset name instead).
bool is_numeric_text_key(int key)
{
    // Includes keys with no slot (the ports, DELTIME, INSTANCE, ENDSECS, ENDMSECS, the
    // concatenation keys), which qe_option_cacheint routes to the header or a plain field.
    switch (key) {
    case HUX_KEY_SOURCEADDRTON:
    case HUX_KEY_SOURCEADDRNPI:
    case HUX_KEY_SOURCEPORT:
    case HUX_KEY_DESTADDRTON:
    case HUX_KEY_DESTADDRNPI:
    case HUX_KEY_DESTPORT:
    case HUX_KEY_VP:
    case HUX_KEY_DLR:
    case HUX_KEY_DELTIME:
    case HUX_KEY_MSGTYPE:
    case HUX_KEY_MSGCLASS:
    case HUX_KEY_PRIORITY:
    case HUX_KEY_SMSCOP:
    case HUX_KEY_MESSAGEMODE:
    case HUX_KEY_STATUS:
    case HUX_KEY_CONCATSMSREF:
    case HUX_KEY_CONCATSMSSEQ:
    case HUX_KEY_CONCATSMSMAX:
    case HUX_KEY_INSTANCE:
    case HUX_KEY_STARTSECS:
    case HUX_KEY_STARTMSECS:
    case HUX_KEY_ENDSECS:
    case HUX_KEY_ENDMSECS:
    case HUX_KEY_DCS:
    case HUX_KEY_QPRIORITY:
    case HUX_KEY_PDUSEQMAX: return true;
    default: return false;
    }
}

// These two keys live in the vbuf fields remoteip and xusername, not in an option.
bool is_buffer_key(int key) { return key == HUX_KEY_REMOTEIP || key == HUX_KEY_XUSERNAME; }

// Leading number of a text in C's base-0 form; false when the text has none.
// A number beyond the int range saturates rather than wrapping to another value.
bool text_to_int(const char *value, int len, int base, int *out)
{
    // The copy bounds the scan to len bytes, as value need not end in a NUL; base 0 reads "0x1f"
    // as 31 and "010" as 8, "12abc" gives 12 and true, "abc" gives false with out untouched.
    std::string text(value != nullptr ? value : "", value != nullptr ? static_cast<size_t>(len) : 0);
    char *end = nullptr;
    errno = 0;
    long v = strtol(text.c_str(), &end, base);
    if (end == text.c_str())
        return false;
    if (v > INT_MAX)
        v = INT_MAX;
    else if (v < INT_MIN)
        v = INT_MIN;
    *out = static_cast<int>(v);
    return true;
}

void set_id(QE *qe, const char *value, int len)
{
    // Parsed with base 0, and text with no number gives 0; id_s holds the decimal form of the
    // result, so "0x1F" is kept as "31".
    std::string text(value != nullptr ? value : "", value != nullptr ? static_cast<size_t>(len) : 0);
    qe->id_private = strtoll(text.c_str(), nullptr, 0);
    snprintf(qe->id_s, sizeof(qe->id_s), "%lld", static_cast<long long>(qe->id_private));
}

void buffer_set(vbuf_t *buf, const char *value, int len)
{
    // A NULL value or zero length leaves the buffer empty, which is how qe_option_delete clears
    // the two buffer keys.
    vbuf_init(buf);
    if (value != nullptr && len > 0)
        vbuf_append2(buf, value, len);
}

void parse_udh_into(QE *qe, const char *bytes, int len)
{
    int xlen = 0;
    // udh_parse gets the current header and its result replaces it, NULL included; the consumed
    // length is dropped and, unlike qe_update_udh, udh_state and udh_flags are not touched.
    qe->udh = udh_parse(qe->udh, bytes, &xlen, len);
}

// The integer keys of the text setter, plus CHARCODE: their options are kept as ints.
bool is_add0_int_key(int key) { return is_numeric_text_key(key) || key == HUX_KEY_CHARCODE; }

// Calls func for a field made up for the call: a temporary option of the key.
struct temp_option_t {
    hux_option_t option;
    explicit temp_option_t(int key) { hux_option_init_with_key(&option, key); }
    ~temp_option_t() { hux_option_clear(&option); }
    // Not copyable, so the option is cleared once, by the one destructor.
    temp_option_t(const temp_option_t &) = delete;
    temp_option_t &operator=(const temp_option_t &) = delete;
};

void visit_temp(temp_option_t &t, bool set, int deleted, qe_func_foreach_t func, void *arg)
{
    // With deleted 0 only a set value is visited; with deleted nonzero only an unset one, marked
    // deleted first so the callback sees a deleted option of the key.
    if (set == (deleted != 0))
        return;
    if (deleted)
        hux_option_setdeleted(&t.option, 1);
    func(&t.option, arg);
}

void visit_slot(hux_option_t *slot, bool set, int deleted, qe_func_foreach_t func, void *arg)
{
    // Same choice as visit_temp, but the slot itself is passed and its deleted flag is left as it
    // is.
    if (set != (deleted != 0))
        func(slot, arg);
}

void visit_plain_slot(QE *qe, int key, int deleted, qe_func_foreach_t func, void *arg)
{
    // key must be one of qe_slot's, as the slot is used without a NULL check; it counts as set
    // while it is not marked deleted.
    hux_option_t *slot = qe_slot(qe, key);
    visit_slot(slot, !hux_option_isdeleted(slot), deleted, func, arg);
}

void visit_buffer(const vbuf_t *buf, int key, int deleted, qe_func_foreach_t func, void *arg)
{
    temp_option_t t(key);
    // An empty buffer counts as unset.
    hux_option_setstring(&t.option, buf->ptr, static_cast<int>(buf->len));
    visit_temp(t, buf->len > 0, deleted, func, arg);
}

bool is_hex_xml_key(int key)
{
    switch (key) {
    case HUX_KEY_SOURCESUBADDRESS:
    case HUX_KEY_DESTSUBADDRESS:
    case HUX_KEY_UDH:
    case HUX_KEY_MESSAGE:
    case HUX_KEY_HEADER:
    case HUX_KEY_KEYWORD:
    case HUX_KEY_QUOTEDREPLY:
    case HUX_KEY_ITSSESSIONINFO:
    case HUX_KEY_XSER_EXTRA: return true;
    default: return false;
    }
}

void xml_print_option(hux_option_t *option, void *file) { qe_printxml(option, file); }

}  // namespace

// ================================================================ life cycle

QE *qe_create()
{
    struct timeval tv;
    // Stamps the entry with the current wall-clock time to the microsecond.
    gettimeofday(&tv, nullptr);
    return qe_create_at_timeval(&tv);
}

QE *qe_create_at_timeval(const struct timeval *tv)
{
    // NULL falls back to the current time.
    if (tv == nullptr)
        return qe_create();
    return qe_create_at2(tv->tv_sec, static_cast<int>(tv->tv_usec));
}

QE *qe_create_at(time_t now) { return qe_create_at2(now, 0); }

QE *qe_create_at2(time_t now, int now_usec)
{
    // log_calloc zeroes the entry, so every field not set below starts at 0 or NULL.
    auto *qe = static_cast<QE *>(log_calloc(1, sizeof(QE), __func__));
    qe->endmsecs = QE_ENDMSECS_UNSET;
    // -1 marks instance, deltime and endsecs as unset; the readers and qe_option_delete use the
    // same value.
    qe->instance = -1;
    qe->deltime = -1;
    qe->endsecs = -1;
    hux_oh_init(&qe->oh, 8);
    pbuf_init(&qe->preferredroute, 0, 0, PBUF_NOFREE);
    // holduntil starts at creation time, so among entries of equal queue priority a new one is
    // ordered by when it was made.
    qe->holduntil.tv_sec = now;
    qe->holduntil.tv_usec = now_usec;
    static constexpr int slot_keys[] = {
        HUX_KEY_SOURCEADDR, HUX_KEY_SOURCEADDRTON, HUX_KEY_SOURCEADDRNPI,   HUX_KEY_SOURCESUBADDRESS,
        HUX_KEY_DESTADDR,   HUX_KEY_DESTADDRTON,   HUX_KEY_DESTADDRNPI,     HUX_KEY_MESSAGE,
        HUX_KEY_VP,         HUX_KEY_DLR,           HUX_KEY_USERNAME,        HUX_KEY_MSGTYPE,
        HUX_KEY_MSGCLASS,   HUX_KEY_CHARCODE,      HUX_KEY_PRIORITY,        HUX_KEY_SMSCOP,
        HUX_KEY_ROUTE,      HUX_KEY_MESSAGEMODE,   HUX_KEY_CONNECTOR,       HUX_KEY_STATUS,
        HUX_KEY_SMSCID,     HUX_KEY_STARTSECS,     HUX_KEY_STARTMSECS,      HUX_KEY_DCS,
        HUX_KEY_QPRIORITY,  HUX_KEY_PDUSEQMAX,     HUX_KEY_ORIGSOURCEADDR,  HUX_KEY_ORIGDESTADDR,
        HUX_KEY_CHARGE,     HUX_KEY_CHARGE_COST,   HUX_KEY_CHARGE_RESELLER,
    };
    // Keeps this list at the 31 keys qe_slot has cases for.
    static_assert(sizeof(slot_keys) / sizeof(slot_keys[0]) == 31);
    for (int key : slot_keys)
        hux_option_init_with_key(qe_slot(qe, key), key);
    // A fresh entry reports normal type, queued status, mode not set, normal priority and queue
    // priority 3, the value queuecompare also assumes when none is set.
    hux_option_setint(&qe->msgtype, HUX_MSGTYPE_NORMAL);
    hux_option_setint(&qe->huxstatus, HUX_STATUS_QUEUED);
    hux_option_setint(&qe->msgmode, HUX_MESSAGEMODE_NOT_SET);
    hux_option_setint(&qe->priority, HUX_PRIORITY_NORMAL);
    hux_option_setint(&qe->qpriority, 3);
    vbuf_init0(&qe->fetched_for);
    vbuf_init0(&qe->remoteip);
    vbuf_init0(&qe->xusername);
    mutex_init(&qe->lock);
    return qe;
}

void qe_clear(QE *qe)
{
    if (qe == nullptr)
        return;
    // qe->oh is destroyed and brought back empty.
    hux_oh_destroy(&qe->oh);
    hux_oh_init(&qe->oh, 0);
    udh_free(qe->udh);
    qe->udh = nullptr;
    // Every slot qe_slot knows; the order does not matter, only that all 31 appear.
    hux_option_t *slots[] = {
        &qe->connector,
        &qe->destaddr,
        &qe->dlr,
        &qe->message,
        &qe->msgtype,
        &qe->origdestaddr,
        &qe->origsourceaddr,
        &qe->qpriority,
        &qe->route,
        &qe->smscid,
        &qe->sourceaddr,
        &qe->startmsecs,
        &qe->startsecs,
        &qe->vp,
        &qe->charcode,
        &qe->charge,
        &qe->charge_cost,
        &qe->charge_reseller,
        &qe->dcs,
        &qe->destaddrnpi,
        &qe->destaddrton,
        &qe->huxstatus,
        &qe->msgclass,
        &qe->msgmode,
        &qe->npdus,
        &qe->priority,
        &qe->smscop,
        &qe->sourceaddrnpi,
        &qe->sourceaddrton,
        &qe->sourcesubaddr,
        &qe->username,
    };
    for (hux_option_t *slot : slots) {
        hux_option_clear(slot);
        // slot->key is read after the clear to bring the slot back empty for the same key; the
        // defaults of qe_create_at2 are not restored.
        hux_option_init_with_key(slot, slot->key);
    }
    for (vbuf_t *buf : {&qe->fetched_for, &qe->remoteip, &qe->xusername}) {
        vbuf_freeptr(buf);
        vbuf_init0(buf);
    }
    // The lock is destroyed as well, so it must not be taken on this entry afterwards.
    mutex_destroy(&qe->lock);
}

void qe_free0(QE *qe)
{
    if (qe == nullptr)
        return;
    // qe_clear runs first for the options, header, buffers and lock; the rest releases what only a
    // whole entry holds.
    qe_clear(qe);
    mms_destroy(static_cast<mms_t *>(qe->mms));
    pbuf_destroy(&qe->preferredroute);
    pbuf_free(qe->parts);
    pbuf_free(qe->merged_parts);
    url_free(qe->url);
    log_free(qe->dlr_proxydata, __func__);
    // proxydata goes to its own release function when one was given, else to log_free; op is
    // released only when op_free is set.
    if (qe->proxydata != nullptr) {
        if (qe->proxydata_free != nullptr)
            qe->proxydata_free(qe->proxydata);
        else
            log_free(qe->proxydata, __func__);
    }
    proxyentryinfo_free(qe->entryinfo);
    if (qe->op != nullptr && qe->op_free != nullptr)
        qe->op_free(qe->op);
    log_free(qe, __func__);
}

void qe_free_ptr(QE **qe)
{
    if (qe == nullptr)
        return;
    // The caller's pointer is set to NULL so it is not left pointing at freed memory.
    qe_free0(*qe);
    *qe = nullptr;
}

// ================================================================ identity

const char *qe_id_s(const QE *qe) { return qe != nullptr ? qe->id_s : ""; }

// 0 for a NULL entry.
int64_t qe_id_i(const QE *qe) { return qe != nullptr ? qe->id_private : 0; }

slice_t qe_id_slice(const QE *qe)
{
    const char *s = qe_id_s(qe);
    // Length comes from strlen of id_s; a NULL entry gives an empty slice.
    return slice_t{static_cast<uint32_t>(strlen(s)), s};
}

int qe_gettries(const QE *qe) { return qe != nullptr ? qe->tries : 0; }

void qe_setmerging(QE *qe, int flag)
{
    if (qe == nullptr)
        return;
    if (flag)
        qe->flags |= QE_FLAG_MERGING;
    else
        qe->flags &= ~QE_FLAG_MERGING;
}

int qe_ismerging(const QE *qe) { return qe != nullptr && (qe->flags & QE_FLAG_MERGING) ? 1 : 0; }

// ================================================================ readers

const vbuf_t *qe_vbuf_get2(const QE *qe, int key)
{
    // Only REMOTEIP and XUSERNAME have buffers; any other key, or a NULL entry, gives NULL.
    if (qe == nullptr)
        return nullptr;
    if (key == HUX_KEY_REMOTEIP)
        return &qe->remoteip;
    if (key == HUX_KEY_XUSERNAME)
        return &qe->xusername;
    return nullptr;
}

const char *qe_get_message(const QE *qe, int *len, int *flags)
{
    // Outputs are zeroed first so the caller sees length 0 and no flags on every early return.
    if (len != nullptr)
        *len = 0;
    if (flags != nullptr)
        *flags = 0;
    if (qe == nullptr)
        return nullptr;
    // A message kept under MESSAGE_NOT_PERSISTED in qe->oh takes precedence over the message slot
    // and sets QE_MESSAGE_NOT_PERSISTED in flags.
    if (hux_option_get0(&qe->oh, HUX_KEY_MESSAGE_NOT_PERSISTED) != nullptr) {
        if (flags != nullptr)
            *flags |= QE_MESSAGE_NOT_PERSISTED;
        return hux_oh_get2(&qe->oh, HUX_KEY_MESSAGE_NOT_PERSISTED, len);
    }
    return hux_option_get2(&qe->message, len);
}

const char *qe_option_get2(const QE *qe, int key, int *len)
{
    if (len != nullptr)
        *len = 0;
    if (qe == nullptr)
        return nullptr;
    // Lookup order: ID, MESSAGE through qe_get_message, text slots, the two buffers, then qe->oh
    // for everything else.
    if (key == HUX_KEY_ID) {
        if (len != nullptr)
            *len = static_cast<int>(strlen(qe->id_s));
        return qe->id_s;
    }
    if (key == HUX_KEY_MESSAGE)
        return qe_get_message(qe, len, nullptr);
    if (is_string_slot(key))
        return hux_option_get2(qe_slot(qe, key), len);
    if (is_buffer_key(key)) {
        const vbuf_t *buf = qe_vbuf_get2(qe, key);
        // An empty buffer reads as absent, with NULL and length 0.
        if (buf->len == 0)
            return nullptr;
        if (len != nullptr)
            *len = static_cast<int>(buf->len);
        return buf->ptr;
    }
    return hux_oh_get2(&qe->oh, key, len);
}

slice_t qe_option_get_slice(const QE *qe, int key)
{
    int len = 0;
    const char *p = qe_option_get2(qe, key, &len);
    // No value gives length 0 whatever len held.
    return slice_t{static_cast<uint32_t>(p != nullptr ? len : 0), p};
}

const char *qe_option_get(const QE *qe, int key) { return qe_option_get2(qe, key, nullptr); }

int qe_option_getint(const QE *qe, int key, int defval)
{
    if (qe == nullptr)
        return defval;
    // MESSAGEMODE answers with HUX_MESSAGEMODE_NOT_SET when unset, not with defval.
    if (key == HUX_KEY_MESSAGEMODE)
        return hux_option_getint(&qe->msgmode, HUX_MESSAGEMODE_NOT_SET);
    // The time is cut to its low 32 bits and read as signed: 0x100000005 gives 5.
    if (key == HUX_KEY_STARTSECS || key == HUX_KEY_ENDSECS)
        return static_cast<int32_t>(static_cast<uint32_t>(qe_option_gettime(qe, key, defval)));
    if (is_int_slot(key))
        return hux_option_getint(qe_slot(qe, key), defval);
    // The five header keys give defval while there is no header.
    if (is_udh_key(key))
        return qe->udh != nullptr ? *udh_field(qe->udh, key) : defval;
    switch (key) {
    // Counts the message slot only, not a message kept under MESSAGE_NOT_PERSISTED; a deleted slot
    // gives 0.
    case HUX_KEY_MESSAGELEN: return hux_option_isdeleted(&qe->message) ? 0 : static_cast<int>(qe->message.vbuf.len);
    // An unset DELTIME reads as -1, not defval.
    case HUX_KEY_DELTIME: return static_cast<int32_t>(static_cast<uint32_t>(qe->deltime));
    case HUX_KEY_INSTANCE: return qe->instance;
    // Any negative ENDMSECS gives defval.
    case HUX_KEY_ENDMSECS: return qe->endmsecs >= 0 ? qe->endmsecs : defval;
    default: return hux_oh_getint(&qe->oh, key, defval);
    }
}

int64_t qe_option_getint64(const QE *qe, int key, int64_t defval)
{
    // Goes through qe_option_getint, so defval and the result both pass through int.
    return qe_option_getint(qe, key, static_cast<int>(defval));
}

time_t qe_option_gettime(const QE *qe, int key, time_t defval)
{
    if (qe == nullptr)
        return defval;
    switch (key) {
    // VP is read from its int slot as a time.
    case HUX_KEY_VP: return hux_option_getint(&qe->vp, static_cast<int>(defval));
    // DELTIME gives -1 when unset rather than defval, while ENDSECS gives defval for any negative
    // value.
    case HUX_KEY_DELTIME: return qe->deltime;
    case HUX_KEY_STARTSECS: return hux_option_gettime(&qe->startsecs, defval);
    case HUX_KEY_ENDSECS: return qe->endsecs < 0 ? defval : qe->endsecs;
    default: return hux_oh_gettime(&qe->oh, key, defval);
    }
}

hux_type_t qe_option_gettype(const QE *qe, int key)
{
    // Fixed keys are answered from the key alone, even for a NULL entry; the rest take the type of
    // the option in qe->oh.
    if (is_string_slot(key) || is_buffer_key(key))
        return HUX_TYPE_STRING;
    // PDUSEQMAX is an int slot but reports the type of the list.
    if (key != HUX_KEY_PDUSEQMAX && (is_numeric_text_key(key) || key == HUX_KEY_CHARCODE || key == HUX_KEY_MESSAGELEN))
        return HUX_TYPE_INT;
    if (qe == nullptr)
        return HUX_TYPE_NONE;
    const hux_option_t *option = hux_option_get0(&qe->oh, key);
    return option != nullptr ? option->valuetype : HUX_TYPE_NONE;
}

// ================================================================ writers

int qe_option_cacheint(QE *qe, int key, int value)
{
    // The result tells the caller where the value went: 0 means a field of the entry holds it and
    // nothing more is needed, 1 means it must also or instead go into qe->oh; a NULL entry always
    // gives 1.
    if (qe == nullptr)
        return 1;
    if (is_int_slot(key)) {
        hux_option_setint(qe_slot(qe, key), value);
        return 0;
    }
    if (is_udh_key(key)) {
        // A header is created on the first header key written.
        if (qe->udh == nullptr)
            qe->udh = udh_create(UDH_FLAG_FROM_OPTIONS);
        *udh_field(qe->udh, key) = value;
        return 0;
    }
    switch (key) {
    case HUX_KEY_ENDSECS: qe->endsecs = value; return 0;
    case HUX_KEY_ENDMSECS: qe->endmsecs = value; return 0;
    case HUX_KEY_DELTIME: qe->deltime = value; return 1;  // also kept as a list option
    case HUX_KEY_INSTANCE: qe->instance = value; return 1;
    default: return 1;
    }
}

int qe_vbuf_set2(QE *qe, int key, const char *value, int len)
{
    // Returns 1 only for one of the two buffer keys on a non-NULL entry.
    if (qe == nullptr || !is_buffer_key(key))
        return 0;
    buffer_set(key == HUX_KEY_REMOTEIP ? &qe->remoteip : &qe->xusername, value, len);
    return 1;
}

int qe_vbuf_setoption(QE *qe, const hux_option_t *option)
{
    if (option == nullptr)
        return 0;
    int len = 0;
    // Uses the option's text and its own key; the option itself is not kept.
    const char *text = hux_option_get2(option, &len);
    return qe_vbuf_set2(qe, option->key, text, len);
}

int qe_option_handlestring(QE *qe, int key, const char *value, int len)
{
    // Returns 1 when the key was stored here as text or parsed text, 0 when the caller must handle
    // it.
    if (qe == nullptr)
        return 0;
    if (key == HUX_KEY_ID) {
        set_id(qe, value, len);
        return 1;
    }
    if (is_string_slot(key)) {
        hux_option_setstring(qe_slot(qe, key), value, len);
        return 1;
    }
    if (key == HUX_KEY_UDH) {
        parse_udh_into(qe, value, len);
        return 1;
    }
    if (key == HUX_KEY_CHARCODE) {
        std::string name(value != nullptr ? value : "", value != nullptr ? static_cast<size_t>(len) : 0);
        // An unknown charset name falls back to CHARSET_LATIN1; the code goes through
        // qe_option_addint, which puts it in the CHARCODE slot.
        int code = charcode_parse(name.c_str());
        qe_option_addint(qe, key, code < 0 ? CHARSET_LATIN1 : code);
        return 1;
    }
    return qe_vbuf_set2(qe, key, value, len);
}

void qe_option_add2(QE *qe, int key, const char *value, int len)
{
    // A negative length, or a NULL value with a length, adds nothing.
    if (qe == nullptr || len < 0 || (value == nullptr && len > 0))
        return;
    // MESSAGELEN follows the message and cannot be written; the attempt is only logged.
    if (key == HUX_KEY_MESSAGELEN) {
        int n = 0;
        text_to_int(value, len, 10, &n);
        xlog(LOG_GENERAL_WARNING, "%s: Trying to set message len to %d on message %s\n", __func__, n, qe->id_s);
        return;
    }
    if (qe_option_handlestring(qe, key, value, len))
        return;
    int number = 0;
    // Numeric keys drop the old value first, so empty or non-numeric text leaves the key deleted:
    // DLR "abc" ends with the DLR slot marked deleted.
    if (is_numeric_text_key(key)) {
        qe_option_delete(qe, key);
        if (len == 0 || !text_to_int(value, len, 0, &number))
            return;
        // Slot, header, ENDSECS and ENDMSECS keys stop here; among numeric keys only DELTIME and
        // INSTANCE go on to qe->oh.
        if (qe_option_cacheint(qe, key, number) == 0)
            return;
    }
    // A deleted option of the same key in qe->oh is reused rather than a new one appended.
    hux_option_t *option = hux_oh_get_deleted(&qe->oh, key);
    bool reused = option != nullptr;
    if (!reused)
        option = hux_option_create(key);
    // DELTIME and INSTANCE are kept in qe->oh as ints, so "3600" sets deltime and an int option of
    // 3600; any other key keeps the given text.
    if (key == HUX_KEY_DELTIME || key == HUX_KEY_INSTANCE)
        hux_option_setint(option, number);
    else
        hux_option_setstring(option, value, len);
    if (!reused)
        qe_option_add0(qe, option);
}

void qe_option_add(QE *qe, int key, const char *value)
{
    // A NULL value is ignored; it does not delete the key.
    if (value != nullptr)
        qe_option_add2(qe, key, value, static_cast<int>(strlen(value)));
}

void qe_option_addvbuf(QE *qe, int key, const vbuf_t *value)
{
    if (value != nullptr)
        qe_option_add2(qe, key, vbuf_notnull(value), static_cast<int>(value->len));
}

void qe_option_add_slice(QE *qe, int key, slice_t value)
{
    if (value.ptr != nullptr)
        qe_option_add2(qe, key, value.ptr, static_cast<int>(value.len));
}

void qe_option_addint(QE *qe, int key, int value)
{
    if (qe == nullptr)
        return;
    if (key == HUX_KEY_MESSAGELEN) {
        xlog(LOG_GENERAL_WARNING, "%s: Trying to set message len to %d on message %s\n", __func__, value, qe->id_s);
        return;
    }
    // Slot, header and plain-field keys end here; DELTIME, INSTANCE and keys with no field go on
    // to qe->oh.
    if (qe_option_cacheint(qe, key, value) == 0)
        return;
    hux_option_t *option = hux_oh_get_deleted(&qe->oh, key);
    if (option != nullptr)
        hux_option_setint(option, value);
    else
        qe_option_add0(qe, hux_option_create_int(key, value));
}

void qe_option_addint64(QE *qe, int key, int64_t value)
{
    if (qe == nullptr)
        return;
    // A value that fits in int takes the int path and so reaches slots and fields; a wider one
    // goes to qe_option_add0 as a 64-bit option.
    if (value >= INT_MIN && value <= INT_MAX)
        qe_option_addint(qe, key, static_cast<int>(value));
    else
        qe_option_add0(qe, hux_option_create_int64(key, value));
}

void qe_option_addtime(QE *qe, int key, time_t value)
{
    if (qe == nullptr)
        return;
    // STARTSECS is kept in its int slot as the low 32 bits, ENDSECS in its field; any other key
    // becomes a time option routed by qe_option_add0.
    if (key == HUX_KEY_STARTSECS)
        hux_option_setint(&qe->startsecs, static_cast<int32_t>(static_cast<uint32_t>(value)));
    else if (key == HUX_KEY_ENDSECS)
        qe->endsecs = value;
    else
        qe_option_add0(qe, hux_option_create_time(key, value));
}

void qe_option_add0(QE *qe, hux_option_t *option)
{
    // Takes ownership of option: it is freed whenever its value ends up in a field and otherwise
    // joins qe->oh; a NULL entry frees it at once.
    if (option == nullptr)
        return;
    if (qe == nullptr) {
        hux_option_free(option);
        return;
    }
    int key = option->key;
    // Int keys go through qe_option_cacheint; DELTIME, INSTANCE and keys it does not take fall
    // through to qe->oh as well.
    if (is_add0_int_key(key)) {
        if (qe_option_cacheint(qe, key, hux_option_getint(option, 0)) == 0) {
            hux_option_free(option);
            return;
        }
    } else if (is_string_slot(key)) {
        // A text slot is rebuilt from the option, which is then freed.
        hux_option_t *slot = qe_slot(qe, key);
        hux_option_clear(slot);
        hux_option_init_from(slot, option);
        hux_option_free(option);
        return;
    } else if (key == HUX_KEY_UDH) {
        int len = 0;
        const char *bytes = hux_option_get2(option, &len);
        parse_udh_into(qe, bytes, len);
        hux_option_free(option);
        return;
    } else if (is_buffer_key(key)) {
        qe_vbuf_setoption(qe, option);
        hux_option_free(option);
        return;
    }
    hux_oh_add0(&qe->oh, option);
}

void qe_option_delete(QE *qe, int key)
{
    if (qe == nullptr)
        return;
    // MSGTYPE is reset instead of deleted, so after a delete it still reports HUX_MSGTYPE_NORMAL.
    if (key == HUX_KEY_MSGTYPE) {
        hux_option_setint(&qe->msgtype, HUX_MSGTYPE_NORMAL);
        return;
    }
    if (hux_option_t *slot = qe_slot(qe, key)) {
        // Slots are marked deleted, not cleared, so a walk with deleted set still reports them.
        hux_option_setdeleted(slot, 1);
        return;
    }
    if (is_udh_key(key)) {
        // Unset, not 0: a port or reference of 0 would still be written into the header.
        if (qe->udh != nullptr)
            *udh_field(qe->udh, key) = -1;
        return;
    }
    switch (key) {
    case HUX_KEY_DELTIME:
        qe->deltime = -1;
        // The list copy goes too, or the enumeration would still carry it.
        hux_option_delete(&qe->oh, key);
        return;
    case HUX_KEY_ENDSECS: qe->endsecs = -1; return;
    case HUX_KEY_ENDMSECS: qe->endmsecs = QE_ENDMSECS_UNSET; return;
    case HUX_KEY_REMOTEIP:
    case HUX_KEY_XUSERNAME: qe_vbuf_set2(qe, key, nullptr, 0); return;
    // ID and MESSAGELEN cannot be deleted.
    case HUX_KEY_ID:
    case HUX_KEY_MESSAGELEN: return;
    default: hux_option_delete(&qe->oh, key); return;
    }
}

void qe_option_replace2(QE *qe, int key, const char *value, int len)
{
    // Delete first so a NULL value leaves the key absent.
    qe_option_delete(qe, key);
    if (value != nullptr)
        qe_option_add2(qe, key, value, len);
}

void qe_option_replace(QE *qe, int key, const char *value)
{
    // A NULL value only deletes the key.
    qe_option_replace2(qe, key, value, value != nullptr ? static_cast<int>(strlen(value)) : 0);
}

void qe_option_replace_vbuf(QE *qe, int key, const vbuf_t *value)
{
    if (value == nullptr)
        qe_option_replace2(qe, key, nullptr, 0);
    else
        qe_option_replace2(qe, key, vbuf_notnull(value), static_cast<int>(value->len));
}

void qe_option_replace_slice(QE *qe, int key, slice_t value)
{
    qe_option_replace2(qe, key, value.ptr, value.ptr != nullptr ? static_cast<int>(value.len) : 0);
}

void qe_option_set_vbuf(QE *qe, int key, const vbuf_t *value)
{
    // An empty or missing buffer deletes the key instead of storing an empty value, as
    // qe_option_replace_vbuf would.
    if (value == nullptr || value->len == 0)
        qe_option_delete(qe, key);
    else
        qe_option_replace2(qe, key, value->ptr, static_cast<int>(value->len));
}

void qe_option_replaceint(QE *qe, int key, int value)
{
    // Field keys are replaced by qe_option_cacheint; the rest, DELTIME and INSTANCE among them,
    // are replaced in qe->oh.
    if (qe_option_cacheint(qe, key, value) != 0 && qe != nullptr)
        hux_option_replaceint(&qe->oh, key, value);
}

void qe_option_replaceint64(QE *qe, int key, int64_t value)
{
    // Only the low 32 bits are kept, read as signed: 0x100000002 gives 2, 0xFFFFFFFF gives -1.
    qe_option_replaceint(qe, key, static_cast<int32_t>(static_cast<uint32_t>(value)));
}

void qe_option_replacetime(QE *qe, int key, time_t value)
{
    // Deleting first clears the field or option the key held before the new time is added.
    qe_option_delete(qe, key);
    qe_option_addtime(qe, key, value);
}

void qe_option_replace0(QE *qe, hux_option_t *option)
{
    if (option == nullptr)
        return;
    // Takes ownership of option, as qe_option_add0 does.
    qe_option_delete(qe, option->key);
    qe_option_add0(qe, option);
}

void qe_option_add_custom(QE *qe, slice_t name, const char *value, int len)
{
    // The layout keeps the name's length in one byte; a longer name would be
    // read back as a different field.
    if (qe == nullptr || len < 0 || (value == nullptr && len > 0) || name.len > 255 ||
        (name.ptr == nullptr && name.len > 0))
        return;
    // Layout: one length byte, the name, then the value; name "ab" with value "xyz" gives 6 bytes:
    // 2, 'a', 'b', 'x', 'y', 'z'.
    vbuf_t buf;
    vbuf_init0(&buf);
    vbuf_appendbyte(&buf, static_cast<int>(name.len & 0xFF));
    vbuf_append2(&buf, name.ptr, static_cast<int>(name.len));
    vbuf_append2(&buf, value, len);
    qe_option_addvbuf(qe, CUSTOM_OPTION, &buf);
    vbuf_freeptr(&buf);
}

void qe_option_add_int_custom(QE *qe, int key, const char *value, int len)
{
    // An empty value adds nothing here, though qe_option_add_custom accepts one.
    if (len <= 0)
        return;
    char name[16];
    // The name is the key in hex, e.g. 300 gives "0x12c"; 16 bytes hold "0x", eight hex digits and
    // the NUL.
    int n = snprintf(name, sizeof(name), "0x%x", static_cast<unsigned>(key));
    qe_option_add_custom(qe, slice_t{static_cast<uint32_t>(n), name}, value, len);
}

void qe_set_message_from_hex(QE *qe, const char *hex, int hexlen)
{
    if (qe == nullptr || hex == nullptr || hexlen < 0)
        return;
    // Two hex digits make one byte, plus one spare: hexlen 6 gives a 4-byte buffer for 3 bytes,
    // and the stored length is what hex_decode2 returns.
    std::vector<char> bytes(static_cast<size_t>(hexlen) / 2 + 1);
    int n = hex_decode2(hex, bytes.data(), hexlen);
    hux_option_setstring(&qe->message, bytes.data(), n);
}

void qe_update_udh(QE *qe, const char *buf, int *xlen, int maxlen, int cdma)
{
    if (qe == nullptr)
        return;
    // had and was_saved are taken before the parse, since its result replaces qe->udh.
    bool had = qe->udh != nullptr;
    bool was_saved = had && qe->udh_state == HUX_STATE_SAVED;
    int dummy = 0;
    if (xlen == nullptr)
        xlen = &dummy;
    udh_t *result = cdma ? udh_parse_cdma(qe->udh, buf, xlen, maxlen) : udh_parse(qe->udh, buf, xlen, maxlen);
    // QE_UDH_REMOVED is cleared on each call and set again only when a header existed and the
    // parse left none; a resulting header is NEW, or UPDATED when the previous one was SAVED.
    qe->udh_flags &= static_cast<unsigned char>(~QE_UDH_REMOVED);
    if (result != nullptr)
        qe->udh_state = was_saved ? HUX_STATE_UPDATED : HUX_STATE_NEW;
    else if (had)
        qe->udh_flags |= QE_UDH_REMOVED;
    qe->udh = result;
}

// ================================================================ enumeration

void qe_foreach_oh_option2(const QE *qe, qe_func_foreach_t func, void *arg, int deleted)
{
    if (qe == nullptr || func == nullptr)
        return;
    // By index: the callback may append to the list and move its storage.
    for (int i = 0; i < qe->oh.options.used; i++) {
        auto *option = static_cast<hux_option_t *>(qe->oh.options.ptr[i]);
        // deleted selects the side walked: 0 gives the live options, nonzero the deleted ones.
        if (option != nullptr && hux_option_isdeleted(option) == (deleted ? 1 : 0))
            func(option, arg);
    }
}

void qe_foreach_oh_option(const QE *qe, qe_func_foreach_t func, void *arg) { qe_foreach_oh_option2(qe, func, arg, 0); }

void qe_foreach_keyed_option(const QE *qe, int key, qe_func_foreach_t func, void *arg)
{
    if (qe == nullptr || func == nullptr)
        return;
    for (int i = 0; i < qe->oh.options.used; i++) {
        auto *option = static_cast<hux_option_t *>(qe->oh.options.ptr[i]);
        // Only live options of the key; deleted ones are skipped.
        if (option != nullptr && option->key == key && !hux_option_isdeleted(option))
            func(option, arg);
    }
}

void qe_foreach_option2(QE *qe, qe_func_foreach_t func, void *arg, int deleted)
{
    // Fixed fields come in a set order, then qe->oh. Fields without a slot are shown through
    // temporary options that live only during the callback, so a callback that keeps one must
    // duplicate it. With deleted nonzero the walk is inverted and reports unset fields, marked
    // deleted.
    if (qe == nullptr || func == nullptr)
        return;
    {
        temp_option_t t(HUX_KEY_ID);
        hux_option_setstring(&t.option, qe->id_s, static_cast<int>(strlen(qe->id_s)));
        // An empty id counts as unset.
        visit_temp(t, qe->id_s[0] != '\0', deleted, func, arg);
    }
    for (int key : {HUX_KEY_SOURCEADDR, HUX_KEY_SOURCEADDRTON, HUX_KEY_SOURCEADDRNPI, HUX_KEY_SOURCESUBADDRESS,
                    HUX_KEY_DESTADDR, HUX_KEY_DESTADDRTON, HUX_KEY_DESTADDRNPI})
        visit_plain_slot(qe, key, deleted, func, arg);
    {
        char bytes[1024];
        vbuf_t binary;
        // The header is regenerated into a buffer starting on a 1024-byte stack array on each
        // walk; no header gives an empty, unset UDH option.
        vbuf_initbuf(&binary, bytes, sizeof(bytes));
        if (qe->udh != nullptr)
            udh_generate(qe->udh, &binary);
        temp_option_t t(HUX_KEY_UDH);
        hux_option_setstring(&t.option, binary.ptr, static_cast<int>(binary.len));
        vbuf_freeptr(&binary);
        // A nonzero udh_state is lent to the temporary option, and the state it has after a visit
        // is written back, so a callback can change it.
        if (qe->udh_state != 0)
            t.option.state = qe->udh_state;
        bool set = t.option.vbuf.len > 0;
        if (set != (deleted != 0)) {
            visit_temp(t, set, deleted, func, arg);
            qe->udh_state = t.option.state;
        }
    }
    for (int key : {HUX_KEY_MESSAGE, HUX_KEY_VP, HUX_KEY_DLR, HUX_KEY_USERNAME, HUX_KEY_MSGTYPE, HUX_KEY_MSGCLASS,
                    HUX_KEY_CHARCODE})
        visit_plain_slot(qe, key, deleted, func, arg);
    {
        int p = hux_option_getint(&qe->priority, HUX_PRIORITY_NOT_SET);
        // Priority shows only when HIGH or LOW; NORMAL or unset counts as unset.
        visit_slot(&qe->priority, p == HUX_PRIORITY_HIGH || p == HUX_PRIORITY_LOW, deleted, func, arg);
    }
    visit_buffer(&qe->remoteip, HUX_KEY_REMOTEIP, deleted, func, arg);
    visit_plain_slot(qe, HUX_KEY_SMSCOP, deleted, func, arg);
    visit_plain_slot(qe, HUX_KEY_ROUTE, deleted, func, arg);
    // Message mode shows only when positive, and npdus likewise below.
    visit_slot(&qe->msgmode, hux_option_getint(&qe->msgmode, 0) > 0, deleted, func, arg);
    for (int key : {HUX_KEY_CONNECTOR, HUX_KEY_STATUS, HUX_KEY_SMSCID, HUX_KEY_STARTSECS, HUX_KEY_STARTMSECS})
        visit_plain_slot(qe, key, deleted, func, arg);
    {
        temp_option_t t(HUX_KEY_ENDSECS);
        hux_option_settime(&t.option, qe->endsecs);
        // ENDSECS shows only above 0, ENDMSECS whenever it is not QE_ENDMSECS_UNSET.
        visit_temp(t, qe->endsecs > 0, deleted, func, arg);
    }
    {
        temp_option_t t(HUX_KEY_ENDMSECS);
        hux_option_setint(&t.option, qe->endmsecs);
        visit_temp(t, qe->endmsecs != QE_ENDMSECS_UNSET, deleted, func, arg);
    }
    visit_plain_slot(qe, HUX_KEY_DCS, deleted, func, arg);
    visit_plain_slot(qe, HUX_KEY_QPRIORITY, deleted, func, arg);
    visit_buffer(&qe->xusername, HUX_KEY_XUSERNAME, deleted, func, arg);
    visit_slot(&qe->npdus, hux_option_getint(&qe->npdus, 0) > 0, deleted, func, arg);
    for (int key :
         {HUX_KEY_ORIGSOURCEADDR, HUX_KEY_ORIGDESTADDR, HUX_KEY_CHARGE, HUX_KEY_CHARGE_COST, HUX_KEY_CHARGE_RESELLER})
        visit_plain_slot(qe, key, deleted, func, arg);
    // qe->oh comes last, filtered by the same deleted flag.
    qe_foreach_oh_option2(qe, func, arg, deleted);
}

void qe_foreach_option(QE *qe, qe_func_foreach_t func, void *arg) { qe_foreach_option2(qe, func, arg, 0); }

void qe_copy_option_to_oh(hux_option_t *option, void *oh)
{
    // Duplicates because the options handed over by qe_foreach_option may be temporaries.
    hux_oh_add0(static_cast<hux_oh_t *>(oh), hux_option_dup(option));
}

void qe_copy_to_oh(QE *qe, hux_oh_t *oh)
{
    // Only live options are copied.
    if (oh != nullptr)
        qe_foreach_option(qe, qe_copy_option_to_oh, oh);
}

// ================================================================ XML dump

void qe_printxml(hux_option_t *option, void *file)
{
    auto *fp = static_cast<FILE *>(file);
    if (option == nullptr || fp == nullptr)
        return;
    vbuf_t name;
    vbuf_init0(&name);
    // The element is the keyword in lower case, or num_ and the key when it has none: key 12345
    // gives <num_12345>.
    slice_t keyword = hux_getkeyword(option->key);
    if (keyword.len > 0 && keyword.ptr != nullptr) {
        vbuf_append_lower(&name, keyword.ptr, static_cast<int>(keyword.len));
    } else {
        vbuf_append(&name, "num_");
        vbuf_appendint(&name, option->key);
    }
    vbuf_t element;
    vbuf_init0(&element);
    vbuf_append(&element, " <");
    vbuf_appendbuf(&element, &name);
    if (is_hex_xml_key(option->key)) {
        vbuf_append(&element, " encoding='hex'>");
        hux_option_print(option, &element, HUX_FLAG_HEX);
    } else {
        vbuf_appendbyte(&element, '>');
        // With hide_passwords set a password prints as a single *.
        if (option->key == HUX_KEY_PASSWORD && hide_passwords)
            vbuf_appendbyte(&element, '*');
        else
            hux_option_print(option, &element, HUX_FLAG_CDATAENCODED);
    }
    vbuf_append(&element, "</");
    vbuf_appendbuf(&element, &name);
    vbuf_append(&element, ">\n");
    // The element is built in memory and written with one fwrite.
    fwrite(vbuf_notnull(&element), 1, element.len, fp);
    vbuf_freeptr(&element);
    vbuf_freeptr(&name);
}

void queue_printxml(FILE *fp, QE *qe)
{
    if (fp == nullptr || qe == nullptr)
        return;
    fputs("<qe>\n", fp);
    qe_foreach_option(qe, xml_print_option, fp);
    // holduntil and tries appear only when nonzero.
    if (qe->holduntil.tv_sec != 0)
        fprintf(fp, " <holduntil>%ld</holduntil>\n", static_cast<long>(qe->holduntil.tv_sec));
    if (qe->tries != 0)
        fprintf(fp, " <tries>%d</tries>\n", qe->tries);
    fputs("</qe>\n", fp);
}

// ================================================================ order and whole entry

int queuecompare(const void *a, const void *b)
{
    // a and b must point at QE structures, not at pointers to them.
    const auto *qa = static_cast<const QE *>(a);
    const auto *qb = static_cast<const QE *>(b);
    // Same id compares equal first, so an entry matches itself whatever its other fields hold.
    if (qa->id_private == qb->id_private)
        return 0;
    // Lower queue priority first, 3 when unset, so 1 sorts before 3 whatever holduntil says; then
    // earlier holduntil by seconds and microseconds, smaller retry_offset, and lower id last, so
    // distinct ids never compare equal.
    int pa = qe_option_getint(qa, HUX_KEY_QPRIORITY, 3);
    int pb = qe_option_getint(qb, HUX_KEY_QPRIORITY, 3);
    if (pa != pb)
        return pa < pb ? -1 : 1;
    if (qa->holduntil.tv_sec != qb->holduntil.tv_sec)
        return qa->holduntil.tv_sec < qb->holduntil.tv_sec ? -1 : 1;
    if (qa->holduntil.tv_usec != qb->holduntil.tv_usec)
        return qa->holduntil.tv_usec < qb->holduntil.tv_usec ? -1 : 1;
    if (qa->retry_offset != qb->retry_offset)
        return qa->retry_offset < qb->retry_offset ? -1 : 1;
    return qa->id_private < qb->id_private ? -1 : 1;
}

// Only DELIVERED and RELAYED count as success.
int qe_statusok(hux_status_t status) { return status == HUX_STATUS_DELIVERED || status == HUX_STATUS_RELAYED ? 1 : 0; }

void qe_delete_nonsystem(QE *qe)
{
    if (qe == nullptr)
        return;
    // These keys are deleted; then every live option in qe->oh whose keyword handle
    // hux_issystemkwh rejects is marked deleted too, keys of 0 or below skipped.
    for (int key : {HUX_KEY_DESTADDR, HUX_KEY_DLR, HUX_KEY_MESSAGE, HUX_KEY_SOURCEADDR, HUX_KEY_VP, HUX_KEY_CHARGE,
                    HUX_KEY_CHARGE_COST, HUX_KEY_CHARGE_RESELLER})
        qe_option_delete(qe, key);
    for (int i = 0; i < qe->oh.options.used; i++) {
        auto *option = static_cast<hux_option_t *>(qe->oh.options.ptr[i]);
        if (option == nullptr || option->key <= 0 || hux_option_isdeleted(option))
            continue;
        if (!hux_issystemkwh(hux_getkwhfromkey(option->key)))
            hux_option_setdeleted(option, 1);
    }
}

time_t qe_expire_at(const QE *qe)
{
    // INT_MIN stands for no VP, so a missing, zero or negative VP, or a start of 0, gives 0;
    // otherwise VP is added as seconds: start 1000 and VP 3600 give 4600.
    int vp = qe_option_getint(qe, HUX_KEY_VP, INT_MIN);
    if (vp <= 0)
        return 0;
    time_t start = qe_option_gettime(qe, HUX_KEY_STARTSECS, 0);
    if (start == 0)
        return 0;
    return start + vp;
}

void qe_option_to_vbuf(const QE *qe, int key, vbuf_t *out)
{
    if (out == nullptr)
        return;
    // out is reset first, so a missing value leaves it empty.
    vbuf_init(out);
    int len = 0;
    const char *text = qe_option_get2(qe, key, &len);
    if (text != nullptr)
        vbuf_append2(out, text, len);
}

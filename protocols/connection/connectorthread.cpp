// Working record of a protocol call, message records, option layers and the
// engines' shared helpers.
#include "connectorthread.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <string_view>

#include "charset.h"
#include "gsmchar.h"
#include "hooktable.h"
#include "log.h"
#include "pdulog.h"
#include "serverhooks.h"
#include "util.h"

namespace {

// Holds at most four registered parts. ct_init calls each part's init and ct_destroy calls its
// destroy, so a part must be registered before the first ct_init; otherwise an earlier record gets
// a destroy without a matching init.
constinit hooktable_t<const ct_part_t *, 4> parts;

// Gives an empty name for a null record, so log lines can always format it.
const char *ctname(const connectorthread_t *ct) { return ct != nullptr ? pdulog_ccname(ct->cc) : ""; }

// One piece read with a wait of at most the given deadline.
int read_piece(ZUVSocket *fb, char *into, int want, const deadline_t *deadline)
{
    // Clears errno before the read so the EINTR test in cc_interruptable_read sees only this
    // read's error and not one left over from earlier.
    errno = 0;
    return fb_read_available(fb, into, want, deadline);
}

// Appends in doubling steps: the buffer's own steps are linear, which makes
// a long line or body quadratic to collect.
void append_grown(vbuf_t *vbuf, const char *bytes, int n)
{
    // Grows only when the bytes plus one more will not fit, asking for at least the current
    // length. A 1000-byte buffer that receives 10 bytes asks for 1000, not 10.
    int64_t len = vbuf_length(vbuf);
    if (static_cast<int64_t>(vbuf->size) <= len + n + 1)
        vbuf_ensure(vbuf, std::max<int64_t>(n, len));
    vbuf_append2(vbuf, bytes, n);
}

// The socket's reference, dropped on every way out.
struct fb_ref_t {
    ZUVSocket *fb;
    // Takes a socket reference only for a non-null connection. Copying is deleted so the reference
    // is released exactly once.
    explicit fb_ref_t(connectorchild_t *cc) : fb(cc != nullptr ? fd_fb_get(cc->FD) : nullptr) {}
    ~fb_ref_t() { fd_fb_release(fb); }
    fb_ref_t(const fb_ref_t &) = delete;
    fb_ref_t &operator=(const fb_ref_t &) = delete;
};

// Reads single bytes (line) or pieces (total) under one short deadline.
int ct_read(connectorthread_t *ct, int total, bool line, const char *func)
{
    // Returns 0 when the line or total is complete, -1 when nothing came before the deadline, -2
    // for a closed socket, -3 for an overlong line, or the read's own negative code. Bytes already
    // collected stay in data_read on every return.
    connectorchild_t *cc = ct->cc;
    fb_ref_t ref(cc);
    if (ref.fb == nullptr) {
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s cannot read more, socket is closed\n", func, ctname(ct));
        return -2;
    }
    deadline_t deadline;
    // One deadline object is built before the loop, and every piece of this call waits on it.
    deadline_init_usecs(0, 100, &deadline);
    char piece[CT_READ_PIECE];
    for (;;) {
        // A line asks for one byte at a time so nothing past the newline is consumed. A total asks
        // for what is missing, capped at the piece size: total 10000 with 9000 held asks for
        // min(1000, CT_READ_PIECE).
        int want = line ? 1 : std::min(total - vbuf_length(&ct->data_read), CT_READ_PIECE);
        if (want <= 0)
            return 0;
        int rc = read_piece(ref.fb, piece, want, &deadline);
        // A line comes byte by byte: only its failures are worth a line.
        if (!line || rc <= 0)
            PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s read returned %d waiting for %d bytes\n", func, ctname(ct), rc,
                         want);
        // A read that returns nothing ends the call with -1. The caller can call again, and
        // ct_read_needed recomputes what is missing from data_read.
        if (rc == 0)
            return -1;
        if (rc < 0)
            return rc;
        if (cc != nullptr)
            cc->lastop = time(nullptr);
        if (!line) {
            append_grown(&ct->data_read, piece, rc);
            continue;
        }
        // The newline ends the line and is not stored. A carriage return is dropped wherever it
        // appears, so "abc\r\n" yields "abc".
        if (piece[0] == '\n')
            return 0;
        if (piece[0] == '\r')
            continue;
        // The limit counts all of data_read, including anything held before this call. A line of
        // exactly CT_MAX_LINE bytes still passes; the next stored byte fails with -3.
        if (vbuf_length(&ct->data_read) >= CT_MAX_LINE) {
            PDULOG_CCLOG(cc, LOG_LEVEL_INFO, "%s: %s line longer than %d bytes\n", func, ctname(ct), CT_MAX_LINE);
            return -3;
        }
        append_grown(&ct->data_read, piece, 1);
    }
}

}  // namespace

regexp_matcher_t *ct_header_matcher()
{
    static regexp_matcher_t matcher;
    static std::once_flag once;
    // Compiles the pattern once, even when threads race, and splits "Content-Length:  42" into
    // "Content-Length" and "42". If compiling fails, the error is logged once and the same matcher
    // is still returned.
    std::call_once(once, [] {
        if (matcher_init_regexp(&matcher, "([^:]+):\\s*(.+)") != 0)
            xlog(LOG_LEVEL_ERROR, "%s: header pattern does not compile\n", __func__);
    });
    return &matcher;
}

void ct_register_part(const ct_part_t *part)
{
    // Fails once four parts are registered; such a part is then never initialized or destroyed.
    if (!parts.add(part))
        xlog(LOG_LEVEL_ERROR, "%s: no room for another part\n", __func__);
}

void ct_init(connectorthread_t *ct, connectorchild_t *cc, int flags)
{
    if (ct == nullptr)
        return;
    // Zeroes everything first, because connectorthread_create gets memory that is not zeroed. The
    // connector's own init hook runs only after the buffers, ops and parts are set up.
    memset(static_cast<void *>(ct), 0, sizeof *ct);
    ct->flags = flags;
    ct->cc = cc;
    vbuf_init0(&ct->username);
    vbuf_init0(&ct->data_read);
    vbuf_init0(&ct->data_read2);
    smpp_op_init(&ct->smpp_op);
    ucp_op_init(&ct->ucp_op);
    parts.each([ct](const ct_part_t *part) { part->init(ct); });
    ct->header_matcher = ct_header_matcher();
    ct->body = slice_t{};
    connector_t *connector = cc != nullptr ? cc->connector : nullptr;
    if (connector != nullptr)
        connector_get_all_flags(connector, &ct->connector_flags[0], &ct->connector_flags[1], &ct->connector_flags[2]);
    if (connector != nullptr && connector->func_ct_init != nullptr)
        connector->func_ct_init(ct);
    ct_update2(ct, 0);
}

connectorthread_t *connectorthread_create(connectorchild_t *cc, int flags)
{
    auto *ct = static_cast<connectorthread_t *>(log_malloc(sizeof(connectorthread_t), __func__));
    if (ct == nullptr)
        return nullptr;
    ct_init(ct, cc, flags);
    return ct;
}

// The cleanup hook runs first, while the buffers and parts it may use are still alive. The record
// itself is not freed here, so a record embedded in another structure can be destroyed too.
void ct_destroy(connectorthread_t *ct)
{
    if (ct == nullptr)
        return;
    connector_t *connector = ct->cc != nullptr ? ct->cc->connector : nullptr;
    if (connector != nullptr && connector->func_ct_cleanup != nullptr)
        connector->func_ct_cleanup(ct);
    vbuf_freeptr(&ct->data_read);
    vbuf_freeptr(&ct->data_read2);
    vbuf_freeptr(&ct->username);
    smpp_op_destroy(&ct->smpp_op);
    ucp_op_destroy(&ct->ucp_op);
    parts.each([ct](const ct_part_t *part) { part->destroy(ct); });
    ct->header_matcher = nullptr;
    // protoinfo is released only when a free function was set with it; otherwise the pointer is
    // just dropped.
    if (ct->protoinfo != nullptr && ct->protoinfo_free != nullptr)
        ct->protoinfo_free(ct->protoinfo);
    ct->protoinfo = nullptr;
}

void connectorthread_free(connectorthread_t *ct)
{
    if (ct == nullptr)
        return;
    ct_destroy(ct);
    log_free(ct, __func__);
}

// Empties both read buffers but keeps their memory, and clears body. Username and protoinfo
// survive a reset.
void ct_reset(connectorthread_t *ct)
{
    if (ct == nullptr)
        return;
    connector_t *connector = ct->cc != nullptr ? ct->cc->connector : nullptr;
    if (connector != nullptr && connector->func_ct_reset != nullptr)
        connector->func_ct_reset(ct);
    vbuf_truncateat(&ct->data_read, vbuf_notnull(&ct->data_read));
    vbuf_truncateat(&ct->data_read2, vbuf_notnull(&ct->data_read2));
    ct->body = slice_t{};
}

int ct_read_needed(connectorthread_t *ct, int total)
{
    if (ct == nullptr)
        return -1;
    // Already holding total bytes, or more, counts as done without touching the socket.
    if (total - vbuf_length(&ct->data_read) <= 0)
        return 0;
    return ct_read(ct, total, false, __func__);
}

int ct_read_line(connectorthread_t *ct)
{
    if (ct == nullptr)
        return -1;
    // The line is appended to whatever data_read already holds, so a caller reading line after
    // line resets between lines.
    return ct_read(ct, 0, true, __func__);
}

int cc_interruptable_read(connectorchild_t *cc, vbuf_t *buffer, int length, deadline_t *deadline)
{
    // Returns how many bytes are still missing (0 when complete) or -2 for a closed socket. A zero
    // or negative length, or a null buffer, asks for nothing.
    if (length <= 0 || buffer == nullptr)
        return 0;
    fb_ref_t ref(cc);
    if (ref.fb == nullptr)
        return -2;
    struct timeval at_start {};
    // Remembers the full budget at entry. The first bytes restart the deadline with that budget,
    // so a 5 s deadline whose first byte comes after 3 s then runs 5 s from that byte.
    deadline_remains(deadline, &at_start);
    bool extended = false;
    int missing = length;
    char piece[CT_READ_PIECE];
    // Bytes go into the buffer as they come: a peer's promise of a length
    // never reserves memory by itself.
    while (missing > 0) {
        struct timeval left {};
        if (deadline != nullptr && deadline_remains(deadline, &left) < 0)
            break;
        deadline_t wait;
        const deadline_t *waitp = nullptr;
        if (deadline != nullptr) {
            // Waits in steps of at most a second, so an interruption or a
            // refresh is looked at in time.
            // (a whole second left waits a whole second, never 0 in a loop).
            long usecs = left.tv_usec > 0 ? left.tv_usec : 1000000L;
            deadline_init_usecs(0, usecs, &wait);
            waitp = &wait;
        }
        int rc = read_piece(ref.fb, piece, std::min(missing, CT_READ_PIECE), waitp);
        if (rc > 0) {
            append_grown(buffer, piece, rc);
            missing -= rc;
            if (cc != nullptr)
                cc->lastop = time(nullptr);
            if (!extended && deadline != nullptr) {
                deadline_init_usecs(at_start.tv_sec, at_start.tv_usec, deadline);
                extended = true;
            }
            continue;
        }
        if (rc == -2)
            return -2;
        // Without a deadline, only -1 ends the loop; a read that returns nothing tries again.
        if (deadline == nullptr) {
            if (rc == -1)
                break;
            continue;
        }
        // An interruption stops the read only when the connection's interrupt flag is set. A
        // refresh re-arms the deadline with the time that remained, and any other failure loops
        // until the deadline runs out.
        if (rc == -1 && errno == EINTR) {
            if (cc != nullptr && (cc_getflags(cc) & CC_FLAG_INTERRUPT))
                break;
            if (connector_checkrefresh(cc, 0)) {
                struct timeval now_left {};
                deadline_remains(deadline, &now_left);
                deadline_init_usecs(now_left.tv_sec, now_left.tv_usec, deadline);
            }
        }
    }
    return missing;
}

qepdu_t *qepdu_create()
{
    // The record is zeroed, and msg starts over the record's inline buffer, so short texts need no
    // separate allocation.
    auto *q = static_cast<qepdu_t *>(log_calloc(1, sizeof(qepdu_t), __func__));
    if (q == nullptr)
        return nullptr;
    vbuf_init0(&q->sourceaddr);
    vbuf_init0(&q->destaddr);
    vbuf_initbuf(&q->msg, q->msgbuf, sizeof q->msgbuf);
    return q;
}

void qepdu_free(qepdu_t *qepdu)
{
    if (qepdu == nullptr)
        return;
    udh_free(qepdu->udh);
    vbuf_freeptr(&qepdu->msg);
    vbuf_freeptr(&qepdu->sourceaddr);
    vbuf_freeptr(&qepdu->destaddr);
    log_free(qepdu, __func__);
}

// Also nulls the caller's pointer, so freeing twice through it does nothing.
void qepdu_free_ptr(qepdu_t **qepdu)
{
    if (qepdu == nullptr)
        return;
    qepdu_free(*qepdu);
    *qepdu = nullptr;
}

// ---------------------------------------------------------------- option layers

namespace {

// Protocol id and route are kept as text fields rather than in the option sets. The route exists
// only in the default layer, so a forced route falls through to oh_forced.
const vbuf_t *special_text(const connector_t *connector, int key, bool forced)
{
    if (key == HUX_KEY_PROTOCOLID)
        return forced ? &connector->force_protocolid : &connector->default_protocolid;
    if (key == HUX_KEY_ROUTE && !forced)
        return &connector->route;
    return nullptr;
}

int layer_getint(connector_t *connector, int key, int defval, bool forced)
{
    if (connector == nullptr)
        return defval;
    // Validity period uses its own unset marker instead of the option sets.
    if (key == HUX_KEY_VP) {
        int v = forced ? connector->force_vp : connector->default_vp;
        return v == CONNECTOR_VP_UNSET ? defval : v;
    }
    if (const vbuf_t *text = special_text(connector, key, forced)) {
        // Empty text means unset. Other text is parsed base 10, so non-numeric text gives 0.
        if (vbuf_length(text) == 0)
            return defval;
        return static_cast<int>(strtol(vbuf_notnull(text), nullptr, 10));
    }
    return hux_oh_getint(forced ? &connector->oh_forced : &connector->oh_default, key, defval);
}

slice_t layer_get_slice(connector_t *connector, int key, bool forced)
{
    if (connector == nullptr)
        return slice_t{};
    if (const vbuf_t *text = special_text(connector, key, forced))
        return slice_from_vbuf(text);
    return hux_oh_get_slice(forced ? &connector->oh_forced : &connector->oh_default, key);
}

}  // namespace

int connector_foption_getint(connector_t *connector, int key, int defval)
{
    return layer_getint(connector, key, defval, true);
}

slice_t connector_foption_get_slice(connector_t *connector, int key) { return layer_get_slice(connector, key, true); }

void connector_option_add(connector_t *connector, int key, const char *text)
{
    if (connector != nullptr && text != nullptr)
        hux_option_add(&connector->oh_default, key, text);
}

int connector_option_getint(connector_t *connector, int key, int defval)
{
    return layer_getint(connector, key, defval, false);
}

slice_t connector_option_get_slice(connector_t *connector, int key) { return layer_get_slice(connector, key, false); }

int connector_fqeoption_getint(connector_t *connector, const QE *qe, int key, int defval)
{
    // INT_MIN marks "unset" at each step: forced connector option, then the queue entry, then the
    // connector default. A stored value of INT_MIN is therefore treated as absent.
    int v = connector_foption_getint(connector, key, INT_MIN);
    if (v == INT_MIN && qe != nullptr)
        v = qe_option_getint(qe, key, INT_MIN);
    if (v == INT_MIN)
        v = connector_option_getint(connector, key, INT_MIN);
    return v == INT_MIN ? defval : v;
}

slice_t connector_fqeoption_get_slice(connector_t *connector, const QE *qe, int key)
{
    // An empty slice counts as unset at each step of the same forced, entry, default order.
    slice_t s = connector_foption_get_slice(connector, key);
    if (s.len == 0 && qe != nullptr)
        s = qe_option_get_slice(qe, key);
    if (s.len == 0)
        s = connector_option_get_slice(connector, key);
    return s;
}

int connector_getprotocolid(connector_t *connector, const QE *qe, int defval)
{
    return connector_fqeoption_getint(connector, qe, HUX_KEY_PROTOCOLID, defval);
}

int connector_getpriovalue(connectorchild_t *cc, const QE *qe, int low, int high)
{
    connector_t *connector = cc != nullptr ? cc->connector : nullptr;
    // A forced priority wins and an entry's XPRIORITY is returned as it is. Otherwise an entry
    // priority of 1 gives high, and anything else gives low.
    int forced = connector_foption_getint(connector, HUX_KEY_PRIORITY, -1);
    if (forced != -1)
        return forced;
    if (qe != nullptr) {
        int x = qe_option_getint(qe, HUX_KEY_XPRIORITY, -1);
        if (x != -1)
            return x;
        if (qe_option_getint(qe, HUX_KEY_PRIORITY, 0) == 1)
            return high;
    }
    return low;
}

void connector_get_username_and_password(connectorchild_t *cc, const QE *qe, vbuf_t *user, vbuf_t *password)
{
    connector_t *connector = cc != nullptr ? cc->connector : nullptr;
    if (connector == nullptr)
        return;
    {
        // The token is read and copied under its lock. "abc-def" gives user "abc" and password
        // "def", split at the first dash, so "a-b-c" gives "a" and "b-c". A token without a dash
        // falls through to the options.
        mutex_guard_t guard(&connector->oauth_token_info.lock);
        const oauth_token_t *token = connector->oauth_token_info.token;
        if (token != nullptr && token->token_type == OAUTH_TOKEN_TYPE_SMPP && vbuf_length(&token->access_token) > 0) {
            std::string_view access(vbuf_notnull(&token->access_token),
                                    static_cast<size_t>(vbuf_length(&token->access_token)));
            size_t dash = access.find('-');
            if (dash != std::string_view::npos) {
                vbuf_append2(user, access.data(), static_cast<int>(dash));
                vbuf_append2(password, access.data() + dash + 1, static_cast<int>(access.size() - dash - 1));
                return;
            }
        }
    }
    // Each value comes from the connector's default option, else from the entry; the forced layer
    // is not consulted. Results are appended to the buffers, not written over them.
    for (auto [key, out] : {std::pair{HUX_KEY_USERNAME, user}, std::pair{HUX_KEY_PASSWORD, password}}) {
        slice_t s = connector_option_get_slice(connector, key);
        if (s.len == 0 && qe != nullptr)
            s = qe_option_get_slice(qe, key);
        vbuf_append_slice(out, s);
    }
}

// ---------------------------------------------------------------- helpers

int qe_calculate_dcs(connectorthread_t *ct, const QE *qe, int charcode)
{
    connectorchild_t *cc = ct != nullptr ? ct->cc : nullptr;
    connector_t *connector = cc != nullptr ? cc->connector : nullptr;
    // A null record leaves cc and connector null, so this check also guards the later reads of ct.
    if (qe == nullptr || connector == nullptr) {
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s no qe, return -1\n", __func__, ctname(ct));
        return -1;
    }
    if (connector->force_dcs >= 0) {
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s connector force_dcs, return %d\n", __func__, ctname(ct),
                     connector->force_dcs);
        return connector->force_dcs;
    }
    int dcs = qe_option_getint(qe, HUX_KEY_DCS, -1);
    if (dcs >= 0) {
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s qe->dcs, return %d\n", __func__, ctname(ct), dcs);
        return dcs;
    }
    const int f1 = ct->connector_flags[0];
    const int f2 = ct->connector_flags[1];
    int msgclass = qe_option_getint(qe, HUX_KEY_MSGCLASS, -1);
    // A missing class, a class of 1, and flag 0x2000000 all give c of 1, which is then handled as
    // "no class". Class 2 gives c of 2.
    int c = (msgclass < 0 || (f1 & 0x2000000)) ? 1 : (msgclass & 3);
    int base = 0;
    // Only CIMD2 and SMPP get a configured base; every other protocol and charcode keeps base 0.
    if (connector->protocol == PROTOCOL_CIMD2 || connector->protocol == PROTOCOL_SMPP) {
        if (charcode == CHARSET_GSM7)
            base = connector->dcs_for_ia5;
        else if (charcode == CHARSET_LATIN1)
            base = connector->dcs_for_latin1;
    }
    int ret;
    switch (charcode) {
    // With none of the listed flags, 8-bit data with class 2 gives 0xF6. UCS2 with class 0 gives
    // 0x18, and text with class 3 gives 0xF3.
    case CHARSET_8BIT: ret = ((f1 & 0x10) || (f1 & 0x2000000) || (f2 & 0x4)) ? 0x04 : (0xF4 | c); break;
    case CHARSET_UCS2: ret = c == 1 ? 0x08 : (0x18 | c); break;
    case 0:
    case CHARSET_GSM7:
    case CHARSET_LATIN1:
        if (c == 1)
            ret = connector->force_dcs_text >= 0 ? connector->force_dcs_text : base;
        else
            ret = 0xF0 | c;
        break;
    default: ret = base; break;
    }
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s normal return for charcode %d, return %d\n", __func__, ctname(ct),
                 charcode, ret);
    return ret;
}

void encode_alphanumeric_address(const vbuf_t *address, vbuf_t *dest)
{
    if (address == nullptr || dest == nullptr)
        return;
    // More than 11 characters would need more semi-octets than the count
    // byte of an address field holds.
    int len = std::min(vbuf_length(address), ALPHANUMERIC_ADDRESS_MAX);
    vbuf_t packed;
    vbuf_init0(&packed);
    // The count gsm_encode returns is written as two uppercase hex digits ahead of the packed
    // bytes: 20 becomes "14". The result is appended to dest.
    int semioctets = gsm_encode(vbuf_notnull(address), &packed, len, 0);
    static const char hex[] = "0123456789ABCDEF";
    vbuf_appendbyte(dest, hex[(semioctets >> 4) & 0xF]);
    vbuf_appendbyte(dest, hex[semioctets & 0xF]);
    vbuf_appendbuf(dest, &packed);
    vbuf_freeptr(&packed);
}

int connector_automatictype(const char *address, int len)
{
    // A null or empty address gives 6, because a length of 0 or less is under 6.
    if (address == nullptr || len <= 0)
        return len < 6 ? 6 : 0;
    // Any character other than a digit or '+' gives 5 ("SHOP"). Otherwise a length under 6 gives 6
    // ("+4512"), and a longer one gives 0.
    for (int i = 0; i < len; i++) {
        char ch = address[i];
        if ((ch < '0' || ch > '9') && ch != '+')
            return 5;
    }
    return len < 6 ? 6 : 0;
}

int connector_should_create_dlr2(connectorchild_t *cc, int requested)
{
    if (cc == nullptr || cc->connector == nullptr)
        return 0;
    if (cc_getproxyflags(cc) & 0x8)
        return 0;
    connector_t *connector = cc->connector;
    // A negative forced value defers to the request, then to the default. A forced value with bit
    // 0x4 yields to a positive request without it: forced 5 with request 1 gives 1, but request 4
    // keeps 5. Negative results become 0.
    int value = connector->force_dlr_in;
    if (value < 0)
        value = requested >= 0 ? requested : connector->default_dlr_in;
    else if (requested > 0 && !(requested & 0x4) && (value & 0x4))
        value = requested;
    if (value < 0)
        value = 0;
    PDULOG_CCLOG(cc, 0x65, "%s: %s dlr value %d\n", __func__, pdulog_ccname(cc), value);
    return value;
}

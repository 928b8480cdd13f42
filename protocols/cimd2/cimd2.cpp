// CIMD2 framing on a connection: one frame read off the handle and its
// parameters parsed into an operation record.
#include <cstring>

#include "cimd2type.h"
#include "deadline.h"
#include "io.h"
#include "log.h"
#include "pdulog.h"
#include "ucp-cimd2-codec.h"
#include "zuvdir.h"

namespace {

// Reads one CIMD2 frame off a connection handle and parses its parameters into an operation
// record. The frame is taken in three steps: cimd2_read_header skips to the start byte and parses
// the operation and packet number, cimd2_read_data reads the raw parameter part into the record's
// data buffer, and cimd2_parse_data runs scan_params over it with cimd2_set_field as the store.
// The connector's subprotocol chooses plain or SMSCI framing at every step, and a missing child or
// connector counts as plain. EXACT_COUNT is passed as the stop byte when the header must be read
// by length alone.
constexpr char EXACT_COUNT = static_cast<char>(-1);

bool smsci_of(const connectorchild_t *cc)
{
    // Any null link in the chain gives false, so such a child is read with plain framing.
    return cc != nullptr && cc->connector != nullptr && cc->connector->subprotocol == SUBPROTOCOL_SMSCI;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// The parameter part with the password's value shown as "*", for debug lines.
void append_masked_params(vbuf_t *out, const char *p, size_t n)
{
    // Splits the part at each TAB. The loop runs to i == n so that the last segment, often just
    // the checksum, is copied too. It gets no TAB after it.
    size_t start = 0;
    for (size_t i = 0; i <= n; i++) {
        if (i < n && p[i] != '\t')
            continue;
        const char *seg = p + start;
        size_t len = i - start;
        auto *colon = static_cast<const char *>(memchr(seg, ':', len));
        size_t keylen = colon != nullptr ? static_cast<size_t>(colon - seg) : 0;
        // Only a key of 1 to CIMD2_MAX_KEY_DIGITS digits before a colon is looked at. A segment
        // without a colon has keylen 0 and is copied unchanged.
        bool all_digits = keylen > 0 && keylen <= CIMD2_MAX_KEY_DIGITS;
        for (size_t k = 0; all_digits && k < keylen; k++)
            all_digits = digit(seg[k]);
        // keylen + 1 < len requires at least one value byte, so an empty password ("key:") is
        // shown as it is. A password value becomes the key, its colon and a single "*".
        if (all_digits && keylen + 1 < len && codec_strtoi(seg, keylen, 0) == CIMD2_FIELD_PASSWORD) {
            vbuf_append2(out, seg, static_cast<int>(keylen + 1));
            vbuf_appendbyte(out, '*');
        } else {
            vbuf_append2(out, seg, static_cast<int>(len));
        }
        if (i < n)
            vbuf_appendbyte(out, '\t');
        start = i + 1;
    }
}

// Logs "<head> <arg> <tail>`data'" with the password masked while
// hide_passwords is set.
void log_params(const connectorchild_t *cc, int level, const char *func, const char *head, int arg, const char *tail,
                const vbuf_t *data)
{
    // Checked first, so the masked copy is only built when the line will be written.
    if (!codec_log_wanted(cc, level))
        return;
    vbuf_t shown;
    vbuf_init0(&shown);
    if (hide_passwords)
        append_masked_params(&shown, data->ptr, data->len);
    else
        vbuf_appendbuf(&shown, data);
    PDULOG_CCLOG(cc, level, "%s: %s %s %d %s`%.*s'\n", func, pdulog_ccname(cc), head, arg, tail,
                 static_cast<int>(shown.len), vbuf_notnull(&shown));
    vbuf_freeptr(&shown);
}

}  // namespace

// Routes a parameter by number. Text fields take the value's bytes, and numeric fields take
// codec_strtoi of them, so a repeated numeric parameter leaves its last value. Any number without
// a field goes into the record's option set.
void cimd2_set_field(cimd2_op_t *op, int key, slice_t value)
{
    vbuf_t *text = nullptr;
    int *number = nullptr;
    switch (key) {
    case CIMD2_FIELD_USERIDENTITY: text = &op->field_useridentity; break;
    case CIMD2_FIELD_PASSWORD: text = &op->field_password; break;
    case CIMD2_FIELD_DESTADDR: text = &op->field_destaddr; break;
    case CIMD2_FIELD_ORIGADDR: text = &op->field_origaddr; break;
    case CIMD2_FIELD_ORIGADDRALPHANUM: text = &op->field_origaddr_alphanum; break;
    case CIMD2_FIELD_UDH: text = &op->field_udh; break;
    case CIMD2_FIELD_USERDATA: text = &op->field_userdata; break;
    case CIMD2_FIELD_USERDATABINARY: text = &op->field_userdata_binary; break;
    case CIMD2_FIELD_VPABS: text = &op->field_vpabs; break;
    case CIMD2_FIELD_DELTIMEABS: text = &op->field_deltimeabs; break;
    case CIMD2_FIELD_SCTS: text = &op->field_scts; break;
    case CIMD2_FIELD_DISCHARGETIME: text = &op->field_dischargetime; break;
    case CIMD2_FIELD_ERRORTEXT: text = &op->field_errortext; break;
    case CIMD2_FIELD_DCS: number = &op->field_dcs; break;
    case CIMD2_FIELD_VPREL: number = &op->field_vprel; break;
    case CIMD2_FIELD_PROTOCOLID: number = &op->field_protocolid; break;
    case CIMD2_FIELD_DELTIMEREL: number = &op->field_deltimerel; break;
    case CIMD2_FIELD_REPLYPATH: number = &op->field_replypath; break;
    case CIMD2_FIELD_STATUSREPORTREQ: number = &op->field_status_report_req; break;
    case CIMD2_FIELD_CANCELMODE: number = &op->field_cancelmode; break;
    case CIMD2_FIELD_STATUSCODE: number = &op->field_statuscode; break;
    case CIMD2_FIELD_STATUSERRORCODE: number = &op->field_statuserrorcode; break;
    case CIMD2_FIELD_TARIFFCLASS: number = &op->field_tariff_class; break;
    case CIMD2_FIELD_SERVICEDESCRIPTION: number = &op->field_service_description; break;
    case CIMD2_FIELD_PRIORITY: number = &op->field_priority; break;
    case CIMD2_FIELD_DLRMODE: number = &op->field_dlrmode; break;
    case CIMD2_FIELD_ERRORCODE: number = &op->field_errorcode; break;
    default: break;
    }
    if (text != nullptr)
        vbuf_set_slice(text, value);
    else if (number != nullptr)
        *number = codec_strtoi(value.ptr, value.len, 0);
    else
        // The bytes as they came: the option set's own reading of a number
        // (199, its custom option) does not apply to a peer's parameter.
        hux_oh_add0(&op->oh, hux_option_create_string(key, value.ptr, static_cast<int>(value.len)));
}

// Returns -1 for a null record or text, a negative length, or text shorter than its framing needs:
// 2 bytes under SMSCI, 6 in plain.
int cimd2_parse_header(const connectorchild_t *cc, cimd2_op_t *op, const char *text, int len)
{
    if (op == nullptr || text == nullptr || len < 0)
        return -1;
    const char *name = pdulog_ccname(cc);
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s Parsing %d bytes: `%.*s'\n", __func__, name, len, len, text);
    bool smsci = smsci_of(cc);
    if (len < 2 || (!smsci && len < 6))
        return -1;
    if (smsci) {
        // SMSCI: the operation comes from codec_strtoi over the whole text. The packet number
        // comes from what follows the first colon, and without a colon header.trn is left as it
        // was.
        op->header.operation = static_cast<cimd2_op_no_t>(codec_strtoi(text, static_cast<size_t>(len), 0));
        auto *colon = static_cast<const char *>(memchr(text, ':', static_cast<size_t>(len)));
        if (colon != nullptr)
            op->header.trn = codec_strtoi(colon + 1, static_cast<size_t>(text + len - colon - 1), 0);
    } else {
        // Digits by position; the separator is not looked at.
        op->header.operation = static_cast<cimd2_op_no_t>((text[0] - '0') * 10 + (text[1] - '0'));
        op->header.trn = (text[3] - '0') * 100 + (text[4] - '0') * 10 + (text[5] - '0');
    }
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s trn=%d operation=%d\n", __func__, name, op->header.trn,
                 static_cast<int>(op->header.operation));
    return 0;
}

// -2 for a null child or record, otherwise the handle's negative result or cimd2_parse_header's.
// Both callers stop on a negative result.
int cimd2_read_header(const connectorchild_t *cc, cimd2_op_t *op, const deadline_t *deadline)
{
    if (cc == nullptr || op == nullptr)
        return -2;
    const char *name = pdulog_ccname(cc);
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s enter\n", __func__, name);
    bool smsci = smsci_of(cc);
    int rc = fd_skip_until(cc->FD, smsci ? CIMD2_SMSCI_START : CIMD2_STX, deadline);
    if (rc < 0) {
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s fd_skip_until returned %d\n", __func__, name, rc);
        return rc;
    }
    // The stack buffer holds the SMSCI limit plus one byte, so a header at the limit still fits
    // without growing. vbuf_freeptr runs on every path after the read.
    char headbuf[CIMD2_MAX_SMSCI_HEADER + 2];
    vbuf_t head;
    vbuf_initbuf(&head, headbuf, sizeof headbuf);
    // SMSCI: the text before TAB, at most 64 bytes; plain: exactly 7 bytes.
    rc = smsci ? fd_read_until(cc->FD, &head, '\t', CIMD2_MAX_SMSCI_HEADER + 1, deadline)
               : fd_read_until(cc->FD, &head, EXACT_COUNT, CIMD2_HEADER_LEN, deadline);
    if (rc < 0) {
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s fd_read_until returned %d\n", __func__, name, rc);
    } else if (vbuf_length(&head) > 0) {
        rc = cimd2_parse_header(cc, op, head.ptr, vbuf_length(&head));
    } else {
        // Nothing read: 0 is returned and the header fields are not touched.
        rc = 0;
    }
    vbuf_freeptr(&head);
    return rc;
}

int cimd2_read_data(const connectorchild_t *cc, vbuf_t *buf, const deadline_t *deadline)
{
    if (cc == nullptr)
        return -2;
    // The parameter part ends at ETX, under SMSCI at CR (its LF is skipped
    // by the next header search); a peer never sends more than 64 KiB.
    char stop = smsci_of(cc) ? '\r' : CIMD2_ETX;
    // The limit is one more than CIMD2_MAX_DATA.
    int rc = fd_read_until(cc->FD, buf, stop, CIMD2_MAX_DATA + 1, deadline);
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s fd_read_until returned %d\n", __func__, pdulog_ccname(cc), rc);
    return rc;
}

namespace {

// The parameter part as the reader takes it: each parameter to store goes to
// store(key, value) in order. 0 for a good part, -1 for a bad one; *errpos
// gets the position of a byte out of place, or -1.
template <class Store>
int scan_params(const char *data, int len, bool smsci, int *errpos, Store &&store)
{
    *errpos = -1;
    // Only a checksum: nothing to store.
    if (len <= 2)
        return 0;
    // Key digits accumulate into key until ':' starts a value. A value runs to the next TAB, and a
    // hexadecimal letter in key position switches to the checksum.
    int key = 0;
    int keydigits = 0;
    int value_start = 0;
    bool had_value_byte = false;
    cimd2_parse_state_t state = STATE_READ_KEY;
    int pos = 0;
    for (; pos < len; pos++) {
        char c = data[pos];
        if (state == STATE_READ_KEY) {
            if (c == ':') {
                value_start = pos + 1;
                state = STATE_READ_VALUE;
            } else if (digit(c) && keydigits < CIMD2_MAX_KEY_DIGITS) {
                key = key * 10 + (c - '0');
                keydigits++;
            } else if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) {
                // Checksum digits before the first letter are taken as key digits. For example,
                // "021:x\t12" ends in key state with key 12 never stored and returns 0.
                state = STATE_READ_CHECKSUM;
            } else {
                // Any other byte, or a seventh digit of a parameter number.
                break;
            }
        } else if (state == STATE_READ_VALUE) {
            if (c == '\t') {
                // The slice points into data, and store gets it before the next parameter is
                // scanned. A ':' inside a value is an ordinary value byte.
                store(key, slice_t{static_cast<uint32_t>(pos - value_start), data + value_start});
                key = 0;
                keydigits = 0;
                state = STATE_READ_KEY;
            } else {
                had_value_byte = true;
            }
        } else {
            break;  // the checksum: ignored, never verified
        }
    }
    // A break outside the checksum state leaves a byte out of place. For example, a seventh key
    // digit stops at its own position.
    if (pos < len && state != STATE_READ_CHECKSUM) {
        *errpos = pos;
        return -1;
    }
    if (state == STATE_READ_KEY)
        return had_value_byte || smsci ? 0 : -1;
    if (state == STATE_READ_VALUE) {
        // A last value with no TAB after it is stored unless it is empty. An empty one makes the
        // whole part bad.
        if (pos == value_start)
            return -1;
        store(key, slice_t{static_cast<uint32_t>(pos - value_start), data + value_start});
    }
    return 0;
}

}  // namespace

int cimd2_parse_data(const connectorchild_t *cc, cimd2_op_t *op)
{
    if (op == nullptr)
        return -1;
    int len = vbuf_length(&op->data);
    // An empty part logs nothing and scans as good.
    if (len > 0)
        log_params(cc, LOG_LEVEL_DEBUG2, __func__, "parsing", len, "bytes: ", &op->data);
    int errpos = -1;
    int rc = scan_params(op->data.ptr, len, smsci_of(cc), &errpos,
                         [op](int key, slice_t value) { cimd2_set_field(op, key, value); });
    // The error line goes at DEBUG, above the DEBUG2 parse line, so it appears even when the
    // content does not.
    if (errpos >= 0)
        log_params(cc, LOG_LEVEL_DEBUG, __func__, "parse error at position", errpos, "in ", &op->data);
    return rc;
}

bool cimd2_param_text(const cimd2_op_t *op, int key, slice_t *value)
{
    // A later match overwrites found's value, so the last parameter with that number wins. The
    // slice points into op->data and holds only while that buffer is unchanged.
    bool found = false;
    int errpos = -1;
    // The framing only decides whether a part without values is good; what
    // is stored is the same under both.
    scan_params(op->data.ptr, vbuf_length(&op->data), true, &errpos, [&](int k, slice_t v) {
        if (k == key) {
            *value = v;
            found = true;
        }
    });
    return found;
}

int cimd2_read_operation(const connectorchild_t *cc, cimd2_op_t *op, const deadline_t *deadline)
{
    // The order matters: the header read also skips to the frame start, and data is read only
    // after a good header.
    int rc = cimd2_read_header(cc, op, deadline);
    if (rc < 0)
        return rc;
    rc = cimd2_read_data(cc, &op->data, deadline);
    if (rc < 0)
        return rc;
    return cimd2_parse_data(cc, op);
}

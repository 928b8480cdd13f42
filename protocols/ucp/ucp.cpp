// UCP framing on a connection: one frame read off the handle and parsed
// into an operation record.
#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "connector.h"
#include "deadline.h"
#include "io.h"
#include "log.h"
#include "pdulog.h"
#include "ucp.h"
#include "ucp-cimd2-codec.h"
#include "zuvdir.h"

namespace {

// Exact-count reads pass a stop character with bit 7 set.
constexpr char EXACT_COUNT = static_cast<char>(-1);

// Reads one UCP frame from a connection's handle and parses it into an operation record; it also
// formats outgoing frames for debug logs with log-on passwords masked. `ucp_read_operation` first
// calls `ucp_read_header`, which skips to STX, reads exactly `UCP_HEADER_LEN` bytes and lets
// `ucp_parse_header` set TRN, O/R, operation and the announced data length. That length decides
// how many more bytes are read. `ucp_parse_data` then trims ETX and checksum and picks the field
// list by O/R and operation type. Both the built-frame and the parsed-body debug paths mask
// operation 60 through `append_masked_data`.
bool printable(char c) { return c >= 0x20 && c < 0x7f; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// Field data of a session-management operation with PWD (5th field) and
// NPWD (6th) shown as "*", for debug lines.
void append_masked_data(vbuf_t *out, const char *p, size_t n)
{
    int field = 1;
    size_t start = 0;
    for (size_t i = 0; i <= n; i++) {
        if (i < n && p[i] != '/')
            continue;
        bool secret = (field == 5 || field == 6) && i > start;
        if (secret)
            vbuf_appendbyte(out, '*');
        else
            vbuf_append2(out, p + start, static_cast<int>(i - start));
        if (i < n)
            vbuf_appendbyte(out, '/');
        start = i + 1;
        field++;
    }
}

// True only when `hide_passwords` is set and the header is operation 60 that is not a result.
bool carries_password(const ucp_header_t *h) { return hide_passwords && h->operation == 60 && h->o_r != 'R'; }

}  // namespace

// Returns `frame` itself unless masking applies. When the frame is shorter than STX plus header
// plus the announced data, it is also shown as it is.
const vbuf_t *ucp_frame_for_log(const ucp_header_t *header, const vbuf_t *frame, vbuf_t *masked)
{
    if (!carries_password(header) || frame == nullptr || masked == nullptr)
        return frame;
    // STX and header, the field data masked, checksum and ETX.
    constexpr int head = 1 + UCP_HEADER_LEN;
    int datalen = header->datalen;
    int total = vbuf_length(frame);
    if (total < head + datalen)
        return frame;
    vbuf_append2(masked, frame->ptr, head);
    append_masked_data(masked, frame->ptr + head, static_cast<size_t>(datalen));
    vbuf_append2(masked, frame->ptr + head + datalen, total - head - datalen);
    return masked;
}

// Builds the frame. At DEBUG it logs a masked copy; the return code is the builder's either way.
int ucp_build_record(const connectorchild_t *cc, vbuf_t *vbuf, ucp_header_t *header, const vbuf_t *data)
{
    int rc = ucp_op_build_record(header, vbuf, data);
    if (rc != 0 || !codec_log_wanted(cc, LOG_LEVEL_DEBUG))
        return rc;
    vbuf_t masked;
    vbuf_init0(&masked);
    const vbuf_t *shown = ucp_frame_for_log(header, vbuf, &masked);
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s buf=<%s>\n", __func__, pdulog_ccname(cc), vbuf_notnull(shown));
    vbuf_freeptr(&masked);
    return rc;
}

// Returns -2 for any malformed header. It checks in this order: every byte printable, slashes at
// positions 2, 8 and 10, then five length digits. For example, "05/00045/O/60/" gives TRN 5, LEN
// 45, O/R `'O'` and operation 60.
int ucp_parse_header(const connectorchild_t *cc, const char *buf, ucp_op_t *op)
{
    if (buf == nullptr || op == nullptr)
        return -2;
    const char *name = pdulog_ccname(cc);
    for (int i = 0; i < UCP_HEADER_LEN; i++) {
        if (printable(buf[i]))
            continue;
        char hexbuf[2 * UCP_HEADER_LEN + 1];
        hex_encode2(hexbuf, buf, UCP_HEADER_LEN);
        PDULOG_CCLOG(cc, LOG_LEVEL_WARNING, "%s: %s corrupted UCP header at pos %d: %s\n", __func__, name, i, hexbuf);
        return -2;
    }
    char text[UCP_HEADER_LEN + 1];
    memcpy(text, buf, UCP_HEADER_LEN);
    text[UCP_HEADER_LEN] = 0;
    for (int pos : {2, 8, 10}) {
        if (buf[pos] == '/')
            continue;
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s missing slash at pos %d: %s\n", __func__, name, pos, text);
        return -2;
    }
    int trn = (buf[0] - '0') * 10 + (buf[1] - '0');
    // With the range check below, this keeps LEN within the five-digit 16-bit range.
    if (buf[3] < '0' || buf[3] > '6')
        return -2;
    int len = 0;
    for (int i = 3; i < 8; i++) {
        if (!digit(buf[i]))
            return -2;
        len = len * 10 + (buf[i] - '0');
    }
    // The smallest frame has empty field data; the length has 16 bits.
    if (len < UCP_LEN_OVERHEAD || len > UCP_MAX_LEN)
        return -2;
    op->header.trn = trn;
    // `datalen` excludes the fixed overhead and is what `ucp_read_operation` uses to size the next
    // read.
    op->header.datalen = static_cast<uint16_t>(len - UCP_LEN_OVERHEAD);
    op->header.o_r = buf[9];
    op->header.operation = (buf[11] - '0') * 10 + (buf[12] - '0');
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s trn=%d len=%d o_r=%c operation=%d\n", __func__, name, trn, len,
                 op->header.o_r, op->header.operation);
    return 0;
}

// Recomputes `datalen` from the bytes actually read instead of trusting the header.
int ucp_parse_data(const connectorchild_t *cc, ucp_op_t *op, const char *data, int bodylen)
{
    if (op == nullptr)
        return -1;
    if (data == nullptr || bodylen < 0)
        bodylen = 0;
    const char *end = data + bodylen;
    // Neither the checksum nor ETX is verified: peers get them wrong.
    if (bodylen > 0 && end[-1] == UCP_ETX)
        end--;
    // Drops the two checksum characters; with fewer than two left, the field data is empty. For
    // example, 10 bytes ending in ETX leave 7 bytes of data.
    end = end - data >= 2 ? end - 2 : data;
    size_t datalen = static_cast<size_t>(end - data);
    op->header.datalen = static_cast<uint16_t>(datalen > UCP_MAX_LEN ? UCP_MAX_LEN : datalen);

    if (codec_log_wanted(cc, LOG_LEVEL_DEBUG)) {
        vbuf_t masked;
        vbuf_init0(&masked);
        const char *shown = data;
        size_t shownlen = datalen;
        if (carries_password(&op->header)) {
            append_masked_data(&masked, data, datalen);
            shown = vbuf_notnull(&masked);
            shownlen = masked.len;
        }
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s operation=%d o_r=%c len %d body `%.*s'\n", __func__,
                     pdulog_ccname(cc), op->header.operation, op->header.o_r, static_cast<int>(datalen),
                     static_cast<int>(shownlen), shown != nullptr ? shown : "");
        vbuf_freeptr(&masked);
    }

    const char *p = data;
    // A result reads the ACK/NACK field first. A NACK then takes the error fields, and an ACK
    // takes only what its operation carries.
    if (op->header.o_r == 'R') {
        if (ucp_getfield(&p, end, op, UCP_FIELD_ACK) != 0)
            return -1;
        if (op->a_or_n != 'A')
            return ucp_parse_fields(op, p, end, nak_params);
        switch (op->header.operation) {
        case 1:
        case 3: return ucp_getfield(&p, end, op, UCP_FIELD_ACK_SM);
        case 31:
        case 60:
        case 61: return ucp_getfield(&p, end, op, UCP_FIELD_SM);
        case 51:
        case 52: return ucp_parse_fields(op, p, end, submit_resp_params);
        default: return 0;
        }
    }
    const int *fields = nullptr;
    switch (op->header.operation) {
    case 1: fields = call_input_params; break;
    case 3: fields = call_input_supp_params; break;
    case 30: fields = sms_msg_transfer_params; break;
    case 31: fields = mt_alert_params; break;
    case 60: fields = op60_params; break;
    default:
        if (op->header.operation >= 50 && op->header.operation <= 59)
            fields = op5x_params;
        break;
    }
    // Operations outside the listed types and 50–59 are refused with -1.
    if (fields == nullptr)
        return -1;
    return ucp_parse_fields(op, p, end, fields);
}

// Returns the negative read code, -1 for a short header, or the result of `ucp_parse_header`.
int ucp_read_header(const connectorchild_t *cc, ucp_op_t *ucp_op, const deadline_t *deadline)
{
    if (cc == nullptr || ucp_op == nullptr)
        return -2;
    const char *name = pdulog_ccname(cc);
    errno = 0;
    int rc = fd_skip_until(cc->FD, UCP_STX, deadline);
    if (rc >= 0) {
        char headbuf[UCP_HEADER_LEN + 2];
        vbuf_t head;
        vbuf_initbuf(&head, headbuf, sizeof headbuf);
        // The stop character has bit 7 set, so exactly `UCP_HEADER_LEN` bytes are read, or fewer
        // if the read ends early.
        rc = fd_read_until(cc->FD, &head, EXACT_COUNT, UCP_HEADER_LEN, deadline);
        if (rc >= 0) {
            if (vbuf_length(&head) < UCP_HEADER_LEN) {
                rc = -1;
            } else {
                PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s <%.*s>\n", __func__, name, UCP_HEADER_LEN, head.ptr);
                rc = ucp_parse_header(cc, head.ptr, ucp_op);
            }
            vbuf_freeptr(&head);
            return rc;
        }
        vbuf_freeptr(&head);
    }
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s Read failed (%d), errno %d\n", __func__, name, rc, errno);
    return rc;
}

int ucp_read_operation(const connectorchild_t *cc, ucp_op_t *ucp_op, const deadline_t *deadline)
{
    const char *name = pdulog_ccname(cc);
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s enter\n", __func__, name);
    int rc = ucp_read_header(cc, ucp_op, deadline);
    if (rc != 0)
        return rc;
    // Field data as announced, then checksum and ETX: LEN - 13 bytes.
    int want = ucp_op->header.datalen + 3;
    // The body goes into the operation's own `data` buffer, which `ucp_parse_data` then reads
    // from.
    rc = fd_read_until(cc->FD, &ucp_op->data, EXACT_COUNT, want, deadline);
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s fd_read_until max %d returned %d\n", __func__, name, want, rc);
    if (rc < 0)
        return rc;
    return ucp_parse_data(cc, ucp_op, ucp_op->data.ptr, vbuf_length(&ucp_op->data));
}

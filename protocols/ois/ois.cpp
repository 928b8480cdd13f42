// Reading one OIS PDU from a connection and decoding it by parameter tables.
#include "ois.h"

#include <cstring>

#include "connector.h"
#include "io.h"
#include "log.h"
#include "pdulog.h"
#include "util.h"

// Rows are read in wire order. The unnamed 1-byte row before SMTEXT supplies its length: the size
// -1 on the SMTEXT row takes the previous row's result. For example, a length byte of 5 makes
// SMTEXT read 5 bytes.
const ois_param_t ois_submit_params[] = {
    {OIS_KEY_MSISDN, OIS_TYPE_ADDRESS, 0},
    {OIS_KEY_DUPMSGBEHAVIOR, OIS_TYPE_NUMBER, 1},
    {OIS_KEY_SMEREFNO, OIS_TYPE_NUMBER, 4},
    {OIS_KEY_PRIORITY, OIS_TYPE_NUMBER, 1},
    {OIS_KEY_ORIGADDR, OIS_TYPE_ADDRESS, 0},
    {OIS_KEY_VPTYPE, OIS_TYPE_VALIDITY, 0},
    {OIS_KEY_DCS, OIS_TYPE_NUMBER, 1},
    {OIS_KEY_STATUSREPORTREQ, OIS_TYPE_NUMBER, 1},
    {OIS_KEY_PROTOCOLID, OIS_TYPE_NUMBER, 1},
    {OIS_KEY_SUBMISSIONOPTIONS, OIS_TYPE_NUMBER, 1},
    {OIS_KEY_SMTEXTSIZEC, OIS_TYPE_NUMBER, 1},
    {OIS_KEY_NONE, OIS_TYPE_NUMBER, 1},
    {OIS_KEY_SMTEXT, OIS_TYPE_TEXT, -1},
    {OIS_KEY_SUBLOGICALSMENUMBER, OIS_TYPE_NUMBER, 2},
    {-1, 0, 0},
};

// The same length-byte-then-text pair as in SUBMITSM, followed by two fixed 14-byte times.
const ois_param_t ois_deliver_params[] = {
    {OIS_KEY_MSISDN, OIS_TYPE_ADDRESS, 0},
    {OIS_KEY_SMSCREFNO, OIS_TYPE_NUMBER, 4},
    {OIS_KEY_ORIGADDR, OIS_TYPE_ADDRESS, 0},
    {OIS_KEY_DCS, OIS_TYPE_NUMBER, 1},
    {OIS_KEY_PROTOCOLID, OIS_TYPE_NUMBER, 1},
    {OIS_KEY_ADDITIONALINFO, OIS_TYPE_NUMBER, 1},
    {OIS_KEY_SMTEXTSIZEC, OIS_TYPE_NUMBER, 1},
    {OIS_KEY_NONE, OIS_TYPE_NUMBER, 1},
    {OIS_KEY_SMTEXT, OIS_TYPE_TEXT, -1},
    {OIS_KEY_ACCEPTTIME, OIS_TYPE_TEXT, OIS_TIME_LEN},
    {OIS_KEY_INVOKETIME, OIS_TYPE_TEXT, OIS_TIME_LEN},
    {-1, 0, 0},
};

// The unnamed byte gives the user name's length. The password is always read as 6 bytes.
const ois_param_t ois_login_params[] = {
    {OIS_KEY_NONE, OIS_TYPE_NUMBER, 1},
    {OIS_KEY_USERNAME, OIS_TYPE_TEXT, -1},
    {OIS_KEY_PASSWORD, OIS_TYPE_TEXT, 6},
    {-1, 0, 0},
};

// The result byte is read first; a zero result also carries a reference and an accept time (see
// OIS_TYPE_SUBMIT_RESULT in ois_parse_params).
const ois_param_t ois_submit_resp_params[] = {{OIS_KEY_RESULT, OIS_TYPE_SUBMIT_RESULT, 0}, {-1, 0, 0}};
// A single result byte.
const ois_param_t ois_deliver_resp_params[] = {{OIS_KEY_RESULT, OIS_TYPE_NUMBER, 1}, {-1, 0, 0}};
// A single result byte.
const ois_param_t ois_login_resp_params[] = {{OIS_KEY_RESULT, OIS_TYPE_NUMBER, 1}, {-1, 0, 0}};

namespace {

// Gives a printable name even for keys outside the table, for use in log messages.
const char *keyname(int key)
{
    const char *name = ois_fieldname(key);
    return name != nullptr ? name : "<unknown>";
}

// Reads size bytes least significant first. The bytes 0x34 0x12 with size 2 give 0x1234. A size of
// 0 gives 0.
uint32_t le(const unsigned char *p, int size)
{
    uint32_t v = 0;
    for (int i = size - 1; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

}  // namespace

// Keys with a field in the record are narrowed to that field's type, so a 1-byte field keeps only
// the low 8 bits. Every other key, including key 0 from the unnamed rows, is passed to
// hux_option_addint on op->oh.
void ois_set_int(ois_op_t *op, int key, int value)
{
    if (op == nullptr)
        return;
    switch (key) {
    case OIS_KEY_ADDITIONALINFO: op->additional_info = static_cast<int16_t>(value); break;
    case OIS_KEY_DCS: op->dcs = static_cast<uint8_t>(value); break;
    case OIS_KEY_PRIORITY: op->priority = static_cast<int8_t>(value); break;
    case OIS_KEY_PROTOCOLID: op->protocol_id = static_cast<int16_t>(value); break;
    case OIS_KEY_RESULT: op->result = static_cast<int8_t>(value); break;
    case OIS_KEY_SMTEXTSIZEC: op->sm_text_size_c = static_cast<int16_t>(value); break;
    case OIS_KEY_SMSCREFNO: op->smsc_ref_no = static_cast<uint32_t>(value); break;
    case OIS_KEY_STATUSREPORTREQ: op->status_report_request = static_cast<int16_t>(value); break;
    case OIS_KEY_SUBMISSIONOPTIONS: op->submission_options = static_cast<int16_t>(value); break;
    case OIS_KEY_VPREL: op->vp_relative = static_cast<uint8_t>(value); break;
    case OIS_KEY_VPTYPE: op->vp_type = static_cast<uint8_t>(value); break;
    case OIS_KEY_ORIGADDRTON: op->orig_addr_ton = static_cast<hux_addrton_t>(value); break;
    case OIS_KEY_ORIGADDRNPI: op->orig_addr_npi = static_cast<int16_t>(value); break;
    case OIS_KEY_DESTADDRTON: op->dest_addr_ton = static_cast<hux_addrton_t>(value); break;
    case OIS_KEY_DESTADDRNPI: op->dest_addr_npi = static_cast<int16_t>(value); break;
    default: hux_option_addint(&op->oh, key, value); break;
    }
}

// The five named texts replace their buffer via vbuf_init and then an append. Any other key (such
// as the accept, invoke and absolute-validity times) is added to op->oh. A negative length stores
// nothing.
void ois_set_string(ois_op_t *op, int key, const char *bytes, int length)
{
    if (op == nullptr || length < 0)
        return;
    vbuf_t *slot = nullptr;
    switch (key) {
    case OIS_KEY_MSISDN: slot = &op->msisdn; break;
    case OIS_KEY_ORIGADDR: slot = &op->orig_addr; break;
    case OIS_KEY_SMTEXT: slot = &op->sm_text; break;
    case OIS_KEY_USERNAME: slot = &op->username; break;
    case OIS_KEY_PASSWORD: slot = &op->password; break;
    default: hux_option_add2(&op->oh, key, bytes, length); return;
    }
    vbuf_init(slot);
    vbuf_append2(slot, bytes, length);
}

// Works in three modes. NUMBER reads 1, 2 or 4 little-endian bytes and returns the value. Text
// with count above 0 takes exactly count bytes and returns count. Text with count 0 or less runs
// to a NUL byte and returns the length plus one. Every success advances *cursor and lowers *left
// by what it consumed, and a shortage returns -1 without moving.
int ois_get_field(const char **cursor, int *left, ois_op_t *op, int key, int count, int size, int kind)
{
    const auto *p = reinterpret_cast<const unsigned char *>(*cursor);
    if (kind == OIS_TYPE_NUMBER) {
        // These message tables are indexed by size. Entries 0 and 3 are never reached past the
        // size check.
        static const char *const toofew[] = {
            nullptr,
            "%s: Int field %d (%s) only finds %d bytes left.\n",
            "%s: Short field %d (%s) only finds %d bytes left.\n",
            nullptr,
            "%s: Int4 field %d (%s) only finds %d bytes left.\n",
        };
        static const char *const got[] = {
            nullptr, "%s: Got int1 0x%02x for key %d (%s)\n", "%s: Got int2 0x%04x for key %d (%s)\n",
            nullptr, "%s: Got int4 0x%08x for key %d (%s)\n",
        };
        // Any other size returns 0 and consumes nothing.
        if (size != 1 && size != 2 && size != 4)
            return 0;
        if (*left < size) {
            xlog(LOG_LEVEL_WARNING, toofew[size], __func__, key, keyname(key), *left);
            return -1;
        }
        uint32_t raw = le(p, size);
        // The value is also the return, which ois_parse_params can use as the next text's length.
        int value = static_cast<int>(raw);
        xlog(LOG_LEVEL_DEBUG2, got[size], __func__, raw, key, keyname(key));
        ois_set_int(op, key, value);
        *cursor += size;
        *left -= size;
        return value;
    }
    // Fixed-length text. A shortage leaves the cursor where it was.
    if (count > 0) {
        if (*left < count) {
            xlog(LOG_LEVEL_WARNING, "%s: String field %d (%s) wants %d bytes, only %d bytes left.\n", __func__, key,
                 keyname(key), count, *left);
            return -1;
        }
        ois_set_string(op, key, *cursor, count);
        *cursor += count;
        *left -= count;
        return count;
    }
    // A previous length byte of 0 lands here: the text then runs to the next NUL. For "abc"
    // followed by a NUL, n is 3, the NUL is skipped too, and the return is 4.
    const void *end = *left > 0 ? memchr(*cursor, 0, static_cast<size_t>(*left)) : nullptr;
    if (end == nullptr) {
        xlog(LOG_LEVEL_WARNING, "%s: String field %d (%s) can't find 0 byte when %d bytes left.\n", __func__, key,
             keyname(key), *left);
        return -1;
    }
    int n = static_cast<int>(static_cast<const char *>(end) - *cursor);
    ois_set_string(op, key, *cursor, n);
    *cursor += n + 1;
    *left -= n + 1;
    return n + 1;
}

int ois_parse_address(const char *bytes, int length, ois_op_t *op, int tonkey, int npikey, int addrkey)
{
    // Fewer than 2 bytes cannot hold the TON and NPI bytes.
    if (bytes == nullptr || length < 2)
        return -1;
    // TON comes from bits 4 to 6 of the first byte and NPI from the low 4 bits of the second. For
    // example, 0x91 0x01 gives TON 1 and NPI 1. The digits follow the two bytes.
    const auto *p = reinterpret_cast<const unsigned char *>(bytes);
    ois_set_int(op, tonkey, (p[0] >> 4) & 0x07);
    ois_set_int(op, npikey, p[1] & 0x0F);
    ois_set_string(op, addrkey, bytes + 2, length - 2);
    return length;
}

namespace {

// Reads a length byte and then that many bytes of TON, NPI and digits. MSISDN fills the
// destination TON and NPI fields, and ORIGADDR fills the originator ones. Any other key gives -1.
int parse_address_row(const char **cursor, int *left, ois_op_t *op, int key)
{
    int tonkey;
    int npikey;
    if (key == OIS_KEY_MSISDN) {
        tonkey = OIS_KEY_DESTADDRTON;
        npikey = OIS_KEY_DESTADDRNPI;
    } else if (key == OIS_KEY_ORIGADDR) {
        tonkey = OIS_KEY_ORIGADDRTON;
        npikey = OIS_KEY_ORIGADDRNPI;
    } else {
        return -1;
    }
    if (*left < 1)
        return -1;
    int length = static_cast<unsigned char>(**cursor);
    // The length counts TON and NPI: below 2 there is no address to read.
    if (length < 2 || *left - 1 < length)
        return -1;
    // A length byte of 7 means TON, NPI and 5 digits. Eight bytes are consumed in all.
    ois_parse_address(*cursor + 1, length, op, tonkey, npikey, key);
    *cursor += length + 1;
    *left -= length + 1;
    return length + 1;
}

}  // namespace

// One cursor and one count of remaining bytes run through every row. ret carries each row's result
// into the next, which lets a text row use the preceding length byte. The first negative result
// stops the walk.
int ois_parse_params(const ois_param_t *params, ois_op_t *op, const char *bytes, int length)
{
    if (params == nullptr || op == nullptr || (bytes == nullptr && length > 0))
        return -1;
    const char *cursor = bytes;
    // A negative length reads as an empty body.
    int left = length < 0 ? 0 : length;
    int ret = 0;
    for (int i = 0; params[i].key != -1; i++) {
        const ois_param_t &row = params[i];
        xlog(LOG_LEVEL_DEBUG2, "%s: option %d key %d (%s) type %d size %d (prev ret %d)\n", __func__, i, row.key,
             keyname(row.key), row.valuetype, row.size, ret);
        switch (row.valuetype) {
        case OIS_TYPE_NUMBER: ret = ois_get_field(&cursor, &left, op, row.key, 0, row.size, OIS_TYPE_NUMBER); break;
        case OIS_TYPE_TEXT:
            // A size of 0 skips the row and leaves ret as it was.
            if (row.size == 0)
                continue;
            // With a size of -1, the previous row's result becomes the count.
            ret = ois_get_field(&cursor, &left, op, row.key, row.size == -1 ? ret : row.size, 0, OIS_TYPE_TEXT);
            break;
        case OIS_TYPE_ADDRESS: ret = parse_address_row(&cursor, &left, op, row.key); break;
        // A validity type of 1 is followed by a 14-byte absolute time, and a type of 2 by a 1-byte
        // relative period. Any other type reads nothing more, and ret stays the type.
        case OIS_TYPE_VALIDITY:
            ret = ois_get_field(&cursor, &left, op, OIS_KEY_VPTYPE, 0, 1, OIS_TYPE_NUMBER);
            if (ret == 1)
                ret = ois_get_field(&cursor, &left, op, OIS_KEY_VPABS, OIS_TIME_LEN, 0, OIS_TYPE_TEXT);
            else if (ret == 2)
                ret = ois_get_field(&cursor, &left, op, OIS_KEY_VPREL, 0, 1, OIS_TYPE_NUMBER);
            break;
        // The reference number and accept time follow only a result of 0. Any other result ends
        // the row with that result as ret.
        case OIS_TYPE_SUBMIT_RESULT:
            ret = ois_get_field(&cursor, &left, op, OIS_KEY_RESULT, 0, 1, OIS_TYPE_NUMBER);
            if (ret == 0) {
                ret = ois_get_field(&cursor, &left, op, OIS_KEY_SMSCREFNO, 0, 4, OIS_TYPE_NUMBER);
                if (ret >= 0)
                    ret = ois_get_field(&cursor, &left, op, OIS_KEY_ACCEPTTIME, OIS_TIME_LEN, 0, OIS_TYPE_TEXT);
            }
            break;
        // An unknown row kind stops the walk with -1.
        default: ret = -1; break;
        }
        if (ret < 0)
            break;
    }
    xlog(LOG_LEVEL_DEBUG2, "%s: last ois_get_field returned %d\n", __func__, ret);
    // For a LOGIN this is 6, the password count. For a SUBMITSM it is the last row's 2-byte value.
    return ret;
}

int ois_parse_header(ois_header_t *header, const connectorchild_t *cc, const unsigned char *bytes)
{
    // bytes must hold OIS_HEADER_LEN bytes. Bytes 6 and 7 are not read.
    if (header == nullptr || bytes == nullptr)
        return -1;
    // bytes[4] is the result byte and bytes[5] the operation byte.
    int result = bytes[4];
    int operation = bytes[5];
    if (result > 1) {
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s result byte %d is neither request nor response\n", __func__,
                     pdulog_ccname(cc), result);
        return -1;
    }
    // Bytes 0 to 3 hold the transaction number and bytes 8 to 9 the body length, both
    // little-endian.
    header->trn = le(bytes, 4);
    header->result = static_cast<char>(result);
    header->operation = static_cast<char>(operation);
    // For example, operation 9 with result 1 gives 109, OIS_DELIVERSM_RESP. The largest value from
    // the wire is 255 + 100 = 355.
    header->zuv_op = operation + OIS_RESPONSE_OFFSET * result;
    header->datalen = static_cast<uint16_t>(le(bytes + 8, 2));
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s len=%d operation=%d isresult=%d trn=%d\n", __func__, pdulog_ccname(cc),
                 header->datalen, operation, result, static_cast<int>(header->trn));
    return 0;
}

int ois_read(connectorchild_t *cc, char *ptr, int size, const deadline_t *deadline)
{
    // With no connection or no socket for it, the result is -2 and nothing is read.
    ZUVSocket *fb = cc != nullptr ? fd_fb_get(cc->FD) : nullptr;
    if (fb == nullptr)
        return -2;
    int rc = xbreadt(fb, ptr, size, deadline);
    // The socket is released after every read, whether it succeeded or not.
    fd_fb_release(fb);
    return rc;
}

int ois_read_header(connectorchild_t *cc, ois_op_t *op, const deadline_t *deadline)
{
    unsigned char bytes[OIS_HEADER_LEN];
    int rc = ois_read(cc, reinterpret_cast<char *>(bytes), OIS_HEADER_LEN, deadline);
    // A negative read result is passed through unchanged.
    if (rc < 0)
        return rc;
    // A short header counts as a failure.
    if (rc != OIS_HEADER_LEN)
        return -1;
    xpdudump("ois_read_header: pdu", bytes, OIS_HEADER_LEN);
    return ois_parse_header(&op->header, cc, bytes);
}

int ois_parse_data(const connectorchild_t *cc, ois_op_t *op, const char *bytes)
{
    if (op == nullptr)
        return -1;
    // The combined code chooses the parameter table.
    int zuv_op = op->header.zuv_op;
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s enter operation %d\n", __func__, pdulog_ccname(cc), zuv_op);
    int length = op->header.datalen;
    // Never more than the body that was read.
    if (bytes == vbuf_notnull(&op->data) && vbuf_length(&op->data) < length)
        length = vbuf_length(&op->data);
    // Operations with no table here leave the body unparsed, and the result is 0.
    const ois_param_t *params = nullptr;
    switch (zuv_op) {
    case OIS_SUBMITSM: params = ois_submit_params; break;
    case OIS_DELIVERSM: params = ois_deliver_params; break;
    case OIS_LOGIN: params = ois_login_params; break;
    case OIS_LOGIN_RESP: params = ois_login_resp_params; break;
    case OIS_EXTSUBMITSM_RESP: params = ois_submit_resp_params; break;
    // A SUBMITSM or DELIVERSM response with an empty body has nothing to parse.
    case OIS_SUBMITSM_RESP: params = op->header.datalen != 0 ? ois_submit_resp_params : nullptr; break;
    case OIS_DELIVERSM_RESP: params = op->header.datalen != 0 ? ois_deliver_resp_params : nullptr; break;
    default: break;
    }
    if (params == nullptr)
        return 0;
    return ois_parse_params(params, op, bytes, length);
}

// The header must be read before the body, because the body read is sized by header.datalen. The
// parse uses header.zuv_op, so it must come after both.
int ois_read_operation(connectorchild_t *cc, ois_op_t *op, const deadline_t *deadline)
{
    if (op == nullptr)
        return -1;
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s enter\n", __func__, pdulog_ccname(cc));
    int rc = ois_read_header(cc, op, deadline);
    if (rc < 0)
        return rc;
    // Asks fd_read_until for header.datalen bytes into op->data.
    rc = fd_read_until(cc->FD, &op->data, static_cast<char>(-1), op->header.datalen, deadline);
    if (rc < 0)
        return rc;
    rc = ois_parse_data(cc, op, vbuf_notnull(&op->data));
    // The parse's positive last-row value collapses to 0. Only failures pass through.
    return rc < 0 ? rc : 0;
}

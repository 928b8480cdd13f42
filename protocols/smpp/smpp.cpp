// Reading one SMPP PDU from a connection and decoding its body.
#include "smpp.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "connector.h"
#include "connectorthread.h"
#include "io.h"
#include "log.h"
#include "pdulog.h"
#include "util.h"
#include "zuvdir.h"

namespace {

// The field tables below are read in order by smpp_parse_fields, and each entry pairs a field
// number with a kind. A field of -1 ends a table. A terminator whose kind is 1 means TLV optional
// parameters follow the mandatory fields, so bind_resp, submit, deliver, the deliver/data
// responses and data_sm accept TLVs, while the others ignore whatever bytes trail their last
// field.
constexpr int S = SMPP_KIND_STRING;
constexpr int B = SMPP_KIND_BYTE;

constexpr smpp_param_t bind_fields[] = {
    {SMPP_FIELD_SYSTEM_ID, S},     {SMPP_FIELD_PASSWORD, S},
    {SMPP_FIELD_SYSTEM_TYPE, S},   {SMPP_FIELD_INTERFACE_VERSION, B},
    {SMPP_FIELD_ADDR_TON, B},      {SMPP_FIELD_ADDR_NPI, B},
    {SMPP_FIELD_ADDRESS_RANGE, S}, {-1, 0},
};
constexpr smpp_param_t bind_resp_fields[] = {{SMPP_FIELD_SYSTEM_ID, S}, {-1, 1}};
constexpr smpp_param_t query_fields[] = {
    {SMPP_FIELD_MESSAGE_ID, S},
    {SMPP_FIELD_SOURCE_ADDR_TON, B},
    {SMPP_FIELD_SOURCE_ADDR_NPI, B},
    {SMPP_FIELD_SOURCE_ADDR, S},
    {-1, 0},
};
constexpr smpp_param_t query_resp_fields[] = {
    {SMPP_FIELD_MESSAGE_ID, S},
    {SMPP_FIELD_FINAL_DATE, S},
    {SMPP_FIELD_MESSAGE_STATE, B},
    {SMPP_FIELD_ERROR_CODE, B},
    {-1, 0},
};
// SM_LENGTH is the last mandatory byte here because smpp_get_field takes the short message bytes
// right after it in the same step, so no separate short-message entry is needed.
constexpr smpp_param_t submit_fields[] = {
    {SMPP_FIELD_SERVICE_TYPE, S},
    {SMPP_FIELD_SOURCE_ADDR_TON, B},
    {SMPP_FIELD_SOURCE_ADDR_NPI, B},
    {SMPP_FIELD_SOURCE_ADDR, S},
    {SMPP_FIELD_DEST_ADDR_TON, B},
    {SMPP_FIELD_DEST_ADDR_NPI, B},
    {SMPP_FIELD_DESTINATION_ADDR, S},
    {SMPP_FIELD_ESM_CLASS, B},
    {SMPP_FIELD_PROTOCOL_ID, B},
    {SMPP_FIELD_PRIORITY_FLAG, B},
    {SMPP_FIELD_SCHEDULE_DELIVERY_TIME, S},
    {SMPP_FIELD_VALIDITY_PERIOD, S},
    {SMPP_FIELD_REGISTERED_DELIVERY, B},
    {SMPP_FIELD_REPLACE_IF_PRESENT_FLAG, B},
    {SMPP_FIELD_DATA_CODING, B},
    {SMPP_FIELD_SM_DEFAULT_MSG_ID, B},
    {SMPP_FIELD_SM_LENGTH, B},
    {-1, 1},
};
// Number 0: read and dropped (the option set takes no key 0).
constexpr smpp_param_t deliver_fields[] = {
    {SMPP_FIELD_SERVICE_TYPE, S},
    {SMPP_FIELD_SOURCE_ADDR_TON, B},
    {SMPP_FIELD_SOURCE_ADDR_NPI, B},
    {SMPP_FIELD_SOURCE_ADDR, S},
    {SMPP_FIELD_DEST_ADDR_TON, B},
    {SMPP_FIELD_DEST_ADDR_NPI, B},
    {SMPP_FIELD_DESTINATION_ADDR, S},
    {SMPP_FIELD_ESM_CLASS, B},
    {SMPP_FIELD_PROTOCOL_ID, B},
    {SMPP_FIELD_PRIORITY_FLAG, B},
    {0, S},
    {0, S},
    {SMPP_FIELD_REGISTERED_DELIVERY, B},
    {SMPP_FIELD_REPLACE_IF_PRESENT_FLAG, B},
    {SMPP_FIELD_DATA_CODING, B},
    {0, B},
    {SMPP_FIELD_SM_LENGTH, B},
    {-1, 1},
};
constexpr smpp_param_t submit_resp_fields[] = {{SMPP_FIELD_MESSAGE_ID, S}, {-1, 0}};
constexpr smpp_param_t message_id_tlv_fields[] = {{SMPP_FIELD_MESSAGE_ID, S}, {-1, 1}};
constexpr smpp_param_t replace_fields[] = {
    {SMPP_FIELD_MESSAGE_ID, S},
    {SMPP_FIELD_SOURCE_ADDR_TON, B},
    {SMPP_FIELD_SOURCE_ADDR_NPI, B},
    {SMPP_FIELD_SOURCE_ADDR, S},
    {SMPP_FIELD_SCHEDULE_DELIVERY_TIME, S},
    {SMPP_FIELD_VALIDITY_PERIOD, S},
    {SMPP_FIELD_REGISTERED_DELIVERY, B},
    {SMPP_FIELD_SM_DEFAULT_MSG_ID, B},
    {SMPP_FIELD_SM_LENGTH, B},
    {-1, 0},
};
constexpr smpp_param_t cancel_fields[] = {
    {SMPP_FIELD_SERVICE_TYPE, S},    {SMPP_FIELD_MESSAGE_ID, S},       {SMPP_FIELD_SOURCE_ADDR_TON, B},
    {SMPP_FIELD_SOURCE_ADDR_NPI, B}, {SMPP_FIELD_SOURCE_ADDR, S},      {SMPP_FIELD_DEST_ADDR_TON, B},
    {SMPP_FIELD_DEST_ADDR_NPI, B},   {SMPP_FIELD_DESTINATION_ADDR, S}, {-1, 0},
};
constexpr smpp_param_t data_fields[] = {
    {SMPP_FIELD_SERVICE_TYPE, S},
    {SMPP_FIELD_SOURCE_ADDR_TON, B},
    {SMPP_FIELD_SOURCE_ADDR_NPI, B},
    {SMPP_FIELD_SOURCE_ADDR, S},
    {SMPP_FIELD_DEST_ADDR_TON, B},
    {SMPP_FIELD_DEST_ADDR_NPI, B},
    {SMPP_FIELD_DESTINATION_ADDR, S},
    {SMPP_FIELD_ESM_CLASS, B},
    {SMPP_FIELD_REGISTERED_DELIVERY, B},
    {SMPP_FIELD_DATA_CODING, B},
    {-1, 1},
};

// Maps a command id to its field table. Any other command, including unbind, enquire_link and
// generic_nack, gets nullptr, and smpp_parse_data then accepts the body without decoding it.
const smpp_param_t *fields_for(uint32_t command_id)
{
    switch (command_id) {
    case SMPP_BIND_RECEIVER:
    case SMPP_BIND_TRANSMITTER:
    case SMPP_BIND_TRANSCEIVER: return bind_fields;
    case SMPP_BIND_RECEIVER_RESP:
    case SMPP_BIND_TRANSMITTER_RESP:
    case SMPP_BIND_TRANSCEIVER_RESP: return bind_resp_fields;
    case SMPP_QUERY_SM: return query_fields;
    case SMPP_QUERY_SM_RESP: return query_resp_fields;
    case SMPP_SUBMIT_SM: return submit_fields;
    case SMPP_DELIVER_SM: return deliver_fields;
    case SMPP_SUBMIT_SM_RESP: return submit_resp_fields;
    case SMPP_DELIVER_SM_RESP:
    case SMPP_DATA_SM_RESP: return message_id_tlv_fields;
    case SMPP_REPLACE_SM: return replace_fields;
    case SMPP_CANCEL_SM: return cancel_fields;
    case SMPP_DATA_SM: return data_fields;
    default: return nullptr;
    }
}

bool is_bind(uint32_t command_id)
{
    return command_id == SMPP_BIND_RECEIVER || command_id == SMPP_BIND_TRANSMITTER ||
           command_id == SMPP_BIND_TRANSCEIVER;
}

// Decodes four big-endian bytes. For example, 00 00 00 2A gives 42. The caller must make sure four
// bytes are readable.
uint32_t be32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// Decodes two big-endian bytes into the range 0..65535. For example, 01 02 gives 258.
int be16(const unsigned char *p) { return p[0] << 8 | p[1]; }

// Reads len bytes before the deadline into ptr, or appended to vbuf, or
// nowhere when both are NULL: the count still missing, or -2 when the socket
// is gone or the peer closed.
int64_t read_bytes(connectorchild_t *cc, char *ptr, vbuf_t *vbuf, int64_t len, const deadline_t *deadline)
{
    // The connection reader moves its deadline; the caller's stays as given.
    deadline_t left{};
    // A null deadline stays null, so the reader gets no deadline at all.
    deadline_t *dl = nullptr;
    if (deadline != nullptr) {
        left = *deadline;
        dl = &left;
    }
    vbuf_t area;
    vbuf_init0(&area);
    // When the caller wants the bytes in ptr, or wants them discarded, reads go through the local
    // scratch buffer. If both ptr and vbuf are given, vbuf is ignored.
    vbuf_t *into = vbuf != nullptr && ptr == nullptr ? vbuf : &area;
    int64_t done = 0;
    int64_t result = 0;
    while (done < len) {
        // Reads are taken in chunks of at most 64 KiB so the count fits the reader's int
        // parameter. The scratch buffer is also emptied after each chunk, so a large discard never
        // holds more than one chunk.
        int want = static_cast<int>(std::min<int64_t>(len - done, 65536));
        int before = vbuf_length(into);
        int missing = cc_interruptable_read(cc, into, want, dl);
        // Progress is measured by how much the buffer grew, not by the reader's return value,
        // which is only inspected for errors and shortfalls.
        int got = vbuf_length(into) - before;
        if (ptr != nullptr && got > 0)
            memcpy(ptr + done, vbuf_notnull(into) + before, static_cast<size_t>(got));
        if (into == &area)
            vbuf_truncateat(&area, vbuf_notnull(&area));
        done += got;
        if (missing < 0) {
            result = -2;
            break;
        }
        // A positive shortfall from the reader or a read that added nothing ends the loop early.
        // For example, asking for 16 bytes and getting 10 returns 6 to the caller.
        if (missing > 0 || got == 0)
            break;
    }
    vbuf_freeptr(&area);
    // A negative result means the connection failed, and -2 takes priority over any count of bytes
    // still missing.
    return result < 0 ? result : len - done;
}

// A bind body with its password bytes replaced by '*' while passwords are hidden.
std::string masked_body(uint32_t command_id, const void *body, int len)
{
    std::string copy(static_cast<const char *>(body), static_cast<size_t>(len));
    if (!hide_passwords || !is_bind(command_id))
        return copy;
    // The first NUL ends the system_id. The bytes up to the next NUL, or to the end of the body,
    // are the password and are overwritten in place. For example, "sys\0pw\0..." becomes
    // "sys\0**\0...". The length never changes, so callers can keep passing the original len.
    size_t start = copy.find('\0');
    if (start == std::string::npos)
        return copy;
    for (size_t i = start + 1; i < copy.size() && copy[i] != '\0'; i++)
        copy[i] = '*';
    return copy;
}

}  // namespace

void smpp_dump_body(const char *text, uint32_t command_id, const void *body, int len)
{
    // Dumps only when the log level is above INFO, and never for an empty or missing body.
    if (body == nullptr || len <= 0 || xloglevel <= LOG_LEVEL_INFO)
        return;
    std::string shown = masked_body(command_id, body, len);
    xpdudump(text, shown.data(), len);
}

void smpp_dump_pdu(const char *text, const void *pdu, int len)
{
    if (pdu == nullptr || len <= 0 || xloglevel <= LOG_LEVEL_INFO)
        return;
    const auto *bytes = static_cast<const unsigned char *>(pdu);
    // A PDU no longer than the header has no body to mask and is dumped raw.
    if (len <= SMPP_HEADER_LEN) {
        xpdudump(text, pdu, len);
        return;
    }
    std::string shown(reinterpret_cast<const char *>(bytes), SMPP_HEADER_LEN);
    // The command id at offset 4 chooses whether the body is a bind whose password must be masked.
    // The header bytes are copied unchanged.
    shown += masked_body(be32(bytes + 4), bytes + SMPP_HEADER_LEN, len - SMPP_HEADER_LEN);
    xpdudump(text, shown.data(), len);
}

void smpp_parse_header(const unsigned char *bytes, smpp_header_t *header)
{
    if (bytes == nullptr || header == nullptr)
        return;
    // datalen excludes the header. A command_length smaller than the header underflows here and
    // gives a negative datalen, which smpp_read_operation then sees as a huge unsigned length.
    header->datalen = static_cast<int>(be32(bytes) - SMPP_HEADER_LEN);
    header->command_id = be32(bytes + 4);
    header->command_status = static_cast<int>(be32(bytes + 8));
    header->trn = static_cast<int>(be32(bytes + 12));
}

int smpp_read_header(connectorchild_t *cc, smpp_op_t *op, const deadline_t *deadline)
{
    if (op == nullptr)
        return -1;
    unsigned char bytes[SMPP_HEADER_LEN];
    int64_t missing = read_bytes(cc, reinterpret_cast<char *>(bytes), nullptr, SMPP_HEADER_LEN, deadline);
    if (missing != 0) {
        // If no byte at all arrived, the result is -1, which callers can treat as idle. A partial
        // header, or a connection the reader reports as gone, gives -2. Note that a gone
        // connection makes read_bytes return -2, which is never equal to the header length.
        int ret = missing == SMPP_HEADER_LEN ? -1 : -2;
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s ret=%d errno=%d\n", __func__, pdulog_ccname(cc), ret, errno);
        return ret;
    }
    smpp_dump_pdu("smpp_read_header: pdu", bytes, SMPP_HEADER_LEN);
    smpp_parse_header(bytes, &op->header);
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s len=%d command_id=%x command_status=%d trn=%d\n", __func__,
                 pdulog_ccname(cc), op->header.datalen, op->header.command_id, op->header.command_status,
                 op->header.trn);
    return 0;
}

// Returns -1 for bad arguments, -2 when the connection failed, 2 when the deadline left the body
// incomplete, and 0 when all len bytes were appended to vbuf.
int smpp_read_data(connectorchild_t *cc, vbuf_t *vbuf, int len, const deadline_t *deadline)
{
    if (vbuf == nullptr || len < 0)
        return -1;
    int64_t missing = read_bytes(cc, nullptr, vbuf, len, deadline);
    if (missing < 0)
        return static_cast<int>(missing);
    return missing == 0 ? 0 : 2;
}

// Returns the header's nonzero code when the header read fails. It returns 2 for an oversized
// body, which is refused, and 0 for a header-only PDU, in which case op->data is left untouched
// and nothing is parsed. A short or failed body read gives -2, a body that does not decode gives
// -1, and a fully decoded PDU gives 0.
int smpp_read_operation(connectorchild_t *cc, smpp_op_t *op, const deadline_t *deadline)
{
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s enter\n", __func__, pdulog_ccname(cc));
    int rc = smpp_read_header(cc, op, deadline);
    if (rc != 0)
        return rc;
    uint32_t len = static_cast<uint32_t>(op->header.datalen);
    // The comparison is unsigned, so a negative datalen from an undersized command_length also
    // lands here.
    if (len > static_cast<uint32_t>(SMPP_MAX_BODY)) {
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s invalid data length %d\n", __func__, pdulog_ccname(cc),
                     op->header.datalen);
        // Clearing the command id keeps callers from acting on a PDU whose body was never read.
        op->header.command_id = 0;
        // Read the refused body away so the next PDU starts in step; a length
        // that cannot be a PDU, or one too long to drain, ends the connection.
        uint32_t command_length = len + SMPP_HEADER_LEN;
        deadline_t drain;
        deadline_init(10, &drain);
        // Adding the header length back undoes the underflow, so an undersized command_length
        // fails the first test. The drain is only tried when the length passes both tests, and
        // with both targets null, read_bytes discards what it reads. The function returns 2
        // whether or not the connection was flagged for abort.
        if (command_length < SMPP_HEADER_LEN || len > SMPP_MAX_DRAIN ||
            read_bytes(cc, nullptr, nullptr, len, &drain) != 0) {
            PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s aborting the connection after command_length %u\n", __func__,
                         pdulog_ccname(cc), command_length);
            cc_setflags(cc, CC_FLAG_ABORT);
        }
        return 2;
    }
    if (len == 0)
        return 0;
    vbuf_init(&op->data);
    deadline_t body;
    // The body gets its own fresh deadline, independent of the one used for the header.
    deadline_init(10, &body);
    rc = smpp_read_data(cc, &op->data, static_cast<int>(len), &body);
    // The dump runs before the result is checked, so a partial body is still logged with whatever
    // bytes arrived.
    smpp_dump_body("smpp_read_data: pdu", op->header.command_id, vbuf_notnull(&op->data), vbuf_length(&op->data));
    if (rc != 0) {
        PDULOG_CCLOG(cc, LOG_LEVEL_ERROR, "%s: %s read data failed for op %x (%s) trn %d ret %d\n", __func__,
                     pdulog_ccname(cc), op->header.command_id, smpp_opname(op->header.command_id), op->header.trn, rc);
        return -2;
    }
    rc = smpp_parse_data(cc, op);
    if (rc != 0) {
        PDULOG_CCLOG(cc, LOG_LEVEL_ERROR, "%s: %s parse data failed for op %x (%s) trn %d ret %d\n", __func__,
                     pdulog_ccname(cc), op->header.command_id, smpp_opname(op->header.command_id), op->header.trn, rc);
        return -1;
    }
    return 0;
}

// Values for numbers with a named slot in op are stored there, and any other number goes into the
// op's option set. The mandatory message_state field and the TLV message_state use separate slots,
// so both can be present on one op.
void smpp_add_int(smpp_op_t *op, int number, int value)
{
    if (op == nullptr)
        return;
    switch (number) {
    case SMPP_FIELD_INTERFACE_VERSION: op->interface_version = value; break;
    case SMPP_FIELD_ADDR_TON: op->addr_ton = static_cast<hux_addrton_t>(value); break;
    case SMPP_FIELD_SOURCE_ADDR_TON: op->sourceaddrton = static_cast<hux_addrton_t>(value); break;
    case SMPP_FIELD_DEST_ADDR_TON: op->destaddrton = static_cast<hux_addrton_t>(value); break;
    case SMPP_FIELD_ADDR_NPI: op->addr_npi = static_cast<hux_addrnpi_t>(value); break;
    case SMPP_FIELD_SOURCE_ADDR_NPI: op->sourceaddrnpi = static_cast<hux_addrnpi_t>(value); break;
    case SMPP_FIELD_DEST_ADDR_NPI: op->destaddrnpi = static_cast<hux_addrnpi_t>(value); break;
    case SMPP_FIELD_ESM_CLASS: op->esm_class = value; break;
    case SMPP_FIELD_PROTOCOL_ID: op->protocol_id = value; break;
    case SMPP_FIELD_PRIORITY_FLAG: op->priority_flag = value; break;
    case SMPP_FIELD_REGISTERED_DELIVERY: op->registered_delivery = value; break;
    case SMPP_FIELD_REPLACE_IF_PRESENT_FLAG: op->replace_if_present = value; break;
    case SMPP_FIELD_DATA_CODING: op->data_coding = value; break;
    case SMPP_FIELD_SM_DEFAULT_MSG_ID: op->sm_default_msg_id = value; break;
    case SMPP_FIELD_SM_LENGTH: op->sm_length = value; break;
    case SMPP_FIELD_MESSAGE_STATE: op->message_state = value; break;
    case SMPP_TLV_DEST_ADDR_SUBUNIT: op->dest_addr_subunit = value; break;
    case SMPP_TLV_SAR_TOTAL_SEGMENTS: op->sar_total_segments = value; break;
    case SMPP_TLV_SAR_SEGMENT_SEQNUM: op->sar_segment_seqnum = value; break;
    case SMPP_TLV_SC_INTERFACE_VERSION: op->sc_interface_version = value; break;
    case SMPP_TLV_MORE_MESSAGES_TO_SEND: op->more_messages_to_send = value; break;
    case SMPP_TLV_MESSAGE_STATE: op->message_state2 = value; break;
    case SMPP_TLV_USER_MESSAGE_REFERENCE: op->user_message_reference = value; break;
    case SMPP_TLV_SOURCE_PORT: op->sourceport = value; break;
    case SMPP_TLV_DESTINATION_PORT: op->destport = value; break;
    case SMPP_TLV_SAR_MSG_REF_NUM: op->sar_msg_ref_num = value; break;
    case SMPP_TLV_QOS_TIME_TO_LIVE: op->qos_time_to_live = value; break;
    default: hux_option_addint(&op->oh, number, value); break;
    }
}

void smpp_add_string(smpp_op_t *op, int number, const char *bytes, int length)
{
    if (op == nullptr || length < 0)
        return;
    // Each case picks a named buffer in op, and the shared code after the switch fills it.
    vbuf_t *slot = nullptr;
    switch (number) {
    case SMPP_FIELD_SYSTEM_ID: slot = &op->system_id; break;
    case SMPP_FIELD_PASSWORD: slot = &op->password; break;
    case SMPP_FIELD_SYSTEM_TYPE: slot = &op->system_type; break;
    case SMPP_FIELD_SOURCE_ADDR: slot = &op->sourceaddr; break;
    case SMPP_FIELD_DESTINATION_ADDR: slot = &op->destaddr; break;
    case SMPP_FIELD_SERVICE_TYPE: slot = &op->service_type; break;
    case SMPP_FIELD_SCHEDULE_DELIVERY_TIME: slot = &op->schedule_delivery_time; break;
    case SMPP_FIELD_VALIDITY_PERIOD: slot = &op->validity_period; break;
    case SMPP_FIELD_SHORT_MESSAGE: slot = &op->shortmessage; break;
    case SMPP_FIELD_MESSAGE_ID: slot = &op->messageid; break;
    case SMPP_FIELD_SOURCEADDR_READABLE: slot = &op->sourceaddr_readable; break;
    case SMPP_TLV_ADDITIONAL_STATUS_INFO_TEXT: slot = &op->additional_status_info_text; break;
    case SMPP_TLV_RECEIPTED_MESSAGE_ID: slot = &op->receipted_message_id; break;
    case SMPP_TLV_SOURCE_SUBADDRESS: slot = &op->source_sub_address; break;
    case SMPP_TLV_DEST_SUBADDRESS: slot = &op->dest_sub_address; break;
    case SMPP_TLV_NETWORK_ERROR_CODE: slot = &op->network_error_code; break;
    case SMPP_TLV_MESSAGE_PAYLOAD: slot = &op->message_payload; break;
    case SMPP_TLV_BILLING_IDENTIFICATION: slot = &op->billing_id; break;
    case SMPP_TLV_ITS_SESSION_INFO: slot = &op->its_session_info; break;
    default:
        // The bytes as they came: the option set's own meaning of a number
        // (199, the custom option) does not apply to a tag from the wire.
        hux_oh_add0(&op->oh, hux_option_create_string(number, bytes, length));
        return;
    }
    vbuf_init(slot);
    vbuf_append2(slot, bytes, length);
}

const char *smpp_get_field(const connectorchild_t *, smpp_op_t *op, const smpp_param_t *param, const char *from,
                           const char *to)
{
    // Returning nullptr signals malformed input, and smpp_parse_fields turns that into a failed
    // parse.
    if (from == nullptr || from > to)
        return nullptr;
    size_t left = static_cast<size_t>(to - from);
    if (param->kind == SMPP_KIND_STRING) {
        // A string field must end with a NUL inside the remaining body. A missing terminator fails
        // the parse rather than running past the end.
        const char *end = static_cast<const char *>(memchr(from, 0, left));
        if (end == nullptr)
            return nullptr;
        // An empty string, where the NUL comes first, is consumed but not stored, so the slot
        // keeps whatever it held before.
        if (end > from)
            smpp_add_string(op, param->field, from, static_cast<int>(end - from));
        return end + 1;
    }
    if (left < 1)
        return nullptr;
    // Byte fields are read unsigned, giving a range of 0..255.
    int value = static_cast<unsigned char>(*from++);
    smpp_add_int(op, param->field, value);
    if (param->field == SMPP_FIELD_SM_LENGTH && value > 0) {
        // The short message needs sm_length bytes after the length byte. For example, an sm_length
        // of 5 with 3 bytes left fails the parse. A length of 0 stores no message.
        if (static_cast<size_t>(to - from) < static_cast<size_t>(value))
            return nullptr;
        smpp_add_string(op, SMPP_FIELD_SHORT_MESSAGE, from, value);
        from += value;
    }
    return from;
}

const char *smpp_get_optional_field(const connectorchild_t *cc, smpp_op_t *op, const char *from, const char *to)
{
    // Each TLV is a 2-byte tag, a 2-byte length and then the value, and at least the 4 header
    // bytes must remain.
    if (from == nullptr || to - from < 4)
        return nullptr;
    const auto *p = reinterpret_cast<const unsigned char *>(from);
    int tag = be16(p);
    int length = be16(p + 2);
    const unsigned char *value = p + 4;
    int left = static_cast<int>(to - reinterpret_cast<const char *>(value));
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s tag=0x%x, length=%d datalen=%d\n", __func__, pdulog_ccname(cc), tag,
                 length, left);
    // A declared length longer than the rest of the body ends TLV parsing.
    if (length > left)
        return nullptr;
    int width = 0;
    switch (tag) {
    case SMPP_TLV_DEST_ADDR_SUBUNIT:
    case SMPP_TLV_SAR_TOTAL_SEGMENTS:
    case SMPP_TLV_SAR_SEGMENT_SEQNUM:
    case SMPP_TLV_SC_INTERFACE_VERSION:
    case SMPP_TLV_MORE_MESSAGES_TO_SEND:
    case SMPP_TLV_MESSAGE_STATE:
    case SMPP_TLV_PAYLOAD_TYPE:
    case SMPP_TLV_PRIVACY_INDICATOR:
    case SMPP_TLV_USER_RESPONSE_CODE:
    case SMPP_TLV_LANGUAGE_INDICATOR:
    case SMPP_TLV_SET_DPF:
    case SMPP_TLV_USSD_SERVICE_OP: width = 1; break;
    case SMPP_TLV_USER_MESSAGE_REFERENCE:
    case SMPP_TLV_SOURCE_PORT:
    case SMPP_TLV_DESTINATION_PORT:
    case SMPP_TLV_SAR_MSG_REF_NUM: width = 2; break;
    case SMPP_TLV_QOS_TIME_TO_LIVE: width = 4; break;
    default: break;
    }
    // Tags without a fixed integer width are stored as raw bytes of the declared length, so NULs
    // and zero-length values pass through unchanged.
    if (width == 0) {
        smpp_add_string(op, tag, reinterpret_cast<const char *>(value), length);
        return reinterpret_cast<const char *>(value + length);
    }
    // An integer TLV shorter than its width is rejected. Extra bytes beyond the width are skipped,
    // because the return value advances by the declared length.
    if (length < width)
        return nullptr;
    // The value is decoded big-endian. For example, a SOURCE_PORT value of 01 02 gives 258. A
    // 4-byte value of 2^31 or more becomes negative when cast to int.
    int number = width == 1 ? value[0] : width == 2 ? be16(value) : static_cast<int>(be32(value));
    smpp_add_int(op, tag, number);
    return reinterpret_cast<const char *>(value + length);
}

void smpp_get_optional_fields(const connectorchild_t *cc, smpp_op_t *op, const char *from, const char *to)
{
    // TLVs are read only when the connection's interfaceversion is above 33. A TLV that fails
    // stops the loop without failing the PDU, and 1 to 3 trailing bytes are ignored.
    if (cc == nullptr || cc->interfaceversion <= 33)
        return;
    while (from != nullptr && to - from > 3)
        from = smpp_get_optional_field(cc, op, from, to);
}

int smpp_parse_fields(const connectorchild_t *cc, const smpp_param_t *params, smpp_op_t *op)
{
    if (params == nullptr || op == nullptr)
        return -1;
    const char *from = vbuf_notnull(&op->data);
    const char *to = from + vbuf_length(&op->data);
    // Mandatory fields are decoded strictly in table order. The first one that fails aborts the
    // whole parse, and fields already stored stay in op.
    for (; params->field >= 0; params++) {
        from = smpp_get_field(cc, op, params, from, to);
        if (from == nullptr)
            return -1;
    }
    // Kind 1 on the terminator is what enables TLV parsing for this command.
    if (params->kind == 1)
        smpp_get_optional_fields(cc, op, from, to);
    return 0;
}

int smpp_parse_data(const connectorchild_t *cc, smpp_op_t *op)
{
    if (cc == nullptr || op == nullptr)
        return -1;
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s enter for op 0x%x\n", __func__, pdulog_ccname(cc),
                 op->header.command_id);
    // An empty body is rejected here. smpp_read_operation never calls this function for a
    // zero-length body.
    if (vbuf_length(&op->data) == 0)
        return -1;
    const smpp_param_t *params = fields_for(op->header.command_id);
    if (params == nullptr)
        return 0;
    // The bind table also reads INTERFACE_VERSION from the body, so this preset value survives
    // only when parsing stops before that field.
    if (is_bind(op->header.command_id))
        op->interface_version = 0x33;
    if (smpp_parse_fields(cc, params, op) != 0)
        return -1;
    vbuf_chop(&op->receipted_message_id, 0);
    return 0;
}

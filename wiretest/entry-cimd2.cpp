// CIMD2 fields of a PDU log line into the entry's CIMD2 record.
#include "entry.h"

entry_set_field_t *entry_parse_cimd2_init(entry_t *entry)
{
    // The operation number comes from the log line, read before any field, and the returned setter
    // then handles each key and value pair.
    entry->cimd2_op.header.operation = static_cast<cimd2_op_no_t>(entry->protocol_op);
    return entry_set_cimd2_field;
}

// Points to the integer member for a numeric CIMD2 field, or gives null for any field held as text
// or not held in the record.
static int *cimd2_int_field(cimd2_op_t *op, int field)
{
    switch (field) {
    case CIMD2_FIELD_CANCELMODE: return &op->field_cancelmode;
    case CIMD2_FIELD_DCS: return &op->field_dcs;
    case CIMD2_FIELD_DELTIMEREL: return &op->field_deltimerel;
    case CIMD2_FIELD_DLRMODE: return &op->field_dlrmode;
    case CIMD2_FIELD_ERRORCODE: return &op->field_errorcode;
    case CIMD2_FIELD_MESSAGECOUNT: return &op->field_messagecount;
    case CIMD2_FIELD_PRIORITY: return &op->field_priority;
    case CIMD2_FIELD_PROTOCOLID: return &op->field_protocolid;
    case CIMD2_FIELD_REPLYPATH: return &op->field_replypath;
    case CIMD2_FIELD_SERVICEDESCRIPTION: return &op->field_service_description;
    case CIMD2_FIELD_STATUSCODE: return &op->field_statuscode;
    case CIMD2_FIELD_STATUSERRORCODE: return &op->field_statuserrorcode;
    case CIMD2_FIELD_STATUSREPORTREQ: return &op->field_status_report_req;
    case CIMD2_FIELD_TARIFFCLASS: return &op->field_tariff_class;
    case CIMD2_FIELD_VPREL: return &op->field_vprel;
    default: return nullptr;
    }
}

// Points to the text member for a CIMD2 field kept as text, or gives null for numeric and unknown
// fields.
static vbuf_t *cimd2_text_field(cimd2_op_t *op, int field)
{
    switch (field) {
    case CIMD2_FIELD_DESTADDR: return &op->field_destaddr;
    case CIMD2_FIELD_DELTIMEABS: return &op->field_deltimeabs;
    case CIMD2_FIELD_DISCHARGETIME: return &op->field_dischargetime;
    case CIMD2_FIELD_ERRORTEXT: return &op->field_errortext;
    case CIMD2_FIELD_ORIGADDR: return &op->field_origaddr;
    case CIMD2_FIELD_ORIGADDRALPHANUM: return &op->field_origaddr_alphanum;
    case CIMD2_FIELD_PASSWORD: return &op->field_password;
    case CIMD2_FIELD_SCTS: return &op->field_scts;
    case CIMD2_FIELD_UDH: return &op->field_udh;
    case CIMD2_FIELD_USERIDENTITY: return &op->field_useridentity;
    case CIMD2_FIELD_VPABS: return &op->field_vpabs;
    case CIMD2_FIELD_USERDATABINARY: return &op->field_userdata_binary;
    case CIMD2_FIELD_USERDATA: return &op->field_userdata;
    default: return nullptr;
    }
}

void entry_set_cimd2_field(entry_t *entry, const vbuf_t *key, vbuf_t *value)
{
    cimd2_op_t *op = &entry->cimd2_op;
    // "trn" is not a CIMD2 field name, so it is read before any lookup.
    if (vbuf_strcmp(key, "trn") == 0) {
        op->header.trn = entry_number(value);
        return;
    }
    // A leading '!' marks a field present with an empty value, e.g. "!scts"; it is dropped before
    // lookup so that "scts" is found.
    bool empty = vbuf_length(key) > 0 && key->ptr[0] == '!';
    slice_t name = slice_from_vbuf(key);
    if (empty) {
        name.ptr++;
        name.len--;
    }
    int field = entry_field_by_name(name, cimd2_fieldname, 1, CIMD2_FIELD_ERRORTEXT);
    // A '!' key is never stored as a number; it goes on to the text members below.
    int *number = field > 0 && !empty ? cimd2_int_field(op, field) : nullptr;
    if (number != nullptr) {
        *number = entry_number(value);
        return;
    }
    vbuf_t *text = field > 0 ? cimd2_text_field(op, field) : nullptr;
    // The record keeps UDH and binary user data in their hexadecimal text,
    // as the writer prints them; only USERDATA is decoded for sending.
    if (text != nullptr && entry_store_text(entry, key, text, value, empty, field == CIMD2_FIELD_USERDATA))
        return;
    // A known field with no member of its own lands in the option set, stored as binary when
    // listed in cimd2_binaryfields.
    if (text == nullptr && field > 0 && !empty) {
        entry_store_option(entry, key, &op->oh, field, value, entry_field_is_listed(cimd2_binaryfields, field));
        return;
    }
    // Anything left, such as an unknown name or a text that entry_store_text did not take, is
    // logged as unhandled.
    prlog(0, "%s: key `%s' value `%s'\n", __func__, vbuf_notnull(key), vbuf_notnull(value));
}

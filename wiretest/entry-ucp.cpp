// UCP fields of a PDU log line into the entry's UCP record.
#include <cstring>

#include "entry.h"

entry_set_field_t *entry_parse_ucp_init(entry_t *entry, const vbuf_t *opname)
{
    int len = vbuf_length(opname);
    static constexpr char resp[] = "_RESP)";
    bool is_resp = len > 6 && memcmp(opname->ptr + len - (sizeof resp - 1), resp, sizeof resp - 1) == 0;
    entry->ucp_op.header.o_r = is_resp ? 'R' : 'O';
    entry->ucp_op.header.operation = entry->protocol_op;
    return entry_set_ucp_field;
}

// The slots the encoder writes a field from. The codec's reader keeps a
// log-on's OTON, ONPI, OPID and VERS in the option set, whence the writer
// prints them; sent from there they would be left out of the frame.
static vbuf_t *ucp_entry_text_slot(ucp_op_t *op, int field)
{
    switch (field) {
    case UCP_FIELD_OTON: return &op->field_oton;
    case UCP_FIELD_ONPI: return &op->field_onpi;
    default: return ucp_op_text_slot(op, field, 1);
    }
}

static int *ucp_entry_int_slot(ucp_op_t *op, int field)
{
    return field == UCP_FIELD_OPID ? &op->field_opid : ucp_op_int_slot(op, field);
}

void entry_set_ucp_field(entry_t *entry, const vbuf_t *key, vbuf_t *value)
{
    ucp_op_t *op = &entry->ucp_op;
    const char *k = vbuf_notnull(key);
    if (vbuf_strcmp(key, "trn") == 0) {
        op->header.trn = entry_number(value);
        return;
    }
    if (vbuf_strcmp(key, "datalen") == 0) {
        op->header.datalen = static_cast<uint16_t>(entry_number(value));
        return;
    }
    if (vbuf_strcmp(key, "ACK") == 0) {
        op->a_or_n = 'A';
        return;
    }
    if (vbuf_strcmp(key, "NACK") == 0) {
        op->a_or_n = 'N';
        return;
    }
    bool empty = k[0] == '!';
    slice_t name = slice_from_vbuf(key);
    if (empty) {
        name.ptr++;
        name.len--;
    }
    int field = entry_field_by_name(name, ucp_fieldname, 1, UCP_FIELD_RES2);
    int *number = field > 0 && !empty ? ucp_entry_int_slot(op, field) : nullptr;
    if (number != nullptr) {
        *number = entry_number(value);
        prlog(2, "%s: log entry has %s=%s\n", __func__, k, vbuf_notnull(value));
        return;
    }
    vbuf_t *text = field > 0 ? ucp_entry_text_slot(op, field) : nullptr;
    if (text != nullptr) {
        if (empty)
            prlog(2, "%s: log entry has %s which should be empty\n", __func__, k + 1);
        if (entry_store_text(entry, key, text, value, empty, field == UCP_FIELD_SM)) {
            if (!empty)
                prlog(2, "%s: log entry has %s=%s\n", __func__, k,
                      field == UCP_FIELD_PWD ? prlog_password(vbuf_notnull(value)) : vbuf_notnull(value));
            return;
        }
    } else if (field > 0 && !empty) {
        // Fields without a slot of their own travel in the option set, as
        // the writer printed them from there.
        entry_store_option(entry, key, &op->oh, field, value, entry_field_is_listed(ucp_binaryfields, field));
        return;
    }
    prlog(0, "%s: next key %s value %s\n", __func__, k, vbuf_notnull(value));
}

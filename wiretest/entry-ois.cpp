// OIS fields of a PDU log line into the entry's OIS record.
#include "entry.h"

// Field numbers, in a list ended by -1, whose values the writer prints in hexadecimal.
// entry_set_ois_field passes membership as the hex flag for fields it stores in the option set.
extern const int ois_binaryfields[];

// The log numbers a result 100 above its operation. protocol_op 105 gives result 1 and operation
// 5, while 5 gives result 0 and operation 5. The returned setter then fills the record one field
// at a time.
entry_set_field_t *entry_parse_ois_init(entry_t *entry)
{
    ois_header_t *h = &entry->ois_op.header;
    h->zuv_op = entry->protocol_op;
    h->result = entry->protocol_op >= 100 ? 1 : 0;
    h->operation = static_cast<char>(entry->protocol_op >= 100 ? entry->protocol_op - 100 : entry->protocol_op);
    return entry_set_ois_field;
}

// Stores a number cut to the field's width.
template <typename T>
static void put(T *field, int value)
{
    *field = static_cast<T>(value);
}

// Gives false for a field without a number slot, so the caller goes on to the text slots and then
// to the option set.
static bool ois_set_number(ois_op_t *op, int field, int v)
{
    switch (field) {
    case OIS_KEY_ADDITIONALINFO: put(&op->additional_info, v); break;
    case OIS_KEY_DCS: put(&op->dcs, v); break;
    case OIS_KEY_DESTADDRNPI: put(&op->dest_addr_npi, v); break;
    case OIS_KEY_DESTADDRTON: put(&op->dest_addr_ton, v); break;
    case OIS_KEY_DUPMSGBEHAVIOR: put(&op->dup_msg_behavior, v); break;
    case OIS_KEY_OPTIONALFIELDIND: put(&op->optional_field_ind, v); break;
    case OIS_KEY_ORIGADDRNPI: put(&op->orig_addr_npi, v); break;
    case OIS_KEY_ORIGADDRTON: put(&op->orig_addr_ton, v); break;
    case OIS_KEY_PRIORITY: put(&op->priority, v); break;
    case OIS_KEY_PROTOCOLID: put(&op->protocol_id, v); break;
    case OIS_KEY_RESULT: put(&op->result, v); break;
    case OIS_KEY_SMEREFNO: put(&op->sme_ref_no, v); break;
    case OIS_KEY_SMSCREFNO: put(&op->smsc_ref_no, v); break;
    case OIS_KEY_SMTEXTSIZEC: put(&op->sm_text_size_c, v); break;
    case OIS_KEY_STATUSREPORTREQ: put(&op->status_report_request, v); break;
    case OIS_KEY_SUBMISSIONOPTIONS: put(&op->submission_options, v); break;
    case OIS_KEY_SUBLOGICALSMENUMBER: put(&op->sub_logical_sme_number, v); break;
    case OIS_KEY_VPTYPE: put(&op->vp_type, v); break;
    default: return false;
    }
    return true;
}

static vbuf_t *ois_text_field(ois_op_t *op, int field)
{
    switch (field) {
    case OIS_KEY_ACCEPTTIME: return &op->accept_time;
    case OIS_KEY_INVOKETIME: return &op->invoke_time;
    case OIS_KEY_MSISDN: return &op->msisdn;
    case OIS_KEY_ORIGADDR: return &op->orig_addr;
    case OIS_KEY_PASSWORD: return &op->password;
    case OIS_KEY_USERNAME: return &op->username;
    case OIS_KEY_SMTEXT: return &op->sm_text;
    default: return nullptr;
    }
}

// The header keys come first. Any other key is looked up by name with a leading "!" removed, then
// tried as a number slot, a text slot and finally an option. Each key lands in one place or is
// logged as unknown.
void entry_set_ois_field(entry_t *entry, const vbuf_t *key, vbuf_t *value)
{
    ois_op_t *op = &entry->ois_op;
    if (vbuf_strcmp(key, "trn") == 0) {
        op->header.trn = static_cast<uint32_t>(entry_number(value));
        return;
    }
    if (vbuf_strcmp(key, "datalen") == 0) {
        op->header.datalen = static_cast<uint16_t>(entry_number(value));
        return;
    }
    // The "!" form, e.g. "!MSISDN", asks for the field to be empty rather than giving it a value.
    bool empty = vbuf_length(key) > 0 && key->ptr[0] == '!';
    slice_t name = slice_from_vbuf(key);
    if (empty) {
        name.ptr++;
        name.len--;
    }
    // Gives -1 for a name outside 1..OIS_KEY_DESTADDRNPI, which the field > 0 tests below turn
    // into the unknown-key log.
    int field = entry_field_by_name(name, ois_fieldname, 1, OIS_KEY_DESTADDRNPI);
    if (field > 0 && !empty && ois_set_number(op, field, entry_number(value)))
        return;
    vbuf_t *text = field > 0 ? ois_text_field(op, field) : nullptr;
    // SMTEXT is the one hex text field here. A false return, for the "!" form of it on a READ
    // line, falls through to the log.
    if (text != nullptr && entry_store_text(entry, key, text, value, empty, field == OIS_KEY_SMTEXT))
        return;
    // The "!" form of a field with neither kind of slot is not stored anywhere.
    if (text == nullptr && field > 0 && !empty) {
        entry_store_option(entry, key, &op->oh, field, value, entry_field_is_listed(ois_binaryfields, field));
        return;
    }
    prlog(0, "%s: next key %s value %s\n", __func__, vbuf_notnull(key), vbuf_notnull(value));
}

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

static vbuf_t *ucp_text_field(ucp_op_t *op, int field)
{
    switch (field) {
    case UCP_FIELD_ADC: return &op->field_adc;
    case UCP_FIELD_OADC: return &op->field_oadc;
    case UCP_FIELD_AC: return &op->field_ac;
    case UCP_FIELD_NADC: return &op->field_nadc;
    case UCP_FIELD_NPID: return &op->field_npid;
    case UCP_FIELD_LRAD: return &op->field_lrad;
    case UCP_FIELD_LPID: return &op->field_lpid;
    case UCP_FIELD_DDT: return &op->field_ddt;
    case UCP_FIELD_VP: return &op->field_vp;
    case UCP_FIELD_RPID: return &op->field_rpid;
    case UCP_FIELD_SCTS: return &op->field_scts;
    case UCP_FIELD_RSN: return &op->field_rsn;
    case UCP_FIELD_DSCTS: return &op->field_dscts;
    case UCP_FIELD_MSG: return &op->field_msg;
    case UCP_FIELD_OTOA: return &op->field_otoa;
    case UCP_FIELD_HPLMN: return &op->field_hplmn;
    case UCP_FIELD_XSER: return &op->field_xser;
    case UCP_FIELD_MVP: return &op->field_mvp;
    case UCP_FIELD_SM: return &op->field_sm;
    case UCP_FIELD_PWD: return &op->field_pwd;
    case UCP_FIELD_VERS: return &op->field_vers;
    default: return nullptr;
    }
}

static int *ucp_int_field(ucp_op_t *op, int field)
{
    switch (field) {
    case UCP_FIELD_NRQ: return &op->field_nrq;
    case UCP_FIELD_NT: return &op->field_nt;
    case UCP_FIELD_LRQ: return &op->field_lrq;
    case UCP_FIELD_DD: return &op->field_dd;
    case UCP_FIELD_DST: return &op->field_dst;
    case UCP_FIELD_MT: return &op->field_mt;
    case UCP_FIELD_PR: return &op->field_pr;
    case UCP_FIELD_MCLS: return &op->field_mcls;
    case UCP_FIELD_EC: return &op->field_ec;
    case UCP_FIELD_STYP: return &op->field_styp;
    default: return nullptr;
    }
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
    int *number = field > 0 && !empty ? ucp_int_field(op, field) : nullptr;
    if (number != nullptr) {
        *number = entry_number(value);
        prlog(2, "%s: log entry has %s=%s\n", __func__, k, vbuf_notnull(value));
        return;
    }
    vbuf_t *text = field > 0 ? ucp_text_field(op, field) : nullptr;
    if (text != nullptr) {
        if (empty)
            prlog(2, "%s: log entry has %s which should be empty\n", __func__, k + 1);
        if (entry_store_text(entry, text, value, empty, field == UCP_FIELD_SM)) {
            if (!empty)
                prlog(2, "%s: log entry has %s=%s\n", __func__, k,
                      field == UCP_FIELD_PWD ? prlog_password(vbuf_notnull(value)) : vbuf_notnull(value));
            return;
        }
    } else if (field > 0 && !empty) {
        // Fields without a slot of their own travel in the option set, as
        // the writer printed them from there.
        entry_store_option(entry, &op->oh, field, value, entry_field_is_listed(ucp_binaryfields, field));
        return;
    }
    prlog(0, "%s: next key %s value %s\n", __func__, k, vbuf_notnull(value));
}

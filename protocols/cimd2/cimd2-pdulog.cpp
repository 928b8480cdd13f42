// The PDU log line of a CIMD2 operation.
#include "cimd2type.h"
#include "pdulog.h"
#include "zuvdir.h"

void cimd2_pdudump_int(vbuf_t *out, int value, int field, int threshold)
{
    // Both wrappers tie the generic pdulog printers to cimd2_fieldname, so each field's number is
    // printed under its CIMD2 name.
    pdulog_print_int(out, value, field, threshold, cimd2_fieldname);
}

void cimd2_pdudump_vbuf(vbuf_t *out, const vbuf_t *value, int field, int flag)
{
    pdulog_print_vbuf(out, value, field, flag, cimd2_fieldname);
}

// The parameters without a field of their own. hux_print reads an option
// under 199 in the option set's custom layout; a parameter 199 holds the
// peer's bytes, so it prints as any other parameter without a name.
static void cimd2_pdudump_options(vbuf_t *out, const hux_oh_t *oh)
{
    // The callback handles only options keyed CUSTOM_OPTION, printing their name and a hex value;
    // for any other key it returns false and leaves that option to pdulog_print_options_with.
    pdulog_print_options_with(out, oh, cimd2_fieldname, cimd2_binaryfields,
                              [](vbuf_t *line, const hux_option_t *option) {
                                  if (option->key != CUSTOM_OPTION)
                                      return false;
                                  pdulog_print_option_name(line, option->key, cimd2_fieldname);
                                  hux_option_print(option, line, HUX_FLAG_HEX);
                                  return true;
                              });
}

static void cimd2_pdudump_fields(vbuf_t *out, const cimd2_op_t *op)
{
    // Each row gives a value, its field number and the threshold passed on unchanged to
    // pdulog_print_int. Rows print in table order, so the order here is the order of items in the
    // log line.
    const struct {
        int value;
        int field;
        int threshold;
    } numbers[] = {
        {op->field_cancelmode, CIMD2_FIELD_CANCELMODE, -1},
        {op->field_dcs, CIMD2_FIELD_DCS, 0},
        {op->field_deltimerel, CIMD2_FIELD_DELTIMEREL, -1},
        {op->field_dlrmode, CIMD2_FIELD_DLRMODE, -1},
        {op->field_priority, CIMD2_FIELD_PRIORITY, 0},
        {op->field_protocolid, CIMD2_FIELD_PROTOCOLID, -1},
        {op->field_replypath, CIMD2_FIELD_REPLYPATH, 0},
        {op->field_service_description, CIMD2_FIELD_SERVICEDESCRIPTION, -1},
        {op->field_statuscode, CIMD2_FIELD_STATUSCODE, -1},
        {op->field_statuserrorcode, CIMD2_FIELD_STATUSERRORCODE, -1},
        {op->field_status_report_req, CIMD2_FIELD_STATUSREPORTREQ, 0},
        {op->field_tariff_class, CIMD2_FIELD_TARIFFCLASS, -1},
        {op->field_vprel, CIMD2_FIELD_VPREL, -1},
    };
    for (const auto &n : numbers)
        cimd2_pdudump_int(out, n.value, n.field, n.threshold);
    // The password row is printed with HUX_FLAG_HIDE whenever hide_passwords is set. Text user
    // data is printed as hex because it can hold any byte, while binary user data is already hex
    // text and prints as it stands.
    const struct {
        const vbuf_t *value;
        int field;
        int flag;
    } texts[] = {
        {&op->field_deltimeabs, CIMD2_FIELD_DELTIMEABS, 0},
        {&op->field_destaddr, CIMD2_FIELD_DESTADDR, 0},
        {&op->field_dischargetime, CIMD2_FIELD_DISCHARGETIME, 0},
        {&op->field_errortext, CIMD2_FIELD_ERRORTEXT, 0},
        {&op->field_origaddr, CIMD2_FIELD_ORIGADDR, 0},
        {&op->field_origaddr_alphanum, CIMD2_FIELD_ORIGADDRALPHANUM, 0},
        {&op->field_password, CIMD2_FIELD_PASSWORD, hide_passwords ? HUX_FLAG_HIDE : 0},
        {&op->field_scts, CIMD2_FIELD_SCTS, 0},
        {&op->field_udh, CIMD2_FIELD_UDH, 0},
        {&op->field_userdata, CIMD2_FIELD_USERDATA, HUX_FLAG_HEX},
        {&op->field_userdata_binary, CIMD2_FIELD_USERDATABINARY, 0},
        {&op->field_useridentity, CIMD2_FIELD_USERIDENTITY, 0},
        {&op->field_vpabs, CIMD2_FIELD_VPABS, 0},
    };
    for (const auto &t : texts)
        cimd2_pdudump_vbuf(out, t.value, t.field, t.flag);
    // Items are written with a blank before each; the first one has none.
    if (out->len > 0 && out->ptr[0] == ' ')
        vbuf_truncatehead(out, 1);
    // Options are appended after the trim, so the trim can only remove the blank written before
    // the first field item.
    cimd2_pdudump_options(out, &op->oh);
}

void cimd2_pdudump(const connectorchild_t *cc, const cimd2_op_t *op, int incoming)
{
    if (op == nullptr || cc == nullptr)
        return;
    // A gate of 0 returns before anything is formatted, so a disabled log costs no work.
    int gate = pdulog_gate(cc);
    if (gate == 0)
        return;
    pdulog_parts_t parts;
    pdulog_op_trn(&parts, op->header.operation, cimd2_opname(op->header.operation), nullptr, op->header.trn);
    // An error code of 0 or more is shown in the header, including 0; -1 or less shows nothing.
    if (op->field_errorcode > -1) {
        vbuf_append(&parts.header, " ERRORCODE:");
        vbuf_appendint(&parts.header, op->field_errorcode);
    }
    cimd2_pdudump_fields(&parts.fields, op);

    // The incoming flag and gate are passed through unchanged; every caller in this document
    // passes 0, meaning outgoing.
    pdulog_emit_fields_if_any(cc, gate, incoming, op->header.trn, op->field_errorcode, &parts);
}

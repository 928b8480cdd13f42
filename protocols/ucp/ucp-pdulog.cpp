// The PDU log line of a UCP operation or result.
#include "pdulog.h"
#include "ucp.h"
#include "zuvdir.h"

namespace {

// NPWD is received into the option set; it is a password all the same.
constexpr int ucp_secretfields[] = {UCP_FIELD_NPWD, -1};

}  // namespace

void ucp_pdudump_int(vbuf_t *out, int value, int field, int threshold)
{
    // Both wrappers pass ucp_fieldname, so the shared pdulog printers label each value with its
    // UCP field name. The threshold and flag arguments go through unchanged.
    pdulog_print_int(out, value, field, threshold, ucp_fieldname);
}

void ucp_pdudump_vbuf(vbuf_t *out, const vbuf_t *value, int field, int flag)
{
    pdulog_print_vbuf(out, value, field, flag, ucp_fieldname);
}

// Writes the body of an operation or an ACK in a fixed order: the integer fields, then the text
// fields in alphabetical order, then the option set, and MSG last.
void ucp_pdudump_fields(vbuf_t *out, const ucp_op_t *op)
{
    ucp_pdudump_int(out, op->field_dd, UCP_FIELD_DD, 0);
    // DST, LRQ and MCLS get -1 as their threshold where the other integers get 0. The receive side
    // treats a negative LRQ or MCLS as not given.
    ucp_pdudump_int(out, op->field_dst, UCP_FIELD_DST, -1);
    ucp_pdudump_int(out, op->field_lrq, UCP_FIELD_LRQ, -1);
    ucp_pdudump_int(out, op->field_mcls, UCP_FIELD_MCLS, -1);
    ucp_pdudump_int(out, op->field_mt, UCP_FIELD_MT, 0);
    ucp_pdudump_int(out, op->field_nt, UCP_FIELD_NT, 0);
    ucp_pdudump_int(out, op->field_nrq, UCP_FIELD_NRQ, 0);
    ucp_pdudump_int(out, op->field_pr, UCP_FIELD_PR, 0);
    ucp_pdudump_int(out, op->field_styp, UCP_FIELD_STYP, 0);
    const struct {
        const vbuf_t *value;
        int field;
    } texts[] = {
        {&op->field_ac, UCP_FIELD_AC},       {&op->field_adc, UCP_FIELD_ADC},     {&op->field_ddt, UCP_FIELD_DDT},
        {&op->field_dscts, UCP_FIELD_DSCTS}, {&op->field_hplmn, UCP_FIELD_HPLMN}, {&op->field_lpid, UCP_FIELD_LPID},
        {&op->field_lrad, UCP_FIELD_LRAD},   {&op->field_mvp, UCP_FIELD_MVP},     {&op->field_nadc, UCP_FIELD_NADC},
        {&op->field_npid, UCP_FIELD_NPID},   {&op->field_oadc, UCP_FIELD_OADC},   {&op->field_otoa, UCP_FIELD_OTOA},
        {&op->field_pwd, UCP_FIELD_PWD},     {&op->field_rpid, UCP_FIELD_RPID},   {&op->field_rsn, UCP_FIELD_RSN},
        {&op->field_scts, UCP_FIELD_SCTS},   {&op->field_vp, UCP_FIELD_VP},       {&op->field_vers, UCP_FIELD_VERS},
        {&op->field_xser, UCP_FIELD_XSER},
    };
    // Only PWD is ever masked, and only while hide_passwords is set. NPWD is carried in the option
    // set, so it is masked through ucp_secretfields instead.
    for (const auto &t : texts)
        ucp_pdudump_vbuf(out, t.value, t.field, t.field == UCP_FIELD_PWD && hide_passwords ? HUX_FLAG_HIDE : 0);
    pdulog_print_options(out, &op->oh, ucp_fieldname, ucp_binaryfields, ucp_secretfields);
    ucp_pdudump_vbuf(out, &op->field_msg, UCP_FIELD_MSG, 0);
}

// Logs one operation or result in either direction. A null op, or a gate of 0, writes nothing at
// all.
void ucp_pdudump(const connectorchild_t *cc, const ucp_op_t *op, int incoming)
{
    if (op == nullptr)
        return;
    int gate = pdulog_gate(cc);
    if (gate == 0)
        return;
    pdulog_parts_t parts;
    // Results ('R') get the _RESP suffix after the operation name. Operations get no suffix.
    pdulog_op_trn(&parts, op->header.operation, ucp_opname(op->header.operation),
                  op->header.o_r == 'R' ? "_RESP" : nullptr, op->header.trn);
    if (op->a_or_n == 'A')
        vbuf_append(&parts.header, " ACK:A");
    else if (op->a_or_n == 'N')
        vbuf_append(&parts.header, " NACK:N");

    vbuf_append(&parts.fields, "datalen:");
    vbuf_appendint(&parts.fields, op->header.datalen);
    // A NACK logs only its error code and its system message, with the message printed as hex.
    // Every other PDU gets the full field dump after datalen.
    if (op->a_or_n == 'N') {
        ucp_pdudump_int(&parts.fields, op->field_ec, UCP_FIELD_EC, 0);
        ucp_pdudump_vbuf(&parts.fields, &op->field_sm, UCP_FIELD_SM, HUX_FLAG_HEX);
    } else {
        ucp_pdudump_fields(&parts.fields, op);
    }
    // An ACK always reports code 0. Anything else reports field_ec, whatever value it holds.
    pdulog_emit(cc, gate, incoming, op->header.trn, op->a_or_n == 'A' ? 0 : op->field_ec, &parts);
}

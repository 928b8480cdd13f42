// The OIS PDU log line and the names of OIS parameters in it.
#include <cstring>
#include <iterator>

#include "ois.h"
#include "pdulog.h"
#include "zuvdir.h"

// A list of keys ended by -1, handed to pdulog_print_options_with together with the option set.
// SMTEXT is its only entry.
const int ois_binaryfields[] = {OIS_KEY_SMTEXT, -1};

namespace {

// Indexed by key value, so each position must match ois_key_t. For example, fieldnames[30] is
// "RESULT" for OIS_KEY_RESULT and fieldnames[68] is "DESTADDRNPI". Index 0 stays null, so key 0
// has no name.
constexpr const char *fieldnames[] = {
    nullptr,
    "ACCEPTTIME",
    "ADDITIONALINFO",
    "ASRREFNO",
    "AVAILABLEFLAG",
    "COMPLETIONTIME",
    "DCS",
    "DEFDELTIME",
    "DELFAILREASON",
    "DESTADDR",
    "DESTADDRLEN",
    "DUPMSGBEHAVIOR",
    "ENQUIRYTYPE2",
    "EXPIRYTIME",
    "INTERMEDIATETIME",
    "INVOKETIME",
    "LASTRESADDR",
    "LASTRESADDRLEN",
    "LASTRESPID",
    "MSISDN",
    "MSISDNLEN",
    "NOTIFICATIONADDR",
    "NOTIFICATIONADDRLEN",
    "NOTIFICATIONPID",
    "OPTIONALFIELDIND",
    "ORIGADDR",
    "ORIGADDRLEN",
    "PRIORITY",
    "PROTOCOLID",
    "RECEIVEREADYFLAG",
    "RESULT",
    "RETRIEVEORDER",
    "SMREFTYPE",
    "SMRESULTADDITIONALINFO",
    "SMRESULTDCS",
    "SMRESULTPID",
    "SMRESULTUD",
    "SMRESULTUDL",
    "SMSOURCE",
    "SMSTATUS",
    "SMTEXT",
    "SMTEXTSIZEO",
    "SMTEXTSIZEC",
    "SMEREFNO",
    "SMERESULT",
    "SMSCREFNO",
    "SRDESTADDR",
    "SRDESTADDRLEN",
    "SROPTIONALFIELDIND",
    "STATUSREPORTOVERRIDE",
    "STATUSREPORTREQ",
    "SUBLOGICALSMENUMBER",
    "SUBMISSIONOPTIONS",
    "UPDATEDFIELDLIST",
    "VPABS",
    "VPREL",
    "VPTYPE",
    "USERNAME",
    "PASSWORD",
    "IMSI",
    "MSCID",
    "MSCTONNPI",
    "SGSNID",
    "SGSNTONNPI",
    "SMLENGTH",
    "ORIGADDRTON",
    "ORIGADDRNPI",
    "DESTADDRTON",
    "DESTADDRNPI",
};

// The times come NUL-padded to their 14 bytes; the line shows each up to the
// padding (a NUL would end the line there), and the encoder pads it back.
bool print_time_option(vbuf_t *out, const hux_option_t *option)
{
    // Only the accept, invoke and absolute-validity times are handled here. Returning false for
    // any other key means this hook printed nothing for it.
    int key = option->key;
    if (key != OIS_KEY_ACCEPTTIME && key != OIS_KEY_INVOKETIME && key != OIS_KEY_VPABS)
        return false;
    slice_t value = hux_option_get_slice(option);
    // memchr is only called on a non-empty value. A 14-byte time with 12 characters followed by
    // two NULs gives a length of 12. A value with no NUL keeps its full length.
    const void *nul = value.len > 0 ? memchr(value.ptr, 0, value.len) : nullptr;
    if (nul != nullptr)
        value.len = static_cast<uint32_t>(static_cast<const char *>(nul) - value.ptr);
    // The name goes first, then the raw bytes up to the cut.
    pdulog_print_option_name(out, key, ois_fieldname);
    vbuf_append2(out, value.ptr, static_cast<int>(value.len));
    return true;
}

}  // namespace

// Keys below 1 or at or above 69 (the table's size) give null. keyname in ois.cpp turns that null
// into "<unknown>".
const char *ois_fieldname(int field)
{
    if (field < 1 || field >= static_cast<int>(std::size(fieldnames)))
        return nullptr;
    return fieldnames[field];
}

// Binds the OIS name table. pdulog_print_int prints only when the value is strictly above the
// threshold: a threshold of -1 shows zeros, while 0 hides them.
void ois_pdudump_int(vbuf_t *out, int value, int field, int threshold)
{
    pdulog_print_int(out, value, field, threshold, ois_fieldname);
}

// Binds the OIS name table. Empty buffers print nothing, so an unset text leaves no trace on the
// line.
void ois_pdudump_vbuf(vbuf_t *out, const vbuf_t *value, int field, int flag)
{
    pdulog_print_vbuf(out, value, field, flag, ois_fieldname);
}

void ois_pdudump(const connectorchild_t *cc, const ois_op_t *op, int incoming)
{
    // Nothing is logged for a missing record.
    if (op == nullptr)
        return;
    // A gate of zero means neither the log line nor the database wants this PDU, so no text is
    // built.
    int gate = pdulog_gate(cc);
    if (gate == 0)
        return;
    // The parts start on their own fixed buffers, and the destructor releases them on every return
    // path.
    pdulog_parts_t parts;
    // The op part reads as the code and then its name, for example "109 (…)" for a DELIVERSM
    // response.
    vbuf_appendint(&parts.op, op->header.zuv_op);
    vbuf_append(&parts.op, " (");
    vbuf_append(&parts.op, ois_opname(op->header.zuv_op));
    vbuf_append(&parts.op, ")");
    vbuf_append(&parts.header, "trn:");
    vbuf_appendint(&parts.header, op->header.trn);
    vbuf_t *f = &parts.fields;
    vbuf_append(f, "datalen:");
    vbuf_appendint(f, op->header.datalen);
    // Every number as a signed 32-bit value, for the threshold and the print.
    auto num = [](auto v) { return static_cast<int32_t>(v); };
    ois_pdudump_int(f, num(op->result), OIS_KEY_RESULT, -1);
    ois_pdudump_vbuf(f, &op->username, OIS_KEY_USERNAME, 0);
    // The password is printed with the hide flag when hide_passwords is set.
    ois_pdudump_vbuf(f, &op->password, OIS_KEY_PASSWORD, hide_passwords ? HUX_FLAG_HIDE : 0);
    ois_pdudump_int(f, num(op->dest_addr_ton), OIS_KEY_DESTADDRTON, -1);
    ois_pdudump_int(f, num(op->dest_addr_npi), OIS_KEY_DESTADDRNPI, -1);
    ois_pdudump_vbuf(f, &op->msisdn, OIS_KEY_MSISDN, 0);
    ois_pdudump_int(f, num(op->orig_addr_ton), OIS_KEY_ORIGADDRTON, -1);
    ois_pdudump_int(f, num(op->orig_addr_npi), OIS_KEY_ORIGADDRNPI, -1);
    ois_pdudump_vbuf(f, &op->orig_addr, OIS_KEY_ORIGADDR, 0);
    ois_pdudump_int(f, num(op->additional_info), OIS_KEY_ADDITIONALINFO, -1);
    // A threshold of 0 here omits a zero DCS, a zero duplicate-message behaviour, zero reference
    // numbers and a zero validity type.
    ois_pdudump_int(f, num(op->dcs), OIS_KEY_DCS, 0);
    ois_pdudump_int(f, num(op->dup_msg_behavior), OIS_KEY_DUPMSGBEHAVIOR, 0);
    ois_pdudump_int(f, num(op->optional_field_ind), OIS_KEY_OPTIONALFIELDIND, -1);
    ois_pdudump_int(f, num(op->priority), OIS_KEY_PRIORITY, -1);
    ois_pdudump_int(f, num(op->protocol_id), OIS_KEY_PROTOCOLID, -1);
    ois_pdudump_int(f, num(op->smsc_ref_no), OIS_KEY_SMSCREFNO, 0);
    ois_pdudump_int(f, num(op->sme_ref_no), OIS_KEY_SMEREFNO, 0);
    ois_pdudump_int(f, num(op->status_report_request), OIS_KEY_STATUSREPORTREQ, -1);
    ois_pdudump_int(f, num(op->sub_logical_sme_number), OIS_KEY_SUBLOGICALSMENUMBER, -1);
    ois_pdudump_int(f, num(op->submission_options), OIS_KEY_SUBMISSIONOPTIONS, -1);
    ois_pdudump_int(f, num(op->vp_type), OIS_KEY_VPTYPE, 0);
    ois_pdudump_int(f, num(op->sm_text_size_c), OIS_KEY_SMTEXTSIZEC, -1);
    // The message text is printed in hex form.
    ois_pdudump_vbuf(f, &op->sm_text, OIS_KEY_SMTEXT, HUX_FLAG_HEX);
    // Values kept in the option set (such as the time texts) are printed after the fixed fields.
    // Times go through print_time_option.
    pdulog_print_options_with(f, &op->oh, ois_fieldname, ois_binaryfields, print_time_option);
    // The transaction number is passed as an int and the result field as the status.
    pdulog_emit(cc, gate, incoming, static_cast<int>(op->header.trn), op->result, &parts);
}

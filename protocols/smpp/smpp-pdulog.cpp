// The SMPP PDU log line and the names of SMPP fields in it.
#include <climits>
#include <cstdio>

#include "pdulog.h"
#include "smpp.h"
#include "zuvdir.h"

// Formats SMPP PDUs into the protocol log and supplies the field and TLV names that label them.
// smpp_pdudump2 takes an optional header and decoded operation, checks the connection's log gate,
// and builds three parts before handing them to pdulog_emit: the command id with its name, status
// and transaction number, and the field list. smpp_pdudump_fields writes fields through two thin
// wrappers that pass smpp_fieldname to the generic pdulog printers. smpp_binaryfields, ended by
// -1, names the fields and TLVs that the option printer is given as binary.
const int smpp_binaryfields[] = {
    SMPP_FIELD_SHORT_MESSAGE,        SMPP_TLV_DEST_NETWORK_TYPE,
    SMPP_TLV_SOURCE_NETWORK_TYPE,    SMPP_TLV_SOURCE_SUBADDRESS,
    SMPP_TLV_DEST_SUBADDRESS,        SMPP_TLV_USER_MESSAGE_REFERENCE,
    SMPP_TLV_NETWORK_ERROR_CODE,     SMPP_TLV_MESSAGE_PAYLOAD,
    SMPP_TLV_MORE_MESSAGES_TO_SEND,  SMPP_TLV_CALLBACK_NUM,
    SMPP_TLV_CALLBACK_NUM_ATAG,      SMPP_TLV_ITS_SESSION_INFO,
    SMPP_TLV_BILLING_IDENTIFICATION, -1,
};

// Maps a field or TLV code to a fixed upper-case name, or nullptr for any unlisted code. Every
// pdulog printer call here takes it as the lookup that labels each value.
const char *smpp_fieldname(int field)
{
    switch (field) {
    case 5: return "DESTADDRSUBUNIT";
    case 6: return "DESTNETWORKTYPE";
    case 7: return "DESTBEARERTYPE";
    case 8: return "DESTTELEMATICSID";
    case 13: return "SOURCEADDRSUBUNIT";
    case 14: return "SOURCENETWORKTYPE";
    case 15: return "SOURCEBEARERTYPE";
    case 16: return "SOURCETELEMATICSID";
    case 23: return "QOSTIMETOLIVE";
    case 25: return "PAYLOADTYPE";
    case 29: return "ADDITIONALSTATUSINFOTEXT";
    case 30: return "RECEIPTEDMESSAGEID";
    case 48: return "MSMSGWAITFACILITIES";
    case 513: return "PRIVACYINDICATOR";
    case 514: return "SOURCESUBADDRESS";
    case 515: return "DESTSUBADDRESS";
    case 516: return "USERMESSAGEREFERENCE";
    case 517: return "USERRESPONSECODE";
    case 522: return "SOURCEPORT";
    case 523: return "DESTINATIONPORT";
    case 524: return "SARMSGREFNUM";
    case 525: return "LANGUAGEINDICATOR";
    case 526: return "SARTOTALSEGMENTS";
    case 527: return "SARSEGMENTSEQNUM";
    case 528: return "SCINTERFACEVERSION";
    case 770: return "CALLBACKNUMPRESIND";
    case 771: return "CALLBACKNUMATAG";
    case 772: return "NUMBEROFMESSAGES";
    case 897: return "CALLBACKNUM";
    case 1056: return "DPFRESULT";
    case 1057: return "SETDPF";
    case 1058: return "MSAVAILABILITYSTATUS";
    case 1059: return "NETWORKERRORCODE";
    case 1060: return "MESSAGEPAYLOAD";
    case 1061: return "DELIVERYFAILUREREASON";
    case 1062: return "MOREMESSAGESTOSEND";
    case 1063: return "MESSAGESTATE2";
    case 1281: return "USSDSERVICEOP";
    case 1547: return "BILLINGIDENTIFIER";
    case 4609: return "DISPLAYTIME";
    case 4611: return "SMSSIGNAL";
    case 4612: return "MSVALIDITY";
    case 4876: return "ALERTONMESSAGEDELIVERY";
    case 4992: return "ITSREPLYTYPE";
    case 4995: return "ITSSESSIONINFO";
    case 65537: return "SYSTEMID";
    case 65538: return "PASSWORD";
    case 65539: return "SYSTEMTYPE";
    case 65540: return "INTERFACEVERSION";
    case 65541: return "ADDRTON";
    case 65542: return "SOURCEADDRTON";
    case 65543: return "DESTADDRTON";
    case 65544: return "ESMEADDRTON";
    case 65545: return "ADDRNPI";
    case 65546: return "SOURCEADDRNPI";
    case 65547: return "DESTADDRNPI";
    case 65548: return "ESMEADDRNPI";
    case 65549: return "ADDRESSRANGE";
    case 65550: return "SOURCEADDR";
    case 65551: return "DESTADDR";
    case 65568: return "ESMEADDR";
    case 65569: return "SERVICETYPE";
    case 65570: return "ESMCLASS";
    case 65571: return "PROTOCOLID";
    case 65572: return "PRIORITYFLAG";
    case 65573: return "SCHEDULEDELIVERYTIME";
    case 65574: return "VALIDITYPERIOD";
    case 65575: return "REGISTEREDDELIVERY";
    case 65576: return "REPLACEIFPRESENT";
    case 65577: return "DATACODING";
    case 65578: return "SMDEFAULTMSGID";
    case 65579: return "SMLENGTH";
    case 65580: return "SHORTMESSAGE";
    case 65581: return "MESSAGEID";
    case 65582: return "NUMBEROFDESTS";
    case 65583: return "DESTFLAG";
    case 65584: return "NOUNSUCCESS";
    case 65585: return "DLNAME";
    case 65586: return "MESSAGESTATE";
    case 65587: return "FINALDATE";
    case 65588: return "ERRORCODE";
    case 268501006: return "SOURCEADDR_READABLE";
    default: return nullptr;
    }
}

// Forwards the value, code and threshold unchanged to pdulog_print_int. The threshold varies by
// field (-1, 0 or INT_MIN at the call sites), and the pdulog printer is what acts on it.
void smpp_pdudump_int(vbuf_t *out, int value, int field, int threshold)
{
    pdulog_print_int(out, value, field, threshold, smpp_fieldname);
}

// Forwards a buffer field to pdulog_print_vbuf. The flag is the HUX_FLAG_* value the caller
// picked, such as HUX_FLAG_HEX or HUX_FLAG_HIDE.
void smpp_pdudump_vbuf(vbuf_t *out, const vbuf_t *value, int field, int flag)
{
    pdulog_print_vbuf(out, value, field, flag, smpp_fieldname);
}

namespace {

// The option set holds TLVs as the wire gave them: tag 0xC7 is not the
// custom option that key 199 means elsewhere, but an unnamed tag like any
// other, in hexadecimal.
bool print_tlv_option(vbuf_t *out, const hux_option_t *option)
{
    // Any other key returns false without writing anything. A CUSTOM_OPTION entry gets its name
    // and then its whole value in hex, and the hook returns true to report that it printed the
    // entry.
    if (option->key != CUSTOM_OPTION)
        return false;
    slice_t value = hux_option_get_slice(option);
    pdulog_print_option_name(out, option->key, smpp_fieldname);
    // The slice length is narrowed to int because that is the length type vbuf_appendhex2 takes.
    vbuf_appendhex2(out, value.ptr, static_cast<int>(value.len));
    return true;
}

}  // namespace

// Appends every decoded field of op to out in a fixed order: integers first, then buffers, then
// the option set, and the message bodies last. Message bodies go last so the
// SMPP_PDUDUMP_NO_MESSAGE flag can end the function early and drop only them.
void smpp_pdudump_fields(vbuf_t *out, const smpp_op_t *op, int qepdu_flags)
{
    // A missing buffer or operation writes nothing, which lets smpp_pdudump2 call this with a
    // header-only PDU.
    if (out == nullptr || op == nullptr)
        return;
    // Each integer's threshold is passed per field. Most use -1 or 0, and qos_time_to_live uses
    // INT_MIN.
    smpp_pdudump_int(out, op->addr_ton, SMPP_FIELD_ADDR_TON, -1);
    smpp_pdudump_int(out, op->addr_npi, SMPP_FIELD_ADDR_NPI, -1);
    smpp_pdudump_int(out, op->data_coding, SMPP_FIELD_DATA_CODING, -1);
    smpp_pdudump_int(out, op->destaddrnpi, SMPP_FIELD_DEST_ADDR_NPI, -1);
    smpp_pdudump_int(out, op->dest_addr_subunit, SMPP_TLV_DEST_ADDR_SUBUNIT, 0);
    smpp_pdudump_int(out, op->destaddrton, SMPP_FIELD_DEST_ADDR_TON, -1);
    smpp_pdudump_int(out, op->destport, SMPP_TLV_DESTINATION_PORT, -1);
    smpp_pdudump_int(out, op->esm_class, SMPP_FIELD_ESM_CLASS, -1);
    smpp_pdudump_int(out, op->interface_version, SMPP_FIELD_INTERFACE_VERSION, -1);
    smpp_pdudump_int(out, op->message_state, SMPP_FIELD_MESSAGE_STATE, 0);
    smpp_pdudump_int(out, op->message_state2, SMPP_TLV_MESSAGE_STATE, 0);
    smpp_pdudump_int(out, op->more_messages_to_send, SMPP_TLV_MORE_MESSAGES_TO_SEND, 0);
    smpp_pdudump_int(out, op->priority_flag, SMPP_FIELD_PRIORITY_FLAG, 0);
    smpp_pdudump_int(out, op->protocol_id, SMPP_FIELD_PROTOCOL_ID, 0);
    smpp_pdudump_int(out, op->qos_time_to_live, SMPP_TLV_QOS_TIME_TO_LIVE, INT_MIN);
    smpp_pdudump_int(out, op->registered_delivery, SMPP_FIELD_REGISTERED_DELIVERY, -1);
    smpp_pdudump_int(out, op->replace_if_present, SMPP_FIELD_REPLACE_IF_PRESENT_FLAG, 0);
    smpp_pdudump_int(out, op->sar_msg_ref_num, SMPP_TLV_SAR_MSG_REF_NUM, -1);
    smpp_pdudump_int(out, op->sar_segment_seqnum, SMPP_TLV_SAR_SEGMENT_SEQNUM, -1);
    smpp_pdudump_int(out, op->sar_total_segments, SMPP_TLV_SAR_TOTAL_SEGMENTS, -1);
    smpp_pdudump_int(out, op->sc_interface_version, SMPP_TLV_SC_INTERFACE_VERSION, 0);
    smpp_pdudump_int(out, op->sm_default_msg_id, SMPP_FIELD_SM_DEFAULT_MSG_ID, 0);
    smpp_pdudump_int(out, op->sourceaddrnpi, SMPP_FIELD_SOURCE_ADDR_NPI, -1);
    smpp_pdudump_int(out, op->sourceaddrton, SMPP_FIELD_SOURCE_ADDR_TON, -1);
    smpp_pdudump_int(out, op->sourceport, SMPP_TLV_SOURCE_PORT, -1);
    smpp_pdudump_int(out, op->user_message_reference, SMPP_TLV_USER_MESSAGE_REFERENCE, -1);

    // Binary TLVs are printed in hex. Addresses, ids, times and other text fields use flag 0.
    smpp_pdudump_vbuf(out, &op->additional_status_info_text, SMPP_TLV_ADDITIONAL_STATUS_INFO_TEXT, HUX_FLAG_HEX);
    smpp_pdudump_vbuf(out, &op->billing_id, SMPP_TLV_BILLING_IDENTIFICATION, HUX_FLAG_HEX);
    smpp_pdudump_vbuf(out, &op->destaddr, SMPP_FIELD_DESTINATION_ADDR, 0);
    smpp_pdudump_vbuf(out, &op->dest_sub_address, SMPP_TLV_DEST_SUBADDRESS, HUX_FLAG_HEX);
    smpp_pdudump_vbuf(out, &op->its_session_info, SMPP_TLV_ITS_SESSION_INFO, HUX_FLAG_HEX);
    smpp_pdudump_vbuf(out, &op->messageid, SMPP_FIELD_MESSAGE_ID, 0);
    smpp_pdudump_vbuf(out, &op->network_error_code, SMPP_TLV_NETWORK_ERROR_CODE, HUX_FLAG_HEX);
    // The password is masked only while the global hide_passwords is set. Otherwise it is printed
    // like any other text field.
    smpp_pdudump_vbuf(out, &op->password, SMPP_FIELD_PASSWORD, hide_passwords ? HUX_FLAG_HIDE : 0);
    smpp_pdudump_vbuf(out, &op->receipted_message_id, SMPP_TLV_RECEIPTED_MESSAGE_ID, 0);
    smpp_pdudump_vbuf(out, &op->schedule_delivery_time, SMPP_FIELD_SCHEDULE_DELIVERY_TIME, 0);
    smpp_pdudump_vbuf(out, &op->service_type, SMPP_FIELD_SERVICE_TYPE, 0);
    smpp_pdudump_vbuf(out, &op->source_sub_address, SMPP_TLV_SOURCE_SUBADDRESS, HUX_FLAG_HEX);
    smpp_pdudump_vbuf(out, &op->sourceaddr, SMPP_FIELD_SOURCE_ADDR, 0);
    smpp_pdudump_vbuf(out, &op->sourceaddr_readable, SMPP_FIELD_SOURCEADDR_READABLE, 0);
    smpp_pdudump_vbuf(out, &op->system_id, SMPP_FIELD_SYSTEM_ID, 0);
    smpp_pdudump_vbuf(out, &op->system_type, SMPP_FIELD_SYSTEM_TYPE, 0);
    smpp_pdudump_vbuf(out, &op->validity_period, SMPP_FIELD_VALIDITY_PERIOD, 0);
    // The raw TLV option set goes through the same name lookup, with smpp_binaryfields as the
    // binary list and print_tlv_option as the per-entry hook.
    pdulog_print_options_with(out, &op->oh, smpp_fieldname, smpp_binaryfields, print_tlv_option);
    // For example, a caller passing flags that include SMPP_PDUDUMP_NO_MESSAGE gets every field
    // above but neither message_payload nor shortmessage.
    if (qepdu_flags & SMPP_PDUDUMP_NO_MESSAGE)
        return;
    smpp_pdudump_vbuf(out, &op->message_payload, SMPP_TLV_MESSAGE_PAYLOAD, HUX_FLAG_HEX);
    smpp_pdudump_vbuf(out, &op->shortmessage, SMPP_FIELD_SHORT_MESSAGE, HUX_FLAG_HEX);
}

// Logs one PDU. The header may come from the header argument or, failing that, from op. The
// decoded fields are added only when op is given, so responses built without an op still log their
// command, status, trn and datalen.
void smpp_pdudump2(const connectorchild_t *cc, const smpp_header_t *header, const smpp_op_t *op, int incoming,
                   int qepdu_flags)
{
    // When only op is given, its embedded header is used. With neither, nothing is logged.
    if (header == nullptr && op != nullptr)
        header = &op->header;
    if (header == nullptr)
        return;
    // A zero gate returns before any formatting, so a connection with logging off pays only for
    // this check.
    int gate = pdulog_gate(cc);
    if (gate == 0)
        return;
    pdulog_parts_t parts;
    char id[16];
    // Command id 4, for example, becomes "0x00000004". Ten characters and the terminator fit the
    // 16-byte buffer.
    snprintf(id, sizeof id, "0x%08x", header->command_id);
    vbuf_append(&parts.op, id);
    vbuf_append(&parts.op, " (");
    vbuf_append(&parts.op, smpp_opname(header->command_id));
    vbuf_append(&parts.op, ")");
    // The header part holds status and trn. The field part always starts with datalen, before any
    // fields from op.
    vbuf_append_s_i_s_i_s(&parts.header, "status:", header->command_status, " trn:", header->trn, "");
    vbuf_append_s_i_s(&parts.fields, "datalen:", header->datalen, "");
    if (op != nullptr)
        smpp_pdudump_fields(&parts.fields, op, qepdu_flags);
    // The trn and status are also passed separately, beside the formatted parts.
    pdulog_emit(cc, gate, incoming, header->trn, header->command_status, &parts);
}

// Same as smpp_pdudump2 with no dump flags, so message bodies are always included.
void smpp_pdudump(const connectorchild_t *cc, const smpp_header_t *header, const smpp_op_t *op, int incoming)
{
    smpp_pdudump2(cc, header, op, incoming, 0);
}

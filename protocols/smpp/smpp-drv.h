// The SMPP driver: message bodies and delivery receipts, the builders of
// outgoing messages, and the session (hooks, binds, pushes).
#pragma once

#include "connectorthread.h"
#include "dlrinfo.h"
#include "smpp.h"

// ---- receipts and bodies ----
struct smpp_dlr_info_t {
    slice_t dlrid;
    slice_t sdate;
    slice_t ddate;
    slice_t statustext;
    vbuf_t errbuf;
    slice_t infotext;

    smpp_dlr_info_t() = default;
    smpp_dlr_info_t(const smpp_dlr_info_t &) = delete;
    smpp_dlr_info_t &operator=(const smpp_dlr_info_t &) = delete;
};
void smpp_dlr_info_init(smpp_dlr_info_t *info);
void smpp_dlr_info_destroy(smpp_dlr_info_t *info);

// smpp_build_message flags
constexpr int SMPP_BUILD_PAYLOAD = 0x1;  // the body goes into message_payload
constexpr int SMPP_BUILD_DLR = 0x2;      // a receipt text instead of the text
// Longest body that still goes into short_message.
constexpr int SMPP_SHORT_MESSAGE_ROOM = 254;

int smpp_build_message(connectorthread_t *ct, smpp_op_t *op, qepdu_t *qepdu, int flags);
// dlr_text_format of a connector to the receipt flag bits; -1 for no text.
int smpp_dlr_format_flags(int dlr_text_format);
void smpp_build_dlr_message(vbuf_t *dlrmsg, int flags, const smpp_dlr_info_t *info);
int smpp_print_hexid_int(char *buf, int64_t id);
void smpp_initialize_regexps();
void smpp_cleanup();
int smpp_match_dlr_body(dlrinfo_t *info, slice_t *sdate, slice_t *ddate);
void smpp_handle_dlr_body(connectorchild_t *cc, dlrinfo_t *info);
int smpp_handle_dlr_body_normal(connectorchild_t *cc, dlrinfo_t *info);
int smpp_handle_dlr_body_comverse(connectorchild_t *cc, dlrinfo_t *info);
time_t smpp_parsedate(slice_t text);
int smpp_statusfromhux(int status);
const char *smpp_statustextfromhux(int status);
int smpp_statustohux(int message_state);

// ---- outgoing mapping ----
struct smpp_build_arg_t {
    int command_id;
    const vbuf_t *username;
    const vbuf_t *password;
    qepdu_t *qepdu;
    smpp_op_t op;

    smpp_build_arg_t() = default;
    smpp_build_arg_t(const smpp_build_arg_t &) = delete;
    smpp_build_arg_t &operator=(const smpp_build_arg_t &) = delete;
};
void smpp_build_arg_init(smpp_build_arg_t *arg);
void smpp_build_arg_destroy(smpp_build_arg_t *arg);

typedef int (*smpp_builder_t)(connectorthread_t *ct, smpp_build_arg_t *arg);
// Refusal codes of the builders.
constexpr int SMPP_REFUSED_VERSION = 6;
constexpr int SMPP_REFUSED_MESSAGE = 11;

int smpp_build_submit(connectorthread_t *ct, smpp_build_arg_t *arg);
int smpp_build_data(connectorthread_t *ct, smpp_build_arg_t *arg);
int smpp_build_replace(connectorthread_t *ct, smpp_build_arg_t *arg);
int smpp_build_cancel(connectorthread_t *ct, smpp_build_arg_t *arg);
int smpp_build_query(connectorthread_t *ct, smpp_build_arg_t *arg);
int smpp_build_bind(connectorthread_t *ct, smpp_build_arg_t *arg);

bool smpp_is_dlr(const QE *qe);
int smpp_get_esm_class(connectorchild_t *cc, const qepdu_t *qepdu, int command, bool isdlr);
int smpp_dlrvalue(connectorchild_t *cc, int requested, int command, bool isdlr);
int smpp_get_dest_addr_subunit(const QE *qe);
void smpp_add_addresses(connectorthread_t *ct, smpp_op_t *op, qepdu_t *qepdu, bool isdlr);
// side: 0 the message's source side, 1 its destination side, as the
// connector's type-of-number and numbering-plan hooks take it.
void smpp_add_sourceaddress(connectorchild_t *cc, smpp_op_t *op, const QE *qe, int side, const vbuf_t *address);
void smpp_add_destaddress(connectorchild_t *cc, smpp_op_t *op, const QE *qe, int side, const vbuf_t *address);
void smpp_print_delivery_time(connectorthread_t *ct, const QE *qe, smpp_op_t *op);
void smpp_print_validity_period(connectorthread_t *ct, const QE *qe, smpp_op_t *op);
void smpp_set_optionals(connectorthread_t *ct, smpp_op_t *op, qepdu_t *qepdu);
void smpp_addudhviaoptional(connectorthread_t *ct, smpp_op_t *op, qepdu_t *qepdu);
void smpp_add_billingid(connectorchild_t *cc, const QE *qe, smpp_op_t *op);
void smpp_set_network_error_code(connectorchild_t *cc, smpp_op_t *op, const QE *qe);
void smpp_add_optionals(connectorthread_t *ct, smpp_op_t *op, qepdu_t *qepdu);
// smpp_add_hlr_optional's key for the MNC text followed by the MCC text,
// sent only when both are set.
constexpr int SMPP_HLR_MNCMCC = 0;
// The entry's text under key as a TLV of the given tag (none for a tag of 0
// or less, or an empty text).
void smpp_add_hlr_optional(connectorchild_t *cc, const QE *qe, int tag, int key, smpp_op_t *op);

// ---- session ----
void smpp_func_setup(connector_t *connector);
void smpp_cleanup_connector(connector_t *connector);
void populate_ucp_to_smpp_map(connector_t *connector);
// Reads an integer-map file over the connector's UCP-to-SMPP status map
// (made with the built-in pairs first when missing): map_read's result.
int smpp_read_ucp_to_smpp_map(connector_t *connector, slice_t filename);
// The entry's own id as the peer sees it: hex (upper case) or idtext.
void smpp_print_id(vbuf_t *vbuf, int64_t id, const char *idtext, int hex);
void smpp_update_id(connectorchild_t *cc, connector_t *outgoing, QE *qe);
int smpp_login(connectorthread_t *ct, QE *qe);
int smpp_op_bind(connectorthread_t *ct, int command_id, const vbuf_t *username, const vbuf_t *password);
int smpp_op_enquire_link(connectorthread_t *ct);
int smpp_keepalive(connectorthread_t *ct);
int smpp_op_unbind(connectorthread_t *ct);
int smpp_logout(connectorthread_t *ct);
int smpp_send(connectorthread_t *ct, qepdu_t **qepdu);
int smpp_op_submit_and_deliver_sm(connectorthread_t *ct, qepdu_t *qepdu, int command_id);
int smpp_op_data_sm(connectorthread_t *ct, qepdu_t *qepdu);
int smpp_op_replace_sm(connectorthread_t *ct, qepdu_t *qepdu);
int smpp_op_cancel_sm(connectorthread_t *ct, qepdu_t *qepdu);
int smpp_op_query_sm(connectorthread_t *ct, qepdu_t *qepdu);
int smpp_push_op_qepdu(connectorthread_t *ct, int command_id, smpp_builder_t builder, qepdu_t *qepdu);
int smpp_push_op(connectorthread_t *ct, int command_id, smpp_builder_t builder, smpp_build_arg_t *arg);
// Writes one PDU (state 0) and frees qepdu: 0, or the write's negative result.
int smpp_push_record(connectorthread_t *ct, smpp_header_t *header, const vbuf_t *body, qepdu_t *qepdu);
void smpp_build_record(vbuf_t *vbuf, const smpp_header_t *header, const vbuf_t *body);
// Sends a response PDU (deliver_sm_resp and the like) with an empty body
// or the message id of op: the write's result.
int smpp_send_response(connectorthread_t *ct, uint32_t command_id, int status, int trn);
void smpp_bind(connectorchild_t *cc, uint32_t command_id);
void smpp_update_retries(connectorchild_t *cc, int level, int command, int status);
void smpp_ct_init(connectorthread_t *ct);
void smpp_ct_reset(connectorthread_t *ct);
void smpp_ct_cleanup(connectorthread_t *ct);
// Encodes the response body for its command, sets datalen and logs the PDU
// as written: 0, or -1 when the body could not be encoded (it is then sent
// without one).
int smpp_build_response(connectorchild_t *cc, smpp_op_t *respop);
// Fills a bind response: system_id and sc_interface_version.
void smpp_build_login_respop(connectorchild_t *cc, smpp_op_t *respop);
// The client half of raw pass-through: 1 when the entry's raw PDU was
// taken (sent, or a bind that is not forwarded), 0 when not applicable.
int smpp_send_raw(connectorthread_t *ct, qepdu_t **qepdu, int mapseq);
int smpp_login_raw(connectorthread_t *ct, QE *qe);

// ---- client session ----
struct client_engine_t;
// What the gateway clients register to speak SMPP.
extern const client_engine_t smpp_client_engine;
// Reads one PDU off client_cc within 5 seconds and hands back its header
// (header may be NULL): smpp_read_operation's result.
int smpp_client_read_reply(smpp_header_t *header);

// ---- incoming requests ----
struct connectorresp_t;
struct qeid_t;

// Reply context of a message or receipt whose response is sent later.
struct smpp_pd_t {
    int operation;  // the request's command id
    int trn;
    connectorchild_t *cc;
};
smpp_pd_t *smpp_pd_create(connectorchild_t *cc, int operation, int trn);
void smpp_pd_free(void *pd);

int smpp_handle_submit(connectorthread_t *ct, smpp_op_t *op, connectorresp_t *resp, connectorchild_t *proxycc);
int smpp_set_message(connectorthread_t *ct, QE *qe, const char *message, int len, int udhi);
// An SMPP time as seconds from now: -1 for an empty text, 0 when it does not
// match; computed in 64 bits and held within the int range.
int smpp_parsevp(connectorchild_t *cc, const char *timebuf, time_t now);
int smpp_dlr_from_registered_delivery(int registered_delivery);
int smpp_handle_dlr(connectorthread_t *ct, smpp_op_t *op, connectorresp_t *resp, connectorchild_t *proxycc);
int smpp_handle_query(connectorchild_t *cc, smpp_op_t *op, connectorresp_t *resp);
int smpp_handle_cancel(connectorchild_t *cc, smpp_op_t *op);
int smpp_handle_replace(connectorthread_t *ct, smpp_op_t *op, bool *wantdlr);
void smpp_add_message_id(connectorthread_t *ct, int64_t id, const char *idtext, smpp_op_t *respop);
// Delayed reply hooks (post_response_t and dlr_post_response_t).
void smpp_post_response(void *cc, void *qe, int status);
void smpp_post_dlr_response(void *cc, void *pd, hux_status_t status);

// ---- raw pass-through, server side ----
int smpp_process_raw(connectorthread_t *ct, smpp_op_t *op);
QE *smpp_build_raw_qe(connectorthread_t *ct, smpp_op_t *op, proxyentryinfo_t *entryinfo);
int smpp_unpack_raw(connectorthread_t *ct, smpp_op_t *op, QE *qe);
void smpp_save_op_in_qe(connectorchild_t *cc, QE *qe, const smpp_op_t *op);
void smpp_set_pdu_header(const smpp_header_t *header, QE *qe);
void *smpp_op_dup(const void *op);
void smpp_op_free(void *op);
void smpp_post_login_response(connectorchild_t *cc, QE *qe, int trn);
void smpp_post_unbind_response(connectorchild_t *cc, QE *qe, int trn);

// ---- incoming dispatch and login ----
// The reader hooks: a blocking one for a thread waiting on its connection,
// and a non-blocking one collecting bytes as they come (0 after one PDU, -1
// while incomplete, -2 for a connection out of step, else the read's result).
int smpp_readop(connectorthread_t *ct, const deadline_t *deadline);
int smpp_read_and_process(connectorthread_t *ct, smpp_op_t *op, const deadline_t *deadline);
int smpp_ct_read_some(connectorthread_t *ct);
int smpp_process_and_log(connectorthread_t *ct, smpp_op_t *op);
int smpp_process(connectorthread_t *ct, smpp_op_t *op, qeid_t *id);
bool smpp_can_receive(connectorthread_t *ct);
int smpp_handle_login(connectorchild_t *cc, smpp_op_t *op, connectorresp_t *resp);
int smpp_do_login(connectorchild_t *cc, smpp_op_t *op, smpp_op_t *respop);
void smpp_hex_to_decimal(connectorthread_t *ct, vbuf_t *messageid);
// The largest command id (bit 31 aside) the non-blocking reader takes as
// in step.
constexpr uint32_t SMPP_MAX_COMMAND = 511;

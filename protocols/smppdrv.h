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
void smpp_print_delivery_time(connectorthread_t *ct, const QE *qe, smpp_op_t *op);
void smpp_print_validity_period(connectorthread_t *ct, const QE *qe, smpp_op_t *op);
void smpp_set_optionals(connectorthread_t *ct, smpp_op_t *op, qepdu_t *qepdu);
void smpp_set_network_error_code(connectorchild_t *cc, smpp_op_t *op, const QE *qe);
void smpp_add_optionals(connectorthread_t *ct, smpp_op_t *op, qepdu_t *qepdu);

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
// Server-side reading, not part of the client: -1 until it is built.
int smpp_readop(connectorthread_t *ct, const deadline_t *deadline);
int smpp_ct_read_some(connectorthread_t *ct);

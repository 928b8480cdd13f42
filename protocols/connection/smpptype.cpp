// The SMPP operation record's life cycle.
#include "smpptype.h"

#include <climits>
#include <cstring>

namespace {

// Every text of the record, in declaration order, except the three that lie
// over the record's own storage.
constexpr vbuf_t smpp_op_t::*plain_texts[] = {
    &smpp_op_t::address_range,
    &smpp_op_t::billing_id,
    &smpp_op_t::destaddr,
    &smpp_op_t::dest_sub_address,
    &smpp_op_t::its_session_info,
    &smpp_op_t::messageid,
    &smpp_op_t::network_error_code,
    &smpp_op_t::password,
    &smpp_op_t::receipted_message_id,
    &smpp_op_t::schedule_delivery_time,
    &smpp_op_t::service_type,
    &smpp_op_t::additional_status_info_text,
    &smpp_op_t::source_sub_address,
    &smpp_op_t::sourceaddr,
    &smpp_op_t::sourceaddr_readable,
    &smpp_op_t::system_id,
    &smpp_op_t::system_type,
    &smpp_op_t::validity_period,
};

// Shared by init and clear so both leave the same start values: -1 for most plain ints, 0 for the
// rest, INT_MIN for qos_time_to_live, and the NOT_SET constants for every address type and plan.
void init_numbers(smpp_op_t *op)
{
    op->addr_ton = HUX_ADDRTON_NOT_SET;
    op->addr_npi = HUX_ADDRNPI_NOT_SET;
    op->data_coding = -1;
    op->dest_addr_subunit = 0;
    op->destaddrnpi = HUX_ADDRNPI_NOT_SET;
    op->destaddrton = HUX_ADDRTON_NOT_SET;
    op->destport = -1;
    op->error_code = 0;
    op->esm_class = -1;
    op->interface_version = -1;
    op->message_state = 0;
    op->message_state2 = 0;
    op->more_messages_to_send = -1;
    op->priority_flag = 0;
    op->protocol_id = 0;
    op->qos_time_to_live = INT_MIN;
    op->registered_delivery = -1;
    op->replace_if_present = 0;
    op->sar_msg_ref_num = -1;
    op->sar_segment_seqnum = -1;
    op->sar_total_segments = -1;
    op->sc_interface_version = 0;
    op->sm_default_msg_id = 0;
    op->sm_length = -1;
    op->sourceaddrnpi = HUX_ADDRNPI_NOT_SET;
    op->sourceaddrton = HUX_ADDRTON_NOT_SET;
    op->source_network_type = -1;
    op->sourceport = -1;
    op->user_message_reference = -1;
}

// After this, data, shortmessage and message_payload point into the record's own arrays, so the
// record must stay where it is for as long as they are used.
void init_storage(smpp_op_t *op)
{
    hux_oh_init(&op->oh, 0);
    vbuf_initbuf(&op->data, op->data_buf, sizeof op->data_buf);
    vbuf_initbuf(&op->shortmessage, op->message_buf, sizeof op->message_buf);
    vbuf_initbuf(&op->message_payload, op->payload_buf, sizeof op->payload_buf);
    // The eighteen plain texts start with no storage of their own; only the three fields set just
    // above get inline arrays.
    for (auto text : plain_texts)
        vbuf_init0(&(op->*text));
}

}  // namespace

// A null record is ignored, as it is by clear and destroy.
void smpp_op_init(smpp_op_t *op)
{
    if (op == nullptr)
        return;
    // Only init zeroes the header; clear leaves it as it was.
    memset(&op->header, 0, sizeof op->header);
    init_storage(op);
    init_numbers(op);
}

void smpp_op_clear(smpp_op_t *op)
{
    if (op == nullptr)
        return;
    // Empties the option set and the texts without re-running init_storage, so the three
    // inline-backed buffers keep the storage they already have.
    hux_oh_clear(&op->oh);
    vbuf_init(&op->data);
    vbuf_init(&op->shortmessage);
    vbuf_init(&op->message_payload);
    for (auto text : plain_texts)
        vbuf_init(&(op->*text));
    // The numbers go back to the same values init gave them.
    init_numbers(op);
}

void smpp_op_destroy(smpp_op_t *op)
{
    if (op == nullptr)
        return;
    // Each heap part is released before init_storage repoints the buffers below.
    hux_oh_destroy(&op->oh);
    vbuf_freeptr(&op->data);
    vbuf_freeptr(&op->shortmessage);
    vbuf_freeptr(&op->message_payload);
    for (auto text : plain_texts)
        vbuf_freeptr(&(op->*text));
    // Left empty over its own storage, so a second destroy frees nothing twice.
    init_storage(op);
}

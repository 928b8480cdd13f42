// The UCP operation record's life cycle.
#include "ucptype.h"

#include <cstring>

namespace {

// Every text slot, for init, clear and destroy.
constexpr vbuf_t ucp_op_t::*text_slots[] = {
    &ucp_op_t::field_ac,   &ucp_op_t::field_adc,  &ucp_op_t::field_ddt,  &ucp_op_t::field_dscts, &ucp_op_t::field_hplmn,
    &ucp_op_t::field_lpid, &ucp_op_t::field_lrad, &ucp_op_t::field_msg,  &ucp_op_t::field_mvp,   &ucp_op_t::field_nadc,
    &ucp_op_t::field_npid, &ucp_op_t::field_oadc, &ucp_op_t::field_onpi, &ucp_op_t::field_otoa,  &ucp_op_t::field_oton,
    &ucp_op_t::field_pwd,  &ucp_op_t::field_rpi,  &ucp_op_t::field_rpid, &ucp_op_t::field_rsn,   &ucp_op_t::field_scts,
    &ucp_op_t::field_sm,   &ucp_op_t::field_vers, &ucp_op_t::field_vp,   &ucp_op_t::field_xser,  &ucp_op_t::data,
};

void set_ints(ucp_op_t *op, int nb)
{
    op->a_or_n = 0;
    op->field_dd = 0;
    op->field_ec = 0;
    op->field_nb = nb;
    op->field_nrq = 0;
    op->field_pr = 0;
    op->field_styp = 0;
    op->field_dst = -1;
    op->field_lrq = -1;
    op->field_mcls = -1;
    op->field_mt = -1;
    op->field_nt = -1;
    op->field_opid = -1;
}

}  // namespace

void ucp_op_init(ucp_op_t *op)
{
    if (op == nullptr)
        return;
    memset(static_cast<void *>(op), 0, sizeof(*op));
    set_ints(op, -1);
    hux_oh_init(&op->oh, 0);
    for (auto slot : text_slots)
        vbuf_init0(&(op->*slot));
    vbuf_initbuf(&op->field_msg, op->msg_buf, sizeof op->msg_buf);
    vbuf_initbuf(&op->data, op->data_buf, sizeof op->data_buf);
}

void ucp_op_clear(ucp_op_t *op)
{
    if (op == nullptr)
        return;
    // NB goes to 0 here, so a cleared record encoded as a 5x operation
    // writes NB "0000"; the gateway's peers have seen that for years.
    set_ints(op, 0);
    hux_oh_clear(&op->oh);
    for (auto slot : text_slots)
        vbuf_init(&(op->*slot));
}

void ucp_op_destroy(ucp_op_t *ucp_op)
{
    if (ucp_op == nullptr)
        return;
    hux_oh_destroy(&ucp_op->oh);
    // Left empty over inline storage, so a second destroy frees nothing twice.
    for (auto slot : text_slots) {
        vbuf_freeptr(&(ucp_op->*slot));
        vbuf_init0(&(ucp_op->*slot));
    }
}

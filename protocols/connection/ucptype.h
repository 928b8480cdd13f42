// The UCP/EMI operation record: one operation or result as the engine and
// the connection working record hold it, with the field numbers that key it.
#pragma once

#include <cstdint>

#include "hux.h"
#include "vbuftype.h"

constexpr int UCP_INLINE_SIZE = 512;

struct ucp_header_t {
    int trn;
    uint16_t datalen;  // encoding: field data length; reading: field data without checksum and ETX
    char o_r;          // 'O' or 'R'
    int operation;
};

// Field numbers: the keys of the record's option set, the field lists and
// the PDU log names. 1 to 31 are the positions of a 5x operation's fields.
enum ucp_field_no_t : int {
    UCP_FIELD_ADC = 1,
    UCP_FIELD_OADC = 2,
    UCP_FIELD_AC = 3,
    UCP_FIELD_NRQ = 4,
    UCP_FIELD_NADC = 5,
    UCP_FIELD_NT = 6,
    UCP_FIELD_NPID = 7,
    UCP_FIELD_LRQ = 8,
    UCP_FIELD_LRAD = 9,
    UCP_FIELD_LPID = 10,
    UCP_FIELD_DD = 11,
    UCP_FIELD_DDT = 12,
    UCP_FIELD_VP = 13,
    UCP_FIELD_RPID = 14,
    UCP_FIELD_SCTS = 15,
    UCP_FIELD_DST = 16,
    UCP_FIELD_RSN = 17,
    UCP_FIELD_DSCTS = 18,
    UCP_FIELD_MT = 19,
    UCP_FIELD_NB = 20,
    UCP_FIELD_MSG = 21,
    UCP_FIELD_MMS = 22,
    UCP_FIELD_PR = 23,
    UCP_FIELD_DCS = 24,
    UCP_FIELD_MCLS = 25,
    UCP_FIELD_RPI = 26,
    UCP_FIELD_CPG = 27,
    UCP_FIELD_RPLY = 28,
    UCP_FIELD_OTOA = 29,
    UCP_FIELD_HPLMN = 30,
    UCP_FIELD_XSER = 31,
    UCP_FIELD_MVP = 32,
    UCP_FIELD_EC = 33,
    UCP_FIELD_SM = 34,
    UCP_FIELD_OTON = 35,
    UCP_FIELD_ONPI = 36,
    UCP_FIELD_STYP = 37,
    UCP_FIELD_PWD = 38,
    UCP_FIELD_NPWD = 39,
    UCP_FIELD_VERS = 40,
    UCP_FIELD_LADC = 41,
    UCP_FIELD_LTON = 42,
    UCP_FIELD_LNPI = 43,
    UCP_FIELD_OPID = 44,
    UCP_FIELD_RES1 = 45,
    UCP_FIELD_RES2 = 46,
    UCP_FIELD_ACK = 98,     // reader only: the ACK/NACK field of a result
    UCP_FIELD_ACK_SM = 99,  // reader only: an ACK's SM, ADC ":" SCTS
};

// One UCP operation or result. Lives in its caller and owns its buffers;
// field_msg and data point into the record itself, hence not copyable.
struct ucp_op_t {
    ucp_header_t header;
    hux_oh_t oh;  // received fields without a slot, keyed by field number
    char a_or_n;
    int field_dd;
    int field_dst;
    int field_ec;
    int field_lrq;
    int field_mcls;
    int field_mt;
    int field_nb;  // written only
    int field_nt;
    int field_nrq;
    int field_opid;  // written only
    int field_pr;
    int field_styp;
    vbuf_t field_ac;
    vbuf_t field_adc;
    vbuf_t field_ddt;
    vbuf_t field_dscts;
    vbuf_t field_hplmn;
    vbuf_t field_lpid;
    vbuf_t field_lrad;
    vbuf_t field_msg;  // over msg_buf
    vbuf_t field_mvp;
    vbuf_t field_nadc;
    vbuf_t field_npid;
    vbuf_t field_oadc;
    vbuf_t field_onpi;  // written only
    vbuf_t field_otoa;
    vbuf_t field_oton;  // written only
    vbuf_t field_pwd;
    vbuf_t field_rpi;  // written only
    vbuf_t field_rpid;
    vbuf_t field_rsn;
    vbuf_t field_scts;
    vbuf_t field_sm;
    vbuf_t field_vers;  // written only
    vbuf_t field_vp;
    vbuf_t field_xser;
    vbuf_t data;  // over data_buf: field data being encoded, or the body read
    char data_buf[UCP_INLINE_SIZE];
    char msg_buf[UCP_INLINE_SIZE];

    ucp_op_t() = default;
    ucp_op_t(const ucp_op_t &) = delete;
    ucp_op_t &operator=(const ucp_op_t &) = delete;
};

// ---- life cycle ----
void ucp_op_init(ucp_op_t *op);
// Reusable again: every value back to its start (NB to 0), storage kept,
// the header as it was.
void ucp_op_clear(ucp_op_t *op);
void ucp_op_destroy(ucp_op_t *ucp_op);

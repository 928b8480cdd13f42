// CIMD2 outgoing operations: the builders that turn a message to send or a
// session event into an operation record, and the status maps.
#include <climits>
#include <cstring>
#include <ctime>

#include "cimd2type.h"
#include "charset.h"
#include "connectorthread.h"
#include "log.h"
#include "pdulog.h"
#include "prototime.h"
#include "serverhooks.h"
#include "ucp-cimd2-codec.h"

namespace {

// An empty zone setting is passed on as nullptr, never as an empty string, so a connector with no
// zone configured gives calc_prototime no zone at all.
const char *tz_of(const connector_t *c) { return vbuf_length(&c->tz) > 0 ? vbuf_notnull(&c->tz) : nullptr; }

// A zero in the thread's cached real time counts as unset, and the wall clock is read instead; any
// nonzero cached second is used as it stands.
time_t now_of(const connectorthread_t *ct) { return ct->now.real.tv_sec != 0 ? ct->now.real.tv_sec : time(nullptr); }

subprotocol_t subprotocol_of(const connectorthread_t *ct) { return ct->cc->connector->subprotocol; }

void append_time(vbuf_t *out, const connectorthread_t *ct, time_t when)
{
    // Every time field this file fills goes through here, so all of them use CIMD2 time format and
    // the connector's zone.
    calc_prototime(out, when, PROTOCOL_CIMD2, tz_of(ct->cc->connector), 0);
}

// An address holds no control byte: beyond those that end a value or the
// frame (TAB, STX, ETX; CR, LF under SMSCI), a NUL or the like would reach
// the peer inside the number.
constexpr codec_byteset_t control_bytes = {{0xFFFFFFFFu, 0, 0, 0}};

// Every address the builders fill is checked with this right after it is filled, so a failure can
// be reported with the refusal code of that field.
bool fits(const vbuf_t *v) { return codec_clean(v, control_bytes); }

// Destination and source of the message record; an address the wire cannot
// carry, or that holds a control byte, refuses the message before it takes a
// packet number.
int set_addresses(connectorthread_t *ct, cimd2_build_arg_t *arg)
{
    qepdu_t *qepdu = arg->qepdu;
    // Appended, not set: after cimd2_build_arg_init the field is empty, so it ends up holding
    // exactly the message's destination.
    vbuf_appendbuf(&arg->op.field_destaddr, &qepdu->destaddr);
    if (!fits(&arg->op.field_destaddr))
        return CIMD2_REFUSED_DESTADDR;
    // Only one of the two source fields is filled; the other stays empty, so checking both below
    // costs nothing and covers either numbering type.
    cimd2_set_sourceaddr(ct->cc->connector, arg);
    if (!fits(&arg->op.field_origaddr) || !fits(&arg->op.field_origaddr_alphanum))
        return CIMD2_REFUSED_SOURCEADDR;
    return 0;
}

void set_udh(cimd2_build_arg_t *arg)
{
    // The UDH goes out as hex text; a message without one leaves field_udh empty, which
    // cimd2_reject_if_empty then reads.
    if (arg->qepdu->udh != nullptr)
        udh_generatehex(arg->qepdu->udh, &arg->op.field_udh);
}

void set_protocolid(connectorthread_t *ct, cimd2_build_arg_t *arg)
{
    // The default of -1 means no protocol id is configured; only a value of zero or more overrides
    // what cimd2_op_init left in the field.
    int pid = connector_getprotocolid(ct->cc->connector, arg->qepdu->qe, -1);
    if (pid >= 0)
        arg->op.field_protocolid = pid;
}

}  // namespace

void cimd2_build_arg_init(cimd2_build_arg_t *arg)
{
    if (arg == nullptr)
        return;
    // The memset also clears arg->qepdu, so an argument built for a session operation carries no
    // message; cimd2_op_init runs afterwards so its defaults are not wiped out.
    memset(static_cast<void *>(arg), 0, sizeof *arg);
    cimd2_op_init(&arg->op);
}

void cimd2_build_arg_destroy(cimd2_build_arg_t *arg)
{
    // Only the operation's buffers are released; arg->qepdu is left alone, because cimd2_push_op
    // frees it or passes it to a pending record.
    if (arg != nullptr)
        cimd2_op_clear(&arg->op);
}

// ---------------------------------------------------------------- helpers

int cimd2_reject_if_empty(connectorthread_t *ct, cimd2_build_arg_t *arg)
{
    // The check only applies when bit 0x08000000 of the first connector flag word is set;
    // otherwise every message passes.
    if (!(ct->connector_flags[0] & 0x08000000))
        return 0;
    // A UDH on its own is enough to send, so set_udh must run before this check; a return of 1
    // makes the builders return CIMD2_REFUSED_MESSAGE.
    if (vbuf_length(&arg->qepdu->msg) > 0 || vbuf_length(&arg->op.field_udh) > 0)
        return 0;
    PDULOG_CCLOG(ct->cc, LOG_LEVEL_INFO, "%s: %s rejecting empty message %s on the way out\n", __func__,
                 pdulog_ccname(ct->cc), qe_id_s(arg->qepdu->qe));
    return 1;
}

void cimd2_set_sourceaddr(connector_t *connector, cimd2_build_arg_t *arg)
{
    qepdu_t *qepdu = arg->qepdu;
    // An alphanumeric numbering type puts the source in the alphanumeric field; every other type
    // puts it in the numeric origin field.
    if (connector_getaddrton(connector, qepdu->qe, 0, 1, &qepdu->sourceaddr) == HUX_ADDRTON_ALPHANUMERIC)
        vbuf_appendbuf(&arg->op.field_origaddr_alphanum, &qepdu->sourceaddr);
    else
        vbuf_appendbuf(&arg->op.field_origaddr, &qepdu->sourceaddr);
}

void cimd2_set_userdata(connectorthread_t *ct, cimd2_build_arg_t *arg)
{
    qepdu_t *qepdu = arg->qepdu;
    // 8-bit and UCS2 bodies go as hex in the binary user data field and are never blanked; every
    // other charset goes as text through the loop below.
    if (qepdu->charcode == CHARSET_8BIT || qepdu->charcode == CHARSET_UCS2) {
        vbuf_append_vbuf_hex(&arg->op.field_userdata_binary, &qepdu->msg);
    } else {
        // A text never fails the frame: what would end a value or the frame
        // goes out as a blank.
        const bool smsci = subprotocol_of(ct) == SUBPROTOCOL_SMSCI;
        const char *p = vbuf_notnull(&qepdu->msg);
        int n = vbuf_length(&qepdu->msg);
        for (int i = 0; i < n; i++) {
            char c = p[i];
            // Example: "A\tB" goes out as "A B"; "x\r\ny" becomes "x  y" under SMSCI, but other
            // subprotocols keep the CR and LF.
            if (c == '\t' || c == CIMD2_STX || c == CIMD2_ETX || (smsci && (c == '\r' || c == '\n')))
                c = ' ';
            vbuf_appendbyte(&arg->op.field_userdata, c);
        }
    }
    // The DCS comes from the message's charcode whichever branch ran above.
    arg->op.field_dcs = qe_calculate_dcs(ct, qepdu->qe, qepdu->charcode);
}

void cimd2_add_error(cimd2_op_t *op, int errorcode, const char *text)
{
    if (op == nullptr)
        return;
    // The code is overwritten on every call, but only the first text is kept: add_error(op, 1,
    // "a") followed by add_error(op, 2, "b") leaves code 2 with text "a".
    op->field_errorcode = errorcode;
    if (vbuf_length(&op->field_errortext) == 0 && text != nullptr)
        vbuf_append(&op->field_errortext, text);
}

int cimd2_statusfromhux(int status)
{
    // Both in-process and relayed map to 1, and any status without a case maps to 0.
    switch (status) {
    case HUX_STATUS_DELIVERED: return 4;
    case HUX_STATUS_INPROCESS:
    case HUX_STATUS_RELAYED: return 1;
    case HUX_STATUS_FAILED: return 3;
    case HUX_STATUS_DELETED: return 8;
    case HUX_STATUS_EXPIRED: return 2;
    case HUX_STATUS_CANCELED: return 9;
    default: return 0;
    }
}

int cimd2_statustohux(int status)
{
    // The two maps are not inverses: 7 and 9 come back as canceled and deleted, so canceled sent
    // as 9 reads back as deleted, and 0 or any status without a case becomes unknown.
    switch (status) {
    case 1: return HUX_STATUS_INPROCESS;
    case 2: return HUX_STATUS_EXPIRED;
    case 3: return HUX_STATUS_FAILED;
    case 4: return HUX_STATUS_DELIVERED;
    case 7: return HUX_STATUS_CANCELED;
    case 8:
    case 9: return HUX_STATUS_DELETED;
    default: return HUX_STATUS_UNKNOWN;
    }
}

// ---------------------------------------------------------------- builders

int cimd2_build_login(connectorthread_t *ct, cimd2_build_arg_t *arg)
{
    connector_t *c = ct->cc->connector;
    arg->op.header.operation = CIMD2_OP_LOGIN;
    // User name and password are copied as configured; the builder refuses nothing, and
    // cimd2_op_fits in cimd2_push_op checks the result.
    vbuf_append_slice(&arg->op.field_useridentity, connector_option_get_slice(c, HUX_KEY_USERNAME));
    vbuf_append_slice(&arg->op.field_password, connector_option_get_slice(c, HUX_KEY_PASSWORD));
    return 0;
}

int cimd2_build_logout(connectorthread_t *, cimd2_build_arg_t *arg)
{
    arg->op.header.operation = CIMD2_OP_LOGOUT;
    return 0;
}

int cimd2_build_alive(connectorthread_t *, cimd2_build_arg_t *arg)
{
    arg->op.header.operation = CIMD2_OP_ALIVE;
    return 0;
}

int cimd2_build_delivery_request(connectorthread_t *, cimd2_build_arg_t *arg)
{
    arg->op.header.operation = CIMD2_OP_DELIVERY_REQUEST;
    // The mode is set to 1 for every delivery request; nothing else goes into the operation.
    arg->op.field_dlrmode = 1;
    return 0;
}

int cimd2_build_submit(connectorthread_t *ct, cimd2_build_arg_t *arg)
{
    cimd2_op_t *op = &arg->op;
    qepdu_t *qepdu = arg->qepdu;
    const QE *qe = qepdu->qe;
    connector_t *c = ct->cc->connector;
    op->header.operation = CIMD2_OP_SUBMIT_MESSAGE;
    // The steps run in this order: UDH, empty check, then addresses. Each refusal returns before
    // cimd2_push_op assigns a transaction number.
    set_udh(arg);
    if (cimd2_reject_if_empty(ct, arg))
        return CIMD2_REFUSED_MESSAGE;
    if (int r = set_addresses(ct, arg); r != 0)
        return r;
    // Any positive priority for the message sets the priority field to 1; zero or less leaves it
    // as initialised.
    if (connector_getpriovalue(ct->cc, qe, 0, 1) > 0)
        op->field_priority = 1;
    cimd2_set_userdata(ct, arg);

    int vp = connector_get_vp(c, qe);
    // A period of zero or less, or INT_MIN, sends no validity period. Otherwise bit 0x08 of flag
    // word 1 picks the relative form; without it, a vp of 3600 with now at 1000 writes absolute
    // time 4600.
    if (vp > 0 && vp != INT_MIN) {
        if (ct->connector_flags[1] & 0x08)
            op->field_vprel = gsm340_calcvp(vp);
        else
            append_time(&op->field_vpabs, ct, now_of(ct) + vp);
    }
    // Delivery time is skipped altogether while bit 0x8000 of the first flag word is set, and also
    // when the message has no delivery time (-1).
    if (!(ct->connector_flags[0] & 0x8000)) {
        time_t deltime = qe_option_gettime(qe, HUX_KEY_DELTIME, -1);
        if (deltime != -1) {
            if (ct->connector_flags[2] & 0x10000) {
                // Relative form counts from the message's start seconds, or from now if it has
                // none. Example: delivery time 5000 with start 2000 gives 3000 s to gsm340_calcvp;
                // a time already reached (diff of zero or less) sends nothing, and huge values are
                // clamped to INT_MAX.
                time_t diff = deltime - qe_option_gettime(qe, HUX_KEY_STARTSECS, now_of(ct));
                if (diff > 0)
                    op->field_deltimerel = gsm340_calcvp(diff > INT_MAX ? INT_MAX : static_cast<int>(diff));
            } else {
                append_time(&op->field_deltimeabs, ct, deltime);
            }
        }
    }
    set_protocolid(ct, arg);
    if (qe_option_getint(qe, HUX_KEY_REPLYPATH, 0) > 0)
        op->field_replypath = 1;
    // Both options default to -1 meaning unset, so a configured 0 is sent as 0.
    int tariff = qe_option_getint(qe, HUX_KEY_TARIFFCLASS, -1);
    if (tariff >= 0)
        op->field_tariff_class = tariff;
    int service = qe_option_getint(qe, HUX_KEY_SERVICEDESCRIPTION, -1);
    if (service >= 0)
        op->field_service_description = service;
    // Bit 0x02 of the DLR request wins: dlr 3 or 2 gives 63, dlr 1 gives 62, and dlr 0 leaves the
    // field unset.
    if (qepdu->dlr & 0x02)
        op->field_status_report_req = 63;
    else if (qepdu->dlr > 0)
        op->field_status_report_req = 62;
    return 0;
}

int cimd2_build_deliver(connectorthread_t *ct, cimd2_build_arg_t *arg)
{
    cimd2_op_t *op = &arg->op;
    arg->op.header.operation = CIMD2_OP_DELIVER_MESSAGE;
    set_udh(arg);
    if (cimd2_reject_if_empty(ct, arg))
        return CIMD2_REFUSED_MESSAGE;
    if (int r = set_addresses(ct, arg); r != 0)
        return r;
    // The service centre time stamp is the message's start seconds; a message without one is
    // stamped with time 0.
    append_time(&op->field_scts, ct, qe_option_gettime(arg->qepdu->qe, HUX_KEY_STARTSECS, 0));
    cimd2_set_userdata(ct, arg);
    set_protocolid(ct, arg);
    return 0;
}

int cimd2_build_deliver_dlr(connectorthread_t *ct, cimd2_build_arg_t *arg)
{
    cimd2_op_t *op = &arg->op;
    const QE *qe = arg->qepdu->qe;
    connector_t *c = ct->cc->connector;
    op->header.operation = CIMD2_OP_DELIVER_STATUS_REPORT;
    // A status report takes its destination from the message, as a submit does, but its source
    // address is optional (see below).
    vbuf_appendbuf(&op->field_destaddr, &arg->qepdu->destaddr);
    if (!fits(&op->field_destaddr))
        return CIMD2_REFUSED_DESTADDR;
    // The SCTS field carries the incoming message id text, which is how the report names the
    // message it reports on.
    vbuf_append_slice(&op->field_scts, qe_option_get_slice(qe, HUX_KEY_MESSAGEIDIN));
    op->field_statuscode = cimd2_statusfromhux(qe_option_getint(qe, HUX_KEY_STATUS, HUX_STATUS_UNKNOWN));
    // Only statuses 1 and 4 carry error code 0; everything else carries 20. Example:
    // HUX_STATUS_FAILED maps to 3 and so gets 20.
    op->field_statuserrorcode = op->field_statuscode == 1 || op->field_statuscode == 4 ? 0 : 20;
    time_t done = qe_option_gettime(qe, HUX_KEY_DONETS, 0);
    // Discharge time falls back from the done time to the submit time, then to now, so the field
    // is never left at time 0.
    if (done == 0)
        done = qe_option_gettime(qe, HUX_KEY_SUBMITTS, 0);
    if (done == 0)
        done = now_of(ct);
    append_time(&op->field_dischargetime, ct, done);
    // The source address is added only when bit 0x400000 of connector flag word 1 is set, and it
    // is checked the same way as in set_addresses.
    if (connector_getflags(c, 1) & 0x400000) {
        cimd2_set_sourceaddr(c, arg);
        if (!fits(&op->field_origaddr) || !fits(&op->field_origaddr_alphanum))
            return CIMD2_REFUSED_SOURCEADDR;
    }
    return 0;
}

int cimd2_build_cancel_message(connectorthread_t *ct, cimd2_build_arg_t *arg)
{
    cimd2_op_t *op = &arg->op;
    const QE *qe = arg->qepdu->qe;
    op->header.operation = CIMD2_OP_CANCEL_MESSAGE;
    // Cancel and enquire read the destination from the message's options, not from
    // qepdu->destaddr.
    vbuf_append_slice(&op->field_destaddr, qe_option_get_slice(qe, HUX_KEY_DESTADDR));
    if (!fits(&op->field_destaddr))
        return CIMD2_REFUSED_DESTADDR;
    vbuf_append_slice(&op->field_scts, qe_option_get_slice(qe, HUX_KEY_MESSAGEIDIN));
    int mode = 0;
    // Default mode: no destination gives 1; a destination with a message id gives 2; a destination
    // without an id gives 0. A CANCELMODE option on the message replaces whichever was chosen.
    if (vbuf_length(&op->field_destaddr) == 0)
        mode = 1;
    else if (vbuf_length(&op->field_scts) > 0)
        mode = 2;
    op->field_cancelmode = qe_option_getint(qe, HUX_KEY_CANCELMODE, mode);
    return 0;
}

int cimd2_build_enquire(connectorthread_t *ct, cimd2_build_arg_t *arg)
{
    cimd2_op_t *op = &arg->op;
    const QE *qe = arg->qepdu->qe;
    op->header.operation = CIMD2_OP_ENQUIRE_MESSAGE_STATUS;
    vbuf_append_slice(&op->field_destaddr, qe_option_get_slice(qe, HUX_KEY_DESTADDR));
    if (!fits(&op->field_destaddr))
        return CIMD2_REFUSED_DESTADDR;
    // An empty message id is allowed; the operation then goes out with an empty SCTS field.
    vbuf_append_slice(&op->field_scts, qe_option_get_slice(qe, HUX_KEY_MESSAGEIDIN));
    return 0;
}

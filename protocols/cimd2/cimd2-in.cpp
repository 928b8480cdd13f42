// CIMD2 incoming operations: reading one operation off a connection,
// dispatching it, and the handlers of the requests a peer sends (log-in,
// log-out, messages, enquiries, delivery requests, cancellations, status
// reports) and of the responses to our own requests.
#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include "cimd2type.h"
#include "connectorthread.h"
#include "dlrinfo.h"
#include "log.h"
#include "pdulog.h"
#include "opprofile.h"
#include "prototime.h"
#include "serverhooks.h"
#include "util.h"

namespace {

// Name of the connection as the PDU log prints it; each log line in this file that uses it names
// the connection that spoke.
const char *ctname(const connectorthread_t *ct) { return pdulog_ccname(ct->cc); }

// A zero tv_sec means the thread has not recorded a time yet, so the wall clock is read instead;
// the result is the reference for time stamps and validity periods in cimd2_handle_submit.
time_t now_of(const connectorthread_t *ct) { return ct->now.real.tv_sec != 0 ? ct->now.real.tv_sec : time(nullptr); }

// An empty zone text becomes null rather than an empty string, so calc_prototime gets null
// whenever the connector has no zone set.
const char *tz_of(const connector_t *c) { return vbuf_length(&c->tz) > 0 ? vbuf_notnull(&c->tz) : nullptr; }

// The connection's own state, kept beside the server's state machine: the
// dispatcher answers requests only on a bound connection.
void set_state(connectorchild_t *cc, thread_state_t state)
{
    // The server's state is set first, then the copy in threadstate under threadlock, the same
    // lock this file takes for failedconnects and unbindreceived.
    cc_setstate(cc, state);
    mutex_lock(&cc->threadlock);
    cc->threadstate = state;
    mutex_unlock(&cc->threadlock);
}

bool is_bound(connectorthread_t *ct)
{
    // Either view counts: set_state updates the child's state, not ct->state, so a log-in accepted
    // on this connection passes this test at once.
    return ct->state == KLVTHREADSTATE_BOUND || cc_getstate(ct->cc) == KLVTHREADSTATE_BOUND;
}

// Bytes of a hexadecimal text; hex_decode2 writes one byte more than it
// decodes.
std::string hex_bytes(const vbuf_t *hex)
{
    int len = vbuf_length(hex);
    // For six hex digits the buffer holds four bytes: the three decoded ones plus the extra one
    // hex_decode2 writes.
    std::string out(static_cast<size_t>(len) / 2 + 1, '\0');
    int n = hex_decode2(vbuf_notnull(hex), out.data(), len);
    // A decode that returns zero or less leaves an empty string, so callers see no bytes at all.
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// true when the log-in was accepted.
bool cimd2_handle_login(connectorthread_t *ct, cimd2_op_t *op, cimd2_op_t *resp, vbuf_t *proftext)
{
    connectorchild_t *cc = ct->cc;
    // The user name is added to the profiling text before the check, so refused log-ins are
    // profiled under the name they tried.
    if (proftext != nullptr) {
        vbuf_append(proftext, " for ");
        vbuf_appendbuf(proftext, &op->field_useridentity);
    }
    // A non-zero result refuses the log-in: error 100 goes into the response and the connection
    // stays unbound, so cimd2_process raises no bind event.
    if (accessuser_login(cc, &op->field_useridentity, &op->field_password) != 0) {
        cimd2_add_error(resp, 100, "Invalid login");
        return false;
    }
    // An accepted log-in binds for both directions, and the bound state is what lets cimd2_process
    // serve the other requests.
    cc_setbindtype(cc, BINDTYPE_TRX);
    set_state(cc, KLVTHREADSTATE_BOUND);
    return true;
}

// 0 when the record came from a LOGIN_RESP to handle further; 1 when the
// response is a protocol error on a serving connector (nothing more is done).
int cimd2_handle_login_resp(connectorthread_t *ct, cimd2_op_t *op, int *result)
{
    connectorchild_t *cc = ct->cc;
    // A serving connector gets a LOGIN_RESP it never asked for; it is logged and reported as a
    // connect error, and the caller then returns without answering or raising an event.
    if (cc->connector->type == CONNECTOR_TYPE_IN) {
        PDULOG_CCLOG(cc, LOG_LEVEL_WARNING, "%s: %s Invalid bind response from IP %s.\n", __func__, ctname(ct),
                     vbuf_notnull(&cc->remoteaddr.name));
        connector_connect_error(cc, nullptr, CONNECTOR_EVENT_LOGIN, 0, 1);
        return 1;
    }
    // An error code of -1, the value cimd2_op_init leaves when the field is absent, counts as
    // success just like 0.
    if (op->field_errorcode <= 0) {
        set_state(cc, KLVTHREADSTATE_BOUND);
        mutex_lock(&cc->threadlock);
        // Failed connection attempts are counted under threadlock; a successful log-in starts that
        // count again from zero.
        cc->failedconnects = 0;
        mutex_unlock(&cc->threadlock);
        connector_log(LOG_LEVEL_INFO, CONNECTOR_EVENT_LOGIN, cc, nullptr);
        *result = 0;
    } else {
        // The peer's error code goes both to the connect-error report and, through result, to the
        // state machine with CSM_EVENT_GOT_BIND_RESPONSE.
        connector_connect_error(cc, nullptr, CONNECTOR_EVENT_LOGIN, 0, op->field_errorcode);
        *result = op->field_errorcode;
    }
    return 0;
}

// Adapter with the void pointer signature pbuf_init needs, so pbuf_destroy releases each keyword
// entry.
void free_kwentry(void *entry) { kwentry_free(static_cast<kwentry_t *>(entry)); }

}  // namespace

// ---------------------------------------------------------------- handlers

void cimd2_handle_submit(connectorthread_t *ct, cimd2_op_t *op, connectorresp_t *resp, int isdeliver)
{
    connectorchild_t *cc = ct->cc;
    connector_t *c = cc->connector;
    auto *out = static_cast<cimd2_op_t *>(resp->respop);
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s enter\n", __func__, ctname(ct));
    // Throttling runs before any check, so messages refused below are throttled too.
    throttle_control_cc(cc);
    // Refused before a queue entry exists, so nothing needs freeing on this path.
    if (connectors_totalqueuesizeexceeded(c, ct)) {
        cimd2_add_error(out, 9, "Too many queued messages.");
        return;
    }
    QE *qe = connector_createqe(cc);
    if (qe == nullptr) {
        cimd2_add_error(out, 9, "Message rejected.");
        return;
    }
    bool alphanumeric = false;
    slice_t source = slice_from_vbuf(&op->field_origaddr);
    // The numeric origin wins; the alphanumeric one is used only when no numeric origin came, and
    // only then is the origin marked alphanumeric.
    if (source.len == 0 && vbuf_length(&op->field_origaddr_alphanum) > 0) {
        source = slice_from_vbuf(&op->field_origaddr_alphanum);
        alphanumeric = true;
    }
    int forced = 0;
    int r = connector_setaddresses(cc, qe, source, slice_from_vbuf(&op->field_destaddr), &forced);
    // connector_setaddresses reports 8 for a bad destination and 9 for a bad origin, mapped to
    // CIMD2 errors 300 and 306; any other non-zero code becomes the generic 9. The entry is freed
    // on each of these paths.
    if (r != 0) {
        if (r == 8)
            cimd2_add_error(out, 300, "Incorrect destination address");
        else if (r == 9)
            cimd2_add_error(out, 306, "Incorrect originator address");
        else
            cimd2_add_error(out, 9, "Address error");
        qe_free0(qe);
        return;
    }
    // When the connector forced an origin, the sender's alphanumeric form no longer applies, so no
    // alphanumeric type is set.
    if (forced)
        alphanumeric = false;
    // Only the origin's number type can get an explicit value here; every other type and plan
    // argument is passed as -1.
    connector_setaddrton(c, qe, 0, 0, alphanumeric ? HUX_ADDRTON_ALPHANUMERIC : static_cast<hux_addrton_t>(-1));
    connector_setaddrnpi(c, qe, 0, 0, static_cast<hux_addrnpi_t>(-1));
    connector_setaddrton(c, qe, 1, 0, static_cast<hux_addrton_t>(-1));
    connector_setaddrnpi(c, qe, 1, 0, static_cast<hux_addrnpi_t>(-1));

    // The entry's start time, when it has one, is the reference for the relative and absolute
    // times below; the thread's time is the fallback.
    const time_t now = qe_option_gettime(qe, HUX_KEY_STARTSECS, now_of(ct));
    // An incoming deliver carries the centre's time stamp, which becomes the incoming message id.
    if (isdeliver) {
        if (vbuf_length(&op->field_scts) > 0)
            qe_option_replace_vbuf(qe, HUX_KEY_MESSAGEIDIN, &op->field_scts);
    } else {
        // For a submit the stamp is made from now, and only when the entry has a destination: it
        // goes into the response and is also kept as the incoming id.
        slice_t dest = qe_option_get_slice(qe, HUX_KEY_DESTADDR);
        if (dest.len > 0) {
            // Destination and time stamp name the message to later
            // enquiries and cancellations.
            vbuf_append_slice(&out->field_destaddr, dest);
            calc_prototime(&out->field_scts, now, PROTOCOL_CIMD2, tz_of(c), 0);
            qe_option_replace_vbuf(qe, HUX_KEY_MESSAGEIDIN, &out->field_scts);
        }
    }
    // A request value of 63 maps to DLR setting 3 and any other positive value to 1; zero or less
    // asks for no report.
    if (op->field_status_report_req > 0)
        qe_option_replaceint(qe, HUX_KEY_DLR, op->field_status_report_req == 63 ? 3 : 1);

    // INT_MIN means no validity period was given. The relative form wins over the absolute one; an
    // absolute stamp is turned into seconds from now, so one an hour after now gives 3600.
    int vp = INT_MIN;
    if (op->field_vprel >= 0)
        vp = gsm340_parsevp(op->field_vprel);
    else if (vbuf_length(&op->field_vpabs) > 0)
        vp = static_cast<int>(calc_parsetime(vbuf_notnull(&op->field_vpabs), PROTOCOL_CIMD2) - now);
    connector_checkvp(cc, qe, vp);

    // A delivery time is stored only when it lies after now; with neither field present deltime
    // stays 0 and nothing is set.
    time_t deltime = 0;
    if (op->field_deltimerel >= 0)
        deltime = now + gsm340_parsevp(op->field_deltimerel);
    else if (vbuf_length(&op->field_deltimeabs) > 0)
        deltime = calc_parsetime(vbuf_notnull(&op->field_deltimeabs), PROTOCOL_CIMD2);
    if (deltime > now)
        qe_option_replacetime(qe, HUX_KEY_DELTIME, deltime);

    if (op->field_protocolid >= 0)
        qe_option_replaceint(qe, HUX_KEY_PROTOCOLID, op->field_protocolid);
    if (op->field_replypath > 0)
        qe_option_replaceint(qe, HUX_KEY_REPLYPATH, 1);
    if (op->field_tariff_class >= 0)
        qe_option_replaceint(qe, HUX_KEY_TARIFFCLASS, op->field_tariff_class);
    // Priorities 1 to 4 all become 1; any other value sets no priority.
    if (op->field_priority >= 1 && op->field_priority <= 4)
        qe_option_replaceint(qe, HUX_KEY_PRIORITY, 1);
    if (op->field_service_description >= 0)
        qe_option_replaceint(qe, HUX_KEY_SERVICEDESCRIPTION, op->field_service_description);
    // The DCS of 0 that cimd2_op_init leaves does not call qe_parsedcs, so the entry keeps its own
    // coding.
    if (op->field_dcs > 0)
        qe_parsedcs(qe, op->field_dcs);

    int udhlen = 0;
    // UDH arrives as hex text. If qe_update_udh leaves qe->udh null the header was not taken and
    // error 8 answers; otherwise the raw bytes are also kept as the original UDH.
    if (vbuf_length(&op->field_udh) > 0) {
        std::string udh = hex_bytes(&op->field_udh);
        udhlen = static_cast<int>(udh.size());
        int xlen = udhlen;
        qe_update_udh(qe, udh.data(), &xlen, udhlen, 0);
        if (qe->udh == nullptr) {
            cimd2_add_error(out, 8, "Inconsistent UDH values");
            qe_free0(qe);
            return;
        }
        qe_option_replace2(qe, HUX_KEY_ORIGINAL_UDH, udh.data(), udhlen);
    }
    int msglen = 0;
    // Binary user data, also hex text, takes precedence over the text field when both are present.
    if (vbuf_length(&op->field_userdata_binary) > 0) {
        std::string bytes = hex_bytes(&op->field_userdata_binary);
        msglen = connector_formatmessage_in(cc, qe, bytes.data(), static_cast<int>(bytes.size()));
    } else {
        msglen =
            connector_formatmessage_in(cc, qe, vbuf_notnull(&op->field_userdata), vbuf_length(&op->field_userdata));
    }
    // With connector flag bit 0x08000000 set, a message with neither UDH nor text is refused
    // before any plugin sees it.
    if ((ct->connector_flags[0] & 0x08000000) && udhlen == 0 && msglen == 0) {
        PDULOG_CCLOG(cc, LOG_LEVEL_INFO, "%s: %s rejecting empty message to %s on the way in\n", __func__, ctname(ct),
                     vbuf_notnull(&op->field_destaddr));
        cimd2_add_error(out, 8, "Empty message not allowed");
        qe_free0(qe);
        return;
    }
    // On 0 the entry passes to resp, and cimd2_process hands it on through
    // connector_handle_received; a positive plugin result is sent back as the error code, any
    // negative one as 9.
    r = connector_plugin(cc, 1, qe, nullptr);
    if (r == 0) {
        resp->qe = qe;
        return;
    }
    cimd2_add_error(out, r > 0 ? r : 9, "Message rejected by a plugin");
    qe_free0(qe);
}

void cimd2_handle_enquire_message_status(connectorthread_t *ct, cimd2_op_t *op, connectorresp_t *resp)
{
    connectorchild_t *cc = ct->cc;
    auto *out = static_cast<cimd2_op_t *>(resp->respop);
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s enter for destaddr %s scts %s\n", __func__, ctname(ct),
                 vbuf_notnull(&op->field_destaddr), vbuf_notnull(&op->field_scts));
    // Both a destination and a time stamp are needed to find a message; each missing one has its
    // own error code.
    if (vbuf_length(&op->field_destaddr) == 0) {
        cimd2_add_error(out, 400, "Destination address missing");
        return;
    }
    if (vbuf_length(&op->field_scts) == 0) {
        cimd2_add_error(out, 401, "Message ID missing");
        return;
    }
    pbuf_t entries, forwarded;
    // Each list frees its entries with the destructor given here when pbuf_destroy runs.
    pbuf_init(&entries, 4, 0, free_kwentry);
    pbuf_init(&forwarded, 4, 0, dlr_messageinfo_free);
    kwstore_query(cc, slice_t{}, slice_from_vbuf(&op->field_destaddr), slice_from_vbuf(&op->field_scts), &entries,
                  &forwarded, 0);
    cimd2_build_enquire_reply(cc, op, resp, &entries, &forwarded);
    pbuf_destroy(&entries);
    pbuf_destroy(&forwarded);
}

void cimd2_build_enquire_reply(connectorchild_t *cc, cimd2_op_t *op, connectorresp_t *resp, pbuf_t *entries,
                               pbuf_t *forwarded)
{
    auto *out = static_cast<cimd2_op_t *>(resp->respop);
    // Entries found in the keyword store are answered before anything forwarded: status 1 with the
    // asked destination and stamp echoed back.
    if (pbuf_size(entries) > 0) {
        // A stored keyword: the time stamp asked for names it.
        vbuf_appendbuf(&out->field_destaddr, &op->field_destaddr);
        vbuf_appendbuf(&out->field_scts, &op->field_scts);
        out->field_statuscode = 1;
        return;
    }
    const dlr_messageinfo_t *sent = nullptr;
    // The first non-null forwarded record is used; any later ones are ignored.
    for (int i = 0; sent == nullptr && i < pbuf_size(forwarded); i++)
        sent = static_cast<const dlr_messageinfo_t *>(pbuf_getat(forwarded, i));
    if (sent == nullptr) {
        cimd2_add_error(out, 7, "Can't find message");
        return;
    }
    // Passed on: in process, unless the route log knows better.
    int status = HUX_STATUS_INPROCESS;
    routelogentry_t rle{};
    rle_init(&rle);
    // The route log overrides the in-process status only when it has an entry for this id with a
    // different status.
    if (routelog_find(&rle, &sent->id) && rle.status != status) {
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s routelog changed status from %d to %d\n", __func__,
                     pdulog_ccname(cc), status, static_cast<int>(rle.status));
        status = rle.status;
    }
    rle_destroy(&rle);
    vbuf_appendbuf(&out->field_destaddr, &op->field_destaddr);
    // The stamp returned is the forwarded message's id, not the one the peer asked with.
    vbuf_appendbuf(&out->field_scts, &sent->id);
    out->field_statuscode = cimd2_statusfromhux(status);
    // A zero send time leaves the discharge time out of the reply.
    if (sent->sent_at != 0)
        calc_prototime(&out->field_dischargetime, sent->sent_at, PROTOCOL_CIMD2, tz_of(cc->connector), 0);
}

void cimd2_handle_enquire_message_status_resp(connectorchild_t *cc, cimd2_op_t *op)
{
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s enter for destaddr %s scts %s error %d\n", __func__, pdulog_ccname(cc),
                 vbuf_notnull(&op->field_destaddr), vbuf_notnull(&op->field_scts), op->field_errorcode);
    // An error code of 0 or more means the peer reported an error, logged with its code and text;
    // only the absent code of -1 counts as an answer.
    if (op->field_errorcode >= 0) {
        connector_log(LOG_LEVEL_INFO, CONNECTOR_EVENT_QUERY, cc,
                      logdata_create2(0, op->field_errorcode, vbuf_notnull(&op->field_errortext)));
        return;
    }
    vbuf_t text;
    vbuf_init0(&text);
    const struct {
        const char *name;
        const vbuf_t *value;
    } parts[] = {
        {"destaddr:", &op->field_destaddr}, {"scts:", &op->field_scts}, {"dischargetime:", &op->field_dischargetime}};
    // Present fields are joined with single spaces: destaddr 123 and scts 456 with no discharge
    // time give "destaddr:123 scts:456".
    for (const auto &p : parts) {
        if (vbuf_length(p.value) == 0)
            continue;
        if (vbuf_length(&text) > 0)
            vbuf_appendbyte(&text, ' ');
        vbuf_append(&text, p.name);
        vbuf_appendbuf(&text, p.value);
    }
    connector_log(LOG_LEVEL_INFO, CONNECTOR_EVENT_QUERY, cc, logdata_create2(1, 0, vbuf_notnull(&text)));
    vbuf_freeptr(&text);
}

void cimd2_handle_delivery_request(connectorthread_t *ct, cimd2_op_t *op, connectorresp_t *resp)
{
    connectorchild_t *cc = ct->cc;
    auto *out = static_cast<cimd2_op_t *>(resp->respop);
    // A request with no mode, -1 after init, is treated as mode 1.
    int mode = op->field_dlrmode < 0 ? 1 : op->field_dlrmode;
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s enter mode %d\n", __func__, ctname(ct), mode);
    switch (mode) {
    case 0: {
        // Mode 0 only reports how many messages wait for this connection; modes 1 and 2 set the
        // matching child flag.
        int n = connectorchild_queuesize(cc);
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s return queue size %d\n", __func__, ctname(ct), n);
        out->field_messagecount = n;
        break;
    }
    case 1: cc_setflags(cc, 1); break;
    case 2: cc_setflags(cc, 2); break;
    default: cimd2_add_error(out, 501, "Invalid mode"); break;
    }
}

void cimd2_do_cancel(connectorchild_t *cc, const vbuf_t *destaddr, slice_t scts)
{
    // The result list is only counted for the log; the forwarded records get cancels sent on
    // before both lists are freed.
    pbuf_t result, forwarded;
    pbuf_init(&result, 4, 0, dlr_messageinfo_free);
    pbuf_init(&forwarded, 4, 0, dlr_messageinfo_free);
    dlr_delete_qe(cc, slice_t{}, slice_from_vbuf(destaddr), scts, &result, &forwarded);
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s got %d responses, %d to forward\n", __func__, pdulog_ccname(cc),
                 pbuf_size(&result), pbuf_size(&forwarded));
    dlr_forward_cancel(cc, &forwarded, static_cast<hux_addrton_t>(-1), static_cast<hux_addrnpi_t>(-1));
    pbuf_destroy(&result);
    pbuf_destroy(&forwarded);
    pbuf_t entries, forwarded2;
    pbuf_init(&entries, 4, 0, free_kwentry);
    pbuf_init(&forwarded2, 4, 0, dlr_messageinfo_free);
    // A second pass takes matching entries from the keyword store, with last argument 1 where the
    // status enquiry passes 0, and forwards cancels for what it returns.
    kwstore_query(cc, slice_t{}, slice_from_vbuf(destaddr), scts, &entries, &forwarded2, 1);
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s got %d responses from kwstore to forward\n", __func__, pdulog_ccname(cc),
                 pbuf_size(&forwarded2));
    dlr_forward_cancel(cc, &forwarded2, static_cast<hux_addrton_t>(-1), static_cast<hux_addrnpi_t>(-1));
    pbuf_destroy(&entries);
    pbuf_destroy(&forwarded2);
}

void cimd2_handle_cancel_message(connectorthread_t *ct, cimd2_op_t *op, connectorresp_t *resp)
{
    connectorchild_t *cc = ct->cc;
    auto *out = static_cast<cimd2_op_t *>(resp->respop);
    int mode = op->field_cancelmode;
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s enter mode %d dest %s scts %s\n", __func__, ctname(ct), mode,
                 vbuf_notnull(&op->field_destaddr), vbuf_notnull(&op->field_scts));
    // Mode 1 needs no address: it deletes this user's messages on every connector without flag bit
    // 0x400, then the user's DLR records, and puts no error in the answer.
    if (mode == 1) {
        int n = connectors != nullptr ? pbuf_size(connectors) : 0;
        for (int i = 0; i < n; i++) {
            auto *other = static_cast<connector_t *>(pbuf_getat(connectors, i));
            if (other == nullptr || (connector_getflags(other, 1) & 0x400))
                continue;
            connector_deletemessages(other, &ct->username, 0);
        }
        dlr_delete_for_user(ct);
        return;
    }
    // This check comes before the mode check, so mode 2 without a stamp gets 600, while an absent
    // mode (-1) or any other value gets 602.
    if (mode == 2 && vbuf_length(&op->field_scts) == 0) {
        cimd2_add_error(out, 600, "Service center time stamp missing");
        return;
    }
    if (mode != 0 && mode != 2) {
        cimd2_add_error(out, 602, "Invalid mode");
        return;
    }
    if (vbuf_length(&op->field_destaddr) == 0) {
        cimd2_add_error(out, 601, "Destination address missing");
        return;
    }
    // In mode 0 the stamp may be empty and is passed on as an empty slice.
    cimd2_do_cancel(cc, &op->field_destaddr, slice_from_vbuf(&op->field_scts));
}

void cimd2_handle_dlr(connectorchild_t *cc, cimd2_op_t *op)
{
    dlrinfo_t info;
    dlrinfo_init(&info);
    // A status code of -1, meaning absent, leaves the status dlrinfo_init set.
    if (op->field_statuscode >= 0)
        info.status = static_cast<hux_status_t>(cimd2_statustohux(op->field_statuscode));
    if (vbuf_length(&op->field_dischargetime) > 0) {
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s got dischargetime %s\n", __func__, pdulog_ccname(cc),
                     vbuf_notnull(&op->field_dischargetime));
        info.ddate = calc_parsetime(vbuf_notnull(&op->field_dischargetime), PROTOCOL_CIMD2);
    }
    // Sixteen bytes hold any int in decimal with its sign; info.err points into this buffer, so it
    // stays valid only until this function returns.
    char errtext[16] = "";
    if (op->field_statuserrorcode >= 0) {
        int n = snprintf(errtext, sizeof errtext, "%d", op->field_statuserrorcode);
        info.err = slice_t{static_cast<uint32_t>(n), errtext};
    }
    // The report's time stamp is the keyword that ties it to the message it reports on.
    vbuf_appendbuf(&info.keyword, &op->field_scts);
    // Numeric origin first; the alphanumeric origin only when the numeric one is empty.
    slice_t source = vbuf_length(&op->field_origaddr) > 0 ? slice_from_vbuf(&op->field_origaddr)
                                                          : slice_from_vbuf(&op->field_origaddr_alphanum);
    dlr_extract_and_send(cc, source, slice_from_vbuf(&op->field_destaddr), &info, nullptr);
    dlrinfo_destroy(&info);
}

// ---------------------------------------------------------------- dispatch

void cimd2_process(connectorthread_t *ct, cimd2_op_t *op, vbuf_t *proftext)
{
    connectorchild_t *cc = ct->cc;
    connector_t *c = cc->connector;
    cimd2_build_arg_t answer;
    cimd2_build_arg_init(&answer);
    cimd2_op_t *out = &answer.op;
    // resp.qe stays null unless cimd2_handle_submit accepts a message.
    connectorresp_t resp{};
    resp.respop = out;
    ct_update(ct);
    const int opno = op->header.operation;
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s op %d (%s)\n", __func__, ctname(ct), opno, cimd2_opname(opno));
    cimd2_pdudump(cc, op, 1);

    csm_event_t event = CSM_EVENT_NONE;
    int event_arg = 0;
    // Requests have numbers below 50; each response's number is its request's plus 50.
    const bool request = opno < 50;
    // Before a log-in is accepted only LOGIN, LOGOUT and ALIVE are served; ALIVE falls to the
    // default case and gets only its response.
    if (request && !is_bound(ct) && opno != CIMD2_OP_LOGIN && opno != CIMD2_OP_LOGOUT && opno != CIMD2_OP_ALIVE) {
        // Nothing but a log-in is served before one was accepted.
        if (opno == CIMD2_OP_SUBMIT_MESSAGE || opno == CIMD2_OP_DELIVER_MESSAGE)
            cimd2_add_error(out, 1, "Bound as TX, won't accept incoming messages.");
        else
            cimd2_add_error(out, 1, "Not logged in.");
    } else {
        switch (opno) {
        case CIMD2_OP_LOGIN:
            if (cimd2_handle_login(ct, op, out, proftext))
                event = CSM_EVENT_GOT_BIND_REQUEST;
            break;
        case CIMD2_OP_LOGOUT:
            connector_log(LOG_LEVEL_INFO, CONNECTOR_EVENT_LOGOUT, cc, logdata_create1(1, 0));
            event = CSM_EVENT_GOT_UNBIND_REQUEST;
            break;
        case CIMD2_OP_SUBMIT_MESSAGE:
        case CIMD2_OP_DELIVER_MESSAGE:
            // A connector in mode 1 refuses incoming messages with error 1 even when bound;
            // credits are checked before the handler runs.
            if (c->mode == 1)
                cimd2_add_error(out, 1, "Bound as TX, won't accept incoming messages.");
            else if (cc_check_credits(cc) != 0)
                cimd2_add_error(out, 9, "Not enough credits");
            else
                cimd2_handle_submit(ct, op, &resp, opno == CIMD2_OP_DELIVER_MESSAGE ? 1 : 0);
            break;
        case CIMD2_OP_ENQUIRE_MESSAGE_STATUS: cimd2_handle_enquire_message_status(ct, op, &resp); break;
        case CIMD2_OP_DELIVERY_REQUEST: cimd2_handle_delivery_request(ct, op, &resp); break;
        case CIMD2_OP_CANCEL_MESSAGE: cimd2_handle_cancel_message(ct, op, &resp); break;
        case CIMD2_OP_DELIVER_STATUS_REPORT: cimd2_handle_dlr(cc, op); break;
        case CIMD2_OP_LOGIN_RESP:
            // Returning here skips the gateway hand-over, the response and the state machine,
            // which is what a protocol error on a serving connector calls for.
            if (cimd2_handle_login_resp(ct, op, &event_arg) != 0) {
                cimd2_build_arg_destroy(&answer);
                return;
            }
            event = CSM_EVENT_GOT_BIND_RESPONSE;
            break;
        case CIMD2_OP_LOGOUT_RESP:
            cc_setreaderstate(cc, KLVTHREADSTATE_IDLE);
            set_state(cc, KLVTHREADSTATE_CONNECTED);
            cc_setflags(cc, CC_FLAG_ABORT);
            event = CSM_EVENT_GOT_UNBIND_RESPONSE;
            break;
        case CIMD2_OP_ENQUIRE_MESSAGE_STATUS_RESP: cimd2_handle_enquire_message_status_resp(cc, op); break;
        default: break;
        }
    }

    // The gateway sees every operation, with the entry of a message or none.
    qeid_t id{};
    // Called for every operation, with resp.qe null unless a message was accepted; a failure turns
    // the answer into error 9.
    if (connector_handle_received(cc, resp.qe, &id, &out->field_errortext) != 0)
        cimd2_add_error(out, 9, "Message rejected.");
    if (proftext != nullptr) {
        vbuf_append(proftext, " with message ");
        vbuf_append(proftext, id.id_s);
    }

    // A request gets its response queued here with the same transaction number; a response to our
    // own request is matched to it by transaction number instead.
    if (request) {
        out->header.operation = static_cast<cimd2_op_no_t>(opno + 50);
        out->header.trn = op->header.trn;
        cimd2_push_response(ct, &answer);
    } else {
        // The absent error code -1 is passed on as 0 for both the code and the status; the last
        // argument marks a LOGOUT_RESP.
        connector_handle_response(ct, op->header.trn, opno - 50, op->field_errorcode < 0 ? 0 : op->field_errorcode,
                                  slice_from_vbuf(&op->field_scts), op->field_errorcode < 0 ? 0 : op->field_errorcode,
                                  vbuf_notnull(&op->field_errortext), opno == CIMD2_OP_LOGOUT_RESP);
    }
    // The response is queued before the state machine hears of the event, so BIND_RESPONSE_SENT
    // follows an answer that is already queued.
    if (event != CSM_EVENT_NONE) {
        csm_handle_event(cc->csm, event, &event_arg);
        if (event == CSM_EVENT_GOT_BIND_REQUEST)
            csm_handle_event(cc->csm, CSM_EVENT_BIND_RESPONSE_SENT, nullptr);
    }
    // The log-out's transaction number is recorded only after its response was queued.
    if (opno == CIMD2_OP_LOGOUT) {
        mutex_lock(&cc->threadlock);
        cc->unbindreceived = op->header.trn;
        mutex_unlock(&cc->threadlock);
    }
    cimd2_build_arg_destroy(&answer);
}

int cimd2_readop(connectorthread_t *ct, const deadline_t *deadline)
{
    // -2 tells a missing thread, child or connector apart from the read's own results.
    if (ct == nullptr || ct->cc == nullptr || ct->cc->connector == nullptr)
        return -2;
    cimd2_op_t op;
    cimd2_op_init(&op);
    int rc = cimd2_read_operation(ct->cc, &op, deadline);
    PDULOG_CCLOG(ct->cc, LOG_LEVEL_DEBUG, "%s: %s read_operation returned %d\n", __func__, ctname(ct), rc);
    // Only a fully read operation is processed, inside op_profiled, which passes in the text the
    // handlers add to; the record is cleared whatever the result.
    if (rc == 0)
        op_profiled(cimd2_opname(op.header.operation), ctname(ct), [&](vbuf_t *text) { cimd2_process(ct, &op, text); });
    cimd2_op_clear(&op);
    return rc;
}

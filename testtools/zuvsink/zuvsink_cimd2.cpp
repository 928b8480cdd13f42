// zuvsink CIMD2 dialog: a message centre that answers log-in, submissions and
// delivery requests, with status reports and SAT replies on request.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "util.h"
#include "zuvsink.h"

namespace zuvsink {

namespace {

constexpr char TAB = '\t';
// Each body byte gets its own 5-second deadline, so a long frame is fine as long as bytes keep
// arriving.
constexpr int FRAME_WAIT = 50;  // tenths of a second

// The value of CIMD2 parameter `name` ("021:" ...) at a parameter start,
// running to the next TAB or the end; false when absent.
bool cimd2_param(std::string_view body, std::string_view name, std::string_view *value)
{
    size_t pos = 0;
    // Tests the name only at parameter starts (offset 0 and after each TAB); the <= also covers an
    // empty body. Example: body "021:12\t023:45\t" with name "023:" fails at 0, moves past the TAB
    // to 7, matches, and yields "45".
    while (pos <= body.size()) {
        if (body.substr(pos, name.size()) == name) {
            size_t start = pos + name.size();
            size_t end = body.find(TAB, start);
            *value = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
            return true;
        }
        size_t tab = body.find(TAB, pos);
        if (tab == std::string_view::npos)
            break;
        pos = tab + 1;
    }
    return false;
}

}  // namespace

int cimd2_parse_header(const char *buf, cimd2_header_t *header)
{
    // The 7 header bytes read after STX look like "03:007\t": two operation digits, then three TRN
    // digits. A non-numeric header gives operation 0, which ends the dialog in the default case.
    header->operation = leading_number(buf, 2);
    header->trn = leading_number(buf + 3, 3);
    return 1;
}

void cimd2_add_field(vbuf_t *out, int number, const char *text)
{
    // An empty or null value adds no field at all, not even an empty one.
    if (!text || !*text)
        return;
    char num[16];
    // Writes a three-digit field number, so 60 becomes "060:" and is followed by the value and a
    // TAB.
    int n = snprintf(num, sizeof(num), "%03d:", number);
    vbuf_append2(out, num, n);
    vbuf_append(out, text);
    vbuf_appendbyte(out, TAB);
}

void cimd2_send(sink_t *sink, const vbuf_t *data, msgtype_t type)
{
    int datalen = data ? static_cast<int>(data->len) : 0;
    vbuf_t *frame = vbuf_create(datalen + 4, 0);
    vbuf_appendbyte(frame, STX);
    if (datalen)
        vbuf_append2(frame, data->ptr, datalen);
    append_checksum(frame, 0);
    vbuf_appendbyte(frame, ETX);
    writer_push(sink, frame, type);
}

int cimd2_parse_body(const char *body, int len)
{
    std::string_view b(body, static_cast<size_t>(len));
    size_t pos = 0;
    // Every "056:" parameter counts, not only the first.
    while (pos <= b.size()) {
        // Example: "056:010" returns 1, while "056:000" and "056:" return 0 and the scan moves on
        // to later parameters.
        if (b.substr(pos, 4) == "056:") {
            std::string_view v = b.substr(pos + 4);
            v = v.substr(0, v.find(TAB));
            // Any digit other than 0 in the leading run makes it above 0; the
            // run may be longer than an int holds.
            for (char c : v) {
                if (c < '0' || c > '9')
                    break;
                if (c != '0')
                    return 1;
            }
        }
        size_t tab = b.find(TAB, pos);
        if (tab == std::string_view::npos)
            break;
        pos = tab + 1;
    }
    return 0;
}

int cimd2_build_sat_reply(const char *body, int len, int counter, vbuf_t *out)
{
    std::string_view b(body, static_cast<size_t>(len));
    std::string_view dest, orig;
    // Both the destination (021) and the originator (023) must be present; otherwise no SAT reply
    // is made.
    if (!cimd2_param(b, "021:", &dest) || !cimd2_param(b, "023:", &orig))
        return -1;
    char head[16];
    // The SAT reply is a submit (03) numbered by counter, with the two addresses swapped between
    // 021 and 023.
    int n = snprintf(head, sizeof(head), "03:%03d\t", counter);
    vbuf_append2(out, head, n);
    vbuf_append(out, "023:");
    vbuf_append2(out, dest.data(), static_cast<int>(dest.size()));
    vbuf_appendbyte(out, TAB);
    vbuf_append(out, "021:");
    vbuf_append2(out, orig.data(), static_cast<int>(orig.size()));
    vbuf_appendbyte(out, TAB);
    vbuf_append(out, "033:SAT reply");
    vbuf_appendbyte(out, TAB);
    return 0;
}

void cimd2_dialog(sink_t *sink)
{
    // Steps by 2 modulo 256 from 1, so it stays odd (255 wraps to 1). It is shared by SAT replies
    // and status reports.
    int counter = 1;
    char scts[64] = "";
    // The timestamp is reformatted only when the wall-clock second changes.
    time_t scts_second = -1;
    vbuf_t body, answer, sat, report;
    for (vbuf_t *v : {&body, &answer, &sat, &report})
        vbuf_init0(v);

    for (;;) {
        char head[7];
        if (!wait_for_frame(sink, head, 7))
            break;
        cimd2_header_t req;
        cimd2_parse_header(head, &req);

        // A frame must end with ETX within a bounded length; one that does
        // not (cut off, timed out or endless) ends the connection.
        vbuf_init(&body);
        bool complete = false;
        while (static_cast<int>(body.len) < CIMD2_MAX_BODY) {
            char c;
            deadline_t deadline;
            deadline_init(FRAME_WAIT, &deadline);
            if (sink_read(sink, &c, 1, &deadline) != 1)
                break;
            if (c == ETX) {
                complete = true;
                break;
            }
            vbuf_appendbyte(&body, c);
        }
        if (!complete)
            break;
        // Replies from the client (operation above 50) are consumed whole but get no answer.
        if (req.operation > 50)
            continue;

        vbuf_init(&answer);
        vbuf_init(&sat);
        char head_out[32];
        // The answer echoes the TRN under operation + 50; for example, "03:007" is answered with
        // "53:007".
        int n = snprintf(head_out, sizeof(head_out), "%02d:%03d\t", req.operation + 50, req.trn);
        vbuf_append2(&answer, head_out, n);
        bool ending = false, report_wanted = false, have_sat = false;
        switch (req.operation) {
        // Log-in stamps the start time, log-out is answered and then ends the dialog, submit falls
        // through to delivery request (20), and both count a message on this connection.
        case 1: gettimeofday(&sink->start, nullptr); break;
        case 2: ending = true; break;
        case 3: {
            time_t now = time(nullptr);
            if (now != scts_second) {
                struct tm tm;
                localtime_r(&now, &tm);
                snprintf(scts, sizeof(scts), "%02d%02d%02d%02d%02d%02d", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday,
                         tm.tm_hour, tm.tm_min, tm.tm_sec);
                scts_second = now;
            }
            cimd2_add_field(&answer, 60, scts);
            if (dlr)
                report_wanted = cimd2_parse_body(body.ptr, static_cast<int>(body.len)) != 0;
            if (satreply) {
                // The counter advances even when the SAT reply cannot be built.
                counter = (counter + 2) % 256;
                have_sat = cimd2_build_sat_reply(body.ptr, static_cast<int>(body.len), counter, &sat) == 0;
            }
        }
            [[fallthrough]];
        case 20:
            gettimeofday(&sink->stop, nullptr);
            sink->nmails++;
            break;
        // Any other operation ends the connection without an answer.
        default: ending = true; goto out;
        }
        // Queued in the order answer, SAT reply, report. Replies that fall due together keep this
        // order.
        cimd2_send(sink, &answer, MSG_NORMAL);
        if (have_sat)
            cimd2_send(sink, &sat, MSG_SATREPLY);
        if (report_wanted) {
            counter = (counter + 2) % 256;
            vbuf_init(&report);
            // The report is a delivery status (23) numbered by counter, with status 4 in field 061
            // and the submission's timestamp in field 060.
            n = snprintf(head_out, sizeof(head_out), "23:%03d\t", counter);
            vbuf_append2(&report, head_out, n);
            cimd2_add_field(&report, 21, "0");
            cimd2_add_field(&report, 60, scts);
            cimd2_add_field(&report, 61, "4");
            cimd2_send(sink, &report, MSG_DLR);
        }
        if (ending)
            break;
    }
out:
    // Reached on every exit, including the goto, so the four buffers are freed exactly here.
    for (vbuf_t *v : {&body, &answer, &sat, &report})
        vbuf_freeptr(v);
}

}  // namespace zuvsink

// zuvsink UCP/EMI and CIMD2 dialogs: message centres that answer every
// operation and add notifications and SAT replies on request.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "util.h"
#include "zuvsink.h"

namespace zuvsink {

namespace {

constexpr char STX = 0x02;
constexpr char ETX = 0x03;
constexpr char TAB = '\t';
constexpr int FRAME_WAIT = 50;  // tenths of a second
constexpr int UCP_REST_WAIT = 100;

// Reads up to STX within one wait; "e", "x", "i", "t" seen in this order on
// the way stop the whole program. 1 at STX, 0 when the dialog ends.
int wait_for_frame(sink_t *sink)
{
    static const char word[] = "exit";
    int seen = 0;
    deadline_t deadline;
    deadline_init(FRAME_WAIT, &deadline);
    for (;;) {
        char c;
        if (xbreadt(sink->fb, &c, 1, &deadline) != 1)
            return 0;
        if (c == STX)
            return 1;
        if (c == word[seen] && ++seen == 4) {
            exitall = 1;
            return 0;
        }
    }
}

// Value of `digits` decimal digits; -1 when one is not a digit.
int parse_digits(const char *p, int digits)
{
    int value = 0;
    for (int i = 0; i < digits; i++) {
        if (p[i] < '0' || p[i] > '9')
            return -1;
        value = value * 10 + (p[i] - '0');
    }
    return value;
}

// Leading decimal digits (at most `digits`), 0 without any.
int leading_number(const char *p, int digits)
{
    int value = 0;
    for (int i = 0; i < digits && p[i] >= '0' && p[i] <= '9'; i++)
        value = value * 10 + (p[i] - '0');
    return value;
}

void local_now(struct tm *tm)
{
    time_t now = time(nullptr);
    localtime_r(&now, tm);
}

// The value of CIMD2 parameter `name` ("021:" ...) at a parameter start,
// running to the next TAB or the end; false when absent.
bool cimd2_param(std::string_view body, std::string_view name, std::string_view *value)
{
    size_t pos = 0;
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

// ---------------------------------------------------------------- UCP

int ucp_parse_header(const char *buf, ucp_header_t *header)
{
    if (buf[2] != '/' || buf[8] != '/' || buf[10] != '/')
        return 0;
    header->trn = leading_number(buf, 2);
    // The length decides how much is read next: it must be a number that
    // covers at least the header and checksum.
    header->datalen = parse_digits(buf + 3, 5);
    if (header->datalen < 16)
        return 0;
    header->o_r = buf[9];
    header->operation = leading_number(buf + 11, 2);
    return 1;
}

void ucp_build_header(vbuf_t *out, int trn, int datalen, char o_r, int operation)
{
    char head[32];
    int n = snprintf(head, sizeof(head), "%02d/%05d/%c/%02d/", trn, datalen + 16, o_r, operation);
    vbuf_append2(out, head, n);
}

void ucp_send(sink_t *sink, int trn, char o_r, int operation, const vbuf_t *data, msgtype_t type)
{
    int datalen = data ? static_cast<int>(data->len) : 0;
    vbuf_t *frame = vbuf_create(datalen + 20, 0);
    vbuf_appendbyte(frame, STX);
    ucp_build_header(frame, trn, datalen, o_r, operation);
    if (datalen)
        vbuf_append2(frame, data->ptr, datalen);
    append_checksum(frame, 1);
    vbuf_appendbyte(frame, ETX);
    writer_push(sink, frame, type);
}

int ucp_parse_body(const char *data, int len)
{
    int slashes = 0;
    for (int i = 0; i < len; i++) {
        if (data[i] == '/' && ++slashes == 3)
            return i + 1 < len && data[i + 1] > '0';
    }
    return 0;
}

void ucp_build_sat_buf(const char *data, int len, vbuf_t *out)
{
    std::string_view d(data, static_cast<size_t>(len));
    size_t first = d.find('/');
    if (first == std::string_view::npos)
        return;
    std::string_view adc = d.substr(0, first);
    std::string_view rest = d.substr(first + 1);
    std::string_view oadc = rest.substr(0, rest.find('/'));
    vbuf_append2(out, oadc.data(), static_cast<int>(oadc.size()));
    vbuf_append(out, "/");
    vbuf_append2(out, adc.data(), static_cast<int>(adc.size()));
    vbuf_append(out, "//"
                     "////"
                     "///"
                     "////"
                     "///"
                     "/3//");
    vbuf_appendhex(out, "SAT-reply");
    vbuf_append(out, "/");
    vbuf_append(out, "////"
                     "////"
                     "////");
}

void ucp_dialog(sink_t *sink)
{
    int notify_trn = 0, sat_trn = 0;
    int skip = dlr_skip;
    int number = 0;
    vbuf_t rest, answer, notice, sat;
    for (vbuf_t *v : {&rest, &answer, &notice, &sat})
        vbuf_init0(v);

    for (;;) {
        if (!wait_for_frame(sink))
            break;
        char head[14];
        deadline_t deadline;
        deadline_init(FRAME_WAIT, &deadline);
        if (xbreadt(sink->fb, head, 14, &deadline) != 14)
            break;
        ucp_header_t req;
        if (!ucp_parse_header(head, &req))
            break;
        int restlen = req.datalen - 13;
        vbuf_init(&rest);
        deadline_init(UCP_REST_WAIT, &deadline);
        if (sink_read_exact(sink->fb, &rest, restlen, &deadline) < restlen)
            break;
        if (req.o_r == 'R')
            continue;
        if (req.operation == 53) {
            if (skip > 0) {
                skip--;
                continue;
            }
            skip = dlr_skip;
        }
        // The data without checksum and ETX.
        const char *data = rest.ptr;
        int datalen = req.datalen - 16;

        struct tm tm;
        local_now(&tm);
        char ts[32];
        snprintf(ts, sizeof(ts), "%02d%02d%02d%02d%02d%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100, tm.tm_hour,
                 tm.tm_min, tm.tm_sec);

        bool notify = false;
        vbuf_init(&answer);
        vbuf_init(&sat);
        vbuf_append(&answer, "A/");
        int op = req.operation;
        if (op == 30 || op == 51 || op == 52) {
            gettimeofday(&sink->stop, nullptr);
            number = sink_getid(sink->parent ? sink->parent : sink);
            if (dlr)
                notify = ucp_parse_body(data, datalen) != 0;
            vbuf_append(&answer, "/0:");
            vbuf_append(&answer, ts);
            vbuf_append(&answer, "-");
            vbuf_appendint(&answer, number);
            if (satreply)
                ucp_build_sat_buf(data, datalen, &sat);
        } else if (op == 60) {
            gettimeofday(&sink->start, nullptr);
        }
        vbuf_append(&answer, "/");
        ucp_send(sink, req.trn, 'R', op, &answer, MSG_NORMAL);

        if (notify) {
            notify_trn = notify_trn % 99 + 1;
            vbuf_init(&notice);
            vbuf_append(&notice, "0/0//"
                                 "////"
                                 "///"
                                 "////");
            vbuf_append(&notice, ts);
            vbuf_append(&notice, "-");
            vbuf_appendint(&notice, number);
            vbuf_append(&notice, "/");
            vbuf_append(&notice, "0/");
            vbuf_append(&notice, "000/");
            vbuf_append(&notice, ts);
            vbuf_append(&notice, "/");
            vbuf_append(&notice, "3/"
                                 "/"
                                 "/"
                                 "////////////");
            ucp_send(sink, notify_trn, 'O', 53, &notice, MSG_DLR);
        }
        if (sat.len > 0) {
            sat_trn = sat_trn % 99 + 1;
            ucp_send(sink, sat_trn, 'O', 51, &sat, MSG_SATREPLY);
        }
    }
    for (vbuf_t *v : {&rest, &answer, &notice, &sat})
        vbuf_freeptr(v);
}

// ---------------------------------------------------------------- CIMD2

int cimd2_parse_header(const char *buf, cimd2_header_t *header)
{
    header->operation = leading_number(buf, 2);
    header->trn = leading_number(buf + 3, 3);
    return 1;
}

void cimd2_add_field(vbuf_t *out, int number, const char *text)
{
    if (!text || !*text)
        return;
    char num[16];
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
    if (!cimd2_param(b, "021:", &dest) || !cimd2_param(b, "023:", &orig))
        return -1;
    char head[16];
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
    int counter = 1;
    char scts[64] = "";
    time_t scts_second = -1;
    vbuf_t body, answer, sat, report;
    for (vbuf_t *v : {&body, &answer, &sat, &report})
        vbuf_init0(v);

    for (;;) {
        if (!wait_for_frame(sink))
            break;
        char head[7];
        deadline_t deadline;
        deadline_init(FRAME_WAIT, &deadline);
        if (xbreadt(sink->fb, head, 7, &deadline) != 7)
            break;
        cimd2_header_t req;
        cimd2_parse_header(head, &req);

        // A frame must end with ETX within a bounded length; one that does
        // not (cut off, timed out or endless) ends the connection.
        vbuf_init(&body);
        bool complete = false;
        while (static_cast<int>(body.len) < CIMD2_MAX_BODY) {
            char c;
            deadline_init(FRAME_WAIT, &deadline);
            if (xbreadt(sink->fb, &c, 1, &deadline) != 1)
                break;
            if (c == ETX) {
                complete = true;
                break;
            }
            vbuf_appendbyte(&body, c);
        }
        if (!complete)
            break;
        if (req.operation > 50)
            continue;

        vbuf_init(&answer);
        vbuf_init(&sat);
        char head_out[32];
        int n = snprintf(head_out, sizeof(head_out), "%02d:%03d\t", req.operation + 50, req.trn);
        vbuf_append2(&answer, head_out, n);
        bool ending = false, report_wanted = false, have_sat = false;
        switch (req.operation) {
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
                counter = (counter + 2) % 256;
                have_sat = cimd2_build_sat_reply(body.ptr, static_cast<int>(body.len), counter, &sat) == 0;
            }
        }
            [[fallthrough]];
        case 20:
            gettimeofday(&sink->stop, nullptr);
            sink->nmails++;
            break;
        default: ending = true; goto out;
        }
        cimd2_send(sink, &answer, MSG_NORMAL);
        if (have_sat)
            cimd2_send(sink, &sat, MSG_SATREPLY);
        if (report_wanted) {
            counter = (counter + 2) % 256;
            vbuf_init(&report);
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
    for (vbuf_t *v : {&body, &answer, &sat, &report})
        vbuf_freeptr(v);
}

}  // namespace zuvsink

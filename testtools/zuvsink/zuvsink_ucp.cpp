// zuvsink UCP/EMI dialog: a message centre that answers every operation and
// adds notifications and SAT replies on request.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "util.h"
#include "zuvsink.h"

namespace zuvsink {

namespace {

// 10 s for the rest of a frame after its header.
constexpr int UCP_REST_WAIT = 100;  // tenths of a second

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

void local_now(struct tm *tm)
{
    time_t now = time(nullptr);
    localtime_r(&now, tm);
}

}  // namespace

// buf holds the 14 header bytes after STX, as "TT/LLLLL/O/OO/": "01/00045/O/51/" gives trn 1,
// datalen 45, 'O' and operation 51. A non-numeric length gives -1, which fails the < 16 check.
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

// The length field counts the 14 header characters, the data and the 2 checksum characters, hence
// datalen + 16.
void ucp_build_header(vbuf_t *out, int trn, int datalen, char o_r, int operation)
{
    char head[32];
    int n = snprintf(head, sizeof(head), "%02d/%05d/%c/%02d/", trn, datalen + 16, o_r, operation);
    vbuf_append2(out, head, n);
}

void ucp_send(sink_t *sink, int trn, char o_r, int operation, const vbuf_t *data, msgtype_t type)
{
    int datalen = data ? static_cast<int>(data->len) : 0;
    // The reserved size covers STX, the 14-character header, the 2 checksum characters and ETX
    // around the data.
    vbuf_t *frame = vbuf_create(datalen + 20, 0);
    vbuf_appendbyte(frame, STX);
    ucp_build_header(frame, trn, datalen, o_r, operation);
    if (datalen)
        vbuf_append2(frame, data->ptr, datalen);
    append_checksum(frame, 1);
    vbuf_appendbyte(frame, ETX);
    writer_push(sink, frame, type);
}

// Nonzero when the fourth '/'-separated field starts with a character above '0'. With fewer than
// three slashes, or an empty field, the result is 0.
int ucp_parse_body(const char *data, int len)
{
    int slashes = 0;
    for (int i = 0; i < len; i++) {
        if (data[i] == '/' && ++slashes == 3)
            return i + 1 < len && data[i + 1] > '0';
    }
    return 0;
}

// Swaps the first two fields so the reply is addressed back to the sender, then adds fixed empty
// fields, a 3 and the hex-encoded text. Data without '/' leaves out empty, and then no SAT reply
// is sent.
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
    // Sequence numbers for frames the sink starts. x % 99 + 1 runs 1, 2, …, 99, 1.
    int notify_trn = 0, sat_trn = 0;
    // Operation 53 requests are dropped unanswered dlr_skip times, then one is answered and the
    // count restarts: with dlr_skip 2, every third is answered.
    int skip = dlr_skip;
    int number = 0;
    vbuf_t rest, answer, notice, sat;
    for (vbuf_t *v : {&rest, &answer, &notice, &sat})
        vbuf_init0(v);

    for (;;) {
        char head[14];
        if (!wait_for_frame(sink, head, 14))
            break;
        ucp_header_t req;
        if (!ucp_parse_header(head, &req))
            break;
        // 14 of the length's characters are already read; the rest plus ETX is datalen - 13. A
        // length of 45 leaves 32 bytes: 29 of data, 2 of checksum and the ETX.
        int restlen = req.datalen - 13;
        vbuf_init(&rest);
        deadline_t deadline;
        deadline_init(UCP_REST_WAIT, &deadline);
        if (sink_read_exact(sink, &rest, restlen, &deadline) < restlen)
            break;
        // Client responses to the sink's own frames get no answer.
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
        // DDMMYYhhmmss in local time. It is also reused in the notification.
        snprintf(ts, sizeof(ts), "%02d%02d%02d%02d%02d%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100, tm.tm_hour,
                 tm.tm_min, tm.tm_sec);

        bool notify = false;
        vbuf_init(&answer);
        vbuf_init(&sat);
        vbuf_append(&answer, "A/");
        int op = req.operation;
        // Submissions are answered "A//0:" + ts + "-" + number + "/". Other operations get "A//",
        // and operation 60 also starts the timer.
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
        // The response reuses the request's sequence number and operation.
        ucp_send(sink, req.trn, 'R', op, &answer, MSG_NORMAL);

        // The notification is an operation 53 'O' frame that repeats the id from the answer.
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
    // Reached only by a break, when the frame wait, header, or rest read fails.
    for (vbuf_t *v : {&rest, &answer, &notice, &sat})
        vbuf_freeptr(v);
}

}  // namespace zuvsink

// zuvsend: command line, single send, batch, query and result texts.
#include "zuvsend.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "batchline.h"
#include "cimd2type.h"
#include "client.h"
#include "connectorthread.h"
#include "http.h"
#include "huxio.h"
#include "log.h"
#include "smpp-drv.h"
#include "ucp-drv.h"
#include "url.h"
#include "util.h"
#include "version.h"
#include "zuvdir.h"

hux_oh_t *smsoh = nullptr;
const char *recipient = nullptr;
char *message = nullptr;
int messagelen = 0;
const char *fromfile = nullptr;
const char *batchfile = nullptr;
int hexencoded = 0;
int operation = 1;
int waitdlr = 0;
int xargs = 2;
int foundmessage = 0;
int founddestaddr = 0;
const char *uri = nullptr;
int isadmin = 0;

namespace {

void set_message(const char *text, size_t len)
{
    if (len > ZUVSEND_MAX_MESSAGE)
        len = ZUVSEND_MAX_MESSAGE;
    free_char_ptr(&message);
    message = log_xstrndup(text, len, __func__);
    messagelen = static_cast<int>(len);
}

constexpr struct {
    const char *name;
    protocol_t protocol;
} protocol_names[] = {
    {"CIMD2", PROTOCOL_CIMD2}, {"SMPP", PROTOCOL_SMPP}, {"UCP", PROTOCOL_UCP},   {"OIS", PROTOCOL_OIS},
    {"HUX", PROTOCOL_HUX},     {"MM1", PROTOCOL_MM1},   {"EAIF", PROTOCOL_EAIF},
};

int protocol_from_name(const char *name)
{
    for (const auto &n : protocol_names)
        if (strcmp(name, n.name) == 0)
            return n.protocol;
    return PROTOCOL_NONE;
}

const char *protocol_name(protocol_t protocol)
{
    for (const auto &n : protocol_names)
        if (n.protocol == protocol)
            return n.name;
    return "?";
}

// hex_decode2 writes one byte more than it decodes.
std::string hex_bytes(const char *hex, int len)
{
    std::string out(static_cast<size_t>(len) / 2 + 1, '\0');
    int n = hex_decode2(hex, out.data(), len);
    out.resize(static_cast<size_t>(n));
    return out;
}

// -o KEY=value: 0, or -1 when the command line cannot be used.
int add_message_option(const char *arg)
{
    const char *eq = strchr(arg, '=');
    if (eq == nullptr) {
        printf("Missing '=' in -o parameter\n");
        return -1;
    }
    std::string keytext(arg, static_cast<size_t>(eq - arg));
    int key = hux_getkey(to_slice(keytext));
    if (key < 1) {
        printf("Invalid message option %s.\n", keytext.c_str());
        return 0;
    }
    const char *value = eq + 1;
    int len = static_cast<int>(strlen(value));
    if (key == HUX_KEY_UDH || (key == HUX_KEY_MESSAGE && hexencoded)) {
        std::string bytes = hex_bytes(value, len);
        hux_option_replace2(smsoh, key, bytes.data(), static_cast<int>(bytes.size()));
    } else {
        hux_option_add2(smsoh, key, value, len);
    }
    if (key == HUX_KEY_MESSAGE) {
        foundmessage = 1;
        set_message(value, static_cast<size_t>(len));
    } else if (key == HUX_KEY_DESTADDR) {
        founddestaddr = 1;
    } else if (key == HUX_KEY_SMSCOP && strtol(value, nullptr, 10) == 8) {
        xargs = 0;
    }
    return 0;
}

// Values typed by the user that an HUX frame cannot carry are refused here
// rather than dropped on the wire.
bool hux_values_ok()
{
    if (client_protocol != PROTOCOL_NONE && client_protocol != PROTOCOL_HUX)
        return true;
    if (recipient != nullptr && !hux_can_carry(recipient, strlen(recipient))) {
        printf("Recipient holds a control character that cannot be sent.\n");
        return false;
    }
    int n = pbuf_size(&smsoh->options);
    for (int i = 0; i < n; i++) {
        auto *option = static_cast<const hux_option_t *>(pbuf_getat(&smsoh->options, i));
        if (option != nullptr && !hux_option_can_carry(option)) {
            vbuf_t name;
            vbuf_init0(&name);
            hux_getkeyword2(option->key, &name);
            printf("Message option %s holds a control character that cannot be sent.\n",
                   vbuf_length(&name) > 0 ? vbuf_tostring(&name) : "?");
            vbuf_freeptr(&name);
            return false;
        }
    }
    return true;
}

void print_bytes_line(const char *p, int len)
{
    if (p != nullptr && len > 0)
        fwrite(p, 1, static_cast<size_t>(len), stdout);
    fputc('\n', stdout);
}

// The result text of r, without its line feed: the REASONTEXT option when
// there is one, else the text for r; false when there is none (r 0).
bool result_text(int r, std::string *text)
{
    if (const hux_option_t *reason = hux_option_get0(smsoh, HUX_KEY_REASONTEXT)) {
        int len = 0;
        const char *p = hux_option_get2(reason, &len);
        if (p != nullptr && len > 0)
            text->assign(p, static_cast<size_t>(len));
        else
            text->clear();
        return true;
    }
    switch (r) {
    case 0: return false;
    case 8: *text = "Invalid destination address"; break;
    case 9: *text = "Invalid source address"; break;
    case 11: *text = "Invalid message"; break;
    case 15: *text = "Failed, invalid UDH."; break;
    case 16: *text = "Insufficient credits"; break;
    case 17: *text = "High load on server, come back later."; break;
    case 20: *text = "No valid route"; break;
    default: *text = "Unknown error, " + std::to_string(r) + "."; break;
    }
    return true;
}

// A batch line that did not reach the peer's acceptance, with the text a
// single send of it would have printed.
void report_failed_line(int lineno, int r)
{
    std::string text;
    (void)result_text(r, &text);
    fprintf(stderr, "zuvsend: line %d in file `%s': ", lineno, batchfile);
    fwrite(text.data(), 1, text.size(), stderr);
    fputc('\n', stderr);
}

// BEGINBATCH and ENDBATCH: their replies are not looked at, but one that
// never comes is told rather than taken for success. false when the frame
// could not go out or its reply did not come whole in time: either leaves
// the stream out of step (a late reply to BEGINBATCH would pass for
// ENDBATCH's), so the connection is lost.
bool batch_frame(ZUVSocket *fb, int op)
{
    if (hux_send_operation(fb, op, nullptr) != 0) {
        printf("Could not send %s to server.\n", hux_opname(op));
        return false;
    }
    hux_oh_t reply;
    hux_oh_init(&reply, 4);
    int rc = hux_read_operation(fb, &reply);
    hux_oh_destroy(&reply);
    if (rc >= 0)
        return true;
    printf("No response from server to %s.\n", hux_opname(op));
    return false;
}

// What an HUX batch knows of its lines. No reply is read per line and the
// stream keeps its order, so only the reply to ENDBATCH tells that the
// server read every line before it.
struct hux_batch_t {
    int first = 0;      // file line numbers of the first and last line
    int last = 0;       // written whole; 0 when none was
    bool lost = false;  // the connection is gone: nothing more is sent
};

// Ends an HUX batch: ENDBATCH unless the connection is gone, and the lines
// not known to have arrived named once. true when every line sent arrived.
bool hux_batch_end(ZUVSocket *fb, hux_batch_t *batch)
{
    if (!batch->lost)
        batch->lost = !batch_frame(fb, HUX_OP_ENDBATCH);
    // The log-off that follows must fail at once, not wait on the dead
    // connection again, nor reach a server that still reads.
    if (batch->lost)
        hux_end_connection(fb);
    if (batch->lost && batch->first > 0)
        fprintf(stderr, "zuvsend: lines %d to %d in file `%s' may not have arrived\n", batch->first, batch->last,
                batchfile);
    return !batch->lost;
}

// MM1 and EAIF: a POST of the message to the URL's path, sent over the
// session's connection (to the configured host and port, whatever host the
// URL names). The answer is only logged: the result is -1 whatever it is.
int sms_send_http()
{
    if (uri == nullptr)
        return -1;
    url_t url;
    bool ok = url_init(&url, to_slice(uri));
    if (!ok) {
        xlog(LOG_LEVEL_ERROR, "%s: Illegal URI format\n", __func__);
        url_destroy(&url);
        return -1;
    }
    vbuf_set_slice(&client_host, slice_from_vbuf(&url.host));

    http_request_t req;
    http_request_init(&req);
    req.nmethod = HTTP_METHOD_POST;
    if (message != nullptr && hexencoded) {
        std::string bytes = hex_bytes(message, messagelen);
        vbuf_append2(&req.data, bytes.data(), static_cast<int>(bytes.size()));
    } else if (message != nullptr) {
        vbuf_append2(&req.data, message, messagelen);
    }
    vbuf_appendbuf(&req.host, &client_host);
    vbuf_appendbuf(&req.url, &url.path);
    vbuf_append(&req.request_headers, "Content-Type: application/vnd.wap.mms-message\r\n");
    url_destroy(&url);

    // A request that did not go out cannot be answered: no need to wait.
    int sent = http_send_request(&req, client_cc->FD, 0, nullptr);
    if (sent != 0) {
        xlog(LOG_LEVEL_ERROR, "%s: Could not send the request, %d\n", __func__, sent);
    } else {
        http_response_t res;
        http_response_init(&res);
        deadline_t deadline;
        deadline_init(ZUVSEND_HTTP_TIMEOUT, &deadline);
        http_read_reqresponse(client_cc, client_cc->FD, &res, &deadline, nullptr);
        xlog(LOG_LEVEL_INFO, "%s: Got response status %d\n", __func__, res.status);
        http_response_destroy(&res);
    }
    http_request_destroy(&req);
    return -1;
}

}  // namespace

void print_program_help()
{
    version_info();
    fputs("Syntax:\nzuvsend [options] recipient \"message\"\n\n", stdout);
    fputs("Options:\n", stdout);
    fputs("--help                    Display this help information\n", stdout);
    client_session_help(26);
    fputs("--hex                     Message is hex encoded\n", stdout);
    fputs("--quiet | -q              Do not output message id\n", stdout);
    fputs("--batch | -b <filename>   Batch send\n", stdout);
    fputs("--option | -o <key=value> Message option\n", stdout);
    fputs("--protocol <protocol>     Use a different protocol than HUX\n", stdout);
    fputs("--file <filename>         Read the message body from a file\n", stdout);
    fputs("--url <url>               URL to use for the HTTP based protocols\n", stdout);
    fputs("--debug                   Print debug info\n", stdout);
}

int get_options(int argc, char **argv)
{
    const char *program = argc > 0 ? argv[0] : "zuvsend";
    int i = 1;
    for (; i < argc; i++) {
        const char *arg = argv[i];
        if (arg[0] != '-')
            break;
        if (client_option_is(arg, "--help", "-help")) {
            print_program_help();
            exit(close_stdout_failing(0));
        } else if (client_session_option(arg, &i, argc, argv)) {
            continue;
        } else if (client_option_is(arg, "--protocol", "-protocol")) {
            checkarg(arg, i, argc);
            int protocol = protocol_from_name(argv[++i]);
            if (protocol == PROTOCOL_NONE) {
                printf("Invalid protocol.\n");
                if (client_protocol == PROTOCOL_NONE)
                    return -1;
            } else {
                client_protocol = static_cast<protocol_t>(protocol);
            }
        } else if (client_option_is(arg, "--quiet", "-q")) {
            quiet = 1;
        } else if (client_option_is(arg, "--hex", "-hex")) {
            hexencoded = 1;
        } else if (client_option_is(arg, "--batch", "-b")) {
            checkarg(arg, i, argc);
            batchfile = argv[++i];
            xargs = 0;
        } else if (client_option_is(arg, "--file", "-file")) {
            checkarg(arg, i, argc);
            fromfile = argv[++i];
            xargs = 1;
        } else if (client_option_is(arg, "--option", "-o")) {
            checkarg(arg, i, argc);
            if (add_message_option(argv[++i]) != 0)
                return -1;
        } else if (client_option_is(arg, "--url", "-url")) {
            checkarg(arg, i, argc);
            uri = argv[++i];
        } else if (client_option_is(arg, "--query", "-query")) {
            operation = HUX_SMSCOP_QUERY;
        } else if (client_option_is(arg, "--waitdlr", "-waitdlr")) {
            checkarg(arg, i, argc);
            waitdlr = static_cast<int>(strtol(argv[++i], nullptr, 10));
        } else if (client_option_is(arg, "--debug", "-debug") || client_option_is(arg, "--debug2", "-debug2")) {
            xloglevel = LOG_LEVEL_DEBUG2;
            logstdout = 1;
        } else {
            fail_invalidoption(program, arg);
            return -1;
        }
    }

    if ((foundmessage || fromfile != nullptr) && founddestaddr)
        xargs = 0;
    if (argc - i != xargs)
        return -1;
    if (xargs >= 1)
        recipient = argv[i];
    if (xargs == 2 && operation == HUX_SMSCOP_SEND)
        set_message(argv[i + 1], strlen(argv[i + 1]));
    if (hexencoded && batchfile == nullptr && !valid_hexmessage(message)) {
        printf("Not a valid hex message.\n");
        return -1;
    }
    if (!hux_values_ok())
        return -1;
    return i + xargs;
}

int loadfile(long limit)
{
    struct stat st;
    if (stat(fromfile, &st) != 0) {
        int err = errno;
        const char *text = strerror(err);
        if (text != nullptr)
            printf("Couldn't open `%s': %s\n", fromfile, text);
        else
            printf("Couldn't open `%s': errno %d\n", fromfile, err);
        return -1;
    }
    FILE *fp = program_fopen(fromfile, "rb");
    if (fp == nullptr) {
        printf("Couldn't open `%s'\n", fromfile);
        return -1;
    }
    // A pipe or a /proc file tells no size, or a wrong one: the file is read
    // to its end, up to the limit.
    const bool regular = S_ISREG(st.st_mode);
    const bool too_long = regular && st.st_size > limit;
    const size_t most = static_cast<size_t>(limit);
    size_t cap = regular && !too_long ? static_cast<size_t>(st.st_size) : 0;
    char *data = too_long ? nullptr : static_cast<char *>(log_malloc(cap + 1, __func__));
    size_t got = 0;
    int err = 0;
    while (data != nullptr) {
        got += fread(data + got, 1, cap - got, fp);
        // Only a byte beyond what the buffer holds makes it grow.
        int c = got < cap ? EOF : fgetc(fp);
        if (c == EOF) {
            err = errno;
            break;
        }
        size_t more = got >= most ? 0 : std::min(std::max<size_t>(cap * 2, 65536), most);
        char *grown = more > 0 ? static_cast<char *>(log_realloc(data, more + 1, __func__)) : nullptr;
        if (grown == nullptr) {
            log_free(data, __func__);
            data = nullptr;
            break;
        }
        data = grown;
        data[got++] = static_cast<char>(c);
        cap = more;
    }
    const bool failed = ferror(fp) != 0;
    fclose(fp);
    if (data == nullptr) {
        printf("Couldn't load data from `%s'\n", fromfile);
        return -1;
    }
    if (failed) {
        printf("Couldn't load data from `%s': %s\n", fromfile, strerror(err));
        log_free(data, __func__);
        return -1;
    }
    if (regular && got < static_cast<size_t>(st.st_size)) {
        printf("Couldn't load all data from `%s' (got %d, wanted %d)\n", fromfile, static_cast<int>(got),
               static_cast<int>(st.st_size));
        log_free(data, __func__);
        return -1;
    }
    data[got] = 0;
    free_char_ptr(&message);
    message = data;
    messagelen = static_cast<int>(got);
    return 0;
}

namespace {

// SMSCOP (and SMSCID for a query) go into the option set once per run, so
// every line of a batch carries the same options as the first.
bool operation_added = false;

void add_operation_once()
{
    if (operation_added)
        return;
    operation_added = true;
    hux_option_addint(smsoh, HUX_KEY_SMSCOP, operation);
    if (operation == HUX_SMSCOP_QUERY)
        hux_option_add(smsoh, HUX_KEY_SMSCID, "123456");
}

void copy_option(hux_option_t *option, void *qe)
{
    if (option == nullptr || hux_option_isdeleted(option) || option->key <= 0)
        return;
    int len = 0;
    const char *p = hux_option_get2(option, &len);
    qe_option_add_slice(static_cast<QE *>(qe), option->key, slice_t{static_cast<uint32_t>(len), p});
}

qepdu_t *make_qepdu(QE *qe, int seqno)
{
    qepdu_t *qepdu = qepdu_create();
    qepdu->qe = qe;
    qepdu->udh = qe->udh != nullptr ? udh_duplicate(qe->udh) : nullptr;
    qepdu->seqno = seqno;
    qepdu->charcode = qe_option_getint(qe, HUX_KEY_CHARCODE, 0);
    qepdu->dlr = qe_option_getint(qe, HUX_KEY_DLR, 0);
    int len = 0;
    const char *text = qe_get_message(qe, &len, nullptr);
    if (text != nullptr && len > 0)
        vbuf_append2(&qepdu->msg, text, len);
    vbuf_append_slice(&qepdu->sourceaddr, qe_option_get_slice(qe, HUX_KEY_SOURCEADDR));
    vbuf_append_slice(&qepdu->destaddr, qe_option_get_slice(qe, HUX_KEY_DESTADDR));
    return qepdu;
}

bool answers(const smpp_op_t *op, uint32_t request, int trn)
{
    return op->header.trn == trn &&
           (op->header.command_id == (request | SMPP_RESP) || op->header.command_id == SMPP_GENERIC_NACK);
}

// The response to the request sent with sequence number trn: the first PDU
// within the time that answers it; others read meanwhile are passed over.
// 0 accepted, -1 refused (non-zero status or generic_nack), else the read's
// result.
int read_response(smpp_op_t *op, uint32_t request, int trn, int timeout)
{
    deadline_t deadline;
    deadline_init(timeout, &deadline);
    for (;;) {
        smpp_op_clear(op);
        int rc = smpp_read_operation(client_cc, op, &deadline);
        if (rc < 0)
            return rc;
        if (rc != 0 || !answers(op, request, trn))
            continue;
        if (op->header.command_status != 0 || op->header.command_id == SMPP_GENERIC_NACK)
            return -1;
        return 0;
    }
}

void smpp_getdlr(smpp_op_t *op)
{
    smpp_op_clear(op);
    deadline_t deadline;
    deadline_init(waitdlr > 214748364 ? 2147483647 : waitdlr * 10, &deadline);
    if (smpp_read_operation(client_cc, op, &deadline) != 0)
        return;
    uint32_t id = op->header.command_id;
    printf("Command %x", id);
    if (id == SMPP_DELIVER_SM && op->esm_class >= 0 && (op->esm_class & 0x04))
        fputs(" (DLR)", stdout);
    fputs("\n", stdout);
    printf("State %d\n", op->message_state2);
    flush_stdout();
    // Answered before the unbind, or the message centre delivers it again.
    if (id == SMPP_DELIVER_SM || id == SMPP_DATA_SM)
        (void)smpp_send_response(client_ct, id | SMPP_RESP, 0, op->header.trn);
}

// An error code refuses unless it is a decimal number and that number is 0:
// the record's own field reads a word or an empty value as 0.
bool cimd2_refused(const cimd2_op_t *op)
{
    slice_t text{};
    if (!cimd2_param_text(op, CIMD2_FIELD_ERRORCODE, &text))
        return false;
    int code = 0;
    auto [end, ec] = std::from_chars(text.ptr, text.ptr + text.len, code);
    return ec != std::errc{} || end != text.ptr + text.len || code != 0;
}

// The CIMD2 response to the operation sent with packet number trn: the
// first frame within the time numbered operation + 50 and trn; others read
// meanwhile are passed over. 0 accepted, -1 refused (an error code other
// than 0), else the read's result.
int cimd2_read_response(cimd2_op_t *op, int operation, int trn, int timeout)
{
    deadline_t deadline;
    deadline_init(timeout, &deadline);
    for (;;) {
        cimd2_op_clear(op);
        cimd2_op_init(op);
        int rc = cimd2_read_operation(client_cc, op, &deadline);
        // -1 with time left is a frame that did not parse: passed over too.
        if (rc < 0 && (rc != -1 || deadline_remains(&deadline, nullptr) != 0))
            return rc;
        if (rc != 0 || op->header.operation != operation + 50 || op->header.trn != trn)
            continue;
        return cimd2_refused(op) ? -1 : 0;
    }
}

// Prints the next operation and answers a report or message, so that the
// message centre does not deliver it again.
void cimd2_getdlr(connectorthread_t *ct, cimd2_op_t *op)
{
    cimd2_op_clear(op);
    cimd2_op_init(op);
    deadline_t deadline;
    deadline_init(waitdlr > 214748364 ? 2147483647 : waitdlr * 10, &deadline);
    if (cimd2_read_operation(client_cc, op, &deadline) != 0)
        return;
    int operation = op->header.operation;
    printf("Command %d (err %d)\n", operation, op->field_errorcode < 0 ? 0 : op->field_errorcode);
    printf("State %d\n", op->field_statuscode < 0 ? 0 : op->field_statuscode);
    flush_stdout();
    if (operation == CIMD2_OP_DELIVER_STATUS_REPORT || operation == CIMD2_OP_DELIVER_MESSAGE) {
        cimd2_build_arg_t resp;
        cimd2_build_arg_init(&resp);
        resp.op.header.operation = static_cast<cimd2_op_no_t>(operation + 50);
        resp.op.header.trn = op->header.trn;
        cimd2_push_response(ct, &resp);
        cimd2_build_arg_destroy(&resp);
    }
}

// The result of the UCP operation ot sent with trn: the first frame within
// 5 s that is that result; others read meanwhile are passed over. 0 ACK, -1
// NACK, else the read's result. The TRN is free again afterwards, answered
// or not, so a batch of any length finds one.
int read_ucp_result(int ot, int trn)
{
    ucp_op_t op;
    ucp_op_init(&op);
    deadline_t deadline;
    deadline_init(50, &deadline);
    int r;
    for (;;) {
        ucp_op_clear(&op);
        r = ucp_read_operation(client_cc, &op, &deadline);
        // A frame that did not parse is passed over like any other.
        if (r < 0 && (deadline_remains(&deadline, nullptr) != 0 || fb_is_closed(client_cc->FD)))
            break;
        if (r != 0)
            continue;
        if (op.header.o_r == 'R' && op.header.operation == ot && op.header.trn == trn) {
            r = op.a_or_n == 'A' ? 0 : -1;
            break;
        }
    }
    ucp_op_destroy(&op);
    ucp_clear_trn(client_cc, trn);
    return r;
}

}  // namespace

int do_send_checked(const char *text, int len, bool *unwritten)
{
    *unwritten = false;
    // OIS, and every protocol whose driver this build lacks, has no hook.
    if (connector == nullptr || connector->func_send == nullptr)
        return -1;
    add_operation_once();
    QE *qe = qe_create();
    for (int i = 0; i < smsoh->options.used; i++)
        copy_option(static_cast<hux_option_t *>(pbuf_getat(&smsoh->options, i)), qe);
    if (hexencoded)
        qe_set_message_from_hex(qe, text, len);
    else
        qe_option_replace2(qe, HUX_KEY_MESSAGE, text != nullptr ? text : "", len);
    qepdu_t *qepdu = make_qepdu(qe, 1);

    connectorthread_t ct;
    ct_init(&ct, client_cc, CT_FLAGS_CLIENT);
    mutex_lock(&client_cc->trnlock);
    const int trn = client_cc->trn;
    mutex_unlock(&client_cc->trnlock);
    // Taken over (and freed) by the push whenever it builds or sends.
    int r = connector->func_send(&ct, &qepdu);
    qepdu_free(qepdu);
    if (r != 0 && (cc_getflags(client_cc) & CC_FLAG_ERROR))
        *unwritten = true;
    if (r == 0) {
        if (client_protocol == PROTOCOL_SMPP) {
            smpp_op_t op;
            smpp_op_init(&op);
            int msgtype = qe_option_getint(qe, HUX_KEY_MSGTYPE, HUX_MSGTYPE_NORMAL);
            int smscop = qe_option_getint(qe, HUX_KEY_SMSCOP, connector->smscop);
            uint32_t request = SMPP_SUBMIT_SM;
            if (msgtype == HUX_MSGTYPE_QUERY || smscop == HUX_SMSCOP_QUERY)
                request = SMPP_QUERY_SM;
            else if (msgtype == HUX_MSGTYPE_DELETE || smscop == HUX_SMSCOP_DELETE)
                request = SMPP_CANCEL_SM;
            else if (msgtype == HUX_MSGTYPE_MODIFY || smscop == HUX_SMSCOP_REPLACE)
                request = SMPP_REPLACE_SM;
            else if (smscop == HUX_SMSCOP_SEND2 ||
                     (client_cc->interfaceversion > 33 && qe_option_getint(qe, HUX_KEY_MESSAGEMODE, 0) == 2))
                request = client_cc->interfaceversion > 33 ? SMPP_DATA_SM : SMPP_SUBMIT_SM;
            r = read_response(&op, request, trn, 50);
            if (r == 0) {
                if (vbuf_length(&op.messageid) > 0) {
                    fwrite(vbuf_notnull(&op.messageid), 1, static_cast<size_t>(vbuf_length(&op.messageid)), stdout);
                    fputs("\n", stdout);
                }
                if (waitdlr > 0)
                    smpp_getdlr(&op);
            }
            smpp_op_destroy(&op);
        } else if (client_protocol == PROTOCOL_CIMD2) {
            cimd2_op_t op;
            cimd2_op_init(&op);
            int request =
                cimd2_select_send_opno(qe_option_getint(qe, HUX_KEY_SMSCOP, connector->smscop),
                                       qe_option_getint(qe, HUX_KEY_MSGTYPE, HUX_MSGTYPE_NORMAL), connector->type);
            r = cimd2_read_response(&op, request, trn, 50);
            if (r == 0 && waitdlr > 0)
                cimd2_getdlr(&ct, &op);
            cimd2_op_clear(&op);
        } else if (client_protocol == PROTOCOL_UCP) {
            r = read_ucp_result(ucp_choose_operation(connector, qe), ucp_last_trn(client_cc));
        } else {
            r = -1;
        }
    }
    ct_destroy(&ct);
    qe_free0(qe);
    return r;
}

int do_send(const char *text, int len)
{
    bool unwritten = false;
    return do_send_checked(text, len, &unwritten);
}

int sms_send_batch(ZUVSocket *fb)
{
    // The lines would go out as HUX frames to the HTTP server.
    if (client_protocol == PROTOCOL_MM1 || client_protocol == PROTOCOL_EAIF) {
        fprintf(stderr, "zuvsend: --batch is not supported over %s\n", protocol_name(client_protocol));
        return -1;
    }
    FILE *fp = program_fopen(batchfile, "r");
    if (fp == nullptr) {
        printf("Could not open batch file %s.\n", batchfile);
        return -1;
    }
    const bool over_connector = client_protocol == PROTOCOL_UCP || client_protocol == PROTOCOL_CIMD2 ||
                                client_protocol == PROTOCOL_SMPP || client_protocol == PROTOCOL_OIS;
    hux_batch_t hux;
    if (client_protocol == PROTOCOL_HUX)
        hux.lost = !batch_frame(fb, HUX_OP_BEGINBATCH);

    char *line = nullptr;
    size_t cap = 0;
    int lineno = 0;
    std::string decoded;
    bool failed = false;  // a line was not delivered, or the batch ended early
    bool lost = false;    // the peer went away without answering a line
    int read_error = 0;   // errno of a failed read of the file
    while (!hux.lost) {
        ssize_t n = getline(&line, &cap, fp);
        // getline ends at a failed read as at the end of the file, and hands
        // back what it read of a line before it: that is not the line. The
        // cause is taken at once; a send would overwrite errno.
        bool cut = n > 0 && line[n - 1] != '\n' && ferror(fp);
        if (n < 0 || cut) {
            read_error = ferror(fp) ? errno : 0;
            if (cut)
                fprintf(stderr, "zuvsend: line %d in file `%s' cut short by a read error, not sent\n", lineno + 1,
                        batchfile);
            break;
        }
        lineno++;
        size_t len = static_cast<size_t>(n);
        if (len > 0 && line[len - 1] == '\n')
            len--;
        slice_t to, text;
        batchline_result_t kind = batchline_parse(line, len, &to, &text);
        if (kind == BATCHLINE_ERROR) {
            fprintf(stderr, "zuvsend: parse error on line %d in file `%s'\n", lineno, batchfile);
            failed = true;
            break;
        }
        if (kind == BATCHLINE_BLANK)
            continue;
        if (!over_connector && !hux_can_carry(to.ptr, to.len)) {
            fprintf(stderr, "zuvsend: recipient on line %d in file `%s' holds a control character\n", lineno,
                    batchfile);
            failed = true;
            break;
        }
        hux_option_replace2(smsoh, HUX_KEY_DESTADDR, to.ptr, static_cast<int>(to.len));
        if (over_connector) {
            // Once the peer has gone a line may still seem to leave, and
            // would be lost without a word: the batch ends there instead.
            bool unwritten = false;
            int r = lost ? -1 : do_send_checked(text.ptr, static_cast<int>(text.len), &unwritten);
            if (lost || unwritten) {
                fprintf(stderr, "zuvsend: could not send line %d in file `%s'\n", lineno, batchfile);
                failed = true;
                break;
            }
            if (r != 0) {
                report_failed_line(lineno, r);
                failed = true;
                lost = fb_is_closed(client_cc->FD) != 0;
            }
            continue;
        }
        if (hexencoded) {
            decoded = hex_bytes(text.ptr, static_cast<int>(text.len));
            hux_option_replace2(smsoh, HUX_KEY_MESSAGE, decoded.data(), static_cast<int>(decoded.size()));
        } else {
            hux_option_replace2(smsoh, HUX_KEY_MESSAGE, text.ptr, static_cast<int>(text.len));
        }
        // A failed write means the connection is gone: the rest would be lost
        // without a word.
        if (hux_send_operation(fb, HUX_OP_SENDMESSAGE, smsoh) != 0) {
            fprintf(stderr, "zuvsend: could not send line %d in file `%s'\n", lineno, batchfile);
            failed = true;
            hux.lost = true;
            break;
        }
        if (hux.first == 0)
            hux.first = lineno;
        hux.last = lineno;
    }
    // A failed read is no end of the file: the rest of the batch would be
    // lost without a word.
    if (ferror(fp)) {
        fprintf(stderr, "zuvsend: could not read file `%s': %s\n", batchfile, strerror(read_error));
        failed = true;
    }
    free(line);
    fclose(fp);

    if (client_protocol == PROTOCOL_HUX && !hux_batch_end(fb, &hux))
        failed = true;
    return failed ? -1 : 0;
}

int sms_send(ZUVSocket *fb)
{
    if (batchfile != nullptr)
        return sms_send_batch(fb);
    if (!founddestaddr)
        hux_option_add(smsoh, HUX_KEY_DESTADDR, recipient);
    if (fromfile != nullptr) {
        if (loadfile(ZUVSEND_MAX_FILE) != 0)
            return -1;
    } else if (message != nullptr) {
        messagelen = static_cast<int>(strlen(message));
    }
    if (hux_option_get0(smsoh, HUX_KEY_MESSAGE) == nullptr) {
        if (hexencoded) {
            std::string bytes = hex_bytes(message, messagelen);
            hux_option_add2(smsoh, HUX_KEY_MESSAGE, bytes.data(), static_cast<int>(bytes.size()));
        } else {
            hux_option_add2(smsoh, HUX_KEY_MESSAGE, message, messagelen);
        }
    }

    switch (client_protocol) {
    case PROTOCOL_HUX: {
        // A frame that did not go out cannot be answered: no need to wait.
        bool sent = hux_send_operation(fb, HUX_OP_SENDMESSAGE, smsoh) == 0;
        hux_oh_clear(smsoh);
        int op = sent ? hux_read_operation(fb, smsoh) : -1;
        // Either failure has ended the connection: the log-off writes
        // nothing, and no second wait follows.
        if (op < 0)
            return -1;
        if (!quiet) {
            if (const hux_option_t *id = hux_option_get0(smsoh, HUX_KEY_ID)) {
                int len = 0;
                const char *p = hux_option_get2(id, &len);
                print_bytes_line(p, len);
            }
        }
        return hux_oh_getint(smsoh, HUX_KEY_RETCODE, -1);
    }
    case PROTOCOL_UCP:
    case PROTOCOL_CIMD2:
    case PROTOCOL_SMPP:
    case PROTOCOL_OIS: return do_send(message, messagelen);
    case PROTOCOL_MM1:
    case PROTOCOL_EAIF: sms_send_http(); return -1;
    default: return -1;
    }
}

int sms_query(ZUVSocket *fb)
{
    (void)fb;
    if (client_protocol != PROTOCOL_SMPP || client_ct == nullptr)
        return 0;
    QE *qe = qe_create();
    qe_option_add(qe, HUX_KEY_MESSAGEIDIN, "233703");
    qepdu_t *qepdu = make_qepdu(qe, 1);
    if (smpp_op_query_sm(client_ct, qepdu) == 0)
        (void)smpp_client_read_reply(nullptr);
    qe_free0(qe);
    return 0;
}

void print_result(int r)
{
    std::string text;
    if (result_text(r, &text))
        print_bytes_line(text.data(), static_cast<int>(text.size()));
}

int zuvsend_exit_status(long r)
{
    long status = r < 0 ? 100 - r : r;
    // The system keeps 8 bits: 256 would read as success.
    if (status > 255)
        return 255;
    return static_cast<int>(status);
}

void zuvsend_reset()
{
    hux_options_free(smsoh);
    smsoh = nullptr;
    free_char_ptr(&message);
    messagelen = 0;
    recipient = nullptr;
    fromfile = nullptr;
    batchfile = nullptr;
    hexencoded = 0;
    operation = HUX_SMSCOP_SEND;
    waitdlr = 0;
    xargs = 2;
    foundmessage = 0;
    founddestaddr = 0;
    uri = nullptr;
    isadmin = 0;
    operation_added = false;
}

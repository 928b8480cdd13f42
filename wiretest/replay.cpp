// The replay state machine: what one log line does to its connection.
#include <cstring>
#include <ctime>
#include <string>

#include "entry.h"
#include "huxio.h"
#include "interrupt.h"
#include "url.h"
#include "wiretest.h"

#include <nng/supplemental/util/platform.h>

// Time of the last consumed line whose time could be read, or -1 before any; entry_wait_ms
// measures each line's gap from it.
double replay_previous_time = -1;

const char *entry_opname(int operation)
{
    switch (operation) {
    case ENTRY_NOP: return "NOP";
    case ENTRY_CONNECT: return "CONNECT";
    case ENTRY_ACCEPT: return "ACCEPT";
    case ENTRY_READ: return "READ";
    case ENTRY_WRITE: return "WRITE";
    case ENTRY_DISCONNECT: return "DISCONNECT";
    case ENTRY_IGNORE: return "IGNORE";
    default: return "unknown";
    }
}

// Returns seconds since the epoch for the line's leading date and time, read as UTC by timegm,
// plus the fraction after the dot, up to 15 digits: .25 adds 0.2 + 0.05. A line with fewer than
// the six date and time numbers gives -1.
double entry_time(const vbuf_t *line)
{
    struct tm tm {};
    int usec_digits = 0;
    char frac[16] = "";
    if (sscanf(vbuf_notnull(line), "%d-%d-%d %d:%d:%d.%15[0-9]", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
               &tm.tm_min, &tm.tm_sec, frac) < 6)
        return -1;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    double t = static_cast<double>(timegm(&tm));
    double scale = 0.1;
    for (usec_digits = 0; frac[usec_digits] != 0; usec_digits++, scale /= 10)
        t += (frac[usec_digits] - '0') * scale;
    return t;
}

// Returns the log's gap to the previous consumed line plus 10 seconds of slack: a gap of 2.5 s
// gives 12500 ms. A missing or unreadable time, or a line not later than the previous one, gives
// 10000. A gap beyond a day counts as one day.
int64_t entry_wait_ms(const entry_t *entry)
{
    double gap = 0;
    double t = entry != nullptr ? entry_time(&entry->line) : -1;
    if (t >= 0 && replay_previous_time >= 0 && t > replay_previous_time)
        gap = t - replay_previous_time;
    if (gap > 86400)
        gap = 86400;  // a log's pause of days is not worth waiting for
    return static_cast<int64_t>(gap * 1000) + 10000;
}

static const char *cname(const instance_t *instance)
{
    return instance->connector != nullptr ? vbuf_notnull(&instance->connector->name) : "";
}

// The state is read and written under instance->lock, the lock the receive path also takes.
static instance_state_t state_of(instance_t *instance)
{
    mutex_guard_t guard(instance->lock);
    return instance->state;
}

static void set_state(instance_t *instance, instance_state_t state)
{
    mutex_guard_t guard(instance->lock);
    instance->state = state;
}

// The stream is taken out under the lock and closed outside it. From then on stream_of sees null,
// so a send or receive reports that there is no stream. Both dialed and accepted streams end here,
// and the dialer, if any, is freed too.
void instance_close_dialer(instance_t *instance)
{
    nng_stream *stream = nullptr;
    {
        mutex_guard_t guard(instance->lock);
        stream = instance->stream;
        instance->stream = nullptr;
    }
    if (stream != nullptr) {
        nng_stream_close(stream);
        nng_stream_free(stream);
    }
    if (instance->dialer != nullptr) {
        nng_stream_dialer_close(instance->dialer);
        nng_stream_dialer_free(instance->dialer);
        instance->dialer = nullptr;
    }
}

// Every case returns 1, which consumes the line. ACCEPT and CONNECT only start the asynchronous
// accept or dial, with a deadline set by the line's wait; their outcome is not awaited here.
// IGNORE closes the connector's listener, which all instances of that connector share.
int instance_process_idle(instance_t *instance, entry_t *entry)
{
    pdu_connector_t *c = instance->connector;
    switch (entry->operation) {
    case ENTRY_ACCEPT:
        prlog(1, "Instance %s,%d waits for an incoming connection.\n", cname(instance), instance->no);
        if (c->listener == nullptr) {
            prlog(0, "%s: %s,%d has no listener to accept on\n", __func__, cname(instance), instance->no);
            all_ok = 0;
            return 1;
        }
        instance_reset(instance);
        instance->io_deadline_ms = wiretest_now_ms() + entry_wait_ms(entry);
        nng_stream_listener_accept(c->listener, instance->accept_aio);
        return 1;
    case ENTRY_CONNECT: {
        const char *port = c->url != nullptr ? vbuf_notnull(&c->url->port) : "";
        prlog(1, "Will connect to connector %s on port %s.\n", cname(instance), port);
        instance_reset(instance);
        instance->io_deadline_ms = wiretest_now_ms() + entry_wait_ms(entry);
        std::string address = "tcp://" + std::string(vbuf_notnull(&c->host)) + ":" + port;
        // A dialer left from an earlier CONNECT is freed before a new one is made.
        if (instance->dialer != nullptr) {
            nng_stream_dialer_close(instance->dialer);
            nng_stream_dialer_free(instance->dialer);
            instance->dialer = nullptr;
        }
        int rc = nng_stream_dialer_alloc(&instance->dialer, address.c_str());
        if (rc != 0) {
            // As a failed dial: connected without a stream.
            instance->dialer = nullptr;
            set_state(instance, INSTANCE_CONNECTED);
            return 1;
        }
        nng_stream_dialer_dial(instance->dialer, instance->aio);
        return 1;
    }
    case ENTRY_IGNORE:
        if (c->listener != nullptr) {
            nng_stream_listener_close(c->listener);
            nng_stream_listener_free(c->listener);
            c->listener = nullptr;
        }
        set_state(instance, INSTANCE_IGNORING);
        return 1;
    default: return 1;
    }
}

int instance_process_connected(instance_t *instance, entry_t *entry)
{
    switch (entry->operation) {
    case ENTRY_READ: instance_send(instance, entry); return 1;
    case ENTRY_WRITE: instance_receive(instance, entry); return 1;
    case ENTRY_DISCONNECT:
        instance_close_dialer(instance);
        set_state(instance, INSTANCE_IDLE);
        return 1;
    // Returning 0 leaves the IGNORE line unconsumed. main_loop offers it again, and in
    // INSTANCE_IGNORING instance_process consumes it without further action.
    case ENTRY_IGNORE:
        instance_close_dialer(instance);
        set_state(instance, INSTANCE_IGNORING);
        return 0;
    case ENTRY_CONNECT:
    case ENTRY_ACCEPT:
        // A new connection of the same number: the old one ends first.
        instance_close_dialer(instance);
        set_state(instance, INSTANCE_IDLE);
        return instance_process_idle(instance, entry);
    default: return 1;
    }
}

// A return of 0 leaves the line for main_loop to offer again, and 1 consumes it. A null instance,
// entry or connector, or a NOP, gives 0. While CONNECTING, each offer sleeps 100 ms and returns 0;
// since main_loop always takes the earliest line, no other file moves on meanwhile. Past the
// deadline the attempt is abandoned, the run fails, and the waiting line is consumed without being
// acted on.
int instance_process(instance_t *instance, entry_t *entry)
{
    if (instance == nullptr || entry == nullptr || entry->connector == nullptr)
        return 0;
    if (entry->operation == ENTRY_NOP)
        return 0;
    instance_state_t state = state_of(instance);
    prlog(2, "process entry with operation %d (%s) for %s,%d in state %d\n", entry->operation,
          entry_opname(entry->operation), cname(instance), instance->no, state);
    switch (state) {
    case INSTANCE_IDLE: return instance_process_idle(instance, entry);
    case INSTANCE_CONNECTING:
        if (wiretest_now_ms() >= instance->io_deadline_ms) {
            prlog(0, "%s: %s,%d no connection within the time the log allows\n", __func__, cname(instance),
                  instance->no);
            all_ok = 0;
            nng_aio_stop(instance->aio);
            nng_aio_stop(instance->accept_aio);
            instance_close_dialer(instance);
            set_state(instance, INSTANCE_IDLE);
            return 1;
        }
        nng_msleep(100);
        return 0;
    case INSTANCE_CONNECTED: return instance_process_connected(instance, entry);
    default: return 1;
    }
}

// The entry's record encoded for the wire; false when the encoder refused.
static bool instance_encode(instance_t *instance, entry_t *entry)
{
    const char *f = "instance_send";
    const char *n = cname(instance);
    int no = instance->no;
    vbuf_t *out = &instance->write_buffer;
    vbuf_init(out);
    switch (instance->connector->protocol) {
    case PROTOCOL_HUX: {
        prlog(2, "%s: %s,%d send operation %d with %d options\n", f, n, no, entry->protocol_op,
              hux_oh_noptions(entry->oh));
        return hux_encode(entry->protocol_op, entry->oh, out) == 0;
    }
    case PROTOCOL_UCP: {
        ucp_op_t *op = &entry->ucp_op;
        int datalen = op->header.datalen;
        const char *word = op->header.o_r == 'O' ? "operation" : "response";
        prlog(2, "%s: %s,%d send %s %d over UCP, which should have datalen %d\n", f, n, no, word, op->header.operation,
              datalen);
        if (ucp_op_encode(op, out, op->header.o_r == 'R') != 0)
            return false;
        if (op->header.datalen != datalen) {
            prlog(0, "%s: %s,%d created pdu for %s %d got datalen %d but expected it to be %d\n", f, n, no, word,
                  op->header.operation, op->header.datalen, datalen);
            all_ok = 0;
        }
        return true;
    }
    case PROTOCOL_CIMD2:
        prlog(2, "%s: %s,%d send operation %d (%s) over CIMD2\n", f, n, no, entry->cimd2_op.header.operation,
              cimd2_opname(entry->cimd2_op.header.operation));
        return cimd2_encode_pdu(&entry->cimd2_op, out, instance->connector->subprotocol) == 0;
    case PROTOCOL_SMPP: {
        smpp_op_t *op = &entry->smpp_op;
        // The command id comes from the entry's protocol_op, and its SMPP_RESP bit tells a
        // response from an operation.
        op->header.command_id = static_cast<uint32_t>(entry->protocol_op);
        const char *word = (op->header.command_id & SMPP_RESP) ? "response" : "operation";
        prlog(2, "%s: %s,%d send %s 0x%02x over SMPP, which should have datalen %d\n", f, n, no, word,
              op->header.command_id, op->header.datalen);
        if (smpp_op_encode(op, out, instance->smpp_interface_version) != 0)
            return false;
        // datalen counts the body only, so the encoded PDU should be SMPP_HEADER_LEN bytes longer.
        if (vbuf_length(out) != op->header.datalen + SMPP_HEADER_LEN) {
            prlog(0, "%s: %s,%d created pdu for %s 0x%02x with %d bytes of data but expected it to be %d\n", f, n, no,
                  word, op->header.command_id, vbuf_length(out) - SMPP_HEADER_LEN, op->header.datalen);
            all_ok = 0;
        }
        return true;
    }
    case PROTOCOL_OIS: {
        ois_op_t *op = &entry->ois_op;
        int datalen = op->header.datalen;
        const char *word = op->header.result ? "result" : "operation";
        prlog(2, "%s: %s,%d send %s %d (%s) over OIS\n", f, n, no, word, op->header.zuv_op,
              ois_opname(op->header.zuv_op));
        ois_encode_pdu(op, out);
        if (op->header.datalen != datalen) {
            prlog(0, "%s: %s,%d created pdu for %s %d got datalen %d but expected it to be %d\n", f, n, no, word,
                  op->header.operation, op->header.datalen, datalen);
            all_ok = 0;
        }
        return true;
    }
    default: return false;
    }
}

static nng_stream *stream_of(instance_t *instance)
{
    mutex_guard_t guard(instance->lock);
    return instance->stream;
}

// Every path returns 1, so the line is consumed whether it was sent or the run failed. An encoding
// of zero bytes sends nothing and is not a failure.
int instance_send(instance_t *instance, entry_t *entry)
{
    if (!instance_encode(instance, entry)) {
        prlog(0, "%s: %s,%d the encoder refused the PDU; nothing sent\n", __func__, cname(instance), instance->no);
        all_ok = 0;
        return 1;
    }
    int total = vbuf_length(&instance->write_buffer);
    if (total == 0)
        return 1;
    nng_stream *stream = stream_of(instance);
    if (stream == nullptr) {
        prlog(0, "%s: connector %s instance %d has no stream - typo in the input file?\n", __func__, cname(instance),
              instance->no);
        all_ok = 0;
        return 1;
    }
    // All the pieces of one PDU share a single deadline: the line's wait, counted from now.
    int64_t deadline = wiretest_now_ms() + entry_wait_ms(entry);
    // A send may take part of the bytes: the rest goes after it.
    for (int sent = 0; sent < total;) {
        int64_t left = deadline - wiretest_now_ms();
        nng_iov iov{instance->write_buffer.ptr + sent, static_cast<size_t>(total - sent)};
        nng_aio_set_iov(instance->write_aio, 1, &iov);
        // Each send gets the time left, but at least 1 ms, because nng gives zero and negative
        // durations special meanings.
        nng_aio_set_timeout(instance->write_aio, static_cast<nng_duration>(left > 1 ? left : 1));
        nng_stream_send(stream, instance->write_aio);
        interrupt_aio_wait(instance->write_aio);
        instance_written(instance);
        int rc = nng_aio_result(instance->write_aio);
        if (rc != 0) {
            // Aborted by a signal to the run: no verdict on the line.
            if (interrupt_signal() == 0)
                prlog(0, "%s: %s,%d send failed after %d of %d bytes: %s\n", __func__, cname(instance), instance->no,
                      sent, total, nng_strerror(rc));
            all_ok = 0;
            return 1;
        }
        // nng_aio_count tells how many bytes this send took, and the loop goes on from there.
        sent += static_cast<int>(nng_aio_count(instance->write_aio));
    }
    return 1;
}

// Every path returns 1. The run fails when the stream is missing or no whole PDU arrives by the
// deadline. Otherwise the decoded PDU is compared with the logged one for the connector's
// protocol. HUX options parsed for the comparison are freed after it and on failure.
int instance_receive(instance_t *instance, entry_t *entry)
{
    nng_stream *stream = stream_of(instance);
    if (stream == nullptr) {
        prlog(0, "%s: connector %s instance %d has no stream - typo in the input file?\n", __func__, cname(instance),
              instance->no);
        all_ok = 0;
        return 1;
    }
    int64_t wait = entry_wait_ms(entry);
    bool reading = false;
    {
        mutex_guard_t guard(instance->lock);
        // pdu_complete is cleared under the lock before the read chain can set it.
        instance->pdu_complete = 0;
        instance->io_deadline_ms = wiretest_now_ms() + wait;
        // What came with the previous PDU is decoded before waiting.
        if (vbuf_length(&instance->data_read) > 0 && instance_parse(instance) == 0) {
            instance->pdu_complete = 1;
        } else {
            instance_start_read(instance);
            reading = true;
        }
    }
    // The receive chain: each completed receive is decoded here and may
    // start the next one, until a PDU is whole, the peer closed or time ran out.
    while (reading) {
        interrupt_aio_wait(instance->read_aio);
        instance_read(instance);
        mutex_guard_t guard(instance->lock);
        // read_pending tells whether instance_read started another receive; once it is 0 the chain
        // has ended.
        reading = instance->read_pending != 0;
    }
    int complete = 0;
    {
        mutex_guard_t guard(instance->lock);
        complete = instance->pdu_complete;
    }
    if (!complete) {
        // Aborted by a signal to the run: no verdict on the line.
        if (interrupt_signal() == 0)
            prlog(0, "%s: %s,%d no complete PDU within %lld ms (closed or silent)\n", __func__, cname(instance),
                  instance->no, static_cast<long long>(wait));
        all_ok = 0;
        hux_oh_free_ptr(&instance->parsed_hux_oh);
        return 1;
    }
    switch (instance->connector->protocol) {
    case PROTOCOL_HUX:
        entry_compare_option_hux(entry, instance);
        hux_oh_free_ptr(&instance->parsed_hux_oh);
        break;
    case PROTOCOL_UCP: entry_compare_options_ucp(entry, instance); break;
    case PROTOCOL_CIMD2: entry_compare_options_cimd2(entry, instance); break;
    case PROTOCOL_SMPP: entry_compare_options_smpp(entry, instance); break;
    case PROTOCOL_OIS: entry_compare_options_ois(entry, instance); break;
    default: break;
    }
    return 1;
}

// The entry is parsed and freed on every call, so an unconsumed line is parsed anew on its next
// offer. Consuming a line clears its file's next_line, the buffer file_update compares, so that
// line is not offered again. It also moves replay_previous_time to the line's time when that time
// can be read.
int entry_process(entry_t *entry, TCMAP *map)
{
    if (entry == nullptr)
        return 0;
    entry_parse(entry, map);
    int consumed = 0;
    if (entry->instance == nullptr || entry->operation == ENTRY_NOP) {
        // Every line is consumed: one that names no connection or event is
        // reported (the unknown connector and a bad number already were).
        if (entry->connector != nullptr)
            prlog(1, "%s: nothing to do for `%s'\n", __func__, vbuf_notnull(&entry->line));
        consumed = 1;
    } else {
        consumed = instance_process(entry->instance, entry);
    }
    if (consumed) {
        double t = entry_time(&entry->line);
        if (t >= 0)
            replay_previous_time = t;
        if (entry->file != nullptr)
            vbuf_init(&entry->file->next_line);
    }
    entry_free(entry);
    return consumed;
}

// Connections of the connectors under test.
#include <chrono>
#include <cstdlib>

#include "instance.h"

// Sets the start state and the decoder for the connector's protocol. With no connector or an
// unknown protocol, data_parser is null, and instance_parse then returns 0.
static void instance_set_initial_state(instance_t *instance)
{
    instance->bytes_read = 0;
    instance->bytes_wanted = 0;
    switch (instance->connector != nullptr ? instance->connector->protocol : PROTOCOL_NONE) {
    case PROTOCOL_HUX:
        instance->parse_state = INSTANCE_HUX_WAIT_FOR_STX;
        instance->data_parser = instance_parse_hux;
        break;
    case PROTOCOL_UCP:
        instance->parse_state = INSTANCE_UCP_WAIT_FOR_STX;
        instance->data_parser = instance_parse_ucp;
        break;
    case PROTOCOL_CIMD2:
        instance->parse_state = INSTANCE_CIMD2_WAIT_FOR_START;
        instance->data_parser = instance_parse_cimd2;
        break;
    case PROTOCOL_SMPP:
        instance->parse_state = INSTANCE_SMPP_READ_HEADER;
        instance->data_parser = instance_parse_smpp;
        break;
    case PROTOCOL_OIS:
        instance->parse_state = INSTANCE_OIS_READ_HEADER;
        instance->data_parser = instance_parse_ois;
        break;
    default:
        instance->parse_state = INSTANCE_HUX_WAIT_FOR_STX;
        instance->data_parser = nullptr;
        break;
    }
}

instance_t *instance_create(pdu_connector_t *connector, int no)
{
    // calloc zeroes every field, so handles, stream, dialer and flags start out null or 0.
    auto *instance = static_cast<instance_t *>(calloc(1, sizeof(instance_t)));
    instance->connector = connector;
    instance->lock = mutex_create();
    instance->no = no;
    instance->smpp_interface_version = 34;
    instance_set_initial_state(instance);
    vbuf_init0(&instance->data_read);
    vbuf_init0(&instance->parsed_value);
    vbuf_init0(&instance->write_buffer);
    vbuf_init0(&instance->cimd2_key);
    // What a peer sends into one value or parameter number is bounded.
    vbuf_setmaxlen(&instance->parsed_value, INSTANCE_MAX_VALUE);
    // A CIMD2 parameter number is held to 16 bytes.
    vbuf_setmaxlen(&instance->cimd2_key, 16);
    smpp_op_init(&instance->smpp_op);
    ucp_op_init(&instance->ucp_op);
    cimd2_op_init(&instance->cimd2_op);
    ois_op_init(&instance->ois_op);
    // Sends and receives complete on the replay's own thread, which waits for
    // each of them anyway (instance_written, instance_read run there after the
    // wait): handing each completion to a library thread first cost two
    // thread wake-ups per PDU, most of the replay's time.
    if (nng_aio_alloc(&instance->aio, instance_connected, instance) != 0 ||
        nng_aio_alloc(&instance->accept_aio, instance_accepted, instance) != 0 ||
        nng_aio_alloc(&instance->write_aio, nullptr, nullptr) != 0 ||
        nng_aio_alloc(&instance->read_aio, nullptr, nullptr) != 0)
        prlog(0, "%s: cannot allocate the I/O handles\n", __func__);
    return instance;
}

// Returns a connection to CONNECTING with a fresh decoder state, under the instance lock. Only the
// UCP and SMPP operation records are cleared, and only when they match the connector's protocol.
void instance_reset(instance_t *instance)
{
    mutex_guard_t guard(instance->lock);
    instance->state = INSTANCE_CONNECTING;
    instance_set_initial_state(instance);
    if (instance->connector != nullptr && instance->connector->protocol == PROTOCOL_UCP)
        ucp_op_clear(&instance->ucp_op);
    if (instance->connector != nullptr && instance->connector->protocol == PROTOCOL_SMPP)
        smpp_op_clear(&instance->smpp_op);
    // Empties the receive, value and send buffers. cimd2_key is left as it is.
    vbuf_init(&instance->data_read);
    vbuf_init(&instance->parsed_value);
    vbuf_init(&instance->write_buffer);
}

// Releases everything the instance owns: the I/O handles are stopped first, then buffers and
// operation records go, then stream and dialer, then the handles, the lock and the record itself.
void instance_free(instance_t *instance)
{
    if (instance == nullptr)
        return;
    // The handles stop first: no callback may run on a record being freed.
    for (nng_aio *aio : {instance->aio, instance->accept_aio, instance->write_aio, instance->read_aio})
        if (aio != nullptr)
            nng_aio_stop(aio);
    vbuf_freeptr(&instance->data_read);
    vbuf_freeptr(&instance->parsed_value);
    vbuf_freeptr(&instance->write_buffer);
    vbuf_freeptr(&instance->cimd2_key);
    hux_oh_free_ptr(&instance->parsed_hux_oh);
    smpp_op_destroy(&instance->smpp_op);
    ucp_op_destroy(&instance->ucp_op);
    cimd2_op_clear(&instance->cimd2_op);
    ois_op_clear(&instance->ois_op);
    // A stream is closed before it is freed, and so is a dialer.
    if (instance->stream != nullptr) {
        nng_stream_close(instance->stream);
        nng_stream_free(instance->stream);
    }
    if (instance->dialer != nullptr) {
        nng_stream_dialer_close(instance->dialer);
        nng_stream_dialer_free(instance->dialer);
    }
    for (nng_aio *aio : {instance->aio, instance->accept_aio, instance->write_aio, instance->read_aio})
        if (aio != nullptr)
            nng_aio_free(aio);
    mutex_free(instance->lock);
    free(instance);
}

// With no decoder the result is 0 (complete), so a receive chain ends after its first read.
int instance_parse(instance_t *instance)
{
    if (instance == nullptr || instance->data_parser == nullptr)
        return 0;
    return instance->data_parser(instance);
}

// Based on the steady clock, so only differences between two values mean anything.
int64_t wiretest_now_ms(void)
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// An empty string when the instance has no connector.
static const char *iname(const instance_t *instance)
{
    return instance->connector != nullptr ? vbuf_notnull(&instance->connector->name) : "";
}

// Reads the result and the new stream before taking the lock.
void instance_connected(void *arg)
{
    auto *instance = static_cast<instance_t *>(arg);
    int rc = nng_aio_result(instance->aio);
    auto *stream = rc == 0 ? static_cast<nng_stream *>(nng_aio_get_output(instance->aio, 0)) : nullptr;
    mutex_guard_t guard(instance->lock);
    if (rc != 0)
        prlog(3, "%s: in state %d with result %d\n", __func__, instance->state, rc);
    instance->stream = stream;
    // Set whatever the result. A null stream is what marks a failed dial.
    instance->state = INSTANCE_CONNECTED;
}

// On failure, state and stream are left unchanged.
void instance_accepted(void *arg)
{
    auto *instance = static_cast<instance_t *>(arg);
    int rc = nng_aio_result(instance->accept_aio);
    mutex_guard_t guard(instance->lock);
    if (rc != 0) {
        prlog(3, "%s: in state %d with result %d\n", "instance_accepted", instance->state, rc);
        return;
    }
    instance->stream = static_cast<nng_stream *>(nng_aio_get_output(instance->accept_aio, 0));
    instance->state = INSTANCE_CONNECTED;
}

// NNG_EBUSY is not logged. Every result, error or not, returns the state to CONNECTED.
void instance_written(void *arg)
{
    auto *instance = static_cast<instance_t *>(arg);
    int rc = nng_aio_result(instance->write_aio);
    mutex_guard_t guard(instance->lock);
    if (rc != 0 && rc != NNG_EBUSY)
        prlog(3, "%s: on %p in state %d with result %d\n", __func__, static_cast<void *>(instance), instance->state,
              rc);
    instance->state = INSTANCE_CONNECTED;
}

// The timeout is the time left until io_deadline_ms, but at least 1 ms. With a deadline of 1000
// and a current time of 1200, left is -200 and the timeout becomes 1. One receive fills at most
// INSTANCE_READ_BUFFER bytes of read_buffer.
void instance_start_read(instance_t *instance)
{
    instance->read_pending = 1;
    int64_t left = instance->io_deadline_ms - wiretest_now_ms();
    nng_iov iov{instance->read_buffer, sizeof instance->read_buffer};
    nng_aio_set_iov(instance->read_aio, 1, &iov);
    nng_aio_set_timeout(instance->read_aio, static_cast<nng_duration>(left > 1 ? left : 1));
    nng_stream_recv(instance->stream, instance->read_aio);
}

void instance_read(void *arg)
{
    auto *instance = static_cast<instance_t *>(arg);
    int rc = nng_aio_result(instance->read_aio);
    // The byte count is used only when the receive succeeded.
    int count = rc == 0 ? static_cast<int>(nng_aio_count(instance->read_aio)) : 0;
    mutex_guard_t guard(instance->lock);
    instance->read_pending = 0;
    prlog(2, "%s: %s,%d in state %d with result %d read %d bytes\n", __func__, iname(instance), instance->no,
          instance->state, rc, count);
    // A failed receive ends the chain and leaves pdu_complete unchanged.
    if (rc != 0) {
        instance->state = INSTANCE_CONNECTED;
        return;
    }
    // New bytes are appended after any partial field the decoder kept, then decoded.
    vbuf_append2(&instance->data_read, instance->read_buffer, count);
    int more = instance_parse(instance);
    // Only a completed PDU sets the flag. The caller clears it.
    if (more == 0)
        instance->pdu_complete = 1;
    // The chain ends with a PDU, a closed peer (0 bytes) or the deadline.
    if (more != 0 && count > 0 && instance->stream != nullptr && wiretest_now_ms() < instance->io_deadline_ms) {
        // The next receive starts while the lock is still held, and read_pending goes back to 1.
        instance_start_read(instance);
        return;
    }
    // The chain is over, whether or not a PDU was completed.
    instance->state = INSTANCE_CONNECTED;
}

// Connections of the connectors under test.
#include <cstdlib>

#include "instance.h"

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
    vbuf_setmaxlen(&instance->cimd2_key, 16);
    smpp_op_init(&instance->smpp_op);
    ucp_op_init(&instance->ucp_op);
    cimd2_op_init(&instance->cimd2_op);
    ois_op_init(&instance->ois_op);
    return instance;
}

void instance_reset(instance_t *instance)
{
    mutex_guard_t guard(instance->lock);
    instance->state = INSTANCE_CONNECTING;
    instance_set_initial_state(instance);
    if (instance->connector != nullptr && instance->connector->protocol == PROTOCOL_UCP)
        ucp_op_clear(&instance->ucp_op);
    if (instance->connector != nullptr && instance->connector->protocol == PROTOCOL_SMPP)
        smpp_op_clear(&instance->smpp_op);
    vbuf_init(&instance->data_read);
    vbuf_init(&instance->parsed_value);
    vbuf_init(&instance->write_buffer);
}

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

int instance_parse(instance_t *instance)
{
    if (instance == nullptr || instance->data_parser == nullptr)
        return 0;
    return instance->data_parser(instance);
}

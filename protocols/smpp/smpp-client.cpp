// SMPP in the client session of the gateway clients: the hooks, a bind as a
// transceiver at the start and an unbind at the end.
#include "client.h"
#include "smpp-drv.h"

namespace {

// Only a bind_transceiver_resp with status 0 logs on.
int logon()
{
    connector->interfaceversion = 34;
    connector_option_add(connector, HUX_KEY_USERNAME, client_username);
    connector_option_add(connector, HUX_KEY_PASSWORD, client_password);
    client_ct = connectorthread_create(client_cc, CT_FLAGS_CLIENT);
    vbuf_t user, password;
    vbuf_init0(&user);
    vbuf_init0(&password);
    vbuf_append(&user, client_username);
    vbuf_append(&password, client_password);
    int sent = smpp_op_bind(client_ct, SMPP_BIND_TRANSCEIVER, &user, &password);
    vbuf_freeptr(&user);
    vbuf_freeptr(&password);
    // A bind that never left cannot be answered.
    if (sent < 0)
        return CLIENT_ERR_LOGON;
    smpp_header_t reply;
    int rc = smpp_client_read_reply(&reply);
    uint32_t id = reply.command_id;
    int status = reply.command_status;
    if (rc == 0 && status != 0) {
        client_say("Access to server denied.\n");
        return CLIENT_ERR_LOGON;
    }
    if (rc != 0 || id != SMPP_BIND_TRANSCEIVER_RESP) {
        client_say("Communication error.\n");
        return CLIENT_ERR_LOGON;
    }
    smpp_bind(client_cc, id);
    return 0;
}

// Also after a refused bind; an unbind that could not be written gets no
// answer worth waiting for.
void logoff()
{
    if (client_ct != nullptr && smpp_op_unbind(client_ct) == 0)
        (void)smpp_client_read_reply(nullptr);
}

}  // namespace

int smpp_client_read_reply(smpp_header_t *header)
{
    smpp_op_t op;
    smpp_op_init(&op);
    deadline_t deadline;
    deadline_init(50, &deadline);
    int rc = smpp_read_operation(client_cc, &op, &deadline);
    if (header != nullptr)
        *header = op.header;
    smpp_op_destroy(&op);
    return rc;
}

const client_engine_t smpp_client_engine{PROTOCOL_SMPP, smpp_func_setup, logon, logoff};

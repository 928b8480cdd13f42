// UCP server role: the readers of a connection, the dispatch of received
// operations, and the connector's hook table.
#include "log.h"
#include "pdulog.h"
#include "ucp-drv.h"

void ucp_func_setup(connector_t *connector)
{
    if (connector == nullptr)
        return;
    connector->func_login = ucp_login;
    connector->func_send = ucp_send;
    connector->func_keepalive = ucp_op_mt_alert;
    connector->func_trninfo_init = ucp_trninfo_init;
    connector->func_clear_trn = ucp_clear_trn;
    connector->func_trninfo_free = ucp_trninfo_free;
    connector->func_ct_init = ucp_ct_init;
    connector->func_ct_reset = ucp_ct_reset;
    connector->func_ct_cleanup = ucp_ct_cleanup;
}

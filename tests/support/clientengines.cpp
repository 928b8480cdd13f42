// The engines registered as zuvsend's main registers them.
#include "clientengines.h"

#include "cimd2type.h"
#include "client.h"
#include "smpp-drv.h"
#include "ucp-drv.h"

void register_client_engines()
{
    client_register_engine(&smpp_client_engine);
    client_register_engine(&ucp_client_engine);
    client_register_engine(&cimd2_client_engine);
}

// zuvsend: start-up through the client session, one send, result, exit.
#include <cstdio>
#include <cstdlib>

#include "cimd2type.h"
#include "client.h"
#include "list.h"
#include "log.h"
#include "smpp-drv.h"
#include "ucp-drv.h"
#include "util.h"
#include "zuvsend.h"

int main(int argc, char **argv)
{
    program_start("zuvsend", zuvsend_exit_status(-1));
    list_add_registrar(LISTTYPE_LL, ll_register);
    list_add_registrar(LISTTYPE_AVL_QUILL, avl_quill_register);
    client_register_engine(&smpp_client_engine);
    client_register_engine(&ucp_client_engine);
    client_register_engine(&cimd2_client_engine);
    logserver_alloc();
    smsoh = hux_options_alloc(100);

    long r;
    ZUVSocket *fb = nullptr;
    int c = client_init(argc, argv, &isadmin);
    if (c < 0) {
        r = -static_cast<long>(c);
    } else {
        fb = fd_fb_get(client_cc->FD);
        if (operation == HUX_SMSCOP_QUERY) {
            sms_query(fb);
            r = 0;
        } else {
            r = sms_send(fb);
        }
        print_result(static_cast<int>(r));
    }

    zuvsend_reset();
    client_exit(fb);
    logserver_free();
    // Output lost on the way (a full disk) fails the run, whatever the
    // exchange gave.
    exit(close_stdout_failing(zuvsend_exit_status(r)));
}

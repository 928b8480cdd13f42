// Rewriting a message's id for the SMPP peer, and the per-connector map
// from UCP error codes to SMPP command statuses read from a file.
#include "log.h"
#include "pdulog.h"
#include "smpp-drv.h"
#include "tcdriver.h"

void smpp_print_id(vbuf_t *vbuf, int64_t id, const char *idtext, int hex)
{
    vbuf_init(vbuf);
    if (hex) {
        char buf[32];
        int len = smpp_print_hexid_int(buf, id);
        vbuf_append2(vbuf, buf, len);
    } else if (idtext != nullptr) {
        vbuf_append(vbuf, idtext);
    }
}

void smpp_update_id(connectorchild_t *cc, connector_t *outgoing, QE *qe)
{
    if (qe == nullptr)
        return;
    connector_t *incoming = cc != nullptr ? cc->connector : nullptr;
    if (!(connector_getflags(incoming, 1) & 0x800) && !(connector_getflags(outgoing, 1) & 0x100000))
        return;
    vbuf_t id;
    vbuf_init0(&id);
    smpp_print_id(&id, qe_id_i(qe), qe_id_s(qe), connector_getflags(incoming, 0) & 0x400000);
    qe_option_replace_vbuf(qe, HUX_KEY_MESSAGEIDIN, &id);
    vbuf_freeptr(&id);
}

int smpp_read_ucp_to_smpp_map(connector_t *connector, slice_t filename)
{
    if (connector == nullptr)
        return -1;
    // The file's pairs go over the built-in ones.
    populate_ucp_to_smpp_map(connector);
    return map_read(static_cast<map_t *>(connector->ucp_to_smpp_map), filename);
}

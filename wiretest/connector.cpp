// The connectors under test.
#include <cstring>

#include "instance.h"
#include "log.h"
#include "refcount.h"
#include "url.h"

static void instance_free_element(void *element) { instance_free(static_cast<instance_t *>(element)); }

pdu_connector_t *pdu_connector_create(slice_t name)
{
    auto *c = static_cast<pdu_connector_t *>(calloc(1, sizeof(pdu_connector_t)));
    vbuf_init0(&c->name);
    vbuf_append_slice(&c->name, name);
    vbuf_init0(&c->host);
    pbuf_init(&c->instances, 4, 4, instance_free_element);
    return c;
}

void pdu_connector_free(pdu_connector_t *connector)
{
    if (connector == nullptr)
        return;
    vbuf_freeptr(&connector->name);
    if (connector->url_obj != nullptr)
        refobj_release(connector->url_obj);
    else if (connector->url != nullptr)
        url_free(connector->url);
    if (connector->listener != nullptr) {
        nng_stream_listener_close(connector->listener);
        nng_stream_listener_free(connector->listener);
    }
    vbuf_freeptr(&connector->host);
    pbuf_destroy(&connector->instances);
    free(connector);
}

pdu_connector_t *pdu_connector_find(slice_t name)
{
    if (pdu_connectors == nullptr)
        return nullptr;
    for (int i = 0; i < pbuf_size(pdu_connectors); i++) {
        auto *c = static_cast<pdu_connector_t *>(pbuf_getat(pdu_connectors, i));
        if (c != nullptr && vbuf_cmp(&c->name, name) == 0)
            return c;
    }
    return nullptr;
}

instance_t *pdu_connector_get_instance(pdu_connector_t *connector, int no)
{
    if (connector == nullptr)
        return nullptr;
    if (no < 0 || no > INSTANCE_MAX_NO) {
        prlog(0, "%s: %s,%d instance number out of range 0..%d\n", __func__, vbuf_notnull(&connector->name), no,
              INSTANCE_MAX_NO);
        all_ok = 0;
        return nullptr;
    }
    auto *instance = static_cast<instance_t *>(pbuf_getat(&connector->instances, no));
    if (instance == nullptr) {
        instance = instance_create(connector, no);
        pbuf_putat(&connector->instances, no, instance);
    }
    return instance;
}

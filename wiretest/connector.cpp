// The connectors under test.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "instance.h"
#include "log.h"
#include "refcount.h"
#include "url.h"

// Lets the instance list free each stored instance through instance_free when it is destroyed.
static void instance_free_element(void *element) { instance_free(static_cast<instance_t *>(element)); }

pdu_connector_t *pdu_connector_create(slice_t name)
{
    // calloc zeroes every field not set below, so url, url_obj, listener and the flags start null
    // or zero.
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
    // Only one URL reference is dropped: url_obj when there is one, otherwise url is freed
    // directly.
    if (connector->url_obj != nullptr)
        refobj_release(connector->url_obj);
    else if (connector->url != nullptr)
        url_free(connector->url);
    if (connector->listener != nullptr) {
        // The listener is closed before it is freed.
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
    // Linear search over the global connector list; the first connector with an equal name wins,
    // and a name not found gives null.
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
    // Numbers run from 0 to INSTANCE_MAX_NO inclusive; one outside that fails the whole run and
    // gives null.
    if (no < 0 || no > INSTANCE_MAX_NO) {
        prlog(0, "%s: %s,%d instance number out of range 0..%d\n", __func__, vbuf_notnull(&connector->name), no,
              INSTANCE_MAX_NO);
        all_ok = 0;
        return nullptr;
    }
    // Instances are made on first use and kept at their number, so later calls with the same
    // number get the same instance.
    auto *instance = static_cast<instance_t *>(pbuf_getat(&connector->instances, no));
    if (instance == nullptr) {
        instance = instance_create(connector, no);
        pbuf_putat(&connector->instances, no, instance);
    }
    return instance;
}

void open_incoming_port(pdu_connector_t *connector)
{
    if (connector == nullptr || connector->type != C_TYPE_OUTGOING)
        return;
    std::string env = "WIRETEST_HANDLE_" + std::string(vbuf_notnull(&connector->name));
    // Any value of WIRETEST_HANDLE_<name>, even an empty one, redirects the connector; a flag
    // already set stays set when the variable is absent.
    if (getenv(env.c_str()) != nullptr)
        connector->redirected_to_wiretest = 1;
    if (!connector->redirected_to_wiretest)
        return;
    prlog(2, "%s: start listener for connector %s on address `%s'.\n", __func__, vbuf_notnull(&connector->name),
          connector->url != nullptr ? vbuf_notnull(&connector->url->url) : "");
    // Loopback only: the server under test runs on this host.
    int rc = nng_stream_listener_alloc(&connector->listener, "tcp://127.0.0.1:0");
    if (rc != 0) {
        fprintf(stderr, "%s: nng_stream_listener_alloc returned %d\n", __func__, rc);
        connector->listener = nullptr;
        return;
    }
    rc = nng_stream_listener_listen(connector->listener);
    if (rc != 0) {
        fprintf(stderr, "%s: nng_stream_listener_listen returned %d\n", __func__, rc);
        nng_stream_listener_free(connector->listener);
        connector->listener = nullptr;
        return;
    }
    nng_sockaddr addr{};
    rc = nng_stream_listener_get_addr(connector->listener, NNG_OPT_LOCADDR, &addr);
    if (rc != 0 || addr.s_family != NNG_AF_INET) {
        fprintf(stderr, "%s: nng_stream_get LOCADDR returned %d, addr has family %d\n", __func__, rc, addr.s_family);
        // When the address cannot be read, the connector keeps its old URL.
        return;
    }
    int port = ntohs(addr.s_in.sa_port);
    prlog(2, "%s: listener for connector %s is on port %d\n", __func__, vbuf_notnull(&connector->name), port);
    if (connector->url_obj != nullptr) {
        refobj_release(connector->url_obj);
        connector->url_obj = nullptr;
    } else if (connector->url != nullptr) {
        url_free(connector->url);
    }
    std::string address = "127.0.0.1:" + std::to_string(port);
    connector->url = url_create(address.c_str());
}

void pdu_connector_print(const pdu_connector_t *connector)
{
    // Connectors that were not redirected are not printed.
    if (connector == nullptr || !connector->redirected_to_wiretest)
        return;
    prlog(2, "%s connector %s with protocol %s has address `%s'.\n",
          connector->type == C_TYPE_OUTGOING ? "Outgoing" : "Incoming", vbuf_notnull(&connector->name),
          connector_getprotocolstr(connector->protocol),
          connector->url != nullptr ? vbuf_notnull(&connector->url->url) : "");
}

// Error-map files (MERR texts, network errors) read from disk and looked up:
// a re-read replaces the previous map each run.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "connector.h"
#include "ucp-notify.h"

namespace {

struct setup_t {
    connector_t *connector;
    connectorchild_t *cc;
    std::string path;
    setup_t()
    {
        connector = connector_create(slice_t{4, "fuzz"});
        connector->protocol = PROTOCOL_UCP;
        cc = connector_createchild(connector);
        path = "/tmp/ucp_notify_map_fuzz." + std::to_string(getpid());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static setup_t *setup = new setup_t;
    if (size > 4096)
        return 0;
    FILE *fp = fopen(setup->path.c_str(), "w");
    if (fp == nullptr)
        return 0;
    fwrite(data, 1, size, fp);
    fclose(fp);
    slice_t name{static_cast<uint32_t>(setup->path.size()), setup->path.c_str()};
    ucp_read_merr_to_mers_map(setup->connector, name);
    ucp_read_merr_to_mers_map(nullptr, name);
    ucp_read_smpp_nec_to_ucp_map(setup->connector, name);
    populate_smpp_to_ec_map(setup->connector);
    ucp_read_esme_to_ec_map(setup->connector, name);
    // Keys of the file's first lines and the usual codes.
    for (int key : {0, 1, 2, 7, 10, 42, 190, 999, 65283, static_cast<int>(size)}) {
        vbuf_t out;
        vbuf_init0(&out);
        append_mers(setup->cc, &out, key);
        vbuf_freeptr(&out);
        int rsn = 0, merr = 0;
        ucp_from_network_error(setup->cc, key, &rsn, &merr);
    }
    unlink(setup->path.c_str());
    return 0;
}

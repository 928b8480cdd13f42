// A PDU log line parsed for every protocol, with a macro map that knows a
// few names.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "entry.h"
#include "wiretest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Log lines go to /dev/null, but verbosity 4 still formats every argument.
    static FILE *devnull = fopen("/dev/null", "w");
    prlog_stream = devnull;
    verbosity = 4;
    if (size > 1 << 16)
        return 0;
    // entry_init and hux_init_options run only for the first input.
    static bool ready = false;
    if (!ready) {
        entry_init();
        hux_init_options();
        ready = true;
    }
    // A new macro map is made for each input and set as the global map, which is reset to null at
    // the end.
    TCMAP *macros = tcmapnew();
    tcmapput2(macros, "ID", "/x");
    tcmapput2(macros, "N", "41");
    map = macros;
    // The connectors in this list are freed one by one below, before the list itself.
    pdu_connectors = pbuf_create(4, 4, PBUF_NOFREE);
    static const protocol_t protocols[] = {PROTOCOL_HUX, PROTOCOL_UCP, PROTOCOL_CIMD2, PROTOCOL_SMPP, PROTOCOL_OIS};
    const char *names[] = {"hux", "ucp", "cimd2", "smpp", "ois"};
    pdu_connector_t *cs[5];
    for (int i = 0; i < 5; i++) {
        // The name length is measured from the text, so "cimd2" gives 5.
        cs[i] =
            pdu_connector_create(slice_t{static_cast<uint32_t>(std::char_traits<char>::length(names[i])), names[i]});
        cs[i]->protocol = protocols[i];
        pbuf_append(pdu_connectors, cs[i]);
    }
    std::string line(reinterpret_cast<const char *>(data), size);
    // The line as it stands (its own connector name), and under each
    // protocol's connector.
    for (int i = -1; i < 5; i++) {
        // When i is -1, no connector is set, so the line is parsed under whatever connector it
        // names itself.
        entry_t *e = entry_create(nullptr);
        vbuf_append2(&e->line, line.data(), static_cast<int>(line.size()));
        if (i >= 0)
            e->connector = cs[i];
        entry_parse(e, macros);
        // Only a parsed SMPP write has its message id passed to string_is_ok, together with its
        // instance and destination address.
        if (e->operation == ENTRY_WRITE && e->connector != nullptr && e->connector->protocol == PROTOCOL_SMPP)
            string_is_ok(-1, "MESSAGEID", slice_from_vbuf(&e->smpp_op.messageid), e->instance,
                         slice_from_vbuf(&e->smpp_op.destaddr));
        entry_free(e);
    }
    // The connectors are freed before the global list, and nothing else points to them afterwards.
    for (auto *c : cs)
        pdu_connector_free(c);
    pbuf_free_ptr(&pdu_connectors);
    tcmapdel(macros);
    map = nullptr;
    return 0;
}

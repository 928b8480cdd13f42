// One receive decoder of the replay fed the input in pieces: the first
// byte chooses the piece size, so splits at every point get explored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "entry.h"

inline int wiretest_fuzz_decoder(protocol_t protocol, subprotocol_t subprotocol, const uint8_t *data, size_t size)
{
    static FILE *devnull = fopen("/dev/null", "w");
    prlog_stream = devnull;
    verbosity = 4;  // every log line's arguments get formatted too
    if (size < 1 || size > 1 << 20)
        return 0;
    size_t piece = data[0] % 17 + 1;
    data++;
    size--;
    pdu_connector_t *c = pdu_connector_create(slice_t{4, "fuzz"});
    c->protocol = protocol;
    c->subprotocol = subprotocol;
    instance_t *in = instance_create(c, 1);
    for (size_t at = 0; at < size; at += piece) {
        size_t n = size - at < piece ? size - at : piece;
        vbuf_append2(&in->data_read, data + at, static_cast<int>(n));
        // Decode what is buffered, one PDU at a time, as the replay does.
        for (int guard = 0; guard < 100000 && vbuf_length(&in->data_read) > 0; guard++) {
            int before = vbuf_length(&in->data_read);
            if (instance_parse(in) != 0 && vbuf_length(&in->data_read) == before)
                break;
        }
    }
    instance_free(in);
    pdu_connector_free(c);
    return 0;
}

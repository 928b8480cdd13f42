// The fields of a PDU log line as a writer built them from a peer's record:
// one line, whatever bytes the peer sent, or the input is a finding.
#pragma once

#include <cstdlib>

#include "vbuftype.h"

inline void pdulog_fuzz_check_fields(const vbuf_t *fields)
{
    for (uint32_t i = 0; i < fields->len; i++) {
        auto c = static_cast<unsigned char>(fields->ptr[i]);
        if (c < 0x20 || c == 0x7F)
            abort();
    }
}

// Runs a received operation's dispatch inside a profiling measurement named
// "operation <name> on <connection>", when profiling is enabled.
#pragma once

#include "log.h"
#include "profiling.h"
#include "vbuftype.h"
#include "zuvdir.h"

template <typename Dispatch>
void op_profiled(const char *opname, const char *ccname, Dispatch &&dispatch)
{
    if (!profiling_enabled) {
        dispatch(static_cast<vbuf_t *>(nullptr));
        return;
    }
    vbuf_t text;
    vbuf_init0(&text);
    vbuf_append(&text, "operation ");
    vbuf_append(&text, opname);
    vbuf_append(&text, " on ");
    vbuf_append(&text, ccname);
    profiling_t prof{};
    profiling_start(&prof);
    dispatch(&text);
    profiling_complete(&prof, &text);
    vbuf_freeptr(&text);
}

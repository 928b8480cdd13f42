// The rotation value parser: any text gives a syntax error or one or two
// values inside their bounds.
#include <cstdint>
#include <cstdlib>

#include "dynconf.h"
#include "vbuftype.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    vbuf_t text;
    vbuf_init0(&text);
    vbuf_append2(&text, data, static_cast<int>(size));
    off_t vals[2] = {-1, -1};
    int nvals = -1;
    char unit = 0;
    int rc = dynconf_parse_rotate_values("ROTATELOGS", &text, vals, &nvals, &unit);
    if (rc == 0) {
        if ((nvals != 1 && nvals != 2) || vals[0] < 0 || vals[1] < 0 || vals[1] > 2147483649LL)
            abort();
        if (nvals == 1 && vals[1] != 0)
            abort();
        dynconf_time_unit(unit);
        dynconf_size_unit(unit);
    } else if (rc != -1 || nvals != -1) {
        abort();
    }
    vbuf_freeptr(&text);
    return 0;
}

// One configuration line through the reader, in the general part or in a
// section of each type (chosen by the first byte), as a file would give it.
#include <cstdint>
#include <cstring>
#include <string>

#include "dynconf_fuzz.h"

namespace {

const char *const section_lines[] = {nullptr,       "CONNECTOR c <", "CONNECTORGROUP g <", "DB d <",
                                     "DOMAIN m <",  "PLUGIN p <",    "SATPOOL s <",        "SCHEDULE h <",
                                     "SERVICE v <", "THROTTLE t <"};

int read_line(dynconf3_t *conf, const char *p, size_t n)
{
    vbuf_t line;
    vbuf_init0(&line);
    vbuf_append2(&line, p, static_cast<int>(n));
    int rc = dc3_read_line(conf, &line);
    vbuf_freeptr(&line);
    return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    dynconf_fuzz_init();
    if (size == 0)
        return 0;
    dynconf3_t *conf = dc3_create();
    if (const char *section = section_lines[data[0] % CONF_SECTION_COUNT])
        read_line(conf, section, strlen(section));
    read_line(conf, reinterpret_cast<const char *>(data + 1), size - 1);
    dynconf3_discard(conf);
    return 0;
}

// Address parsing of configuration and command-line text, with the record's
// copy, comparison, masking and breaker walk over whatever parsed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "url.h"

namespace {

int attempt(void *element, void *arg)
{
    auto *u = static_cast<url_t *>(element);
    auto *byte = static_cast<unsigned *>(arg);
    return (vbuf_length(&u->host) + (*byte)++) & 1;
}

void check(const url_t *u)
{
    if (vbuf_length(&u->path) == 0 || u->path.ptr[0] != '/')
        abort();
    if (u->ssl != 0 && u->ssl != 1)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    std::vector<char> in(data, data + size);  // exact size, no NUL: overreads show
    slice_t address{static_cast<uint32_t>(size), in.data()};

    vbuf_t masked;
    vbuf_init0(&masked);
    url_append_masked(&masked, address);
    vbuf_freeptr(&masked);

    url_t *u = url_create2(address);
    if (u == nullptr)
        return 0;
    check(u);
    for (int i = 0; i < pbuf_size(&u->alternatives); i++)
        check(static_cast<url_t *>(pbuf_getat(&u->alternatives, i)));

    url_t *d = url_dup(u);
    if (!url_same_endpoint(u, d))
        abort();
    unsigned counter = size > 0 ? data[0] : 0;
    for (int i = 0; i < 4; i++)
        url_perform(u, attempt, &counter);
    url_free(d);
    url_free(u);
    return 0;
}

// User data headers taken from outside: parse, regenerate, parse again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "udh.h"

namespace {

// Frees the field list and then the record; a null record is ignored.
void release(udh_t *udh)
{
    if (udh == nullptr)
        return;
    pbuf_destroy(&udh->fields);
    log_free(udh, "fuzz");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> in(data, data + size);  // exact size, so overreads show
    int xlen = -1;
    // xlen starts at -1, so a parse that never sets it fails the checks below.
    udh_t *udh = udh_parse(nullptr, in.data(), &xlen, (int)in.size());
    if (udh == nullptr) {
        // A rejected header must report a consumed length of 0.
        if (xlen != 0)
            abort();
        return 0;
    }
    // An accepted header consumed at least one byte and no more than the input holds.
    if (xlen < 1 || xlen > (int)size)
        abort();

    // A parsed header generates a header that parses to the same bytes again.
    vbuf_t bin;
    vbuf_init0(&bin);
    udh_generate(udh, &bin);
    int n = vbuf_length(&bin);
    // Generated bytes must not exceed 256 and must equal what udh_length reports.
    if (n > 256 || n != udh_length(udh))
        abort();
    if (n > 0) {
        std::vector<uint8_t> again(vbuf_tostring(&bin), vbuf_tostring(&bin) + n);
        udh_t *copy = udh_duplicate(udh);
        // Parsing into a duplicate of the record exercises the path where udh_parse receives an
        // existing record.
        copy = udh_parse(copy, again.data(), &xlen, (int)again.size());
        if (copy == nullptr || xlen != n)
            abort();
        vbuf_t bin2;
        vbuf_init0(&bin2);
        udh_generate(copy, &bin2);
        // Generating from the reparsed record must repeat the same bytes.
        if (vbuf_length(&bin2) != n || memcmp(vbuf_tostring(&bin2), again.data(), n) != 0)
            abort();
        vbuf_freeptr(&bin2);
        release(copy);
    }
    vbuf_t hex;
    vbuf_init0(&hex);
    // The hex form holds two characters per byte.
    if (udh_generatehex(udh, &hex) != 2 * n)
        abort();
    vbuf_freeptr(&hex);

    // The CDMA parser gets the original input and the record the first parse built.
    udh = udh_parse_cdma(udh, in.data(), &xlen, (int)in.size());
    if (udh != nullptr) {
        udh_generate_cdma(udh, &bin);
        release(udh);
    }
    vbuf_freeptr(&bin);
    return 0;
}

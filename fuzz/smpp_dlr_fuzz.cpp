// The receipt text decoder of SMPP (normal and fixed-width forms) on any
// bytes: never reads outside the text, every slice it fills lies inside it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "smpp-drv.h"

namespace {

void inside(slice_t s, const std::string &text)
{
    if (s.len == 0)
        return;
    if (s.ptr < text.data() || s.ptr + s.len > text.data() + text.size())
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A heap copy of exactly the input's size: any read past it is caught.
    std::string text(reinterpret_cast<const char *>(data), size);
    dlrinfo_t info;
    dlrinfo_init(&info);
    info.mess = slice_t{static_cast<uint32_t>(text.size()), text.data()};
    smpp_handle_dlr_body(nullptr, &info);
    for (slice_t s : {info.err, info.infotext, info.mcc, info.mnc, info.statustext})
        inside(s, text);
    if (info.status < 0 || info.status > HUX_STATUS_LAST)
        abort();
    dlrinfo_destroy(&info);
    return 0;
}

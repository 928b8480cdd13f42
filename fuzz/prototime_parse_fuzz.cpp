// Protocol time texts and validity-period octets taken from peers: parse them,
// and check that what the writers produce reads back as the same instant.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "prototime.h"
#include "vbuftype.h"

namespace {

constexpr protocol_t kProtocols[] = {PROTOCOL_UCP, PROTOCOL_CIMD2, PROTOCOL_SMPP, PROTOCOL_NONE};

// UTC: local time without daylight-saving gaps, so a round trip is exact.
const int utc_ready = [] {
    setenv("TZ", "UTC", 1);
    tzset();
    return 1;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)utc_ready;
    if (size < 1 || size > 256)
        return 0;
    const time_t now = 1767225600;  // 2026-01-01 00:00:00
    protocol_t protocol = kProtocols[data[0] % 4];
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    calc_parsetime2(text.c_str(), protocol, now);

    int vp = data[0];
    if (gsm340_calcvp(gsm340_parsevp(vp)) != vp)
        abort();

    if (size < 5)
        return 0;
    // Some second between 2000 and 2068: the two-digit years read back into that range.
    uint32_t raw;
    memcpy(&raw, data + 1, sizeof(raw));
    time_t t = 946684800 + static_cast<time_t>(raw % 2146003200u);
    for (protocol_t p : {PROTOCOL_CIMD2, PROTOCOL_UCP, PROTOCOL_NONE}) {
        vbuf_t out;
        vbuf_init0(&out);
        calc_prototime(&out, t, p, nullptr, p == PROTOCOL_UCP ? PROTOTIME_UCP_SECONDS : 0);
        if (calc_parsetime2(vbuf_tostring(&out), p, now) != t)
            abort();
        vbuf_freeptr(&out);
    }
    return 0;
}

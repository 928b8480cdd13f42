// The replay's OIS receive decoder on arbitrary bytes in arbitrary pieces.
#include "wiretest_decoder_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return wiretest_fuzz_decoder(PROTOCOL_OIS, static_cast<subprotocol_t>(0), data, size);
}

// The replay's CIMD2 receive decoder on arbitrary bytes in arbitrary pieces.
#include "wiretest_decoder_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return wiretest_fuzz_decoder(PROTOCOL_CIMD2,
                                 size > 0 && data[size - 1] == '<' ? SUBPROTOCOL_SMSCI : static_cast<subprotocol_t>(0),
                                 data, size);
}

// A received OIS SUBMITSM or DELIVERSM with random fields: the text is
// unpacked, unescaped and its header taken without reading past what came.
#include <cstdint>
#include <cstring>
#include <string>

#include "ois.h"
#include "queuetype.h"

// Input: code choice, header mark, two bytes of septet count, then the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4 || size > 4096)
        return 0;
    ois_op_t op;
    ois_op_init(&op);
    int code = (data[0] & 1) ? OIS_DELIVERSM : OIS_SUBMITSM;
    int has_udh = data[1] & 1;
    op.sm_text_size_c = static_cast<int16_t>(data[2] | data[3] << 8);
    vbuf_append2(&op.sm_text, data + 4, static_cast<int>(size - 4));
    QE *qe = qe_create();
    std::string text;
    int udhlen = 0;
    if (ois_received_text(&op, code, has_udh, qe, &text, &udhlen) == 0 &&
        (udhlen < 0 || static_cast<size_t>(udhlen) > text.size()))
        __builtin_trap();
    qe_free0(qe);
    ois_op_clear(&op);
    return 0;
}

// Posted forms and JSON bodies into message fields, and as a PDU log line
// shows them. Input: one selector
// byte (form or JSON), then the body.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http.h"

namespace {

void check(bool ok)
{
    if (!ok)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (hux_init_options(), true);
    (void)ready;
    if (size == 0)
        return 0;
    std::string body(reinterpret_cast<const char *>(data) + 1, size - 1);
    postdata_t pd;
    postdata_init(&pd);
    if (data[0] & 1)
        postdata_parse_json(body.data(), static_cast<int>(body.size()), postdata_add, &pd);
    else
        check(postdata_parse(body.c_str(), postdata_add, &pd) == 1);
    for (int i = 0; i < pbuf_size(&pd.entries); i++) {
        auto *e = static_cast<const pdentry_t *>(pbuf_getat(&pd.entries, i));
        check(e != nullptr && vbuf_length(&e->value) > 0 && (e->key != nullptr || vbuf_length(&e->keyname) > 0));
    }
    postdata_destroy(&pd);

    // The same body as a PDU log line would show it, passwords hidden.
    http_request_t req;
    http_request_init(&req);
    req.request_contenttype = (data[0] & 1) ? HTTP_CONTENTTYPE_JSON : HTTP_CONTENTTYPE_FORMURLENCODED;
    vbuf_append2(&req.data, body.data(), static_cast<int>(body.size()));
    vbuf_t shown;
    vbuf_init0(&shown);
    http_request_body_for_log(&req, &shown);
    vbuf_freeptr(&shown);
    http_request_destroy(&req);
    return 0;
}

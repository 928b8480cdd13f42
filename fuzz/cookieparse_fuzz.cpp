// Cookie values into a jar with a request's host and path, then the jar
// written back as Cookie and Set-Cookie lines. Input: the host up to the
// first LF, then the header value.
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t lf = input.find('\n');
    std::string host = lf == std::string::npos ? "a.b.c" : input.substr(0, lf);
    std::string value = lf == std::string::npos ? input : input.substr(lf + 1);
    const std::string path = "/x/y.php";

    cookiejar_t *jar = cookiejar_create();
    cookieparse(jar, value.c_str(), slice_t{static_cast<uint32_t>(host.size()), host.data()},
                slice_t{static_cast<uint32_t>(path.size()), path.data()});
    // A second value updates cookies in place.
    cookieparse(jar, value.c_str(), slice_t{static_cast<uint32_t>(host.size()), host.data()},
                slice_t{static_cast<uint32_t>(path.size()), path.data()});
    for (int i = 0; i < pbuf_size(jar->cookies); i++) {
        auto *c = static_cast<const cookie_t *>(pbuf_getat(jar->cookies, i));
        check(c != nullptr && vbuf_length(&c->name) > 0 && vbuf_length(&c->value) > 0);
        for (int j = i + 1; j < pbuf_size(jar->cookies); j++)
            check(!cookiecmp(c, static_cast<const cookie_t *>(pbuf_getat(jar->cookies, j))));
    }

    http_request_t req;
    http_request_init(&req);
    vbuf_append2(&req.host, host.data(), static_cast<int>(host.size()));
    vbuf_append(&req.url, "/x/z");
    vbuf_t out;
    vbuf_init0(&out);
    cookie_appendformatted(jar, &req, &out);
    cookie_appendformattedreply(jar, &req, &out);
    cookiejar_expire(jar);
    vbuf_freeptr(&out);
    http_request_destroy(&req);
    cookiejar_free(jar);
    return 0;
}

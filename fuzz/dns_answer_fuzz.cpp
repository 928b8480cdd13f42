// The decoding of a DNS answer as the mail-exchanger cache reads it after
// res_nquery: as an MX answer, and as A, AAAA and CNAME answers.
#include <arpa/nameser.h>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include <cstdio>

#include "dnstype.h"

// A record that does not parse is reported on standard output; libFuzzer
// speaks on standard error.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (freopen("/dev/null", "w", stdout) == nullptr)
        return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > INT_MAX)
        return 0;
    int len = static_cast<int>(size);
    // A numeric domain and exchanger: nothing here may start a query.
    domaininfo_t domain;
    domaininfo_init(&domain, "192.0.2.1", nullptr);
    dns_parse_mx_answer(&domain, data, len);
    domaininfo_destroy(&domain);

    mx_record_t *mx = mx_record_create(10, "192.0.2.2", 300);
    for (int type : {ns_t_a, ns_t_aaaa, ns_t_cname})
        mx_record_parse_answer(mx, type, data, len);
    mx_record_free(mx);
    return 0;
}

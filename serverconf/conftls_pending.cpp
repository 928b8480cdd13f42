// Temporary: the TLS layer defines ssl_version_by_name; this copy lets the
// configuration reader link until it lands, and goes with it.
#include <cstring>

#include "conftls.h"

int ssl_version_by_name(const char *name)
{
    static const struct {
        const char *name;
        int version;
    } names[] = {
        {"SSL3", 768},    {"SSLv3", 768},  {"TLS", 769},     {"TLS1", 769},   {"TLSv1", 769},   {"TLS1_1", 770},
        {"TLSv1.1", 770}, {"TLS1_2", 771}, {"TLSv1.2", 771}, {"TLS1_3", 772}, {"TLSv1.3", 772},
    };
    if (name == nullptr)
        return 0;
    for (const auto &n : names)
        if (strcmp(name, n.name) == 0)
            return n.version;
    return 0;
}

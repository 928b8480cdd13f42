/*
 * Duplicates a C string with strdup and returns null for null, so callers need not check first.
 */
#include <cstring>

#include "vbuftype.h"

char *xstrdup(const char *s)
{
    if (s == nullptr)
        return nullptr;
    return strdup(s);
}

/*
 * Measures a C string with plain strlen and ignores the function name it is given.
 */
#include <cstring>

#include "vbuftype.h"

size_t log_strlen(const char *s, const char *) { return strlen(s); }

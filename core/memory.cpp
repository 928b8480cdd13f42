// Allocation wrappers: every allocation of the system goes through these.
#include <cstdlib>

#include "vbuftype.h"

// The tag argument is ignored; each log_* wrapper forwards straight to the C library call of the
// same name.
void *log_malloc(size_t size, const char *) { return malloc(size); }

void *log_calloc(size_t count, size_t size, const char *) { return calloc(count, size); }

void *log_realloc(void *ptr, size_t size, const char *) { return realloc(ptr, size); }

void log_free(void *ptr, const char *)
{
    if (ptr != nullptr)
        free(ptr);
}

void klv_free(void *ptr) { free(ptr); }

// Frees *p and sets it to NULL, so a second call on the same variable releases nothing; a NULL p
// is ignored.
void klv_free_ptr(void **p)
{
    if (p == nullptr)
        return;
    free(*p);
    *p = nullptr;
}

void free_char_ptr(char **p)
{
    if (p == nullptr)
        return;
    free(*p);
    *p = nullptr;
}

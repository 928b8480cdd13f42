// Holder of a shared object that can be replaced while readers still use the
// old one: readers take a counted reference and give it back; the replaced
// object is freed by whoever lets go of it last.
#pragma once

#include "mutex.h"
#include "pbuf.h"

// Bit of refobj_t.flags: replaced in its holder.
constexpr int REFOBJ_RETIRED = 0x01;

struct refobj_t {
    int refs;  // held by readers; the holder's own link does not count
    int flags;
    mutex_t lock;  // guards refs and flags
    void *p;
    pbuf_func_free_t func_free;  // NULL: log_free
};

struct refcounter_t {
    mutex_t lock;
    refobj_t *current;
};

refcounter_t *refcounter_create(void *new_p, pbuf_func_free_t func_free);
void refcounter_set(refcounter_t *counter, void *new_p, pbuf_func_free_t func_free);
// Takes a reference to the current object; *pp (when given) receives its
// payload. NULL for a NULL or empty holder, *pp then untouched.
refobj_t *refcounter_get(refcounter_t *counter, void **pp);
void refobj_release(refobj_t *obj);
void refobj_release_ptr(refobj_t **pp);
void refcounter_free(refcounter_t *counter);

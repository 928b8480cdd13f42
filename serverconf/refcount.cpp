/*
 * Shares one replaceable pointer among threads: a refcounter_t holds its current refobj_t, which
 * wraps the pointer, its free function and a reference count. Readers take a reference with
 * refcounter_get and give it back with refobj_release. refcounter_set swaps in a new object and
 * marks the old one REFOBJ_RETIRED. A retired object is freed either by refcounter_set, when it
 * holds no references, or by the release that drops its count to zero. Locks are always taken
 * counter first, then object.
 */
#include "refcount.h"

#include "vbuftype.h"

namespace {

// The pointee goes to its own free function when one was given, else to log_free; then the object
// itself is freed.
void refobj_free(refobj_t *obj)
{
    if (obj->func_free != nullptr)
        obj->func_free(obj->p);
    else
        log_free(obj->p, "refobj_free");
    mutex_destroy(&obj->lock);
    log_free(obj, "refobj_free");
}

}  // namespace

refcounter_t *refcounter_create(void *new_p, pbuf_func_free_t func_free)
{
    auto *counter = static_cast<refcounter_t *>(log_calloc(1, sizeof(refcounter_t), "refcounter_create"));
    mutex_init(&counter->lock);
    refcounter_set(counter, new_p, func_free);
    return counter;
}

void refcounter_set(refcounter_t *counter, void *new_p, pbuf_func_free_t func_free)
{
    if (counter == nullptr)
        return;
    refobj_t *obj = nullptr;
    if (new_p != nullptr) {
        // The new object is built before the counter lock is taken. A NULL new_p leaves the
        // counter empty.
        obj = static_cast<refobj_t *>(log_calloc(1, sizeof(refobj_t), "refcounter_set"));
        mutex_init(&obj->lock);
        obj->p = new_p;
        obj->func_free = func_free;
    }

    mutex_lock(&counter->lock);
    refobj_t *old = counter->current;
    int old_refs = 0;
    if (old != nullptr) {
        mutex_lock(&old->lock);
        // The old count is read under the counter lock, so no refcounter_get can add a reference
        // afterwards. A release that runs after this snapshot sees REFOBJ_RETIRED and frees the
        // object itself, so an object with readers is freed exactly once.
        old_refs = old->refs;
        old->flags |= REFOBJ_RETIRED;
        mutex_unlock(&old->lock);
    }
    counter->current = obj;
    // Readers still holding the old object free it with their last release.
    if (old != nullptr && old_refs == 0)
        refobj_free(old);
    mutex_unlock(&counter->lock);
}

refobj_t *refcounter_get(refcounter_t *counter, void **pp)
{
    if (counter == nullptr)
        return nullptr;
    // The counter lock stays held across the increment, so refcounter_set cannot retire and free
    // the object between reading current and counting the reference.
    mutex_guard_t guard(&counter->lock);
    refobj_t *obj = counter->current;
    if (obj == nullptr)
        return nullptr;
    mutex_lock(&obj->lock);
    obj->refs++;
    mutex_unlock(&obj->lock);
    if (pp != nullptr)
        *pp = obj->p;
    return obj;
}

void refobj_release(refobj_t *obj)
{
    if (obj == nullptr)
        return;
    mutex_lock(&obj->lock);
    obj->refs--;
    // Decided under the lock: a retired object is freed exactly once.
    bool last = obj->refs == 0 && (obj->flags & REFOBJ_RETIRED);
    mutex_unlock(&obj->lock);
    if (last)
        refobj_free(obj);
}

void refobj_release_ptr(refobj_t **pp)
{
    if (pp == nullptr)
        return;
    // Clearing the caller's pointer keeps the same reference from being released twice.
    refobj_release(*pp);
    *pp = nullptr;
}

void refcounter_free(refcounter_t *counter)
{
    if (counter == nullptr)
        return;
    // Setting NULL retires the current object. If readers still hold it, it outlives the counter
    // and is freed by their last release.
    refcounter_set(counter, nullptr, nullptr);
    mutex_destroy(&counter->lock);
    log_free(counter, "refcounter_free");
}

// List front end: every operation runs the backend under the mutex of the
// list's condition, so backends need no locking of their own.
#include "list.h"

#include <cstring>

#include "log.h"
#include "pbuf.h"
#include "vbuftype.h"

// Table of registered list types, one list_registrarentry_t per list_add_registrar call; list_init
// searches it by type, and it is NULL before list_init_registrars and after list_clear_registrars.
pbuf_t *registrars = NULL;

namespace {

// Scoped lock on the condition's mutex: it is taken in the constructor and released when the guard
// leaves scope, so every early return below unlocks. Copying is deleted so the unlock runs exactly
// once.
struct cond_guard_t {
    klvcond_t *c;
    explicit cond_guard_t(klvcond_t *cond) : c(cond) { klvcond_lock(c); }
    ~cond_guard_t() { klvcond_unlock(c); }
    cond_guard_t(const cond_guard_t &) = delete;
    cond_guard_t &operator=(const cond_guard_t &) = delete;
};

// Built before main so that main can register its backends; freed at exit.
__attribute__((constructor)) void list_registrars_ctor() { list_init_registrars(); }

// Runs at exit and leaves registrars NULL.
__attribute__((destructor)) void list_registrars_dtor() { list_clear_registrars(); }

// A backend without a size function counts as empty, so list_size returns 0 for it and
// list_timedwait never reports items. The caller holds the condition's mutex.
int backend_size(list_t *list) { return list->func_size ? list->func_size(list->list) : 0; }

}  // namespace

void list_init_registrars()
{
    // Does nothing once the table exists, so the constructor and list_add_registrar can both call
    // it.
    if (!registrars)
        registrars = pbuf_create(4, 0, NULL);
}

void list_clear_registrars() { pbuf_free_ptr(&registrars); }

void list_add_registrar(listtype_t type, list_registrar_t registrar)
{
    // Creates the table if this runs before the constructor has built it.
    list_init_registrars();
    list_registrarentry_t *entry =
        static_cast<list_registrarentry_t *>(log_malloc(sizeof(list_registrarentry_t), "list_add_registrar"));
    entry->type = type;
    entry->registrar = registrar;
    pbuf_append(registrars, entry);
}

// Match predicate for pbuf_find: entry is a registrar entry and type points at a listtype_t.
int list_matchregistrar(void *entry, const void *type)
{
    return static_cast<const list_registrarentry_t *>(entry)->type == *static_cast<const listtype_t *>(type);
}

bool list_init(list_t *list, listtype_t type, list_compare_func_t compare, list_destroy_func_t item_destroy)
{
    const list_registrarentry_t *entry =
        static_cast<const list_registrarentry_t *>(pbuf_find(registrars, list_matchregistrar, &type));
    if (!entry || !entry->registrar) {
        xlog(LOG_LEVEL_ERROR, "%s: Internal error: Can't find list type %d\n", "list_init", (int)type);
        return false;
    }
    // Zeroing before the registrar runs leaves unset backend functions NULL, which the operations
    // below treat as unsupported, and starts isdirty at 0.
    memset(static_cast<void *>(list), 0, sizeof(*list));
    list->item_destroy_func = item_destroy;
    klvcond_init(&list->nonempty);
    mutex_init(&list->permanentlock);
    entry->registrar(list, compare);
    return true;
}

list_t *list_create(listtype_t type, list_compare_func_t compare, list_destroy_func_t item_destroy)
{
    list_t *list = static_cast<list_t *>(log_malloc(sizeof(list_t), "list_create"));
    // For an unregistered type the allocation is freed and NULL is returned.
    if (!list_init(list, type, compare, item_destroy)) {
        log_free(list, "list_create");
        return NULL;
    }
    return list;
}

// Tears down the mutex and condition, then lets the backend free its items with item_destroy_func;
// the list_t itself is not freed (zuvlist_free does that for list_create lists).
void list_destroy(list_t *list)
{
    if (!list)
        return;
    mutex_destroy(&list->permanentlock);
    klvcond_destroy(&list->nonempty);
    if (list->func_destroy)
        list->func_destroy(list->list, list->item_destroy_func);
    list->list = NULL;
}

void zuvlist_free(list_t *list)
{
    if (!list)
        return;
    list_destroy(list);
    log_free(list, "zuvlist_free");
}

void list_insert(list_t *list, void *item)
{
    if (!list)
        return;
    cond_guard_t g(&list->nonempty);
    if (!list->func_insert)
        return;
    list->func_insert(list->list, item);
    // Broadcast under the lock wakes threads blocked in list_timedwait or list_timed_extractfirst.
    klvcond_broadcast_locked(&list->nonempty);
}

void list_insertx(list_t *list, void *item)
{
    if (!list)
        return;
    cond_guard_t g(&list->nonempty);
    if (!list->func_insertx)
        return;
    list->func_insertx(list->list, item);
    // Dirty makes the next list_timedwait skip its wait even when no thread is waiting now.
    list->isdirty = 1;
    klvcond_broadcast_locked(&list->nonempty);
}

void *list_extractfirst(list_t *list)
{
    if (!list)
        return NULL;
    cond_guard_t g(&list->nonempty);
    if (!list->func_extractfirst)
        return NULL;
    // Each extract clears the dirty mark and broadcasts only when an item actually left the list.
    list->isdirty = 0;
    void *item = list->func_extractfirst(list->list);
    if (item)
        klvcond_broadcast_locked(&list->nonempty);
    return item;
}

void *list_extract(list_t *list, const void *arg)
{
    if (!list)
        return NULL;
    cond_guard_t g(&list->nonempty);
    if (!list->func_extract)
        return NULL;
    list->isdirty = 0;
    void *item = list->func_extract(list->list, arg);
    if (item)
        klvcond_broadcast_locked(&list->nonempty);
    return item;
}

void *list_extractbyfunc(list_t *list, list_extract_all_func_t func, const void *arg)
{
    if (!list)
        return NULL;
    cond_guard_t g(&list->nonempty);
    if (!list->func_extractbyfunc)
        return NULL;
    list->isdirty = 0;
    void *item = list->func_extractbyfunc(list->list, func, arg);
    if (item)
        klvcond_broadcast_locked(&list->nonempty);
    return item;
}

void list_extract_to_pbuf(list_t *list, list_extract_all_func_t func, const void *arg, pbuf_t *dest)
{
    if (!list)
        return;
    cond_guard_t g(&list->nonempty);
    if (!list->func_extract_to_pbuf)
        return;
    list->isdirty = 0;
    // Comparing dest's size before and after tells whether the backend moved anything, since the
    // backend returns nothing.
    int before = pbuf_size(dest);
    list_info_t info = {arg, dest};
    list->func_extract_to_pbuf(list->list, func, &info);
    if (pbuf_size(dest) > before)
        klvcond_broadcast_locked(&list->nonempty);
}

void *list_find(list_t *list, const void *arg)
{
    if (!list)
        return NULL;
    cond_guard_t g(&list->nonempty);
    return list->func_find ? list->func_find(list->list, arg) : NULL;
}

void *list_search(list_t *list, list_compare_func_t isnode, const void *arg)
{
    if (!list)
        return NULL;
    cond_guard_t g(&list->nonempty);
    return list->func_xsearch ? list->func_xsearch(list->list, isnode, arg) : NULL;
}

void list_foreach(list_t *list, list_foreach_func_t func, void *arg)
{
    if (!list)
        return;
    cond_guard_t g(&list->nonempty);
    if (list->func_foreach)
        list->func_foreach(list->list, func, arg);
}

int list_size(list_t *list)
{
    if (!list)
        return 0;
    cond_guard_t g(&list->nonempty);
    return backend_size(list);
}

// Sets dirty and wakes all waiters, so a waiter returns now and the next list_timedwait does not
// block.
void list_wakeup(list_t *list)
{
    if (!list)
        return;
    cond_guard_t g(&list->nonempty);
    list->isdirty = 1;
    klvcond_broadcast_locked(&list->nonempty);
}

void list_setdirty(list_t *list, int flag)
{
    if (!list)
        return;
    cond_guard_t g(&list->nonempty);
    list->isdirty = flag;
}

// The caller holds the condition's mutex.
int list_do_wait(list_t *list, int msecs) { return klvcond_wait(&list->nonempty, msecs); }

// Waits only if not dirty, then returns 1 if the list holds items, else clears dirty and returns
// klvcond_wait's result (0 if no wait ran). Example: after list_wakeup on an empty list it returns
// 0 at once and the following call waits again.
int list_timedwait(list_t *list, int msecs)
{
    if (!list)
        return 0;
    cond_guard_t g(&list->nonempty);
    int rc = 0;
    if (!list->isdirty)
        rc = list_do_wait(list, msecs);
    if (backend_size(list) > 0)
        return 1;
    list->isdirty = 0;
    return rc;
}

void *list_timed_extractfirst(list_t *list, int msecs)
{
    if (!list)
        return NULL;
    cond_guard_t g(&list->nonempty);
    if (!list->func_extractfirst)
        return NULL;
    void *item = list->func_extractfirst(list->list);
    // At most one wait and one retry: if another thread takes the item first, NULL is returned.
    // Unlike list_extractfirst, this neither clears isdirty nor broadcasts.
    if (!item && list_do_wait(list, msecs) == 0)
        item = list->func_extractfirst(list->list);
    return item;
}

int list_lock(list_t *list)
{
    if (!list)
        return 0;
    // permanentlock is separate from the condition's mutex and no operation here takes it, so it
    // only orders callers that use list_lock themselves.
    mutex_lock(&list->permanentlock);
    return 1;
}

void list_unlock(list_t *list)
{
    if (list)
        mutex_unlock(&list->permanentlock);
}

void list_unlock_ptr(list_t **list)
{
    if (!list)
        return;
    // Clearing the caller's pointer makes a second call on the same variable do nothing.
    list_unlock(*list);
    *list = NULL;
}

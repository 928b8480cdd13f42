// Growable array of pointers with inline storage, holes and a per-array release rule.
#pragma once

#include <cstdint>

typedef void (*pbuf_func_free_t)(void *element);
typedef int (*pbuf_func_sort_t)(const void *, const void *);
typedef int (*pbuf_func_find_t)(void *element, const void *arg);
typedef int (*pbuf_func_find_ro_t)(void *element, const void *arg);
typedef int (*pbuf_func_find_rw_t)(void *element, void *arg);
typedef void (*pbuf_func_foreach_t)(void *element, void *arg);
typedef void (*pbuf_func_foreach_ro_t)(void *element, const void *arg);

// Release rule meaning "the array does not own its elements".
#define PBUF_NOFREE ((pbuf_func_free_t)(intptr_t)-1)

#define PBUF_LOCAL_SLOTS 8

struct pbuf_t {
    int used;                    // slots in use, holes included
    int allocated;               // capacity in slots
    int chunksize;               // growth step, doubles after each growth
    void **ptr;                  // local_array or an owned heap block
    pbuf_func_free_t func_free;  // NULL: free(), PBUF_NOFREE: nothing, else called
    pbuf_func_sort_t func_sort;  // NULL, or the order of a sorted array
    void *local_array[PBUF_LOCAL_SLOTS];

    pbuf_t() = default;
    // ptr may point into local_array: a copy would alias the original.
    pbuf_t(const pbuf_t &) = delete;
    pbuf_t &operator=(const pbuf_t &) = delete;
};

void pbuf_init(pbuf_t *pbuf, int size, int chunksize, pbuf_func_free_t func_free);
pbuf_t *pbuf_create(int size, int chunksize, pbuf_func_free_t func_free);
void pbuf_clear(pbuf_t *pbuf);
void pbuf_destroy(pbuf_t *pbuf);
void pbuf_free(pbuf_t *pbuf);
void pbuf_free_ptr(pbuf_t **pbuf);

int pbuf_size(const pbuf_t *pbuf);
void pbuf_ensure(pbuf_t *pbuf, int amount);

void pbuf_append(pbuf_t *pbuf, void *ptr);
void pbuf_insert(pbuf_t *pbuf, void *ptr);
void pbuf_appendsorted(pbuf_t *pbuf, void *ptr);

void *pbuf_getat(const pbuf_t *pbuf, int ix);
void pbuf_putat(pbuf_t *pbuf, int ix, void *obj);
int pbuf_clearat(pbuf_t *pbuf, int ix);

void *pbuf_find(const pbuf_t *pbuf, pbuf_func_find_t func, const void *arg);
void *pbuf_find_rw(const pbuf_t *pbuf, pbuf_func_find_rw_t func, void *arg);
void pbuf_foreach(pbuf_t *pbuf, pbuf_func_foreach_t func, void *arg);
void pbuf_foreach_ro(pbuf_t *pbuf, pbuf_func_foreach_ro_t func, const void *arg);

int pbuf_removebyfunc2(pbuf_t *pbuf, pbuf_func_find_rw_t func, void *arg, pbuf_func_free_t freefunc, int dopack);
int pbuf_removebyfunc2_ro(pbuf_t *pbuf, pbuf_func_find_ro_t func, const void *arg, pbuf_func_free_t freefunc,
                          int dopack);
int pbuf_removebyfunc(pbuf_t *pbuf, pbuf_func_find_rw_t func, void *arg);
int pbuf_removebyfunc_ro(pbuf_t *pbuf, pbuf_func_find_ro_t func, const void *arg);
int pbuf_compress(pbuf_t *pbuf);
int pbuf_remove2(pbuf_t *pbuf, const void *ptr, pbuf_func_free_t freefunc);
int pbuf_remove(pbuf_t *pbuf, const void *ptr);

void *pbuf_extractfirst(pbuf_t *pbuf);
void *pbuf_extractlast(pbuf_t *pbuf);

void pbuf_sort(pbuf_t *pbuf, pbuf_func_sort_t func);
void pbuf_appendall(pbuf_t *pbuf, const pbuf_t *tail);
void pbuf_unique(pbuf_t *pbuf, pbuf_func_sort_t func);
void pbuf_move(pbuf_t *pbuf, int amount);
void pbuf_randomize(pbuf_t *pbuf);

int pbuf_cmp_pointer(void *element, const void *arg);
int pbuf_diff_pointer(const void *a, const void *b);
int pbuf_diff_pointer2(const void *pa, const void *pb);

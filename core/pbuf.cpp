/*
 * Keeps a list of pointers in a pbuf_t. The first PBUF_LOCAL_SLOTS live in the record's own
 * local_array, and pbuf_ensure moves them to a heap block once more are needed, growing by a chunk
 * that doubles each time. Slots may hold NULL holes that used counts; the remove and trim helpers
 * pack or drop them. Discarded elements go through pbuf_release, which applies a release rule:
 * NULL frees, PBUF_NOFREE keeps. When func_sort is set, append and insert both use a binary search
 * that keeps the order and skips an element that compares equal to one already stored.
 */
#include "pbuf.h"

#include <cstdlib>
#include <cstring>

#include "sslapi.h"
#include "vbuftype.h"

namespace {

// PBUF_NOFREE is a distinct non-null sentinel, so it is tested before the NULL rule; a NULL
// element is never passed on.
void pbuf_release(pbuf_func_free_t rule, void *element)
{
    if (element == nullptr || rule == PBUF_NOFREE)
        return;
    if (rule == nullptr)
        log_free(element, __func__);
    else
        rule(element);
}

// Drops trailing holes so used ends on a stored element, or reaches 0 when every slot is empty.
void pbuf_trim_end(pbuf_t *pbuf)
{
    while (pbuf->used > 0 && pbuf->ptr[pbuf->used - 1] == nullptr)
        pbuf->used--;
}

// Releases and clears slots [first, firstNot).
void pbuf_clear_range(pbuf_t *pbuf, int first, int firstNot)
{
    for (int i = first; i < firstNot; i++) {
        void *e = pbuf->ptr[i];
        // The slot is emptied before the release, so it never points at a released element.
        pbuf->ptr[i] = nullptr;
        pbuf_release(pbuf->func_free, e);
    }
}

// Walks every slot once, skipping holes; matches are released by freefunc, not by the array's own
// rule, and counted. With dopack, kept elements slide down to j and all holes vanish. Without it,
// each kept element returns to its own slot and j tracks one past the last kept one, so only
// trailing slots are dropped. A NULL func matches nothing. Example with dopack: [a, NULL, b, c],
// removing b, gives [a, c], used 2, result 1.
template <typename Func, typename Arg>
int pbuf_removebyfunc_impl(pbuf_t *pbuf, Func func, Arg arg, pbuf_func_free_t freefunc, int dopack)
{
    if (pbuf == nullptr)
        return 0;
    int count = 0;
    int j = 0;
    for (int i = 0; i < pbuf->used; i++) {
        void *e = pbuf->ptr[i];
        if (e == nullptr)
            continue;
        // Clearing first means that, when packing, every slot past j ends up NULL.
        pbuf->ptr[i] = nullptr;
        if (func != nullptr && func(e, arg)) {
            count++;
            pbuf_release(freefunc, e);
            continue;
        }
        if (dopack) {
            pbuf->ptr[j++] = e;
        } else {
            pbuf->ptr[i] = e;
            j = i + 1;
        }
    }
    pbuf->used = j;
    return count;
}

}  // namespace

// Size is raised to at least PBUF_LOCAL_SLOTS, and chunksize defaults to half the size but never
// below 8. Example: size 20 and chunksize 0 give a zeroed 20-slot heap block with chunk 10. Size 3
// uses the inline slots with capacity 8.
void pbuf_init(pbuf_t *pbuf, int size, int chunksize, pbuf_func_free_t func_free)
{
    if (pbuf == nullptr)
        return;
    if (size < PBUF_LOCAL_SLOTS)
        size = PBUF_LOCAL_SLOTS;
    if (chunksize <= 0)
        chunksize = size / 2;
    if (chunksize < 8)
        chunksize = 8;
    pbuf->used = 0;
    pbuf->func_sort = nullptr;
    for (void *&slot : pbuf->local_array)
        slot = nullptr;
    pbuf->allocated = size;
    pbuf->chunksize = chunksize;
    pbuf->func_free = func_free;
    if (size > PBUF_LOCAL_SLOTS)
        pbuf->ptr = static_cast<void **>(log_calloc(size, sizeof(void *), __func__));
    else
        pbuf->ptr = pbuf->local_array;
}

// The record itself comes from log_malloc, so it is released with pbuf_free rather than
// pbuf_destroy alone.
pbuf_t *pbuf_create(int size, int chunksize, pbuf_func_free_t func_free)
{
    auto *pbuf = static_cast<pbuf_t *>(log_malloc(sizeof(pbuf_t), __func__));
    pbuf_init(pbuf, size, chunksize, func_free);
    return pbuf;
}

// Releases every stored element by the array's rule but keeps the capacity and any heap block.
void pbuf_clear(pbuf_t *pbuf)
{
    if (pbuf == nullptr)
        return;
    pbuf_clear_range(pbuf, 0, pbuf->used);
    pbuf->used = 0;
}

// Afterwards the record is an empty array on its inline slots that still has its func_free,
// func_sort and chunksize, so it can be reused without pbuf_init.
void pbuf_destroy(pbuf_t *pbuf)
{
    if (pbuf == nullptr)
        return;
    pbuf_clear(pbuf);
    if (pbuf->ptr != pbuf->local_array)
        log_free(pbuf->ptr, __func__);
    // Leave an empty, usable array behind; the inline slots may still hold
    // what they had before the array moved to the heap.
    for (void *&slot : pbuf->local_array)
        slot = nullptr;
    pbuf->ptr = pbuf->local_array;
    pbuf->allocated = PBUF_LOCAL_SLOTS;
}

void pbuf_free(pbuf_t *pbuf)
{
    if (pbuf == nullptr)
        return;
    pbuf_destroy(pbuf);
    log_free(pbuf, __func__);
}

void pbuf_free_ptr(pbuf_t **pbuf)
{
    if (pbuf == nullptr)
        return;
    pbuf_free(*pbuf);
    *pbuf = nullptr;
}

int pbuf_size(const pbuf_t *pbuf) { return pbuf ? pbuf->used : 0; }

// Grows only when used + amount reaches capacity, since allocated must stay strictly above need.
// The new capacity is the next multiple of chunksize above need. Example: used 8, amount 1,
// chunksize 8 give need 9 and newsize 8*(9/8+1) = 16. The first growth copies out of local_array;
// later ones realloc.
void pbuf_ensure(pbuf_t *pbuf, int amount)
{
    if (pbuf == nullptr)
        return;
    int need = pbuf->used + amount;
    if (pbuf->allocated > need)
        return;
    // A zeroed record that never saw pbuf_init still grows.
    if (pbuf->chunksize < 1)
        pbuf->chunksize = 8;
    int newsize = pbuf->chunksize * (need / pbuf->chunksize + 1);
    if (pbuf->ptr == pbuf->local_array) {
        auto *block = static_cast<void **>(log_malloc(sizeof(void *) * newsize, __func__));
        memcpy(block, pbuf->local_array, sizeof(void *) * pbuf->allocated);
        pbuf->ptr = block;
    } else {
        pbuf->ptr = static_cast<void **>(log_realloc(pbuf->ptr, sizeof(void *) * newsize, __func__));
    }
    // New slots are zeroed so they read as holes, which pbuf_putat relies on when it writes past
    // used.
    memset(pbuf->ptr + pbuf->allocated, 0, sizeof(void *) * (newsize - pbuf->allocated));
    pbuf->allocated = newsize;
    pbuf->chunksize *= 2;
}

// Shifts the elements from `ix` on up by one and stores `ptr` at `ix`.
static void insert_at(pbuf_t *pbuf, int ix, void *ptr)
{
    pbuf_ensure(pbuf, 1);
    // Source and destination overlap, hence memmove. pbuf_ensure runs first, so ptr may already
    // have moved to the heap.
    memmove(pbuf->ptr + ix + 1, pbuf->ptr + ix, sizeof(void *) * (pbuf->used - ix));
    pbuf->ptr[ix] = ptr;
    pbuf->used++;
}

// Does nothing unless func_sort is set. The search finds the first slot not ordered before ptr.
// Example: stored [10, 20, 30] and ptr 25 end at low 2, where 25 goes in. If that slot compares
// equal, the element is not stored and the array never releases it.
void pbuf_appendsorted(pbuf_t *pbuf, void *ptr)
{
    if (pbuf == nullptr || pbuf->func_sort == nullptr)
        return;
    int low = 0;
    int high = pbuf->used;
    while (low < high) {
        int middle = low + (high - low) / 2;
        if (pbuf->func_sort(pbuf->ptr[middle], ptr) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    if (low < pbuf->used && pbuf->func_sort(pbuf->ptr[low], ptr) == 0)
        return;
    insert_at(pbuf, low, ptr);
}

// A sorted list keeps its order whatever end the caller asks for.
static void pbuf_put(pbuf_t *pbuf, void *ptr, bool at_front)
{
    if (pbuf == nullptr)
        return;
    if (pbuf->func_sort != nullptr) {
        pbuf_appendsorted(pbuf, ptr);
        return;
    }
    insert_at(pbuf, at_front ? 0 : pbuf->used, ptr);
}

void pbuf_append(pbuf_t *pbuf, void *ptr) { pbuf_put(pbuf, ptr, false); }

void pbuf_insert(pbuf_t *pbuf, void *ptr) { pbuf_put(pbuf, ptr, true); }

// Out-of-range indexes and holes both read as NULL.
void *pbuf_getat(const pbuf_t *pbuf, int ix)
{
    if (pbuf == nullptr || ix < 0 || ix >= pbuf->used)
        return nullptr;
    return pbuf->ptr[ix];
}

// Writing past used extends the array, and the slots between read as NULL holes. Example: used 2
// and putat(5, x) give used 6 with slots 2 to 4 empty. Storing NULL acts as a clear, and the trim
// then drops any trailing hole.
void pbuf_putat(pbuf_t *pbuf, int ix, void *obj)
{
    if (pbuf == nullptr || ix < 0)
        return;
    if (ix >= pbuf->used)
        pbuf_ensure(pbuf, ix - pbuf->used);
    void *old = pbuf->ptr[ix];
    pbuf->ptr[ix] = obj;
    // Storing the element that is already there must not release it.
    if (old != obj)
        pbuf_release(pbuf->func_free, old);
    if (pbuf->used < ix + 1)
        pbuf->used = ix + 1;
    pbuf_trim_end(pbuf);
}

// Leaves a hole rather than shifting, so later indexes stay valid. The result is 1 only when an
// element was removed, and 0 for a hole or a bad index.
int pbuf_clearat(pbuf_t *pbuf, int ix)
{
    if (pbuf == nullptr || ix < 0 || ix >= pbuf->used)
        return 0;
    void *old = pbuf->ptr[ix];
    if (old == nullptr)
        return 0;
    pbuf->ptr[ix] = nullptr;
    pbuf_release(pbuf->func_free, old);
    pbuf_trim_end(pbuf);
    return 1;
}

// Returns the first non-hole element the predicate accepts, in index order, or NULL; pbuf_find and
// pbuf_find_rw differ only in the constness of arg.
template <class Func, class Arg>
static void *find_impl(const pbuf_t *pbuf, Func func, Arg arg)
{
    if (pbuf == nullptr || func == nullptr)
        return nullptr;
    for (int i = 0; i < pbuf->used; i++) {
        void *e = pbuf->ptr[i];
        if (e != nullptr && func(e, arg))
            return e;
    }
    return nullptr;
}

void *pbuf_find(const pbuf_t *pbuf, pbuf_func_find_t func, const void *arg) { return find_impl(pbuf, func, arg); }

void *pbuf_find_rw(const pbuf_t *pbuf, pbuf_func_find_rw_t func, void *arg) { return find_impl(pbuf, func, arg); }

template <class Func, class Arg>
static void foreach_impl(pbuf_t *pbuf, Func func, Arg arg)
{
    if (pbuf == nullptr || func == nullptr)
        return;
    // used and ptr are re-read: the visitor may append.
    for (int i = 0; i < pbuf->used; i++) {
        void *e = pbuf->ptr[i];
        if (e != nullptr)
            func(e, arg);
    }
}

void pbuf_foreach(pbuf_t *pbuf, pbuf_func_foreach_t func, void *arg) { foreach_impl(pbuf, func, arg); }

void pbuf_foreach_ro(pbuf_t *pbuf, pbuf_func_foreach_ro_t func, const void *arg) { foreach_impl(pbuf, func, arg); }

int pbuf_removebyfunc2(pbuf_t *pbuf, pbuf_func_find_rw_t func, void *arg, pbuf_func_free_t freefunc, int dopack)
{
    return pbuf_removebyfunc_impl(pbuf, func, arg, freefunc, dopack);
}

int pbuf_removebyfunc2_ro(pbuf_t *pbuf, pbuf_func_find_ro_t func, const void *arg, pbuf_func_free_t freefunc,
                          int dopack)
{
    return pbuf_removebyfunc_impl(pbuf, func, arg, freefunc, dopack);
}

// Uses the array's own release rule and always packs.
int pbuf_removebyfunc(pbuf_t *pbuf, pbuf_func_find_rw_t func, void *arg)
{
    if (pbuf == nullptr)
        return 0;
    return pbuf_removebyfunc2(pbuf, func, arg, pbuf->func_free, 1);
}

int pbuf_removebyfunc_ro(pbuf_t *pbuf, pbuf_func_find_ro_t func, const void *arg)
{
    if (pbuf == nullptr)
        return 0;
    return pbuf_removebyfunc2_ro(pbuf, func, arg, pbuf->func_free, 1);
}

// A NULL predicate matches nothing, so this only packs out holes and returns 0.
int pbuf_compress(pbuf_t *pbuf) { return pbuf_removebyfunc(pbuf, nullptr, nullptr); }

// Removes every slot holding exactly ptr, releases each by freefunc, and returns how many there
// were.
int pbuf_remove2(pbuf_t *pbuf, const void *ptr, pbuf_func_free_t freefunc)
{
    return pbuf_removebyfunc2_ro(pbuf, pbuf_cmp_pointer, ptr, freefunc, 1);
}

int pbuf_remove(pbuf_t *pbuf, const void *ptr)
{
    if (pbuf == nullptr)
        return 0;
    if (pbuf->func_sort == nullptr)
        return pbuf_removebyfunc_ro(pbuf, pbuf_cmp_pointer, ptr);

    // Sorted array: it must then be in ascending pointer order.
    int low = 0;
    int high = pbuf->used;
    while (low < high) {
        int middle = (low + high) / 2;
        int d = pbuf_diff_pointer(pbuf->ptr[middle], ptr);
        if (d == 0) {
            memmove(pbuf->ptr + middle, pbuf->ptr + middle + 1, sizeof(void *) * (pbuf->used - middle - 1));
            pbuf->used--;
            pbuf->ptr[pbuf->used] = nullptr;
            return 1;
        }
        if (d < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return 0;
}

// PBUF_NOFREE hands the element back to the caller while the rest pack down. A hole at slot 0
// returns NULL and changes nothing.
void *pbuf_extractfirst(pbuf_t *pbuf)
{
    if (pbuf == nullptr || pbuf->used == 0)
        return nullptr;
    void *e = pbuf->ptr[0];
    if (e != nullptr)
        pbuf_remove2(pbuf, e, PBUF_NOFREE);
    return e;
}

// Returns the last slot without releasing it; no packing is needed at the end.
void *pbuf_extractlast(pbuf_t *pbuf)
{
    if (pbuf == nullptr || pbuf->used == 0)
        return nullptr;
    pbuf->used--;
    void *e = pbuf->ptr[pbuf->used];
    pbuf->ptr[pbuf->used] = nullptr;
    return e;
}

// qsort passes func the addresses of two slots, so a comparator must dereference once, as
// pbuf_diff_pointer2 does.
void pbuf_sort(pbuf_t *pbuf, pbuf_func_sort_t func)
{
    if (pbuf == nullptr || func == nullptr || pbuf->used <= 1)
        return;
    qsort(pbuf->ptr, pbuf->used, sizeof(void *), func);
}

// Copies only the pointers, so both arrays then refer to the same elements. A sorted target is
// re-sorted as a whole, and equal elements are not dropped here.
void pbuf_appendall(pbuf_t *pbuf, const pbuf_t *tail)
{
    if (pbuf == nullptr || tail == nullptr || tail->used == 0)
        return;
    int n = tail->used;
    pbuf_ensure(pbuf, n);
    // tail may be pbuf itself; its ptr is read after the growth.
    memmove(pbuf->ptr + pbuf->used, tail->ptr, sizeof(void *) * n);
    pbuf->used += n;
    if (pbuf->func_sort != nullptr)
        pbuf_sort(pbuf, pbuf->func_sort);
}

// Each element is compared with the last one kept, so only adjacent duplicates go; sort first to
// drop them all. Like qsort, func gets slot addresses. Example: [a, a, NULL, b, a] keeps [a, b,
// a]; the second a is released and the hole is packed out.
void pbuf_unique(pbuf_t *pbuf, pbuf_func_sort_t func)
{
    if (pbuf == nullptr || func == nullptr)
        return;
    int j = 0;
    for (int i = 0; i < pbuf->used; i++) {
        void *e = pbuf->ptr[i];
        if (e == nullptr)
            continue;
        pbuf->ptr[i] = nullptr;
        if (j > 0 && func(&pbuf->ptr[j - 1], &e) == 0) {
            pbuf_release(pbuf->func_free, e);
            continue;
        }
        pbuf->ptr[j++] = e;
    }
    pbuf->used = j;
}

// A positive amount opens that many NULL slots at the front. A negative one releases the first
// -amount elements, capped at used, and shifts the rest down. Example: [a, b, c] with -2 releases
// a and b and leaves [c], used 1.
void pbuf_move(pbuf_t *pbuf, int amount)
{
    if (pbuf == nullptr || amount == 0)
        return;
    if (amount > 0) {
        pbuf_ensure(pbuf, amount);
        memmove(pbuf->ptr + amount, pbuf->ptr, sizeof(void *) * pbuf->used);
        memset(pbuf->ptr, 0, sizeof(void *) * amount);
        pbuf->used += amount;
        return;
    }
    int n = -amount;
    if (n > pbuf->used)
        n = pbuf->used;
    pbuf_clear_range(pbuf, 0, n);
    memmove(pbuf->ptr, pbuf->ptr + n, sizeof(void *) * (pbuf->used - n));
    memset(pbuf->ptr + pbuf->used - n, 0, sizeof(void *) * n);
    pbuf->used -= n;
}

void pbuf_randomize(pbuf_t *pbuf)
{
    if (pbuf == nullptr)
        return;
    // Swapping only with a later slot moves every element (one cycle).
    for (int i = 0; i + 1 < pbuf->used; i++) {
        auto r = static_cast<unsigned int>(ssl_random());
        // j lies in i+1 .. used-1; for example used 4 and i 1 give r % 2, so j is 2 or 3.
        int j = i + 1 + static_cast<int>(r % static_cast<unsigned int>(pbuf->used - i - 1));
        void *tmp = pbuf->ptr[i];
        pbuf->ptr[i] = pbuf->ptr[j];
        pbuf->ptr[j] = tmp;
    }
}

// Find predicate: nonzero only when the slot holds exactly arg.
int pbuf_cmp_pointer(void *element, const void *arg) { return element == arg; }

// Three-way comparison of the addresses as unsigned integers, giving -1, 0 or 1.
int pbuf_diff_pointer(const void *a, const void *b)
{
    auto ua = reinterpret_cast<uintptr_t>(a);
    auto ub = reinterpret_cast<uintptr_t>(b);
    return ua > ub ? 1 : (ua < ub ? -1 : 0);
}

// qsort form: pa and pb are slot addresses, each dereferenced once before comparing.
int pbuf_diff_pointer2(const void *pa, const void *pb)
{
    return pbuf_diff_pointer(*static_cast<void *const *>(pa), *static_cast<void *const *>(pb));
}

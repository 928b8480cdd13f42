// Message options, option lists, the HUX keyword dictionary and the option printers.
#include "hux.h"

#include <tcutil.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "log.h"
#include "zuvdir.h"

// Keyword entries indexed by key number and released through hux_kwh_free; together with huxkwmap
// it is null until hux_init_options and again after hux_options_shutdown.
pbuf_t *huxkwhs = nullptr;
TCMAP *huxkwmap = nullptr;  // name -> hux_kwh_t*, the dictionary's name index

// ================================================================ one option

void hux_option_init_with_key(hux_option_t *option, int key)
{
    if (option == nullptr)
        return;
    // A fresh option starts typed NONE and flagged deleted, so every reader that goes through
    // option_live ignores it until a setter clears the flag; an option that is created but never
    // set stays invisible.
    option->valuetype = HUX_TYPE_NONE;
    option->state = HUX_STATE_NEW;
    option->flags = HUX_OPTION_DELETED;
    option->key = key;
    option->u.value64 = 0;
    vbuf_init0(&option->vbuf);
}

void hux_option_init(hux_option_t *option) { hux_option_init_with_key(option, 0); }

hux_option_t *hux_option_create(int key)
{
    auto *option = static_cast<hux_option_t *>(log_malloc(sizeof(hux_option_t), __func__));
    // If the allocation yields null, init returns early and null is handed back to the caller.
    hux_option_init_with_key(option, key);
    return option;
}

void hux_option_clear(hux_option_t *option)
{
    if (option == nullptr)
        return;
    // Only the text is released: valuetype, key, state, flags and the number stay as they were,
    // and the value-set bit of the buffer is carried over to the reinitialized one.
    vbuf_freeptr(&option->vbuf);
    // Back on the inline storage, so a later setter never writes to freed memory.
    uint32_t had_value = option->vbuf.flags & VBUF_VALUE_SET;
    vbuf_init0(&option->vbuf);
    option->vbuf.flags |= had_value;
}

void hux_option_free(void *obj)
{
    // Takes void* so it can serve as the element free function that hux_oh_init installs on every
    // option list.
    auto *option = static_cast<hux_option_t *>(obj);
    if (option == nullptr)
        return;
    vbuf_freeptr(&option->vbuf);
    log_free(option, __func__);
}

hux_option_t *hux_option_dup(const hux_option_t *option)
{
    if (option == nullptr)
        return nullptr;
    auto *copy = static_cast<hux_option_t *>(log_malloc(sizeof(hux_option_t), __func__));
    copy->valuetype = option->valuetype;
    copy->state = option->state;
    copy->flags = option->flags;
    copy->key = option->key;
    copy->u = option->u;
    // The union is copied as raw bytes; the text is then rebuilt in the copy's own buffer, and
    // only when the source marks it as set, so the two options never share storage.
    vbuf_init0(&copy->vbuf);
    if (vbuf_value_set(&option->vbuf))
        vbuf_append2(&copy->vbuf, option->vbuf.ptr, static_cast<int>(option->vbuf.len));
    return copy;
}

int hux_option_isdeleted(const hux_option_t *option)
{
    // A null option counts as not deleted here, whereas option_live treats null as absent.
    return option != nullptr && (option->flags & HUX_OPTION_DELETED) != 0 ? 1 : 0;
}

void hux_option_setdeleted(hux_option_t *option, int flag)
{
    if (option == nullptr)
        return;
    if (flag)
        option->flags |= HUX_OPTION_DELETED;
    else
        option->flags &= static_cast<unsigned char>(~HUX_OPTION_DELETED);
}

void hux_option_setstate(hux_option_t *option, hux_state_t newstate)
{
    if (option == nullptr)
        return;
    // A never-stored option is still new, however often it changes.
    if (newstate == HUX_STATE_UPDATED && option->state == HUX_STATE_NEW)
        return;
    // Every other transition is taken as given, including back to NEW or from SAVED to UPDATED.
    option->state = newstate;
}

// ---------------------------------------------------------------- storing

static int64_t option_number(const hux_option_t *option)
{
    // Reads the number from the member that valuetype names; strings and NONE count as 0, so the
    // unchanged check in option_store_number matches only when the types agree as well.
    switch (option->valuetype) {
    case HUX_TYPE_INT: return option->u.value;
    case HUX_TYPE_INT64: return option->u.value64;
    case HUX_TYPE_TIME: return static_cast<int64_t>(option->u.tm);
    default: return 0;
    }
}

static void option_store_number(hux_option_t *option, hux_type_t type, int64_t value)
{
    if (option == nullptr)
        return;
    // Storing revives a deleted option even when the value is unchanged; the early return then
    // skips the rest, so rewriting the same number neither rebuilds the text nor marks the option
    // UPDATED.
    option->flags &= static_cast<unsigned char>(~HUX_OPTION_DELETED);
    if (option->valuetype == type && option_number(option) == value)
        return;
    option->valuetype = type;
    // Zeroing the full 64-bit member first leaves no stale high bytes behind a narrower int or
    // time_t store.
    option->u.value64 = 0;
    switch (type) {
    case HUX_TYPE_INT: option->u.value = static_cast<int>(value); break;
    case HUX_TYPE_TIME: option->u.tm = static_cast<time_t>(value); break;
    default: option->u.value64 = value; break;
    }
    // The text is rebuilt from the number through vbuf_appendint64, so string readers and the
    // printers also see numeric options as text.
    vbuf_init(&option->vbuf);
    vbuf_appendint64(&option->vbuf, value);
    hux_option_setstate(option, HUX_STATE_UPDATED);
}

void hux_option_setint(hux_option_t *option, int value) { option_store_number(option, HUX_TYPE_INT, value); }

void hux_option_setint64(hux_option_t *option, int64_t value) { option_store_number(option, HUX_TYPE_INT64, value); }

void hux_option_settime(hux_option_t *option, time_t value)
{
    option_store_number(option, HUX_TYPE_TIME, static_cast<int64_t>(value));
}

void hux_option_setstring(hux_option_t *option, const char *buf, int len)
{
    if (option == nullptr)
        return;
    option->flags &= static_cast<unsigned char>(~HUX_OPTION_DELETED);
    // A negative length is taken as empty.
    if (len < 0)
        len = 0;
    vbuf_t *text = &option->vbuf;
    // Same type and length: a null buf empties the text and marks it set without touching the
    // state, while equal bytes or an empty value return with only the deleted flag cleared.
    if (option->valuetype == HUX_TYPE_STRING && text->len == static_cast<uint32_t>(len)) {
        if (buf == nullptr) {
            vbuf_init(text);
            text->flags |= VBUF_VALUE_SET;
            return;
        }
        if (len == 0 || memcmp(text->ptr, buf, static_cast<size_t>(len)) == 0)
            return;
    }
    // The new bytes may be the option's own text: emptying it would overwrite them.
    std::string copy;
    // The range test catches bytes anywhere inside the current allocation, for example an option
    // set to a suffix of its own text; those are copied to a local string before vbuf_init resets
    // the buffer.
    if (buf != nullptr && len > 0 && text->ptr != nullptr && buf >= text->ptr && buf < text->ptr + text->size) {
        copy.assign(buf, static_cast<size_t>(len));
        buf = copy.data();
    }
    option->valuetype = HUX_TYPE_STRING;
    vbuf_init(text);
    // A null buf with a positive len stores an empty STRING value instead of reading from null.
    vbuf_append2(text, buf, buf != nullptr ? len : 0);
    hux_option_setstate(option, HUX_STATE_UPDATED);
}

void hux_option_set_vbuf(hux_option_t *option, const vbuf_t *value)
{
    // A null vbuf becomes an empty string value, not a deletion; hux_option_replace is the form
    // that deletes on null.
    if (value == nullptr)
        hux_option_setstring(option, nullptr, 0);
    else
        hux_option_setstring(option, value->ptr, static_cast<int>(value->len));
}

void hux_option_set_slice(hux_option_t *option, slice_t value)
{
    hux_option_setstring(option, value.ptr, static_cast<int>(value.len));
}

hux_option_t *hux_option_create_int(int key, int value)
{
    // Create then set: the option's deleted flag is cleared but its state stays NEW, because
    // hux_option_setstate keeps NEW when asked for UPDATED.
    hux_option_t *option = hux_option_create(key);
    hux_option_setint(option, value);
    return option;
}

hux_option_t *hux_option_create_int64(int key, int64_t value)
{
    hux_option_t *option = hux_option_create(key);
    hux_option_setint64(option, value);
    return option;
}

hux_option_t *hux_option_create_time(int key, time_t value)
{
    hux_option_t *option = hux_option_create(key);
    hux_option_settime(option, value);
    return option;
}

hux_option_t *hux_option_create_string(int key, const char *buf, int len)
{
    hux_option_t *option = hux_option_create(key);
    hux_option_setstring(option, buf, len);
    return option;
}

void hux_option_init_int(hux_option_t *option, int key, int value)
{
    // The init forms treat the option as uninitialized: its buffer is set up again with
    // vbuf_init0, not released first.
    hux_option_init_with_key(option, key);
    hux_option_setint(option, value);
}

void hux_option_init_time(hux_option_t *option, int key, time_t value)
{
    hux_option_init_with_key(option, key);
    hux_option_settime(option, value);
}

void hux_option_init_string(hux_option_t *option, int key, const char *buf, int len)
{
    hux_option_init_with_key(option, key);
    hux_option_setstring(option, buf, len);
}

void hux_option_init_vbuf(hux_option_t *option, int key, const vbuf_t *buf)
{
    hux_option_init_with_key(option, key);
    hux_option_set_vbuf(option, buf);
}

void hux_option_init_from(hux_option_t *dest, const hux_option_t *source)
{
    if (dest == nullptr || source == nullptr)
        return;
    // Copying through the setters gives dest its own text and a NEW state whatever the source's
    // state and flags were, so a deleted source yields a live copy; a source typed NONE leaves
    // dest deleted.
    hux_option_init_with_key(dest, source->key);
    switch (source->valuetype) {
    case HUX_TYPE_INT: hux_option_setint(dest, source->u.value); break;
    case HUX_TYPE_INT64: hux_option_setint64(dest, source->u.value64); break;
    case HUX_TYPE_TIME: hux_option_settime(dest, source->u.tm); break;
    case HUX_TYPE_STRING: hux_option_set_vbuf(dest, &source->vbuf); break;
    default: break;
    }
}

// Custom layout: one length byte, the name, then everything after the first "=".
// Returns false when the text cannot be encoded.
static bool custom_option_encode(const char *value, int len, std::string &out)
{
    // Example: "ab=cd" (len 5) gives m = 2 and the bytes 2, "ab", "cd"; later '=' stay in the
    // value, so "a=b=c" gives 1, "a", "b=c". Texts of two bytes or fewer, such as "=x", are
    // refused, while "=xy" is kept with an empty name.
    if (value == nullptr || len <= 2)
        return false;
    const void *eq = memchr(value, '=', static_cast<size_t>(len));
    if (eq == nullptr)
        return false;
    int m = static_cast<int>(static_cast<const char *>(eq) - value);
    // The length byte cannot tell a longer name; a cut name would be a different field.
    if (m >= 255)
        return false;
    out.clear();
    out.reserve(static_cast<size_t>(len));
    out.push_back(static_cast<char>(m));
    out.append(value, static_cast<size_t>(m));
    out.append(value + m + 1, static_cast<size_t>(len - m - 1));
    return true;
}

hux_option_t *hux_option_create_custom_option(const char *value, int len)
{
    std::string bytes;
    if (!custom_option_encode(value, len, bytes))
        return nullptr;
    // Null when the text has no '=' or is refused, so callers such as hux_option_add2 then add
    // nothing.
    return hux_option_create_string(CUSTOM_OPTION, bytes.data(), static_cast<int>(bytes.size()));
}

// ---------------------------------------------------------------- reading

static bool option_live(const hux_option_t *option)
{
    // The single liveness test behind every reader: null and deleted options both read as absent.
    return option != nullptr && (option->flags & HUX_OPTION_DELETED) == 0;
}

// The result points into the option's own buffer, so it is meaningful only while the option's text
// is left unchanged.
const vbuf_t *hux_option_get_vbuf(const hux_option_t *option) { return option_live(option) ? &option->vbuf : nullptr; }

slice_t hux_option_get_slice(const hux_option_t *option)
{
    if (!option_live(option))
        return slice_t{0, nullptr};
    return slice_t{option->vbuf.len, option->vbuf.ptr};
}

const char *hux_option_get2(const hux_option_t *option, int *len)
{
    // len is zeroed first so a null or deleted option reports length 0 along with the null result.
    if (len != nullptr)
        *len = 0;
    if (!option_live(option))
        return nullptr;
    if (len != nullptr)
        *len = static_cast<int>(option->vbuf.len);
    return vbuf_notnull(&option->vbuf);
}

const char *hux_option_get(const hux_option_t *option) { return hux_option_get2(option, nullptr); }

// Leading decimal number of a text (strtol rules); false when there is none or it
// does not fit in 64 bits.
static bool leading_decimal(const vbuf_t *text, int64_t *out)
{
    const char *s = vbuf_notnull(text);
    char *end = nullptr;
    // errno is reset just before strtoll so ERANGE can only come from this call: "42abc" yields
    // 42, "abc" fails on no digits, and "99999999999999999999" fails on ERANGE.
    errno = 0;
    long long v = strtoll(s, &end, 10);
    if (end == s || errno == ERANGE)
        return false;
    *out = v;
    return true;
}

int hux_option_getint(const hux_option_t *option, int defval)
{
    if (!option_live(option))
        return defval;
    switch (option->valuetype) {
    case HUX_TYPE_INT: return option->u.value;
    // Time is cut to its low 32 bits and reinterpreted, not clamped as INT64 is: 5000000000 stored
    // as INT64 reads as INT_MAX, stored as TIME as 705032704.
    case HUX_TYPE_TIME: return static_cast<int32_t>(static_cast<uint32_t>(option->u.tm));
    case HUX_TYPE_INT64:
        if (option->u.value64 > INT_MAX)
            return INT_MAX;
        if (option->u.value64 < INT_MIN)
            return INT_MIN;
        return static_cast<int>(option->u.value64);
    case HUX_TYPE_STRING: {
        int64_t v;
        // A text number outside the int range yields defval, not a clamped value.
        if (!leading_decimal(&option->vbuf, &v) || v > INT_MAX || v < INT_MIN)
            return defval;
        return static_cast<int>(v);
    }
    default: return defval;
    }
}

int64_t hux_option_getint64(const hux_option_t *option, int64_t defval)
{
    if (!option_live(option))
        return defval;
    switch (option->valuetype) {
    case HUX_TYPE_INT: return option->u.value;
    case HUX_TYPE_TIME: return static_cast<int64_t>(option->u.tm);
    case HUX_TYPE_INT64: return option->u.value64;
    case HUX_TYPE_STRING: {
        int64_t v;
        // Strings fall back to defval when there are no digits or the number overflows 64 bits.
        return leading_decimal(&option->vbuf, &v) ? v : defval;
    }
    default: return defval;
    }
}

time_t hux_option_gettime(const hux_option_t *option, time_t defval)
{
    // Goes through the 64-bit reader, so strings and every number type convert exactly as in
    // hux_option_getint64.
    return static_cast<time_t>(hux_option_getint64(option, static_cast<int64_t>(defval)));
}

// ================================================================ option lists

void hux_oh_init(hux_oh_t *oh, int size)
{
    if (oh == nullptr)
        return;
    // The whole struct is zeroed first; pbuf_init then gets at least PBUF_LOCAL_SLOTS slots and
    // hux_option_free as element free, so the list owns each option appended to it.
    memset(static_cast<void *>(oh), 0, sizeof(*oh));
    pbuf_init(&oh->options, size < PBUF_LOCAL_SLOTS ? PBUF_LOCAL_SLOTS : size, 0, hux_option_free);
    oh->flags = 0;
}

hux_oh_t *hux_options_alloc(int size)
{
    // A negative size is refused; any smaller size, zero included, is raised to PBUF_LOCAL_SLOTS
    // by hux_oh_init.
    if (size < 0)
        return nullptr;
    auto *oh = static_cast<hux_oh_t *>(log_malloc(sizeof(hux_oh_t), __func__));
    hux_oh_init(oh, size);
    return oh;
}

void hux_oh_clear(hux_oh_t *oh)
{
    if (oh != nullptr)
        pbuf_clear(&oh->options);
}

void hux_oh_destroy(hux_oh_t *oh)
{
    // For lists embedded in another object: the options go through pbuf_destroy but the hux_oh_t
    // itself is kept; hux_options_free does both for lists from hux_options_alloc.
    if (oh != nullptr)
        pbuf_destroy(&oh->options);
}

void hux_options_free(hux_oh_t *oh)
{
    if (oh == nullptr)
        return;
    hux_oh_destroy(oh);
    log_free(oh, __func__);
}

void hux_oh_free_ptr(hux_oh_t **p)
{
    // The caller's pointer is nulled after the release, so a repeated call on it does nothing.
    if (p == nullptr)
        return;
    hux_options_free(*p);
    *p = nullptr;
}

int hux_oh_noptions(const hux_oh_t *oh) { return oh != nullptr ? pbuf_size(&oh->options) : 0; }

int hux_oh_persisted(const hux_oh_t *oh) { return oh != nullptr && (oh->flags & HUX_FLAG_PERSISTED) != 0 ? 1 : 0; }

// No bounds check; every caller loops below options.used.
static hux_option_t *oh_at(const hux_oh_t *oh, int ix) { return static_cast<hux_option_t *>(oh->options.ptr[ix]); }

// ---------------------------------------------------------------- adding

void hux_oh_add0(hux_oh_t *oh, hux_option_t *option)
{
    if (option == nullptr)
        return;
    // The caller handed the option over; one that cannot be kept is released.
    if (oh == nullptr || option->key <= 0) {
        hux_option_free(option);
        return;
    }
    // From here the list owns the option; appending never removes an earlier option of the same
    // key, so lookups keep finding the earlier one first.
    pbuf_append(&oh->options, option);
}

void hux_option_add2(hux_oh_t *oh, int key, const char *value, int len)
{
    if (oh == nullptr || key <= 0)
        return;
    // CUSTOM_OPTION texts are packed by custom_option_encode and a text without '=' adds nothing;
    // other keys always get a STRING option, empty for a null value.
    hux_option_t *option =
        key == CUSTOM_OPTION ? hux_option_create_custom_option(value, len) : hux_option_create_string(key, value, len);
    if (option != nullptr)
        pbuf_append(&oh->options, option);
}

void hux_option_add(hux_oh_t *oh, int key, const char *value)
{
    hux_option_add2(oh, key, value, value != nullptr ? static_cast<int>(strlen(value)) : 0);
}

void hux_option_addbuf(hux_oh_t *oh, int key, const vbuf_t *value)
{
    if (value == nullptr)
        hux_option_add2(oh, key, nullptr, 0);
    else
        hux_option_add2(oh, key, value->ptr, static_cast<int>(value->len));
}

void hux_option_addint(hux_oh_t *oh, int key, int value)
{
    // Appends without looking for an existing option of the key; the replace functions are the
    // ones that reuse one.
    if (oh != nullptr && key > 0)
        pbuf_append(&oh->options, hux_option_create_int(key, value));
}

void hux_option_addint64(hux_oh_t *oh, int key, int64_t value)
{
    if (oh != nullptr && key > 0)
        pbuf_append(&oh->options, hux_option_create_int64(key, value));
}

void hux_option_addtime(hux_oh_t *oh, int key, time_t value)
{
    if (oh != nullptr && key > 0)
        pbuf_append(&oh->options, hux_option_create_time(key, value));
}

void hux_option_addtm(hux_oh_t *oh, int key, struct tm *tm)
{
    // mktime reads the fields as local time and may normalize the caller's struct; its -1 error
    // result would be stored as the time.
    if (oh != nullptr && key > 0 && tm != nullptr)
        hux_option_addtime(oh, key, mktime(tm));
}

// ---------------------------------------------------------------- lookup

// The first option of `key` that `wanted` accepts.
template <class Pred>
static hux_option_t *oh_find(const hux_oh_t *oh, int key, Pred wanted)
{
    if (oh == nullptr)
        return nullptr;
    // Linear scan in list order, so with duplicate keys the earliest matching option wins; null
    // slots are skipped.
    int n = oh->options.used;
    for (int i = 0; i < n; i++) {
        hux_option_t *option = oh_at(oh, i);
        if (option != nullptr && option->key == key && wanted(option))
            return option;
    }
    return nullptr;
}

// Calls `fn` on every live option of `key`, in list order.
template <class Fn>
static void oh_each_live(const hux_oh_t *oh, int key, Fn fn)
{
    int n = oh->options.used;
    for (int i = 0; i < n; i++) {
        hux_option_t *option = oh_at(oh, i);
        if (option != nullptr && option->key == key && option_live(option))
            fn(option);
    }
}

hux_option_t *hux_option_getraw(const hux_oh_t *oh, int key, int deletedok)
{
    // With deletedok set, the first option of the key is returned whatever its flag, which lets
    // the replace functions revive a deleted entry instead of appending a new one.
    return oh_find(oh, key, [deletedok](const hux_option_t *option) { return deletedok || option_live(option); });
}

hux_option_t *hux_option_get0(const hux_oh_t *oh, int key) { return hux_option_getraw(oh, key, 0); }

hux_option_t *hux_oh_get_deleted(const hux_oh_t *oh, int key)
{
    return oh_find(oh, key, [](const hux_option_t *option) { return hux_option_isdeleted(option) != 0; });
}

void hux_option_getpbuf(const hux_oh_t *oh, int key, pbuf_t *out)
{
    if (oh == nullptr || out == nullptr || key <= 0)
        return;
    // Appends pointers to the options' own buffers, not copies, so they last only as long as the
    // options; deleted options are left out and out is not emptied first.
    oh_each_live(oh, key, [out](hux_option_t *option) { pbuf_append(out, &option->vbuf); });
}

const vbuf_t *hux_oh_get_vbuf(const hux_oh_t *oh, int key) { return hux_option_get_vbuf(hux_option_get0(oh, key)); }

const char *hux_oh_get2(const hux_oh_t *oh, int key, int *len)
{
    return hux_option_get2(hux_option_get0(oh, key), len);
}

slice_t hux_oh_get_slice(const hux_oh_t *oh, int key) { return hux_option_get_slice(hux_option_get0(oh, key)); }

const char *hux_oh_get(const hux_oh_t *oh, int key) { return hux_option_get(hux_option_get0(oh, key)); }

int hux_oh_getint(const hux_oh_t *oh, int key, int defval)
{
    return hux_option_getint(hux_option_get0(oh, key), defval);
}

int64_t hux_oh_getint64(const hux_oh_t *oh, int key, int64_t defval)
{
    return hux_option_getint64(hux_option_get0(oh, key), defval);
}

time_t hux_oh_gettime(const hux_oh_t *oh, int key, time_t defval)
{
    return hux_option_gettime(hux_option_get0(oh, key), defval);
}

// ---------------------------------------------------------------- changing

void hux_option_delete(hux_oh_t *oh, int key)
{
    if (oh == nullptr || key <= 0)
        return;
    // Every live option of the key is marked, not only the first; they stay in the list with their
    // text, so a later replace reuses the first of them.
    oh_each_live(oh, key, [](hux_option_t *option) { option->flags |= HUX_OPTION_DELETED; });
}

void hux_option_replace2(hux_oh_t *oh, int key, const char *value, int len)
{
    if (oh == nullptr || key <= 0)
        return;
    // Only the first option of the key is rewritten and its deleted flag cleared by the setter;
    // later duplicates stay as they were.
    hux_option_t *option = hux_option_getraw(oh, key, 1);
    if (option == nullptr) {
        hux_option_add2(oh, key, value, len);
        return;
    }
    if (key == CUSTOM_OPTION) {
        // Same layout as the adder; a text that cannot be encoded changes nothing.
        std::string bytes;
        if (custom_option_encode(value, len, bytes))
            hux_option_setstring(option, bytes.data(), static_cast<int>(bytes.size()));
        return;
    }
    hux_option_setstring(option, value, len);
}

void hux_option_replace(hux_oh_t *oh, int key, const char *value)
{
    // A null value deletes here, while hux_option_replace_vbuf with null stores an empty string.
    if (value == nullptr)
        hux_option_delete(oh, key);
    else
        hux_option_replace2(oh, key, value, static_cast<int>(strlen(value)));
}

void hux_option_replace_vbuf(hux_oh_t *oh, int key, const vbuf_t *value)
{
    if (value == nullptr)
        hux_option_replace2(oh, key, nullptr, 0);
    else
        hux_option_replace2(oh, key, value->ptr, static_cast<int>(value->len));
}

// Sets the live option of `key` in place, or adds one when there is none.
template <class T>
static void replace_number(hux_oh_t *oh, int key, T value, void (*set)(hux_option_t *, T),
                           void (*add)(hux_oh_t *, int, T))
{
    if (oh == nullptr || key <= 0)
        return;
    // As in hux_option_replace2, the first option of the key is reused even when deleted, and it
    // takes the setter's type: a STRING option passed to hux_option_replaceint becomes INT.
    hux_option_t *option = hux_option_getraw(oh, key, 1);
    if (option != nullptr)
        set(option, value);
    else
        add(oh, key, value);
}

void hux_option_replaceint(hux_oh_t *oh, int key, int value)
{
    replace_number(oh, key, value, hux_option_setint, hux_option_addint);
}

void hux_option_replaceint64(hux_oh_t *oh, int key, int64_t value)
{
    replace_number(oh, key, value, hux_option_setint64, hux_option_addint64);
}

void hux_option_replacetime(hux_oh_t *oh, int key, time_t value)
{
    replace_number(oh, key, value, hux_option_settime, hux_option_addtime);
}

void hux_oh_replace0(hux_oh_t *oh, hux_option_t *option)
{
    if (option == nullptr)
        return;
    if (oh == nullptr || option->key <= 0) {
        hux_option_free(option);
        return;
    }
    hux_option_t *target = hux_option_getraw(oh, option->key, 1);
    // When target is option itself, option is already the first of its key in the list and stays
    // as is; when there is no target, option is new and is appended.
    if (target == nullptr || target == option) {
        if (target == nullptr)
            pbuf_append(&oh->options, option);
        return;
    }
    // Otherwise option's type, state, flags and value overwrite target in place, keeping target's
    // position, so a deleted incoming option leaves target deleted; option is then released and
    // must not be used by the caller.
    target->valuetype = option->valuetype;
    target->state = option->state;
    target->flags = option->flags;
    target->u = option->u;
    vbuf_freeptr(&target->vbuf);
    vbuf_init0(&target->vbuf);
    if (vbuf_value_set(&option->vbuf))
        vbuf_append2(&target->vbuf, option->vbuf.ptr, static_cast<int>(option->vbuf.len));
    hux_option_free(option);
}

// ---------------------------------------------------------------- whole list

int oh_compare(const void *a, const void *b)
{
    // The elements are option pointers, hence the double indirection.
    const auto *oa = *static_cast<const hux_option_t *const *>(a);
    const auto *ob = *static_cast<const hux_option_t *const *>(b);
    // Keys in a list are above 0, so the difference cannot overflow.
    return oa->key - ob->key;
}

void hux_oh_sort(hux_oh_t *oh)
{
    if (oh != nullptr)
        pbuf_sort(&oh->options, oh_compare);
}

void hux_oh_copy(const vbuf_t *id, const hux_oh_t *qeoh, hux_oh_t *oh)
{
    if (oh == nullptr)
        return;
    // The id option is appended before the copies, so lookups find it ahead of any ID option
    // copied from qeoh.
    hux_option_addbuf(oh, HUX_KEY_ID, id);
    if (qeoh == nullptr)
        return;
    int n = qeoh->options.used;
    for (int i = 0; i < n; i++) {
        hux_option_t *option = oh_at(qeoh, i);
        if (option != nullptr && option->key > 0 && option_live(option))
            pbuf_append(&oh->options, hux_option_dup(option));
    }
}

void hux_oh_saved(hux_oh_t *oh)
{
    if (oh == nullptr)
        return;
    int n = oh->options.used;
    for (int i = 0; i < n; i++) {
        hux_option_t *option = oh_at(oh, i);
        if (option != nullptr && option->key > 0 && option_live(option))
            option->state = HUX_STATE_SAVED;
    }
}

// ================================================================ keyword dictionary

namespace {
struct keyword_row {
    int key;
    const char *name;
    int flags;
};

// Each HUX_KEYWORDS entry expands to one row, with its name turned into a string literal by #name;
// the static_assert ties the row count to HUX_NKEYWORDS.
constexpr keyword_row keyword_rows[] = {
#define HUX_KEYWORD_ROW(n, name, flags) {n, #name, flags},
    HUX_KEYWORDS(HUX_KEYWORD_ROW)
#undef HUX_KEYWORD_ROW
};
static_assert(sizeof(keyword_rows) / sizeof(keyword_rows[0]) == HUX_NKEYWORDS);
}  // namespace

void hux_kwh_free(void *obj)
{
    auto *kwh = static_cast<hux_kwh_t *>(obj);
    if (kwh == nullptr)
        return;
    // keyword points into keyword_buf, so releasing the buffer also ends every pointer handed out
    // by hux_getkeyword or field_name.
    vbuf_freeptr(&kwh->keyword_buf);
    log_free(kwh, __func__);
}

void hux_addkeyword(int key, const char *keyword, int flags)
{
    // Ignored before hux_init_options, after shutdown, and for negative keys.
    if (huxkwhs == nullptr || huxkwmap == nullptr || keyword == nullptr || key < 0)
        return;
    auto *kwh = static_cast<hux_kwh_t *>(log_calloc(1, sizeof(hux_kwh_t), __func__));
    kwh->key = key;
    kwh->system = flags;
    vbuf_init0(&kwh->keyword_buf);
    vbuf_append(&kwh->keyword_buf, keyword);
    // keyword is a plain C-string view of keyword_buf for callers that want a pointer instead of
    // the buffer.
    kwh->keyword = vbuf_notnull(&kwh->keyword_buf);
    // An entry that this one displaces must not stay reachable by its name.
    auto *old = static_cast<hux_kwh_t *>(pbuf_getat(huxkwhs, key));
    if (old != nullptr)
        tcmapout(huxkwmap, old->keyword_buf.ptr, static_cast<int>(old->keyword_buf.len));
    pbuf_putat(huxkwhs, key, kwh);
    // The map stores the bytes of the pointer, not the entry; a name already mapped to another key
    // now maps to this entry, and kwh_by_name reads the pointer back with memcpy.
    tcmapput(huxkwmap, kwh->keyword_buf.ptr, static_cast<int>(kwh->keyword_buf.len), &kwh, sizeof(kwh));
}

void hux_init_options(void)
{
    // Guarded on huxkwhs, so repeated calls build the dictionary once; shutdown nulls both
    // globals, which lets init run again.
    if (huxkwhs != nullptr)
        return;
    huxkwhs = pbuf_create(HUX_KWHS_SIZE, 4, hux_kwh_free);
    huxkwmap = tcmapnew();
    for (const keyword_row &row : keyword_rows)
        hux_addkeyword(row.key, row.name, row.flags);
}

void hux_options_shutdown(void)
{
    pbuf_free(huxkwhs);
    // Both globals are reset to null, after which hux_addkeyword and name lookups return early.
    huxkwhs = nullptr;
    if (huxkwmap != nullptr) {
        tcmapclear(huxkwmap);
        tcmapdel(huxkwmap);
        huxkwmap = nullptr;
    }
}

const hux_kwh_t *hux_getkwhfromkey(int key) { return static_cast<const hux_kwh_t *>(pbuf_getat(huxkwhs, key)); }

slice_t hux_getkeyword(int key)
{
    const hux_kwh_t *kwh = hux_getkwhfromkey(key);
    if (kwh == nullptr)
        return slice_t{0, nullptr};
    // The slice borrows keyword_buf; no copy is made.
    return slice_t{kwh->keyword_buf.len, kwh->keyword};
}

void hux_getkeyword2(int key, vbuf_t *kwname)
{
    if (kwname == nullptr)
        return;
    vbuf_init(kwname);
    const hux_kwh_t *kwh = hux_getkwhfromkey(key);
    if (kwh != nullptr) {
        vbuf_appendbuf(kwname, &kwh->keyword_buf);
        return;
    }
    // Keys without an entry are written in hexadecimal, e.g. 300 as "0x12c"; a negative key goes
    // through unsigned, so -1 gives "0xffffffff", which fits the 16-byte area.
    char hex[16];
    snprintf(hex, sizeof(hex), "0x%x", static_cast<unsigned>(key));
    vbuf_append(kwname, hex);
}

static const hux_kwh_t *kwh_by_name(slice_t keyword)
{
    if (huxkwmap == nullptr)
        return nullptr;
    int size = 0;
    const void *value = tcmapget(huxkwmap, keyword.ptr, static_cast<int>(keyword.len), &size);
    // A value of unexpected size is treated as absent; memcpy copies the pointer out without
    // assuming the alignment of the map's value bytes.
    if (value == nullptr || size != static_cast<int>(sizeof(hux_kwh_t *)))
        return nullptr;
    const hux_kwh_t *kwh;
    memcpy(&kwh, value, sizeof(kwh));
    return kwh;
}

// A key number written in decimal, "0x" hexadecimal or leading-0 octal.
// Returns 1 and the number, 0 for no number, -1 when it does not fit in an int.
static int keyword_number(slice_t keyword, int *out)
{
    // The slice need not end in NUL, so it is copied into a string for strtoll. Base 0 accepts
    // "12", "0x1f" (31) and "017" (15); text after the digits is ignored, so "12abc" gives 12.
    std::string text(keyword.ptr != nullptr ? keyword.ptr : "", keyword.len);
    const char *s = text.c_str();
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(s, &end, 0);
    if (end == s)
        return 0;
    if (errno == ERANGE || v > INT_MAX || v < INT_MIN)
        return -1;
    *out = static_cast<int>(v);
    return 1;
}

const hux_kwh_t *hux_getkwh(slice_t keyword)
{
    if (keyword.len == 0 || keyword.ptr == nullptr)
        return nullptr;
    // Names take precedence over numbers: only when no entry has this exact name is the text read
    // as a key number, so "0x1f" looks up key 31.
    const hux_kwh_t *kwh = kwh_by_name(keyword);
    if (kwh != nullptr)
        return kwh;
    int number = 0;
    if (keyword_number(keyword, &number) != 1)
        return nullptr;
    return hux_getkwhfromkey(number);
}

int hux_getkey(slice_t keyword)
{
    const hux_kwh_t *kwh = hux_getkwh(keyword);
    // A number with no dictionary entry is still returned as a key, so the result alone does not
    // show whether the key is registered; 0 means no number and -1 a number beyond the int range.
    if (kwh != nullptr)
        return kwh->key;
    int number = 0;
    switch (keyword_number(keyword, &number)) {
    case 1: return number;
    case 0: return 0;
    default: return -1;
    }
}

// Bit 0 (value 1) marks system keywords and bit 3 (value 8) database-column ones; no other bit of
// system is read here.
int hux_issystemkwh(const hux_kwh_t *kwh) { return kwh != nullptr && (kwh->system & 1) ? 1 : 0; }

int hux_isdbcolumnkwh(const hux_kwh_t *kwh) { return kwh != nullptr && (kwh->system & 8) ? 1 : 0; }

int hux_is_user_settable(const hux_kwh_t *kwh)
{
    // Unknown and non-system keywords are user-settable; of the system ones, only the five keys
    // listed below are.
    if (kwh == nullptr || !hux_issystemkwh(kwh))
        return 1;
    switch (kwh->key) {
    case HUX_KEY_ROUTE:
    case HUX_KEY_XUSERNAME:
    case HUX_KEY_CHARGE:
    case HUX_KEY_CHARGE_COST:
    case HUX_KEY_CHARGE_RESELLER: return 1;
    default: return 0;
    }
}

// ================================================================ status and operation names

const char *const huxstatusstrings[12] = {
    "UNKNOWN",  "DELIVERED", "INPROCESS", "FAILED",   "DELETED", "EXPIRED",
    "REJECTED", "CANCELED",  "QUEUED",    "ORPHANED", "RELAYED", "UNKNOWN",
};

const char *hux_getstatusstr(hux_status_t status)
{
    // Any status outside that range reads as "UNKNOWN" instead of indexing the table.
    if (status >= HUX_STATUS_FIRST && status <= HUX_STATUS_LAST)
        return huxstatusstrings[status];
    return "UNKNOWN";
}

hux_status_t hux_getstatus(const char *text)
{
    if (text == nullptr)
        return HUX_STATUS_UNKNOWN;
    // Text that is wholly a decimal number (strtoll also skips leading whitespace) is returned as
    // that status number without checking that it has a name: "3" gives 3, while "3x" falls
    // through to the name search.
    if (text[0] != 0) {
        char *end = nullptr;
        errno = 0;
        long long v = strtoll(text, &end, 10);
        // A number beyond the int range is no status and is not cut down to one.
        if (end != text && *end == 0 && errno != ERANGE && v >= INT_MIN && v <= INT_MAX)
            return static_cast<hux_status_t>(v);
    }
    // Names compare case-insensitively, so "delivered" matches "DELIVERED"; no match, empty text
    // included, gives HUX_STATUS_NOT_SET.
    for (int s = HUX_STATUS_FIRST; s <= HUX_STATUS_LAST; s++)
        if (strcasecmp(text, huxstatusstrings[s]) == 0)
            return static_cast<hux_status_t>(s);
    return HUX_STATUS_NOT_SET;
}

// Indexed by operation number 0 to 38; the null slots (0 and 15 through 19) read as "UNKNOWN" in
// hux_opname.
static const char *const hux_opnames[39] = {
    nullptr,
    "LOGON",
    "SENDMESSAGE",
    "LOGOFF",
    "BEGINBATCH",
    "ENDBATCH",
    "GETCONNECTORINFO",
    "REFRESH",
    "GETCONNECTORQUEUE",
    "GETORPHANS",
    "QUERYMESSAGE",
    "DELETEMESSAGE",
    "MODIFYMESSAGE",
    "KEEPALIVE",
    "GETROUTELOG",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "PBCREATE",
    "PBDELETE",
    "PBADD",
    "PBUPDATE",
    "PBREMOVE",
    "PBLIST",
    "REQUESTMESSAGE",
    "CONNECTORHOLD",
    "DBREQUEST",
    "GETFIRSTMESSAGE",
    "CONFIRMMESSAGE",
    "GETDBINFO",
    "RELOAD",
    "MOVEMESSAGE",
    "FORCECLOSE",
    "RESCHEDULEMESSAGE",
    "GETPLUGININFO",
    "GETGROUPINFO",
    "GETMORVANEINFO",
};

// Same indices as hux_opnames; hux_opname reaches this table for op numbers 101 to 138 by
// subtracting 100.
static const char *const hux_respnames[39] = {
    nullptr,
    "LOGON_RESP",
    "SENDMESSAGE_RESP",
    "LOGOFF_RESP",
    "BEGINBATCH_RESP",
    "ENDBATCH_RESP",
    "GETCONNECTORINFO_RESP",
    "REFRESH_RESP",
    "GETCONNECTORQUEUE_RESP",
    "GETORPHANS_RESP",
    "QUERYMESSAGE_RESP",
    "DELETEMESSAGE_RESP",
    "MODIFYMESSAGE_RESP",
    "KEEPALIVE_RESP",
    "GETROUTELOG_RESP",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "PBCREATE_RESP",
    "PBDELETE_RESP",
    "PBADD_RESP",
    "PBUPDATE_RESP",
    "PBREMOVE_RESP",
    "PBLIST_RESP",
    "REQUESTMESSAGE_RESP",
    "CONNECTORHOLD_RESP",
    "DBREQUEST_RESP",
    "GETFIRSTMESSAGE_RESP",
    "CONFIRMMESSAGE_RESP",
    "GETDBINFO_RESP",
    "RELOAD_RESP",
    "MOVEMESSAGE_RESP",
    "FORCECLOSE_RESP",
    "RESCHEDULEMESSAGE_RESP",
    "GETPLUGININFO_RESP",
    "GETGROUPINFO_RESP",
    "GETMORVANEINFO_RESP",
};

const char *hux_opname(int op)
{
    const char *name = nullptr;
    // For example 2 gives "SENDMESSAGE" and 102 "SENDMESSAGE_RESP", while 100 fails both range
    // tests and 117 hits the null slot 17, so both read as "UNKNOWN".
    if (op > 0 && op <= 38)
        name = hux_opnames[op];
    else if (op > 100 && op <= 138)
        name = hux_respnames[op - 100];
    return name != nullptr ? name : "UNKNOWN";
}

// ================================================================ printing

void hux_option_print(const hux_option_t *option, vbuf_t *out, hux_option_flag_t flags)
{
    if (option == nullptr || out == nullptr)
        return;
    const char *text = vbuf_notnull(&option->vbuf);
    int len = static_cast<int>(option->vbuf.len);
    // The encodings are exclusive and tested in this order: hex, URL, CDATA, then the custom
    // layout; with none of them the raw bytes are copied.
    if (flags & HUX_FLAG_HEX) {
        vbuf_appendhex2(out, text, len);
        return;
    }
    if (flags & HUX_FLAG_URLENCODED) {
        vbuf_appendurldata2(out, text, len);
        return;
    }
    if (flags & HUX_FLAG_CDATAENCODED) {
        vbuf_appendcdata2(out, text, len);
        return;
    }
    if ((flags & HUX_FLAG_CUSTOM_OPTION) == 0) {
        vbuf_append2(out, text, len);
        return;
    }
    if (len <= 0)
        return;
    // Example: the bytes 2, "ab", "cd" (len 5) give namelen 2 and value "cd", printed as "ab: cd"
    // for MIME or "ab=" plus URL-encoded "cd" otherwise; a length byte of 9 in the same 5 bytes is
    // held to namelen 4 with an empty value.
    int keylen = static_cast<unsigned char>(text[0]);
    // A length byte beyond the text (a value not made by the encoder) is held to the text.
    int namelen = keylen < len - 1 ? keylen : len - 1;
    const char *value = text + 1 + namelen;
    int valuelen = len - 1 - namelen;
    xlog(LOG_LEVEL_DEBUG2 | LOG_FACILITY_GENERAL, "%s: custom option has keylen %d, total vbuf len %d, value is `%s'\n",
         __func__, keylen, len, value);
    vbuf_append2(out, text + 1, namelen);
    if (flags & HUX_FLAG_CUSTOM_OPTION_FOR_MIME) {
        vbuf_append(out, ": ");
        vbuf_append2(out, value, valuelen);
    } else {
        vbuf_appendbyte(out, '=');
        vbuf_appendurldata2(out, value, valuelen);
    }
}

// Without a caller's name function, fields are named by the keyword dictionary.
static const char *field_name(int key, stringcache_get_string_func_t get_string)
{
    // A caller's function replaces the dictionary entirely; a null name from it is reported like
    // an unknown key.
    if (get_string != nullptr)
        return get_string(key);
    const hux_kwh_t *kwh = hux_getkwhfromkey(key);
    return kwh != nullptr ? kwh->keyword : nullptr;
}

int hux_print_fieldname(vbuf_t *out, int key, stringcache_get_string_func_t get_string)
{
    if (out == nullptr)
        return 0;
    const char *name = field_name(key, get_string);
    int noname = 0;
    if (name != nullptr) {
        vbuf_append(out, name);
    } else {
        // Unnamed fields are written as '?' and the key, e.g. "?77:"; the 1 returned tells callers
        // to print the value in hex since no name describes it.
        vbuf_appendbyte(out, '?');
        vbuf_appendint(out, key);
        noname = 1;
    }
    vbuf_appendbyte(out, ':');
    return noname;
}

void hux_print_int(vbuf_t *out, int value, int key, stringcache_get_string_func_t get_string)
{
    if (out == nullptr)
        return;
    // Each field is preceded by a space, even when out is still empty.
    vbuf_appendbyte(out, ' ');
    hux_print_fieldname(out, key, get_string);
    vbuf_appendint(out, value);
}

void hux_print_vbuf(vbuf_t *out, const vbuf_t *value, int key, stringcache_get_string_func_t get_string, int flag)
{
    // A null or empty value writes nothing, not even the field name.
    if (out == nullptr || value == nullptr || value->len == 0)
        return;
    vbuf_appendbyte(out, ' ');
    int noname = hux_print_fieldname(out, key, get_string);
    if (flag & HUX_FLAG_HIDE)
        vbuf_appendbyte(out, '*');
    else if (noname || (flag & HUX_FLAG_HEX))
        vbuf_appendhex2(out, value->ptr, static_cast<int>(value->len));
    else
        vbuf_append2(out, value->ptr, static_cast<int>(value->len));
}

static bool in_keylist(const int *keys, int key)
{
    if (keys == nullptr)
        return false;
    // The key list ends at -1, and a null list holds no keys.
    for (; *keys != -1; keys++)
        if (*keys == key)
            return true;
    return false;
}

void hux_print(const hux_oh_t *oh, vbuf_t *out, stringcache_get_string_func_t get_string, const int *binaryfields)
{
    if (oh == nullptr || out == nullptr)
        return;
    int n = oh->options.used;
    // Reserves an estimate of about 40 bytes per option before printing.
    vbuf_ensure(out, static_cast<int64_t>(n) * 40);
    for (int i = 0; i < n; i++) {
        const hux_option_t *option = oh_at(oh, i);
        if (option == nullptr || option->key <= 0 || !option_live(option))
            continue;
        // A space separates fields only when out already holds text, so printing into an empty
        // buffer starts directly with the first name.
        if (out->len > 0)
            vbuf_appendbyte(out, ' ');
        int noname = hux_print_fieldname(out, option->key, get_string);
        // Per field the first matching rule applies: a masked password when hide_passwords is set,
        // the custom layout for CUSTOM_OPTION, hex for unnamed keys or those in binaryfields, raw
        // text otherwise.
        if (option->key == HUX_KEY_PASSWORD && hide_passwords)
            vbuf_appendbyte(out, '*');
        else if (option->key == CUSTOM_OPTION)
            hux_option_print(option, out, HUX_FLAG_CUSTOM_OPTION);
        else if (noname || in_keylist(binaryfields, option->key))
            hux_option_print(option, out, HUX_FLAG_HEX);
        else
            hux_option_print(option, out, static_cast<hux_option_flag_t>(0));
    }
}

void dumpstats(void) {}

// HTTP toolkit, server side: posted forms and JSON bodies turned into
// message fields.
#include "http.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <json-parser/json.h>

#include "charset.h"
#include "log.h"
#include "util.h"

namespace {

// Adapter that gives pbuf the void* destructor it expects for the owned destination vbufs.
void vbuf_destroy_element(void *v) { vbuf_destroy(static_cast<vbuf_t *>(v)); }

// The text URL-decoded (a "+" is a blank).
std::string url_decoded(std::string text)
{
    // unescape_url decodes in place and returns the new, shorter length, so the string is cut to
    // that length.
    int n = unescape_url(text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<size_t>(n));
    return text;
}

void deliver(postdata_add_t add, void *record, std::string_view key, std::string_view value)
{
    vbuf_t k;
    vbuf_init0(&k);
    // add takes the key as a vbuf_t, so the key is copied into one for the call. The value goes as
    // pointer and length, without a copy.
    vbuf_append2(&k, key.data(), static_cast<int>(key.size()));
    add(record, &k, value.data(), static_cast<int>(value.size()));
    vbuf_freeptr(&k);
}

}  // namespace

void postdata_init(postdata_t *pd)
{
    if (pd == nullptr)
        return;
    // The message type is 1 until a MSGTYPE field sets another.
    pd->msgtype = static_cast<hux_msgtype_t>(1);
    // dests owns its vbufs and entries owns its pdentry_t records. postdata_destroy frees both
    // through these destructors.
    pbuf_init(&pd->dests, 4, 0, vbuf_destroy_element);
    pbuf_init(&pd->entries, 8, 0, pdentry_free);
    for (vbuf_t *v : {&pd->id, &pd->sourceaddr, &pd->username, &pd->password, &pd->message, &pd->impersonated})
        vbuf_init0(v);
}

void postdata_destroy(postdata_t *pd)
{
    if (pd == nullptr)
        return;
    for (vbuf_t *v : {&pd->id, &pd->sourceaddr, &pd->username, &pd->password, &pd->message, &pd->impersonated}) {
        // Each text is freed and reset to empty, so the fields read as empty after destruction.
        vbuf_freeptr(v);
        vbuf_init0(v);
    }
    pbuf_destroy(&pd->dests);
    pbuf_destroy(&pd->entries);
}

pdentry_t *pdentry_create()
{
    // log_calloc zeroes the record, so key starts out null.
    auto *entry = static_cast<pdentry_t *>(log_calloc(1, sizeof(pdentry_t), __func__));
    vbuf_init0(&entry->keyname);
    vbuf_init0(&entry->value);
    return entry;
}

void pdentry_free(void *p)
{
    auto *entry = static_cast<pdentry_t *>(p);
    if (entry == nullptr)
        return;
    vbuf_freeptr(&entry->keyname);
    vbuf_freeptr(&entry->value);
    log_free(entry, __func__);
}

void postdata_add(void *record, const vbuf_t *key, const char *value, int len)
{
    auto *pd = static_cast<postdata_t *>(record);
    // Empty keys and empty values are dropped silently.
    if (pd == nullptr || vbuf_length(key) == 0 || value == nullptr || len <= 0)
        return;
    const slice_t v{static_cast<uint32_t>(len), value};
    const hux_kwh_t *kwh = hux_getkwh(slice_from_vbuf(key));
    // A key that hux_getkwh does not know counts as 0 and falls to the default branch.
    switch (kwh != nullptr ? kwh->key : 0) {
    case HUX_KEY_ID: vbuf_set_slice(&pd->id, v); return;
    case HUX_KEY_SOURCEADDR:
        // SOURCEADDR arrives as UTF-8 and is stored as Latin-1, replacing any earlier value.
        vbuf_init(&pd->sourceaddr);
        xstrcharset2(value, len, CHARSET_UTF8, CHARSET_LATIN1, &pd->sourceaddr);
        return;
    // Each DESTADDR adds a destination, so repeated fields accumulate instead of replacing one
    // another.
    case HUX_KEY_DESTADDR: pbuf_append(&pd->dests, vbuf_createbuf2(value, len)); return;
    case HUX_KEY_MESSAGE: vbuf_set_slice(&pd->message, v); return;
    case HUX_KEY_USERNAME: vbuf_set_slice(&pd->username, v); return;
    case HUX_KEY_PASSWORD: vbuf_set_slice(&pd->password, v); return;
    case HUX_KEY_MSGTYPE: {
        std::string text(value, static_cast<size_t>(len));
        long n = strtol(text.c_str(), nullptr, 10);
        // strtol reads leading decimal digits; text without digits gives 0. Values beyond int are
        // clamped, e.g. "99999999999" becomes INT_MAX.
        pd->msgtype = static_cast<hux_msgtype_t>(n > INT_MAX ? INT_MAX : (n < INT_MIN ? INT_MIN : n));
        return;
    }
    case HUX_KEY_IMPERSONATED: vbuf_set_slice(&pd->impersonated, v); return;
    default: break;
    }
    pdentry_t *entry = pdentry_create();
    // Known keys without a field of their own keep only kwh. Unknown keys keep their name text,
    // since kwh is null for them.
    entry->key = kwh;
    if (kwh == nullptr)
        vbuf_set_slice(&entry->keyname, slice_from_vbuf(key));
    vbuf_set_slice(&entry->value, v);
    pbuf_append(&pd->entries, entry);
}

int postdata_parse(const char *text, postdata_add_t add, void *record)
{
    if (text == nullptr)
        return 0;
    std::string key, collected;
    // The loop runs up to and including the terminating NUL, which flushes the last pair. Example:
    // "a=1&b=x%20y" delivers a=1 and b="x y".
    for (const char *p = text;; p++) {
        const char c = *p;
        if (c == '=') {
            key = url_decoded(collected);
            collected.clear();
        } else if (c == '&' || c == '\r' || c == '\n' || c == 0) {
            // The key stays: a later value without "=" belongs to it.
            if (!key.empty() && !collected.empty() && add != nullptr)
                deliver(add, record, key, url_decoded(collected));
            // An empty value, or a value seen before any key, is dropped.
            collected.clear();
            if (c == 0)
                break;
        } else {
            collected.push_back(c);
        }
    }
    // Returns 1 for any non-null text: malformed pairs are skipped, not reported.
    return 1;
}

bool postdata_parse_json(const char *bytes, int len, postdata_add_t add, void *record)
{
    // Without a consumer nothing is parsed, and the call counts as a success.
    if (add == nullptr)
        return true;
    if (bytes == nullptr || len <= 0)
        return false;
    json_settings settings;
    // Zeroed settings make the parser use its defaults.
    memset(&settings, 0, sizeof settings);
    char error[json_error_max];
    error[0] = 0;
    json_value *value = json_parse_ex(&settings, bytes, static_cast<size_t>(len), error);
    if (value == nullptr) {
        xlog(LOG_LEVEL_DEBUG, "%s: not JSON: %s\n", __func__, error);
        return false;
    }
    const bool is_object = value->type == json_object;
    // Only the members of a top-level object are delivered. Any other JSON value is parsed,
    // delivers nothing and makes the call return false.
    for (unsigned i = 0; is_object && i < value->u.object.length; i++) {
        const json_object_entry &member = value->u.object.values[i];
        std::string key(member.name, member.name_length);
        // Member names are upper-cased so that they compare with MESSAGE, SOURCEADDR and UDH
        // regardless of their case.
        for (char &c : key)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        const json_value *v = member.value;
        vbuf_t text;
        vbuf_init0(&text);
        if (v->type == json_integer) {
            vbuf_appendint64(&text, v->u.integer);
        } else if (v->type == json_string) {
            const char *s = v->u.string.ptr;
            int n = static_cast<int>(v->u.string.length);
            // postdata_add converts SOURCEADDR itself: converting it here too
            // would read Latin-1 as UTF-8 and cut the text.
            if (key == "MESSAGE" || key == "SOURCEADDR") {
                vbuf_append2(&text, s, n);
            } else if (key == "UDH") {
                // UDH is converted to Latin-1 bytes and delivered as the hexadecimal text of those
                // bytes.
                vbuf_t latin1;
                vbuf_init0(&latin1);
                xstrcharset2(s, n, CHARSET_UTF8, CHARSET_LATIN1, &latin1);
                vbuf_appendhex2(&text, latin1.ptr, vbuf_length(&latin1));
                vbuf_freeptr(&latin1);
            } else {
                // All other strings are delivered in Latin-1.
                xstrcharset2(s, n, CHARSET_UTF8, CHARSET_LATIN1, &text);
            }
        } else {
            // Floats, booleans, null, objects and arrays are skipped without a delivery.
            vbuf_freeptr(&text);
            continue;
        }
        deliver(add, record, key, std::string_view(vbuf_notnull(&text), vbuf_length(&text)));
        vbuf_freeptr(&text);
    }
    json_value_free_ptr(&value);
    return is_object;
}

void json_value_free_ptr(struct _json_value **value)
{
    if (value == nullptr || *value == nullptr)
        return;
    // The pointer is cleared after freeing, so a second call does nothing.
    json_value_free(*value);
    *value = nullptr;
}

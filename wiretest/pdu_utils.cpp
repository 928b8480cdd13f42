// Helpers shared by the field setters and the decoders.
#include <cctype>
#include <cstring>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>

#include "entry.h"

// Empties an existing buffer in place, keeping its memory, rather than freeing it; n of zero or
// less leaves it empty. VBUF_VALUE_SET is set on every call, so an empty value still carries the
// mark that it was given.
void entry_assign(vbuf_t *out, const char *bytes, int n)
{
    if (out->ptr != nullptr) {
        out->len = 0;
        out->ptr[0] = 0;
    }
    if (n > 0)
        vbuf_append2(out, bytes, n);
    out->flags |= VBUF_VALUE_SET;
}

void hex_decode_to_vbuf(vbuf_t *out, slice_t value)
{
    // An odd last digit is dropped: five digits decode as two bytes. The buffer has one spare
    // byte, so it is never zero-sized when digits is 0, and hex_decode2 is not called then.
    int digits = static_cast<int>(value.len) & ~1;
    std::string bytes(static_cast<size_t>(digits / 2 + 1), '\0');
    int n = digits > 0 ? hex_decode2(value.ptr, bytes.data(), digits) : 0;
    entry_assign(out, bytes.data(), n);
}

void hex_decode_to_oh(hux_oh_t *oh, int key, slice_t value)
{
    vbuf_t bytes;
    vbuf_init0(&bytes);
    hex_decode_to_vbuf(&bytes, value);
    hux_option_addbuf(oh, key, &bytes);
    vbuf_freeptr(&bytes);
}

bool hux_key_is_hex(int key)
{
    // UDH, MESSAGE, REASONTEXT, XSER_EXTRA and the binary key 210 go on the
    // wire and in the log in hexadecimal.
    return key == 14 || key == 16 || key == 170 || key == 181 || key == 210;
}

int entry_field_by_name(slice_t name, const char *(*names)(int), int first, int last)
{
    // One table per name function and range, built on first use: the log
    // has many fields per line, the ranges are wide (SMPP's reach 0x10034).
    using table_t = std::unordered_map<std::string, int>;
    // Keyed by the name function and the range together, so one function asked over two ranges
    // gets two tables. A name that several fields share maps to the lowest of them, because the
    // loop counts up and try_emplace keeps the first. A name that no field has gives -1.
    static std::map<std::tuple<const void *, int, int>, table_t> tables;
    auto [it, fresh] = tables.try_emplace({reinterpret_cast<const void *>(names), first, last});
    if (fresh) {
        for (int field = first; field <= last; field++) {
            const char *n = names(field);
            if (n != nullptr)
                it->second.try_emplace(n, field);
        }
    }
    auto found = it->second.find(std::string(name.ptr != nullptr ? name.ptr : "", name.len));
    return found == it->second.end() ? -1 : found->second;
}

// Reads the base-10 prefix of the text; text that does not start with a number gives 0.
int entry_number(const vbuf_t *value) { return static_cast<int>(strtol(vbuf_notnull(value), nullptr, 10)); }

// Whether value is whole hexadecimal digit pairs; if not, the level-0 line
// and all_ok 0.
static bool hex_or_report(const entry_t *entry, const vbuf_t *keyword, const vbuf_t *value)
{
    slice_t text = slice_from_vbuf(value);
    // An odd length fails before any digit is looked at; an empty value passes.
    bool pairs = text.len % 2 == 0;
    for (uint32_t i = 0; pairs && i < text.len; i++)
        pairs = isxdigit(static_cast<unsigned char>(text.ptr[i])) != 0;
    if (pairs)
        return true;
    // The bytes that go out are not the logged ones: the run cannot pass.
    std::string line = vbuf_notnull(&entry->line);
    // The report quotes the line up to its second space, which covers its date and time fields.
    // With fewer than two spaces the whole line is quoted, since substr with npos takes
    // everything.
    size_t date_end = line.find(' ');
    size_t stamp_end = date_end == std::string::npos ? date_end : line.find(' ', date_end + 1);
    prlog(0, "%s: %s,%d at %s: %s `%s' is not hexadecimal\n", "entry_hex_decode",
          entry->connector != nullptr ? vbuf_notnull(&entry->connector->name) : "",
          entry->instance != nullptr ? entry->instance->no : -1, line.substr(0, stamp_end).c_str(),
          vbuf_notnull(keyword), vbuf_notnull(value));
    all_ok = 0;
    return false;
}

// out is filled before the check, so it holds the decoded bytes even when the value is then
// reported; the result says whether the value was clean.
bool entry_hex_decode(const entry_t *entry, const vbuf_t *keyword, vbuf_t *out, const vbuf_t *value)
{
    hex_decode_to_vbuf(out, slice_from_vbuf(value));
    return hex_or_report(entry, keyword, value);
}

// Hex decoding applies only to READ lines, the ones the replay sends, and a `*' value is stored as
// it stands. An empty hex value on a READ line returns false and leaves the field untouched; any
// other empty value stores an empty, set field. A failed hex check is reported but the function
// still returns true.
bool entry_store_text(const entry_t *entry, const vbuf_t *keyword, vbuf_t *field, const vbuf_t *value, bool empty,
                      bool hex)
{
    bool read = entry->operation == ENTRY_READ;
    if (empty) {
        if (hex && read)
            return false;
        entry_assign(field, "", 0);
        return true;
    }
    if (hex && read && vbuf_strcmp(value, "*") != 0)
        entry_hex_decode(entry, keyword, field, value);
    else
        entry_assign(field, value->ptr, vbuf_length(value));
    return true;
}

void entry_store_option(const entry_t *entry, const vbuf_t *keyword, hux_oh_t *oh, int key, const vbuf_t *value,
                        bool hex)
{
    // Same rule as entry_store_text: only a READ line's value other than `*' is decoded, and a bad
    // one is reported while the decoded option is still added.
    if (hex && entry->operation == ENTRY_READ && vbuf_strcmp(value, "*") != 0)
        entry_add_hex_option(entry, keyword, oh, key, value);
    else
        hux_option_addbuf(oh, key, value);
}

void entry_add_hex_option(const entry_t *entry, const vbuf_t *keyword, hux_oh_t *oh, int key, const vbuf_t *value)
{
    hex_decode_to_oh(oh, key, slice_from_vbuf(value));
    hex_or_report(entry, keyword, value);
}

bool entry_field_is_listed(const int *list, int field)
{
    // The list ends at -1; a null list matches no field.
    for (; list != nullptr && *list != -1; list++)
        if (*list == field)
            return true;
    return false;
}

// HUX fields of a PDU log line into the entry's option set.
#include <cstdlib>

#include "entry.h"

entry_set_field_t *entry_parse_hux_init(entry_t *entry)
{
    hux_oh_free_ptr(&entry->oh);
    entry->oh = hux_options_alloc(2);
    return entry_set_hux_field;
}

void entry_set_hux_field(entry_t *entry, const vbuf_t *key, vbuf_t *value)
{
    slice_t name = slice_from_vbuf(key);
    if (name.len > 1 && name.ptr[0] == '?') {
        char *end = nullptr;
        long k = strtol(name.ptr + 1, &end, 10);
        if (end == name.ptr + name.len && k > 0 && k <= INT32_MAX)
            entry_add_hex_option(entry, key, entry->oh, static_cast<int>(k), value);
        return;
    }
    int k = hux_getkey(name);
    if (k <= 0)
        return;  // -1: a number too large; 0: no such keyword
    if (hux_key_is_hex(k))
        entry_add_hex_option(entry, key, entry->oh, k, value);
    else
        hux_option_addbuf(entry->oh, k, value);
}

// Lines of integer-map files (error-code maps) through the reader of every
// map kind, then the lookups of what was stored.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tcdriver.h"

namespace {

struct reader_set_t {
    map_t *maps[4];
    map_reader_info_t info[4];
    reader_set_t()
    {
        for (int k = 0; k < 4; k++) {
            maps[k] = map_create(static_cast<maptype_t>(k));
            if (map_reader_info_init(&info[k], maps[k]) != 0)
                abort();
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static reader_set_t *readers = new reader_set_t;
    if (size > 4096)
        return 0;
    for (int k = 0; k < 4; k++) {
        map_t *map = map_create(static_cast<maptype_t>(k));
        readers->info[k].map = map;
        // One line per newline-separated piece, as the file reader hands them over.
        size_t start = 0;
        while (start <= size) {
            const uint8_t *nl = static_cast<const uint8_t *>(memchr(data + start, '\n', size - start));
            size_t end = nl ? static_cast<size_t>(nl - data) : size;
            vbuf_t line;
            vbuf_init0(&line);
            vbuf_append2(&line, data + start, static_cast<int>(end - start));
            int r = map_reader(&readers->info[k], &line);
            if (r != 0 && r != -1)
                abort();
            if (r == 0) {
                // A stored line starts with its decimal key.
                int key = atoi(line.ptr);
                int a = 0, b = 0;
                if (map_get_values(map, key, &a, &b) != 1)
                    abort();
                vbuf_t out;
                vbuf_init0(&out);
                map_get_string(map, key, &out);
                map_get_int_string(map, key, 0, &out);
                map_get(map, key, 0);
                vbuf_freeptr(&out);
            }
            vbuf_freeptr(&line);
            if (!nl)
                break;
            start = end + 1;
        }
        readers->info[k].map = readers->maps[k];
        map_free(map);
    }
    return 0;
}

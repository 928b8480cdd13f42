// Hash and B+ tree database files in the spool directory, and in-memory
// integer maps filled from small text files.
#pragma once

#include <cstdint>

#include <tcutil.h>
#include <tchdb.h>
#include <tcbdb.h>
#include <tctdb.h>

#include "matcher.h"
#include "mutex.h"
#include "pbuf.h"
#include "slice.h"
#include "vbuftype.h"

// ---- integer maps ----

enum maptype_t : int {
    MAP_INT = 0,         // int
    MAP_INT_INT = 1,     // two_ints_t
    MAP_STRING = 2,      // text bytes, no NUL
    MAP_INT_STRING = 3,  // int followed by the text; the int alone for an empty text
};

struct two_ints_t {
    int i1;
    int i2;
};

// Keys are the 4 bytes of the int key in host byte order.
struct map_t {
    maptype_t maptype;
    TCMAP *map;  // owned
};

struct map_reader_info_t {
    map_t *map;
    regexp_matcher_t matcher;  // the line pattern of the map's kind
};

map_t *map_create(maptype_t maptype);
void map_free(map_t *map);
void map_add(map_t *map, int key, int value);
void map_add2(map_t *map, int key, int value1, int value2);
void map_add_string(map_t *map, int key, const vbuf_t *text);
void map_add_int_string(map_t *map, int key, int value, const vbuf_t *text);
int map_get(const map_t *map, int key, int defValue);
int map_get_values(const map_t *map, int key, int *res1, int *res2);
int map_get_string(const map_t *map, int key, vbuf_t *vbuf);
int map_get_int_string(const map_t *map, int key, int defValue, vbuf_t *mess);

// 0 on success, -1 when the file is missing or a line does not parse
// (the lines before it stay in the map).
int map_read(map_t *map, slice_t filename);
// Compiles the line pattern of the map's kind; 0, or -1 for an unknown kind.
int map_reader_info_init(map_reader_info_t *info, map_t *map);
// Per-line callback of map_read: 0 when stored, -1 when the line does not parse.
int map_reader(void *info, vbuf_t *line);
void info_dest(map_reader_info_t *info);

// For library maps whose values are pointers.
void tcmap_foreach(TCMAP *map, pbuf_func_foreach_t func, void *arg);
void tcmap_foreach_ro(TCMAP *map, pbuf_func_foreach_ro_t func, const void *arg);

// ---- database driver ----

// Flag bits of tc_init2 and tc_init_b.
constexpr int TC_INIT_EXISTING = 0x01;     // open only an existing file; a missing one is no error
constexpr int TC_INIT_KEEP_BROKEN = 0x02;  // never move a broken file aside (hash only)

void tc_getdbpath(const char *dbname, vbuf_t *vbuf);
void tc_getdbpath_b(const char *dbname, vbuf_t *vbuf);
int tc_init2(const char *dbname, TCHDB **dbp, int64_t xmsiz, int flags);
int tc_init(const char *dbname, TCHDB **dbp, int64_t xmsiz);
int tc_init_b(const char *dbname, TCBDB **dbp, int64_t xmsiz, TCCMP cmpfunc, int flags);
int tc_open(const char *dbname, TCHDB **dbp);
void tc_close(TCHDB *db);
void tc_close_b(TCBDB *db);
void tc_close_table(TCTDB *db);
// 1 when the database was empty and has been removed, else 0.
int tc_close_and_remove_empty(TCHDB **dbp, mutex_t **lockp, const char *dbname);
int tc_close_and_remove_empty_b(TCBDB **dbp, mutex_t **lockp, const char *dbname);
int tc_remove(const char *dbname);
int tc_recreate(const char *dbname, TCHDB **dbp);
// Renames the file to its path plus ".broken" (".broken.1", ... when taken);
// 0 when moved, -1 otherwise.
int tc_move(const vbuf_t *dbpath);

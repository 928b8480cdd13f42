// Tokyo Cabinet database driver and integer maps.
#include "tcdriver.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "configreader.h"
#include "log.h"
#include "zuvdir.h"

// ---------------------------------------------------------------- integer maps

namespace {

// Line patterns indexed by maptype_t, so their order must match the enum values 0 to 3. Group 1 is
// the key in each; MAP_INT_INT takes an optional third number, while MAP_STRING and MAP_INT_STRING
// take the rest of the line as text. No group holding a key or number accepts a minus sign, so the
// keys and numbers parsed from a file are never negative.
constexpr const char *map_patterns[] = {
    "([0-9]+)\\s+([0-9]+)",
    "([0-9]+)\\s+([0-9]+)(?:\\s+([0-9]+))?",
    "([0-9]+)\\s+(.+)",
    "([0-9]+)\\s+([0-9]+)(?:\\s+(.+))?",
};

// Looks the key up by its raw int bytes, the layout every map_add* writes, and *size receives the
// stored value's length. A null map, or a map without its library map, answers null just as an
// absent key does.
const void *map_lookup(const map_t *map, int key, int *size)
{
    if (map == nullptr || map->map == nullptr)
        return nullptr;
    return tcmapget(map->map, &key, sizeof(key), size);
}

// Reads the leading int of a stored value through memcpy, so the value bytes need no int
// alignment; callers check first that the value holds at least sizeof(int) bytes.
int first_int(const void *value)
{
    int v;
    memcpy(&v, value, sizeof(v));
    return v;
}

// A decimal number from the file. Digits beyond an int's range would wrap
// to some other key or code, so such a line is refused.
bool result_number(regexp_matcher_t *matcher, int i, int def, int *out)
{
    const vbuf_t *v = matcher_result_vbuf(matcher, i);
    int n = vbuf_length(v);
    // A group that took no part in the match has length zero and yields def. For example, the
    // missing third number of "5 7" in a MAP_INT_INT file gives 0.
    if (n == 0) {
        *out = def;
        return true;
    }
    int64_t value = 0;
    for (int k = 0; k < n; k++) {
        char c = v->ptr[k];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
        // Checked after each digit, so the 64-bit accumulator itself cannot overflow: "2147483648"
        // is refused at its last digit.
        if (value > INT_MAX)
            return false;
    }
    *out = static_cast<int>(value);
    return true;
}

// Calls func with each pointer stored as a value of a library map, copied out of the value bytes
// with memcpy; values shorter than a pointer are skipped. tcmapiterinit resets the map's single
// iterator, so func must not start another iteration of the same map.
template <typename Func>
void foreach_pointer(TCMAP *map, Func func)
{
    if (map == nullptr)
        return;
    tcmapiterinit(map);
    int ksiz;
    while (const void *kbuf = tcmapiternext(map, &ksiz)) {
        int vsiz;
        const void *value = tcmapget(map, kbuf, ksiz, &vsiz);
        if (value == nullptr || vsiz < static_cast<int>(sizeof(void *)))
            continue;
        void *ptr;
        memcpy(&ptr, value, sizeof(ptr));
        func(ptr);
    }
}

}  // namespace

// The new map starts empty with its own library map, which map_free releases. The maptype chooses
// the line pattern map_read uses and decides whether map_get_values fills res2.
map_t *map_create(maptype_t maptype)
{
    auto *map = static_cast<map_t *>(log_malloc(sizeof(map_t), __func__));
    map->maptype = maptype;
    map->map = tcmapnew();
    return map;
}

void map_free(map_t *map)
{
    if (map == nullptr)
        return;
    if (map->map != nullptr) {
        tcmapclear(map->map);
        tcmapdel(map->map);
    }
    log_free(map, __func__);
}

// A later add with the same key replaces the earlier value, so for a key repeated in a file the
// last line wins.
void map_add(map_t *map, int key, int value)
{
    if (map == nullptr || map->map == nullptr)
        return;
    tcmapput(map->map, &key, sizeof(key), &value, sizeof(value));
}

void map_add2(map_t *map, int key, int value1, int value2)
{
    if (map == nullptr || map->map == nullptr)
        return;
    two_ints_t v{value1, value2};
    tcmapput(map->map, &key, sizeof(key), &v, sizeof(v));
}

// An empty text stores a zero-length value, which map_get_string still reports as present.
void map_add_string(map_t *map, int key, const vbuf_t *text)
{
    if (map == nullptr || map->map == nullptr)
        return;
    int n = vbuf_length(text);
    tcmapput(map->map, &key, sizeof(key), n > 0 ? text->ptr : "", n);
}

// Stores the int followed by the text bytes as one value, e.g. value 7 and text "abc" give 7
// bytes. An empty text stores only the 4-byte int, and map_get_int_string then returns an empty
// message.
void map_add_int_string(map_t *map, int key, int value, const vbuf_t *text)
{
    if (map == nullptr || map->map == nullptr)
        return;
    int n = vbuf_length(text);
    if (n == 0) {
        map_add(map, key, value);
        return;
    }
    vbuf_t record;
    // Sized up front for the int plus the text, and freed once tcmapput has copied the record into
    // the library map.
    vbuf_init3(&record, static_cast<int>(sizeof(value)) + n, 0);
    vbuf_append2(&record, &value, sizeof(value));
    vbuf_append2(&record, text->ptr, n);
    tcmapput(map->map, &key, sizeof(key), record.ptr, vbuf_length(&record));
    vbuf_freeptr(&record);
}

// Returns defValue for an absent key or a value too short for an int. For MAP_INT_INT it returns
// the first of the two numbers, and for MAP_INT_STRING the int stored before the text.
int map_get(const map_t *map, int key, int defValue)
{
    int size = 0;
    const void *value = map_lookup(map, key, &size);
    if (value == nullptr || size < static_cast<int>(sizeof(int)))
        return defValue;
    return first_int(value);
}

// Returns 1 whenever the key exists, even when neither output was written. res2 is filled only for
// MAP_INT_INT values holding both numbers, so other kinds leave *res2 as the caller set it.
int map_get_values(const map_t *map, int key, int *res1, int *res2)
{
    int size = 0;
    const void *value = map_lookup(map, key, &size);
    if (value == nullptr)
        return 0;
    if (res1 != nullptr && size >= static_cast<int>(sizeof(int)))
        *res1 = first_int(value);
    if (res2 != nullptr && map->maptype == MAP_INT_INT && size >= static_cast<int>(sizeof(two_ints_t))) {
        two_ints_t v;
        memcpy(&v, value, sizeof(v));
        *res2 = v.i2;
    }
    return 1;
}

// Appends the stored bytes to vbuf without clearing it first, unlike map_get_int_string, which
// resets its buffer.
int map_get_string(const map_t *map, int key, vbuf_t *vbuf)
{
    int size = 0;
    const void *value = map_lookup(map, key, &size);
    if (value == nullptr)
        return 0;
    vbuf_append2(vbuf, value, size);
    return 1;
}

// For a present key, mess is reset before the text after the int is copied in, so it ends empty
// when only the int was stored. For an absent key mess is left untouched.
int map_get_int_string(const map_t *map, int key, int defValue, vbuf_t *mess)
{
    int size = 0;
    const void *value = map_lookup(map, key, &size);
    if (value == nullptr || size < static_cast<int>(sizeof(int)))
        return defValue;
    if (mess != nullptr) {
        vbuf_init(mess);
        if (size > static_cast<int>(sizeof(int)))
            vbuf_append2(mess, static_cast<const char *>(value) + sizeof(int), size - static_cast<int>(sizeof(int)));
    }
    return first_int(value);
}

int map_reader_info_init(map_reader_info_t *info, map_t *map)
{
    if (info == nullptr || map == nullptr)
        return -1;
    info->map = map;
    // Cleared before the kind is checked, so an info rejected for an unknown kind holds no stale
    // pattern pointer; the range check keeps the index inside the four entries of map_patterns.
    info->matcher.regexp = nullptr;
    if (map->maptype < MAP_INT || map->maptype > MAP_INT_STRING)
        return -1;
    return matcher_init_regexp(&info->matcher, map_patterns[map->maptype]);
}

void info_dest(map_reader_info_t *info)
{
    if (info == nullptr)
        return;
    matcher_destroy(&info->matcher);
    info->matcher.regexp = nullptr;
}

// Parses one line with the map's pattern and stores it. The key and the first number are parsed
// before the switch, and MAP_STRING skips the number because its group 2 is text. For example, "42
// 7 3" in a MAP_INT_INT file stores key 42 with 7 and 3, and a match count below 3 counts as no
// parse.
int map_reader(void *arg, vbuf_t *line)
{
    auto *info = static_cast<map_reader_info_t *>(arg);
    if (info == nullptr || info->map == nullptr || line == nullptr)
        return -1;
    regexp_matcher_t *m = &info->matcher;
    if (matcher_match2(m, vbuf_notnull(line), static_cast<size_t>(vbuf_length(line))) < 3)
        return -1;
    map_t *map = info->map;
    int key, value = 0;
    if (!result_number(m, 1, 0, &key))
        return -1;
    if (map->maptype != MAP_STRING && !result_number(m, 2, 0, &value))
        return -1;
    switch (map->maptype) {
    case MAP_INT: map_add(map, key, value); return 0;
    case MAP_INT_INT: {
        int value2;
        if (!result_number(m, 3, 0, &value2))
            return -1;
        map_add2(map, key, value, value2);
        return 0;
    }
    case MAP_STRING: map_add_string(map, key, matcher_result_vbuf(m, 2)); return 0;
    case MAP_INT_STRING: map_add_int_string(map, key, value, matcher_result_vbuf(m, 3)); return 0;
    }
    // Reached only for a maptype outside the four cases.
    return -1;
}

int map_read(map_t *map, slice_t filename)
{
    map_reader_info_t info;
    if (map_reader_info_init(&info, map) != 0)
        return -1;
    // The matcher lives only for this read and is destroyed whatever config_read returns; any
    // nonzero result becomes -1.
    int r = config_read(filename, &info, map_reader);
    info_dest(&info);
    return r == 0 ? 0 : -1;
}

void tcmap_foreach(TCMAP *map, pbuf_func_foreach_t func, void *arg)
{
    if (func == nullptr)
        return;
    // The lambda captures func and arg by reference, and both outlive the walk, which runs before
    // this call returns.
    foreach_pointer(map, [&](void *ptr) { func(ptr, arg); });
}

void tcmap_foreach_ro(TCMAP *map, pbuf_func_foreach_ro_t func, const void *arg)
{
    if (func == nullptr)
        return;
    foreach_pointer(map, [&](void *ptr) { func(ptr, arg); });
}

// ---------------------------------------------------------------- databases

namespace {

// Builds spooldir, a slash, the name and the suffix, e.g. spooldir "/spool" and dbname "users"
// give "/spool/users.hdb". With no spooldir the path starts at the root, and a null dbname leaves
// only the slash and the suffix.
void getdbpath(const char *dbname, const char *suffix, vbuf_t *vbuf)
{
    vbuf_init(vbuf);
    if (spooldir != nullptr)
        vbuf_append(vbuf, spooldir);
    vbuf_appendbyte(vbuf, '/');
    if (dbname != nullptr)
        vbuf_append(vbuf, dbname);
    vbuf_append(vbuf, suffix);
}

// Only a file the library finds corrupt is moved aside: permission, lock or
// descriptor trouble says nothing about its content.
bool is_corrupt(int ecode) { return ecode == TCEMETA || ecode == TCERHEAD; }

// Renames without replacing an existing target.
int rename_noreplace(const char *from, const char *to)
{
    // With RENAME_NOREPLACE an existing target makes the call fail with EEXIST instead of being
    // overwritten; tc_move relies on this to step to the next suffix.
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL or ENOSYS means the flag or the call is unsupported here; any other error is final.
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // File systems without the flag: a hard link fails on an existing target too.
    if (link(from, to) != 0)
        return -1;
    // If the old name cannot be removed, the new link is dropped again so the file keeps one name,
    // and unlink's errno is restored for the caller.
    if (unlink(from) != 0) {
        int saved = errno;
        unlink(to);
        errno = saved;
        return -1;
    }
    return 0;
}

// Bounds the search to ".broken", then ".broken.1" through ".broken.999".
constexpr int TC_MOVE_MAX_COPIES = 1000;

// Owns a vbuf_t for one scope and frees it on every return path; copying is deleted so that two
// guards never free the same buffer.
struct vbuf_guard_t {
    vbuf_t v;
    vbuf_guard_t() { vbuf_init0(&v); }
    ~vbuf_guard_t() { vbuf_freeptr(&v); }
    vbuf_guard_t(const vbuf_guard_t &) = delete;
    vbuf_guard_t &operator=(const vbuf_guard_t &) = delete;
};

}  // namespace

void tc_getdbpath(const char *dbname, vbuf_t *vbuf) { getdbpath(dbname, ".hdb", vbuf); }

void tc_getdbpath_b(const char *dbname, vbuf_t *vbuf) { getdbpath(dbname, ".bdb", vbuf); }

// Each pass rebuilds the target name from the path, so pass 2 tries "<path>.broken.2". Only EEXIST
// moves on to the next name. Any other failure, or using up all names, is logged with errno and
// returns -1.
int tc_move(const vbuf_t *dbpath)
{
    if (vbuf_length(dbpath) == 0)
        return -1;
    vbuf_guard_t target;
    for (int i = 0; i < TC_MOVE_MAX_COPIES; i++) {
        vbuf_init(&target.v);
        vbuf_appendbuf(&target.v, dbpath);
        vbuf_append(&target.v, ".broken");
        if (i > 0)
            vbuf_append_s_i_s(&target.v, ".", i, "");
        if (rename_noreplace(dbpath->ptr, target.v.ptr) == 0) {
            xlog(LOG_LEVEL_WARNING, "%s: moving `%s' to `%s'\n", __func__, dbpath->ptr, target.v.ptr);
            return 0;
        }
        if (errno != EEXIST)
            break;
    }
    xlog(LOG_LEVEL_ERROR, "%s: could not move `%s' aside: %s\n", __func__, dbpath->ptr, strerror(errno));
    return -1;
}

// Builds a hash database object, opens spooldir/dbname.hdb for writing and stores it in *dbp only
// on success. The mutex must be set before tchdbopen, and a failed tune is only logged. With
// TC_INIT_EXISTING a missing file returns 0 and leaves *dbp null, so callers check *dbp to tell an
// absent file from an opened one.
int tc_init2(const char *dbname, TCHDB **dbp, int64_t xmsiz, int flags)
{
    xlog(LOG_LEVEL_DEBUG, "%s: open %s\n", __func__, dbname);
    if (dbp == nullptr)
        return -1;
    *dbp = nullptr;
    TCHDB *db = tchdbnew();
    if (!tchdbsetmutex(db)) {
        tchdbdel(db);
        xlog(LOG_LEVEL_ERROR, "%s: could not set %s database for multi threading\n", __func__, dbname);
        return -1;
    }
    // 1048576 buckets; -1 keeps the library defaults for record alignment and the free block pool,
    // and HDBTLARGE lets the file grow beyond 2 GB.
    if (!tchdbtune(db, 1048576, -1, -1, HDBTLARGE))
        xlog(LOG_LEVEL_ERROR, "%s: could not tune %s database\n", __func__, dbname);
    // Extra mapped memory is set only for a positive xmsiz, so the -1 from tc_recreate keeps the
    // library default.
    if (xmsiz > 0)
        tchdbsetxmsiz(db, xmsiz);
    // Turns on automatic defragmentation with a step unit of 256.
    tchdbsetdfunit(db, 256);

    vbuf_guard_t path;
    tc_getdbpath(dbname, &path.v);
    int omode = HDBOWRITER;
    if (!(flags & TC_INIT_EXISTING))
        omode |= HDBOCREAT;
    if (!tchdbopen(db, path.v.ptr, omode)) {
        // The error code is read before tchdbdel frees the object that holds it.
        int ecode = tchdbecode(db);
        tchdbdel(db);
        if ((flags & TC_INIT_EXISTING) && ecode == TCENOFILE)
            return 0;
        xlog(LOG_LEVEL_ERROR, "%s: could not open %s database, path=%s, error code %d\n", __func__, dbname, path.v.ptr,
             ecode);
        // Only the corrupt-file codes send the file to tc_move, so the next open can create a
        // fresh one.
        if (!(flags & TC_INIT_KEEP_BROKEN) && is_corrupt(ecode))
            tc_move(&path.v);
        return -1;
    }
    *dbp = db;
    return 0;
}

int tc_init(const char *dbname, TCHDB **dbp, int64_t xmsiz) { return tc_init2(dbname, dbp, xmsiz, 0); }

int tc_init_b(const char *dbname, TCBDB **dbp, int64_t xmsiz, TCCMP cmpfunc, int flags)
{
    xlog(LOG_LEVEL_DEBUG, "%s: open %s\n", __func__, dbname);
    if (dbp == nullptr)
        return -1;
    *dbp = nullptr;
    TCBDB *db = tcbdbnew();
    if (!tcbdbsetmutex(db)) {
        tcbdbdel(db);
        xlog(LOG_LEVEL_ERROR, "%s: could not set %s database for multi threading\n", __func__, dbname);
        return -1;
    }
    // Zero leaf and non-leaf member counts and -1 sizes take the library defaults; 1048576 is the
    // bucket count.
    if (!tcbdbtune(db, 0, 0, 1048576, -1, -1, BDBTLARGE))
        xlog(LOG_LEVEL_ERROR, "%s: could not tune %s database\n", __func__, dbname);
    if (cmpfunc != nullptr && !tcbdbsetcmpfunc(db, cmpfunc, nullptr)) {
        tcbdbdel(db);
        xlog(LOG_LEVEL_ERROR, "%s: could not set compare function for database %s\n", __func__, dbname);
        return -1;
    }
    if (xmsiz > 0)
        tcbdbsetxmsiz(db, xmsiz);
    tcbdbsetdfunit(db, 256);

    vbuf_guard_t path;
    tc_getdbpath_b(dbname, &path.v);
    int omode = BDBOWRITER;
    if (!(flags & TC_INIT_EXISTING))
        omode |= BDBOCREAT;
    if (!tcbdbopen(db, path.v.ptr, omode)) {
        int ecode = tcbdbecode(db);
        tcbdbdel(db);
        if ((flags & TC_INIT_EXISTING) && ecode == TCENOFILE)
            return 0;
        xlog(LOG_LEVEL_ERROR, "%s: could not open %s database, path=%s, error code %d\n", __func__, dbname, path.v.ptr,
             ecode);
        if (is_corrupt(ecode))
            tc_move(&path.v);
        return -1;
    }
    *dbp = db;
    return 0;
}

// Opens an existing hash file for writing only. It applies no tuning and no create flag, and does
// not move the file aside when the open fails.
int tc_open(const char *dbname, TCHDB **dbp)
{
    if (dbp == nullptr)
        return -1;
    *dbp = nullptr;
    TCHDB *db = tchdbnew();
    tchdbsetmutex(db);
    vbuf_guard_t path;
    tc_getdbpath(dbname, &path.v);
    if (!tchdbopen(db, path.v.ptr, HDBOWRITER)) {
        tchdbdel(db);
        xlog(LOG_LEVEL_ERROR, "%s: could not open %s database\n", __func__, dbname);
        return -1;
    }
    *dbp = db;
    return 0;
}

// Closes the database and frees the object; a null handle is ignored, so callers may pass a
// database that was never opened.
void tc_close(TCHDB *db)
{
    if (db == nullptr)
        return;
    tchdbclose(db);
    tchdbdel(db);
}

void tc_close_b(TCBDB *db)
{
    if (db == nullptr)
        return;
    tcbdbclose(db);
    tcbdbdel(db);
}

void tc_close_table(TCTDB *db)
{
    if (db == nullptr)
        return;
    tctdbclose(db);
    tctdbdel(db);
}

// Removes only the .hdb file. Returns 0 when it is unlinked and -1 otherwise, including when the
// file does not exist.
int tc_remove(const char *dbname)
{
    vbuf_guard_t path;
    tc_getdbpath(dbname, &path.v);
    xlog(LOG_LEVEL_DEBUG, "%s: removing `%s'\n", __func__, path.v.ptr);
    return unlink(path.v.ptr) == 0 ? 0 : -1;
}

namespace {

// Counts records while holding the caller's lock. Only when the count is zero does it close the
// database, null *dbp, free the lock, null *lockp and unlink the file, with the lock freed only
// after the close. The log names the public function because __func__ here would name this helper,
// and 1 is returned once the database is closed, whatever unlink reports.
template <typename Db, typename Count, typename Close>
int close_and_remove_empty(Db **dbp, mutex_t **lockp, const char *path, Count count, Close close)
{
    if (dbp == nullptr || *dbp == nullptr)
        return 0;
    mutex_t *lock = lockp != nullptr ? *lockp : nullptr;
    uint64_t records;
    {
        mutex_guard_t guard(lock);
        records = count(*dbp);
    }
    if (records != 0)
        return 0;
    close(*dbp);
    *dbp = nullptr;
    if (lockp != nullptr) {
        mutex_free(*lockp);
        *lockp = nullptr;
    }
    xlog(LOG_LEVEL_DEBUG, "%s: removing `%s'\n", "tc_close_and_remove_empty", path);
    unlink(path);
    return 1;
}

}  // namespace

int tc_close_and_remove_empty(TCHDB **dbp, mutex_t **lockp, const char *dbname)
{
    vbuf_guard_t path;
    tc_getdbpath(dbname, &path.v);
    // The path is built before the helper runs because the helper unlinks it after the handle is
    // gone.
    return close_and_remove_empty(dbp, lockp, path.v.ptr, tchdbrnum, tc_close);
}

int tc_close_and_remove_empty_b(TCBDB **dbp, mutex_t **lockp, const char *dbname)
{
    vbuf_guard_t path;
    tc_getdbpath_b(dbname, &path.v);
    return close_and_remove_empty(dbp, lockp, path.v.ptr, tcbdbrnum, tc_close_b);
}

// Closes and deletes the hash file, then creates an empty one through tc_init with no extra mapped
// memory, and returns tc_init's result. With a null dbp the file is still removed, and tc_init
// then returns -1.
int tc_recreate(const char *dbname, TCHDB **dbp)
{
    vbuf_guard_t path;
    tc_getdbpath(dbname, &path.v);
    xlog(LOG_LEVEL_INFO, "%s: one or more records were corrupt or had expired, recreating `%s'\n", __func__,
         path.v.ptr);
    if (dbp != nullptr) {
        tc_close(*dbp);
        *dbp = nullptr;
    }
    tc_remove(dbname);
    return tc_init(dbname, dbp, -1);
}

// Log-rotation values (N[unit][:M]), and the configuration's way into database
// tables and back out of exported files.
#include "confutils.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbresult.h"
#include "dynconf3.h"
#include "log.h"
#include "seqno2.h"
#include "zuvdir.h"

// Database profile that dynconf_init_dbconfig and dynconf3_update_dbconfig fetch their handle
// from; both log or return without touching the database when dbh_fetch gives no handle.
const dbprofile_t *globalprofile = nullptr;

// ---- rotation values ----

namespace {

// Only space and tab count as blanks between the parts of a rotation value; a newline or any other
// character is a syntax error.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Parses "N[unit][:M]" with a small state machine: 0 before N, 1 in N, 2 after the unit, 3 after
// ":", 4 in M. For example, "7d:3" goes '7' to state 1, 'd' to state 2 with unit 'd', ':' to state
// 3, and '3' to state 4, giving vals {7, 3}, *nvalsp 2 and *unitp 'd'. Empty or all-blank text
// gives one value 0. The outputs are written only on success, apart from vals being zeroed first.
int dynconf_parse_rotate_values(const char *kw, const vbuf_t *ptr, off_t *vals, int *nvalsp, char *unitp)
{
    static const char fn[] = "dynconf_parse_rotate_values";
    const char *text = ptr != nullptr ? vbuf_tostring(ptr) : "";
    const size_t len = ptr != nullptr ? static_cast<size_t>(vbuf_length(ptr)) : 0;
    if (kw == nullptr)
        kw = "";
    xlog(LOG_LEVEL_DEBUG2, "%s: parsing keyword %s: `%s'\n", fn, kw, text);
    off_t values[2] = {0, 0};
    if (vals != nullptr)
        vals[0] = vals[1] = 0;
    char unit = 0;
    bool second = false;
    int state = 0;
    size_t i = 0;
    bool error = false;
    // The loop increments i once more after the character that set error, so i - 1 below is the
    // offending position.
    for (; i < len && !error; i++) {
        const char c = text[i];
        const bool digit = c >= '0' && c <= '9';
        switch (state) {
        case 0:
            if (digit) {
                values[0] = c - '0';
                state = 1;
            } else if (!is_blank(c)) {
                error = true;
            }
            break;
        case 1:
            if (digit) {
                // A first number beyond 64 bits would wrap into nonsense.
                error = __builtin_mul_overflow(values[0], 10, &values[0]) ||
                        __builtin_add_overflow(values[0], c - '0', &values[0]);
            } else if (c == ':') {
                second = true;
                state = 3;
            } else if (isalpha(static_cast<unsigned char>(c)) || is_blank(c)) {
                if (!is_blank(c))
                    unit = c;
                // A unit or blank after a first number of 0 is rejected, so "0d" fails while a
                // bare "0" passes.
                error = values[0] == 0;
                state = 2;
            } else {
                error = true;
            }
            break;
        case 2:
            if (c == ':') {
                second = true;
                state = 3;
            } else if (!is_blank(c)) {
                error = true;
            }
            break;
        case 3:
            if (digit) {
                values[1] = c - '0';
                state = 4;
            } else if (!is_blank(c)) {
                error = true;
            }
            break;
        default:
            // Once M is past 214748364, another digit is refused, which keeps M at most
            // 2147483649.
            if (!digit || values[1] > 214748364)
                error = true;
            else
                values[1] = values[1] * 10 + (c - '0');
            break;
        }
    }
    if (error) {
        // For example, "10x!" fails at '!' (i ends at 4, at 3), and the warning prints "10x***!",
        // marking the offending character.
        const size_t at = i - 1;
        xlog(LOG_LEVEL_WARNING, "%s: Syntax error in %s: %.*s***%s\n", fn, kw, static_cast<int>(at), text, text + at);
        return -1;
    }
    if (vals != nullptr) {
        vals[0] = values[0];
        vals[1] = values[1];
    }
    if (nvalsp != nullptr)
        *nvalsp = second ? 2 : 1;
    if (unitp != nullptr)
        *unitp = unit;
    return 0;
}

int dynconf_time_unit(char unit)
{
    // The unit letter is matched in either case. A missing unit (0) means seconds; the result is
    // the unit's length in seconds.
    switch (tolower(static_cast<unsigned char>(unit))) {
    case 0:
    case 's': return 1;
    case 'm': return 60;
    case 'h': return 3600;
    case 'd': return 86400;
    case 'w': return 604800;
    // An unknown letter is logged and then treated like no unit, factor 1.
    default: xlog(LOG_LEVEL_WARNING, "%s: unknown unit '%c'\n", "dynconf_time_unit", unit); return 1;
    }
}

off_t dynconf_size_unit(char unit)
{
    // The same letter 'm' means megabytes here but minutes in dynconf_time_unit; the factor is in
    // bytes, powers of 1024.
    switch (tolower(static_cast<unsigned char>(unit))) {
    case 0: return 1;
    case 'k': return 1024;
    case 'm': return 1048576;
    case 'g': return 1073741824;
    default: xlog(LOG_LEVEL_WARNING, "%s: unknown unit '%c'\n", "dynconf_size_unit", unit); return 1;
    }
}

// ---- import into the database ----

namespace {

// A statement under construction.
struct sql_t {
    // Statement text owned by the wrapper and freed when it leaves scope; copying is deleted so
    // two wrappers never free one buffer.
    vbuf_t v;
    sql_t() { vbuf_init0(&v); }
    ~sql_t() { vbuf_freeptr(&v); }
    sql_t(const sql_t &) = delete;
    sql_t &operator=(const sql_t &) = delete;
};

// The four tables dynconf_init_dbconfig writes to, checked with the configured prefix before any
// statement runs.
const char *const import_tables[] = {"cfg_connectors", "cfg_connectoroptions", "cfg_plugins", "cfg_satpools"};

// Table names go into statements unquoted: with the configured prefix they
// must be letters, digits and "_", else nothing is run.
bool table_names_ok(const dynconf3_t *conf, std::initializer_list<const char *> tables)
{
    // The prefix is read once and put in front of each table; checking stops at the first bad
    // name.
    vbuf_t prefix;
    vbuf_init0(&prefix);
    dynconf3_get_vbuf(conf, CONF_TABLE_PREFIX, &prefix);
    bool ok = true;
    for (const char *table : tables) {
        std::string name = std::string(vbuf_tostring(&prefix), vbuf_length(&prefix)) + table;
        bool valid = std::all_of(name.begin(), name.end(),
                                 [](char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; });
        if (!valid) {
            xlog(LOG_LEVEL_ERROR, "%s: table name `%s' may hold only letters, digits and `_'; nothing imported\n",
                 "dynconf_init_dbconfig", name.c_str());
            ok = false;
            break;
        }
    }
    vbuf_freeptr(&prefix);
    return ok;
}

// For an INSERT, ", colname" goes into sql (the column list) and ", value" into sql2; for an
// UPDATE, ", colname=value" goes into sql and sql2 is untouched. For example, threaded 1 gives ",
// threaded" and ", 1", or ", threaded=1".
void append_int(vbuf_t *sql, vbuf_t *sql2, const char *colname, int64_t value, bool is_insert)
{
    vbuf_append(sql, ", ");
    vbuf_append(sql, colname);
    vbuf_t *target = is_insert ? sql2 : sql;
    vbuf_append(target, is_insert ? ", " : "=");
    vbuf_appendint64(target, value);
}

void append_vbuf(DBH *dbh, vbuf_t *sql, vbuf_t *sql2, const char *colname, const vbuf_t *value, bool is_insert)
{
    // An empty value adds no column at all, so an INSERT leaves that column to the table's default
    // and an UPDATE keeps the stored value.
    if (vbuf_length(value) == 0)
        return;
    vbuf_append(sql, ", ");
    vbuf_append(sql, colname);
    vbuf_t *target = is_insert ? sql2 : sql;
    vbuf_append(target, is_insert ? ", " : "=");
    db_append_vbuf(dbh, target, value);
}

// The first column of the first row as a number; def without a row.
int64_t fetch_number(DBH *dbh, const vbuf_t *sql, int64_t def)
{
    // Row 0, column 0 of the result; def is passed to dbrow_int64 for the case with no row.
    auto *r = static_cast<dbresult_t *>(dbh_fetch_sql(dbh, sql, 0));
    int64_t v = dbrow_int64(dbresult_get_row(r, 0), 0, def);
    dbresult_free(r);
    return v;
}

// The path without the home directory in front.
slice_t trimmed_path(const import_info_t *info, const vbuf_t *path)
{
    slice_t s = slice_from_vbuf(path);
    const uint32_t n = static_cast<uint32_t>(vbuf_length(&info->prefix));
    // A plain byte prefix match against zuvdir plus "/". With prefix "/opt/z/", "/opt/z/lib/a.so"
    // becomes "lib/a.so", while "/opt/zz/a.so" stays whole because of the slash.
    if (n > 0 && s.len >= n && memcmp(s.ptr, vbuf_tostring(&info->prefix), n) == 0)
        return cut_head(s, n);
    return s;
}

// INSERT or UPDATE of one row of a section table; columns holds the part
// behind "updated" built by append_int/append_vbuf.
void run_section_row(import_info_t *info, const char *table, slice_t name, int64_t id, const vbuf_t *columns,
                     const vbuf_t *values)
{
    sql_t sql;
    // A negative id is dynconf_get_id's "no row with this name", so the row is created; otherwise
    // the existing row is rewritten by id.
    if (id < 0) {
        vbuf_append(&sql.v, "INSERT INTO ");
        db_appendtablename(&sql.v, table);
        vbuf_append(&sql.v, " (name, updated");
        vbuf_appendbuf(&sql.v, columns);
        vbuf_append(&sql.v, ") VALUES (");
        db_append_slice(info->dbh, &sql.v, name);
        vbuf_append(&sql.v, ", NOW()");
        vbuf_appendbuf(&sql.v, values);
        vbuf_append(&sql.v, ")");
    } else {
        vbuf_append(&sql.v, "UPDATE ");
        db_appendtablename(&sql.v, table);
        vbuf_append(&sql.v, " SET name=");
        db_append_slice(info->dbh, &sql.v, name);
        vbuf_append(&sql.v, ", updated=NOW()");
        vbuf_appendbuf(&sql.v, columns);
        vbuf_append(&sql.v, " WHERE id=");
        vbuf_appendint64(&sql.v, id);
    }
    dbh_run_sql(info->dbh, &sql.v);
}

void dynconf_import_satpool(int namelen, const char *name, conf_section_t *section, void *arg)
{
    auto *info = static_cast<import_info_t *>(arg);
    const slice_t nm{static_cast<uint32_t>(namelen), name};
    // The id is looked up before the columns are built because it decides whether
    // append_int/append_vbuf lay out INSERT or UPDATE text.
    const int64_t id = dynconf_get_id(info->dbh, "cfg_satpools", nm);
    const bool insert = id < 0;
    sql_t columns, values, range;
    // Missing satpool integers are stored as 0; the address range is left out when empty.
    append_int(&columns.v, &values.v, "threaded", dynconf3_section_get_long_value(section, CONF_SAT_THREADED, 0),
               insert);
    append_int(&columns.v, &values.v, "quoted_reply", dynconf3_section_get_long_value(section, CONF_SAT_QUOTEDREPLY, 0),
               insert);
    append_int(&columns.v, &values.v, "ignore_destaddr",
               dynconf3_section_get_long_value(section, CONF_SAT_IGNORE_DESTADDR, 0), insert);
    append_int(&columns.v, &values.v, "random", dynconf3_section_get_long_value(section, CONF_SAT_RANDOM, 0), insert);
    append_int(&columns.v, &values.v, "expire", dynconf3_section_get_long_value(section, CONF_SAT_EXPIRE, 0), insert);
    dynconf3_section_get_vbuf(section, CONF_SAT_ADDRESSRANGE, &range.v);
    append_vbuf(info->dbh, &columns.v, &values.v, "addressrange", &range.v, insert);
    run_section_row(info, "cfg_satpools", nm, id, &columns.v, &values.v);
    // Counted for the summary line whether or not the statement succeeded.
    info->nsatpools++;
}

void dynconf_import_plugin(int namelen, const char *name, conf_section_t *section, void *arg)
{
    auto *info = static_cast<import_info_t *>(arg);
    const slice_t nm{static_cast<uint32_t>(namelen), name};
    // Same pattern as a sat pool; a missing instance count defaults to 1.
    const int64_t id = dynconf_get_id(info->dbh, "cfg_plugins", nm);
    const bool insert = id < 0;
    sql_t columns, values, library, trimmed, config, dbprofile;
    append_int(&columns.v, &values.v, "instances", dynconf3_section_get_long_value(section, CONF_PLUGIN_INSTANCES, 1),
               insert);
    append_int(&columns.v, &values.v, "offset", dynconf3_section_get_long_value(section, CONF_PLUGIN_OFFSET, 0),
               insert);
    dynconf3_section_get_vbuf(section, CONF_PLUGIN_LIBRARY, &library.v);
    // The library path is stored relative to the home directory when it lies inside it, so the row
    // does not carry the absolute install path.
    vbuf_append_slice(&trimmed.v, trimmed_path(info, &library.v));
    append_vbuf(info->dbh, &columns.v, &values.v, "library", &trimmed.v, insert);
    dynconf3_section_get_vbuf(section, CONF_PLUGIN_CONFIG, &config.v);
    append_vbuf(info->dbh, &columns.v, &values.v, "config", &config.v, insert);
    dynconf3_section_get_vbuf(section, CONF_PLUGIN_DBPROFILE, &dbprofile.v);
    append_vbuf(info->dbh, &columns.v, &values.v, "dbprofile", &dbprofile.v, insert);
    run_section_row(info, "cfg_plugins", nm, id, &columns.v, &values.v);
    info->nplugins++;
}

// One value of a connector section as one row of the option INSERT.
void dynconf_import_value(void *value, void *arg)
{
    // Called once per value by dynconf3_section_foreach_value. It appends "(connectorid, keyorder,
    // keyname, value, NOW()), " to info->sql, and dynconf_import_connector chops the final ", ".
    static const char fn[] = "dynconf_import_value";
    const auto *v = static_cast<const conf_value_t *>(value);
    const auto *vi = static_cast<const conf_value_info_t *>(arg);
    auto *info = static_cast<import_info_t *>(vi->arg);
    if (v == nullptr || vi->entry == nullptr)
        return;
    const conf_type_t type = vi->entry->type;
    const char *keyname = dynconf3_get_keyname(vi->name);
    xlog(LOG_LEVEL_DEBUG2, "%s: section has option %d (`%s') of type %d\n", fn, vi->name, keyname, type);
    vbuf_t *sql = info->sql;
    vbuf_append(sql, "(");
    vbuf_appendint64(sql, info->id);
    vbuf_append(sql, ", ");
    // keyorder numbers the rows in iteration order, starting from the 1 that
    // dynconf_import_connector sets for each connector.
    vbuf_appendint(sql, info->i++);
    vbuf_append(sql, ", ");
    db_appendstring(info->dbh, sql, keyname);
    vbuf_append(sql, ", ");
    vbuf_t shown;
    vbuf_init0(&shown);
    switch (type) {
    case CONF_TYPE_ADDRESS:
    case CONF_TYPE_DATABASE_PROFILE:
    case CONF_TYPE_OPTIONAL_STRING:
    case CONF_TYPE_STRING:
    case CONF_TYPE_CONNECTOR_NAME:
    case CONF_TYPE_SCHEDULE_NAME:
        // shown is only for the debug line; the database receives the stored string itself.
        dc3_append_shown_value(&shown, vi->name, type, slice_from_vbuf(&v->string_value));
        xlog(LOG_LEVEL_DEBUG2, "%s: store string `%s'\n", fn, vbuf_tostring(&shown));
        db_append_vbuf(info->dbh, sql, &v->string_value);
        break;
    case CONF_TYPE_DIRECTORY_NAME:
    case CONF_TYPE_EXECUTABLE_FILE:
    case CONF_TYPE_FILE_NAME: {
        // Path-like values are stored trimmed of the home directory, as the plugin library is.
        const slice_t path = trimmed_path(info, &v->string_value);
        xlog(LOG_LEVEL_DEBUG2, "%s: store trimmed path `%.*s'\n", fn, static_cast<int>(path.len), path.ptr);
        db_append_slice(info->dbh, sql, path);
        break;
    }
    case CONF_TYPE_FLOAT: {
        xlog(LOG_LEVEL_DEBUG2, "%s: store float %lf\n", fn, v->float_value);
        char number[512];
        // %lf prints six decimals, so 1.5 is stored as 1.500000.
        snprintf(number, sizeof number, "%lf", v->float_value);
        vbuf_append(sql, number);
        break;
    }
    // Every type not listed above is stored from long_value as an integer.
    default:
        xlog(LOG_LEVEL_DEBUG2, "%s: store integer %ld\n", fn, v->long_value);
        vbuf_appendint64(sql, v->long_value);
        break;
    }
    vbuf_freeptr(&shown);
    vbuf_append(sql, ", NOW()), ");
}

void dynconf_import_connector(int namelen, const char *name, conf_section_t *section, void *arg)
{
    auto *info = static_cast<import_info_t *>(arg);
    const slice_t nm{static_cast<uint32_t>(namelen), name};
    // Unlike plugins and sat pools, a connector missing from the table is created first, since its
    // options rows need the connector's id.
    const int64_t id = dynconf_get_connector_id(info->dbh, nm);
    if (id < 0) {
        xlog(LOG_LEVEL_WARNING, "%s: can't get id for connector `%.*s'\n", "dynconf_import_connector", namelen, name);
        return;
    }
    // info->id and info->i are the per-connector state that dynconf_import_value reads; both must
    // be set before the foreach.
    info->id = id;
    info->i = 1;
    // All options of the connector are deleted, then inserted again, so options dropped from the
    // section also disappear from the table.
    sql_t del;
    vbuf_append(&del.v, "DELETE FROM ");
    db_appendtablename(&del.v, "cfg_connectoroptions");
    vbuf_append(&del.v, " WHERE connectorid=");
    vbuf_appendint64(&del.v, id);
    dbh_run_sql(info->dbh, &del.v);

    sql_t sql;
    vbuf_append(&sql.v, "INSERT INTO ");
    db_appendtablename(&sql.v, "cfg_connectoroptions");
    vbuf_append(&sql.v, " (connectorid, keyorder, keyname, value, updated) VALUES ");
    // info->sql points at this local statement only while the foreach runs; it is cleared before
    // the statement goes out of scope.
    info->sql = &sql.v;
    dynconf3_section_foreach_value(section, dynconf_import_value, info);
    info->sql = nullptr;
    // An INSERT without rows is no statement; the DELETE alone leaves the
    // connector without options, as its section is.
    if (info->i > 1) {
        // The trailing ", " of the last row is removed so the VALUES list ends cleanly.
        vbuf_chop_all(&sql.v, slice_t{2, ", "});
        dbh_run_sql(info->dbh, &sql.v);
    }
    // A connector skipped for lack of an id above is not counted.
    info->nconnectors++;
}

// Plural suffix for the summary line: "connector" for 1 and "connectors" for 0 or more than 1.
const char *plural(int n) { return n == 1 ? "" : "s"; }

}  // namespace

// The row id of the named entry in table, or -1 when no row matches.
int64_t dynconf_get_id(DBH *dbh, const char *table, slice_t name)
{
    sql_t sql;
    vbuf_append(&sql.v, "SELECT id FROM ");
    db_appendtablename(&sql.v, table);
    vbuf_append(&sql.v, " WHERE name=");
    db_append_slice(dbh, &sql.v, name);
    return fetch_number(dbh, &sql.v, -1);
}

int64_t dynconf_get_connector_id(DBH *dbh, slice_t name)
{
    int64_t id = dynconf_get_id(dbh, "cfg_connectors", name);
    if (id >= 0)
        return id;
    // A new connector goes after the existing ones: MAX(connector_order)+1, or 1 in an empty
    // table, since COALESCE turns NULL into 0.
    sql_t order;
    vbuf_append(&order.v, "SELECT COALESCE(MAX(connector_order), 0) + 1 FROM ");
    db_appendtablename(&order.v, "cfg_connectors");
    const int64_t next = fetch_number(dbh, &order.v, 1);

    sql_t sql;
    vbuf_append(&sql.v, "INSERT INTO ");
    db_appendtablename(&sql.v, "cfg_connectors");
    vbuf_append(&sql.v, " (name, connector_order, updated) VALUES (");
    db_append_slice(dbh, &sql.v, name);
    vbuf_append(&sql.v, ", ");
    vbuf_appendint64(&sql.v, next);
    vbuf_append(&sql.v, ", NOW())");
    // The INSERT is run through the fetch call so the new row's id can be read from lastid; with
    // no result the id is -1.
    auto *r = static_cast<dbresult_t *>(dbh_fetch_sql(dbh, &sql.v, 0));
    id = r != nullptr ? r->lastid : -1;
    dbresult_free(r);
    return id;
}

void dynconf_init_dbconfig(const dynconf3_t *conf)
{
    DBH *dbh = dbh_fetch(globalprofile);
    if (dbh == nullptr) {
        xlog(LOG_LEVEL_WARNING, "%s: this operation requires a DB section and DBPROFILE\n", "dynconf_init_dbconfig");
        return;
    }
    // Nothing is imported unless all four prefixed table names pass, and the handle is released on
    // that path too.
    if (!table_names_ok(conf, {import_tables[0], import_tables[1], import_tables[2], import_tables[3]})) {
        dbh_release_ptr(&dbh);
        return;
    }
    import_info_t info{};
    info.dbh = dbh;
    // The home-directory prefix that trimmed_path strips, built once and shared by every section
    // callback through info.
    vbuf_init0(&info.prefix);
    vbuf_append(&info.prefix, zuvdir);
    vbuf_appendbyte(&info.prefix, '/');
    // Connectors, then plugins, then sat pools, all through the same info, which gathers the three
    // counts.
    dynconf3_foreach_section(conf, CONF_SECTION_CONNECTOR, dynconf_import_connector, &info);
    dynconf3_foreach_section(conf, CONF_SECTION_PLUGIN, dynconf_import_plugin, &info);
    dynconf3_foreach_section(conf, CONF_SECTION_SATPOOL, dynconf_import_satpool, &info);

    // logstdout is forced to 1 for the two summary lines and restored afterwards.
    const int saved = logstdout;
    logstdout = 1;
    xlog(LOG_LEVEL_INFO, "Added %d connector%s, %d plugin%s, %d sat pool%s to configuration in database.\n",
         info.nconnectors, plural(info.nconnectors), info.nplugins, plural(info.nplugins), info.nsatpools,
         plural(info.nsatpools));
    xlog(LOG_LEVEL_INFO, "Not importing general options into the database.\n");
    logstdout = saved;
    vbuf_freeptr(&info.prefix);
    dbh_release_ptr(&dbh);
}

// ---- reading an export ----

namespace {

// Export directories are named by the exporter; anything that could leave
// "dbconfig" is not one of them.
bool export_name_ok(const vbuf_t *name)
{
    // Accepts only a non-empty name of letters, digits, "_" and "-", so "..", "/" and other path
    // syntax cannot reach the opendir below.
    const char *p = vbuf_tostring(name);
    const int n = vbuf_length(name);
    if (n == 0)
        return false;
    for (int i = 0; i < n; i++)
        if (!isalnum(static_cast<unsigned char>(p[i])) && p[i] != '_' && p[i] != '-')
            return false;
    return true;
}

DIR *open_export(const std::string &path)
{
    // Returns NULL when the directory cannot be opened; the debug line logs either outcome.
    DIR *dir = opendir(path.c_str());
    xlog(LOG_LEVEL_DEBUG, "%s: opendir `%s' returned %p\n", "dynconf_read_dbconfig", path.c_str(),
         static_cast<void *>(dir));
    return dir;
}

}  // namespace

int dynconf_parsedir(dynconf3_t *dc3, DIR *dir, const char *dirname)
{
    // Parses every "*.cfg" file of an open directory in name order; the caller keeps ownership of
    // dir and closes it.
    if (dir == nullptr || dirname == nullptr)
        return 0;
    // Sorted, so that the first value of a keyword does not depend on the
    // file system's order.
    std::vector<std::string> names;
    while (const struct dirent *e = readdir(dir)) {
        const size_t n = strlen(e->d_name);
        // The length check of 5 needs at least one character before ".cfg", so a file named just
        // ".cfg" is skipped.
        if (n >= 5 && strcmp(e->d_name + n - 4, ".cfg") == 0)
            names.emplace_back(e->d_name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        std::string path = std::string(dirname) + "/" + name;
        int rc = dynconf3_parsefile(dc3, slice_t{static_cast<uint32_t>(path.size()), path.c_str()}, 1);
        // Stops at the first file with a nonzero result and returns that result; files parsed
        // before it stay in dc3.
        if (rc != 0) {
            xlog(LOG_LEVEL_DEBUG, "%s: dynconf_parsefile returned %d for `%s'\n", "dynconf_parsedir", rc, path.c_str());
            return rc;
        }
    }
    return 0;
}

int dynconf_read_dbconfig(dynconf3_t *dc3, const vbuf_t *tmbuf)
{
    static const char fn[] = "dynconf_read_dbconfig";
    const std::string base = std::string(zuvdir != nullptr ? zuvdir : "") + "/dbconfig/";
    const bool given = vbuf_length(tmbuf) > 0;
    std::string path;
    DIR *dir = nullptr;
    // A given name is tried only when export_name_ok passes; an invalid name, or one that fails to
    // open, falls back to "lastok".
    if (given && export_name_ok(tmbuf)) {
        path = base + vbuf_tostring(tmbuf);
        dir = open_export(path);
    } else if (given) {
        xlog(LOG_LEVEL_WARNING, "%s: `%s' is no export directory name, reading `lastok'\n", fn, vbuf_tostring(tmbuf));
    }
    if (dir == nullptr) {
        path = base + "lastok";
        dir = open_export(path);
    }
    // The directory is closed here after parsing; the result is dynconf_parsedir's.
    if (dir != nullptr) {
        xlog(LOG_LEVEL_INFO, "%s: Reading configuration files from `%s'\n", fn, path.c_str());
        int rc = dynconf_parsedir(dc3, dir, path.c_str());
        closedir(dir);
        return rc;
    }
    // -1 only when a name was given and "lastok" could not be opened either; path then holds the
    // "lastok" path.
    if (given) {
        xlog(LOG_LEVEL_ERROR, "%s: Can't open neither `%s' nor sibling directory `%s'\n", fn, path.c_str(),
             vbuf_tostring(tmbuf));
        return -1;
    }
    // With no name given, a missing "lastok" is taken as an empty configuration and yields 0.
    xlog(LOG_LEVEL_INFO, "%s: Can't open `%s', but that is ok since the DB seems empty\n", fn, path.c_str());
    return 0;
}

void dynconf3_update_dbconfig(const dynconf3_t *dc3, const vbuf_t *tmbuf)
{
    // The prefixed "zuvsystem" name is checked before any handle is fetched, as the import does.
    if (!table_names_ok(dc3, {"zuvsystem"}))
        return;
    std::string key = "dbconfig_lastok";
    // With a node id above 0 the key becomes "dbconfig_lastok_N", one row per node; otherwise the
    // plain key is used.
    if (int node = get_nodeid(dc3); node > 0)
        key += "_" + std::to_string(node);
    DBH *dbh = dbh_fetch(globalprofile);
    if (dbh == nullptr)
        return;
    sql_t sql;
    vbuf_append(&sql.v, "INSERT INTO ");
    db_appendtablename(&sql.v, "zuvsystem");
    vbuf_append(&sql.v, " (keyname, value) VALUES ('");
    // The key is written between literal quotes without escaping; it holds only the fixed text,
    // "_" and digits.
    vbuf_append(&sql.v, key.c_str());
    vbuf_append(&sql.v, "', ");
    db_append_vbuf(dbh, &sql.v, tmbuf);
    // A MySQL upsert: the key's row is created, or its value replaced when the key already exists.
    vbuf_append(&sql.v, ") ON DUPLICATE KEY UPDATE value=");
    db_append_vbuf(dbh, &sql.v, tmbuf);
    xlog(LOG_LEVEL_DEBUG, "%s: Set zuvsystem.%s to `%s'\n", "dynconf3_update_dbconfig", key.c_str(),
         vbuf_notnull(tmbuf));
    dbh_run_sql(dbh, &sql.v);
    dbh_release_ptr(&dbh);
}

// The database interface of the double: records statements, quotes as MySQL
// does and answers queries with the rows a test programs.
#include "testhooks.h"

#include <cstring>

#include "serverhooks.h"
#include "vbuftype.h"

namespace {

// Stands for an open connection; never dereferenced.
char handle_token;

std::string text_of(const vbuf_t *sql)
{
    return sql != nullptr ? std::string(vbuf_notnull(sql), vbuf_length(sql)) : "";
}

// A string literal as mysql_real_escape_string writes it, in single quotes.
void append_quoted(vbuf_t *out, const char *p, size_t n)
{
    // A null output buffer gets nothing, not even the quotes.
    if (out == nullptr)
        return;
    // For example, it's becomes 'it\'s'. An embedded NUL is written as \0, so with an explicit
    // length it does not end the text.
    vbuf_appendbyte(out, '\'');
    for (size_t i = 0; i < n; i++) {
        switch (p[i]) {
        case '\0': vbuf_append(out, "\\0"); break;
        case '\n': vbuf_append(out, "\\n"); break;
        case '\r': vbuf_append(out, "\\r"); break;
        case '\\': vbuf_append(out, "\\\\"); break;
        case '\'': vbuf_append(out, "\\'"); break;
        case '"': vbuf_append(out, "\\\""); break;
        case '\x1a': vbuf_append(out, "\\Z"); break;
        default: vbuf_appendbyte(out, p[i]); break;
        }
    }
    vbuf_appendbyte(out, '\'');
}

}  // namespace

DBH *dbh_fetch(const dbprofile_t *)
{
    testhooks::record("dbh_fetch", "");
    // Every fetch gives the same address, that of handle_token. With db_handle at 0 the answer is
    // NULL.
    return testhooks::state().db_handle ? reinterpret_cast<DBH *>(&handle_token) : nullptr;
}

void dbh_release(DBH *dbh)
{
    // Only a real handle is recorded, so releasing NULL leaves no call behind.
    if (dbh != nullptr)
        testhooks::record("dbh_release", "");
}

void dbh_release_ptr(DBH **p)
{
    if (p == nullptr)
        return;
    // The caller's pointer is cleared after the release, so a second call records nothing.
    dbh_release(*p);
    *p = nullptr;
}

void dbh_run_sql(DBH *, const vbuf_t *sql) { testhooks::record("dbh_run_sql", text_of(sql)); }

void *dbh_fetch_sql(DBH *, const vbuf_t *sql, int)
{
    std::string text = text_of(sql);
    testhooks::record("dbh_fetch_sql", text);
    const auto &fetch = testhooks::state().db_fetch;
    // With no db_fetch set, every query answers NULL. Otherwise the caller owns what db_fetch
    // returns.
    return fetch ? fetch(text) : nullptr;
}

void db_appendtablename(vbuf_t *vbuf, const char *name)
{
    if (vbuf == nullptr || name == nullptr)
        return;
    // For example, prefix "t_" and name "queue" give t_queue. The name is appended as it is,
    // without quotes.
    vbuf_append(vbuf, testhooks::state().db_table_prefix.c_str());
    vbuf_append(vbuf, name);
}

void db_appendstring(DBH *, vbuf_t *vbuf, const char *str)
{
    if (str != nullptr)
        append_quoted(vbuf, str, strlen(str));
}

void db_appendstring2(DBH *, vbuf_t *vbuf, const char *str, int len)
{
    // A null string or a negative length appends nothing at all.
    if (str != nullptr && len >= 0)
        append_quoted(vbuf, str, static_cast<size_t>(len));
}

void db_append_vbuf(DBH *, vbuf_t *vbuf, const vbuf_t *strbuf)
{
    // An empty buffer still gets its quotes and comes out as ''.
    append_quoted(vbuf, vbuf_notnull(strbuf), static_cast<size_t>(vbuf_length(strbuf)));
}

void db_append_slice(DBH *, vbuf_t *vbuf, const slice_t str) { append_quoted(vbuf, str.ptr, str.len); }

/*
 * Builds and reads query results held as rows of text fields. dbresult_create makes an empty
 * result whose rows list frees each dbrow_t, and each row's fields list frees its vbuf_t texts, so
 * dbresult_free releases all of it at once. The numeric getters parse a field's text on each call
 * and fall back to a default. dbresult_fetchrow walks the rows through the currow cursor, while
 * dbresult_get_row reads any row without moving it.
 */
#include "dbresult.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "log.h"

namespace {

void field_free(void *field) { vbuf_destroy(static_cast<vbuf_t *>(field)); }

// The column's leading number, or false.
bool leading_number(const dbrow_t *row, int no, long long *out)
{
    const vbuf_t *field = dbrow_field(row, no);
    if (field == nullptr)
        return false;
    const char *text = vbuf_tostring(field);
    char *end = nullptr;
    errno = 0;
    *out = strtoll(text, &end, 10);
    // The parse counts only if at least one digit was read and long long did not overflow;
    // trailing text is ignored, so "12ab" gives 12.
    return end != text && errno != ERANGE;
}

}  // namespace

dbrow_t *dbrow_create(int nfields)
{
    auto *row = static_cast<dbrow_t *>(log_calloc(1, sizeof(dbrow_t), "dbrow_create"));
    pbuf_init(&row->fields, nfields, 0, field_free);
    return row;
}

void dbrow_free(void *row)
{
    auto *r = static_cast<dbrow_t *>(row);
    if (r == nullptr)
        return;
    pbuf_destroy(&r->fields);
    log_free(r, "dbrow_free");
}

dbresult_t *dbresult_create(int nfields)
{
    auto *r = static_cast<dbresult_t *>(log_calloc(1, sizeof(dbresult_t), "dbresult_create"));
    r->nfields = nfields;
    pbuf_init(&r->rows, 1, 0, dbrow_free);
    pbuf_init(&r->colnames, nfields, 0, nullptr);
    return r;
}

vbuf_t *dbrow_field(const dbrow_t *row, int no)
{
    if (row == nullptr)
        return nullptr;
    return static_cast<vbuf_t *>(pbuf_getat(&row->fields, no));
}

int dbrow_int(const dbrow_t *row, int no, int defvalue)
{
    long long v = 0;
    // A number that parsed but lies outside int, such as 3000000000, also yields defvalue instead
    // of a truncated value.
    if (!leading_number(row, no, &v) || v < INT_MIN || v > INT_MAX)
        return defvalue;
    return static_cast<int>(v);
}

int64_t dbrow_int64(const dbrow_t *row, int no, int64_t defvalue)
{
    long long v = 0;
    return leading_number(row, no, &v) ? static_cast<int64_t>(v) : defvalue;
}

double dbrow_double(const dbrow_t *row, int no, double defvalue)
{
    if (row == nullptr)
        return defvalue;
    const vbuf_t *field = dbrow_field(row, no);
    return strtod(field != nullptr ? vbuf_tostring(field) : "", nullptr);
}

dbrow_t *dbresult_fetchrow(dbresult_t *r)
{
    // Past the last row, or with a negative cursor, NULL is returned and the cursor stays put,
    // which ends a fetch loop.
    if (r == nullptr || r->currow < 0 || r->currow >= pbuf_size(&r->rows))
        return nullptr;
    return static_cast<dbrow_t *>(pbuf_getat(&r->rows, r->currow++));
}

dbrow_t *dbresult_get_row(const dbresult_t *r, int row)
{
    if (r == nullptr)
        return nullptr;
    return static_cast<dbrow_t *>(pbuf_getat(&r->rows, row));
}

void dbresult_free(dbresult_t *r)
{
    if (r == nullptr)
        return;
    xlog(LOG_LEVEL_DEBUG2, "%s: enter for %d rows\n", "dbresult_free", r->nrows);
    pbuf_destroy(&r->rows);
    pbuf_destroy(&r->colnames);
    log_free(r, "dbresult_free");
}

void dbresult_free_ptr(dbresult_t **pp)
{
    if (pp == nullptr)
        return;
    // *pp is cleared afterwards, so a repeated call finds NULL and does nothing.
    dbresult_free(*pp);
    *pp = nullptr;
}

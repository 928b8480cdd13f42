// Result sets of database queries, row by row, each field as text.
#pragma once

#include <cstdint>

#include "pbuf.h"
#include "vbuftype.h"

struct dbrow_t {
    pbuf_t fields;  // vbuf_t*, one text per column (owned)
};

struct dbresult_t {
    int64_t lastid;  // id of the row an INSERT created
    int currow;      // next row dbresult_fetchrow returns
    int err;
    int nfields;
    int nrows;
    pbuf_t rows;      // dbrow_t* (owned)
    pbuf_t colnames;  // char* (owned)
    void *rs;         // the driver's own handle
};

dbrow_t *dbrow_create(int nfields);
void dbrow_free(void *row);
dbresult_t *dbresult_create(int nfields);
vbuf_t *dbrow_field(const dbrow_t *row, int no);
// The column's leading decimal number; defvalue when there is none or it
// does not fit.
int dbrow_int(const dbrow_t *row, int no, int defvalue);
int64_t dbrow_int64(const dbrow_t *row, int no, int64_t defvalue);
double dbrow_double(const dbrow_t *row, int no, double defvalue);
dbrow_t *dbresult_fetchrow(dbresult_t *r);
dbrow_t *dbresult_get_row(const dbresult_t *r, int row);
void dbresult_free(dbresult_t *r);
void dbresult_free_ptr(dbresult_t **pp);

// Log-rotation values of the configuration, and moving the configuration
// between files and database tables.
#pragma once

#include <cstdint>
#include <dirent.h>

#include "dynconf.h"
#include "serverhooks.h"
#include "slice.h"
#include "vbuftype.h"

// The database profile the gateway's own tables live in; the database
// module sets it, so here it stays NULL.
extern const dbprofile_t *globalprofile;

// State of one import run.
struct import_info_t {
    int nconnectors;
    int nplugins;
    int nsatpools;
    DBH *dbh;
    int i;       // next key order of the connector being imported, from 1
    int64_t id;  // row id of the section being imported
    int keyorder;
    vbuf_t *sql;    // the statement being built
    vbuf_t prefix;  // the home directory and "/"
};

// Imports the connector, plug-in and satellite-pool sections of a configuration.
void dynconf_init_dbconfig(const dynconf3_t *conf);
// Reads the exported ".cfg" files of "dbconfig/" + tmbuf (else of
// "dbconfig/lastok") into a configuration.
int dynconf_read_dbconfig(dynconf3_t *dc3, const vbuf_t *tmbuf);
int dynconf_parsedir(dynconf3_t *dc3, DIR *dir, const char *dirname);
// Records which export was loaded last.
void dynconf3_update_dbconfig(const dynconf3_t *dc3, const vbuf_t *tmbuf);
// "SELECT id FROM table WHERE name=..."; -1 when there is no row.
int64_t dynconf_get_id(DBH *dbh, const char *table, slice_t name);
int64_t dynconf_get_connector_id(DBH *dbh, slice_t name);

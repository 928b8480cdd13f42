// Process-wide settings of the core library.
#pragma once

extern char *zuvdir;           // home directory
extern char *spooldir;         // spool directory of the store driver
extern int logstdout;          // echo every written log line on stdout
extern char hide_passwords;    // mask passwords in dumps and debug lines
extern int profiling_enabled;  // enables the profiling log

// Server settings that no program here reads.
extern int zuv_argc;
extern int refresh_sleep;
extern int no_expire;
extern int connectorlogdb;
extern int persistdlrs;
extern int persistfiles;
extern int charge_supported;

// Allocated copy of $ZUVDIR, or of "/etc/zuv" when it is unset.
char *zuvdir_init();

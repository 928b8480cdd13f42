#include "zuvdir.h"

char *zuvdir = nullptr;
char *spooldir = nullptr;
int logstdout = 0;
// Passwords never reach a log line, a dump or a debug line in the clear.
char hide_passwords = 1;
int profiling_enabled = 0;

int zuv_argc = 0;
int refresh_sleep = 0;
int no_expire = 0;
int connectorlogdb = 0;
int persistdlrs = 0;
int persistfiles = 0;
int charge_supported = 0;

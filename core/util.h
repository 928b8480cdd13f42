// Small shared utilities; the clock and timeval helpers are in clock.h.
#pragma once

#include <ctime>
#include <sys/time.h>

#include "clock.h"
#include "zuvdir.h"

struct vbuf_t;
struct dynconf3_t;

// A timeval from a decimal number of seconds: 1, or 0 (logged at DEBUG)
// for a text that holds none.
int tv_parse(struct timeval *tv, const char *text);

void append_checksum(vbuf_t *vbuf, int offset);
void fail_invalidoption(const char *command, const char *option);

// The last step of a program whose output is its result: flushes and closes
// standard output and, when what was printed did not all reach it (a full
// disk), names the failure on standard error as "PROGRAM: write error: ...".
// 0 when everything was written (or standard output was closed from the
// start), -1 when not.
int close_stdout(const char *program);
// close_stdout as a program's way out: status, or failure when output was
// lost and status told no failure already.
int close_stdout_status(const char *program, int status, int failure);

// fflush(stdout) for a program that flushes as it goes (a prompt, an echoed
// log line): the cause of a failure is kept for close_stdout, which could
// not learn it once nothing is left pending. fflush's result.
int flush_stdout();
void checkarg(const char *option, int curarg, int maxarg);
int stty_getwinsize(int *rows, int *cols);
int klv_unlink(const char *name);
char *spooldir_init(const dynconf3_t *conf);
int unescape_url(char *url, int len);
char x2c(const char *what);
void xpdudump(const char *text, const void *data, int len);

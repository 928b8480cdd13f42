// Small shared utilities; the clock and timeval helpers are in clock.h.
#pragma once

#include <cstdio>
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

// The first step of every program's main, before anything is opened: a
// standard descriptor (0, 1, 2) that is closed gets a placeholder, so that no
// socket or file opened later takes its number and receives what was meant
// for it. The placeholder is as unusable as the closed descriptor: reading 0
// and writing 1 or 2 fail with EBADF, so output to a closed standard output
// is lost output as on a full disk. program names the program in "PROGRAM:
// write error: ..."; failure is the status that lost output ends its run
// with (checkarg, close_stdout_failing), and the run's status when no
// placeholder can be opened.
void program_start(const char *program, int failure);

// fopen for a file the program reads by a name it was given. With standard
// input closed at the start, a name that reaches descriptor 0 (/dev/stdin,
// /dev/fd/0, /proc/self/fd/0, the fd folder of any thread of this process,
// or a link to one) would open its placeholder
// again, for reading, and read as an empty file: it is refused as the closed
// descriptor would be, NULL with EBADF. /dev/null named as such opens.
FILE *program_fopen(const char *path, const char *mode);

// The last step of a program whose output is its result: flushes and closes
// standard output and, when what was printed did not all reach it (a full
// disk), names the failure on standard error as "PROGRAM: write error: ...".
// 0 when everything was written (or standard output was closed from the
// start), -1 when not.
int close_stdout(const char *program);
// close_stdout as a program's way out: status, or failure when output was
// lost and status told no failure already.
int close_stdout_status(const char *program, int status, int failure);
// close_stdout for the program of program_start as its way out: status, or
// its failure status when output was lost, whatever status was.
int close_stdout_failing(int status);

// fflush(stdout) for a program that flushes as it goes (a prompt, an echoed
// log line): the cause of a failure is kept for close_stdout, which could
// not learn it once nothing is left pending. fflush's result.
int flush_stdout();
// Ends the program when the option at curarg has no value after it: the
// message on standard output, then status 1, or the failure status of
// program_start when that output was lost.
void checkarg(const char *option, int curarg, int maxarg);
int stty_getwinsize(int *rows, int *cols);
int klv_unlink(const char *name);
char *spooldir_init(const dynconf3_t *conf);
int unescape_url(char *url, int len);
char x2c(const char *what);
void xpdudump(const char *text, const void *data, int len);

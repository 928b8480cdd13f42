// zuvsend: one message, or a batch of them, to the gateway server.
#pragma once

#include "hux.h"
#include "io.h"

// Longest message text taken from the command line or a MESSAGE option.
constexpr int ZUVSEND_MAX_MESSAGE = 65536;
// Time-out of the answer to an MM1 or EAIF POST, in tenths of a second.
constexpr int ZUVSEND_HTTP_TIMEOUT = 250;
// Longest message file (the limit of loadfile): its hexadecimal form must
// still fit a frame buffer.
constexpr long ZUVSEND_MAX_FILE = 0x3FFFFFFF;

// Program state, set by get_options (the client session's hook).
extern hux_oh_t *smsoh;  // message options; after an HUX send, the reply's
extern const char *recipient;
extern char *message;   // owned
extern int messagelen;  // bytes of message (a file may hold NUL bytes)
extern const char *fromfile;
extern const char *batchfile;
extern int hexencoded;
extern int operation;  // 1, or 8 for --query
extern int waitdlr;
extern int xargs;
extern int foundmessage;
extern int founddestaddr;
extern const char *uri;
extern int isadmin;

void print_program_help();

// Work of one run: the result r of the program (see zuvsend_exit_status).
int sms_send(ZUVSocket *fb);
int sms_send_batch(ZUVSocket *fb);
int sms_query(ZUVSocket *fb);
int do_send(const char *text, int len);
// do_send, telling a message that could not be written from other failures.
int do_send_checked(const char *text, int len, bool *unwritten);
// Reads fromfile into message: 0, or -1 after a message on stdout. A file
// longer than limit bytes is refused, one that tells no size once a byte
// past the limit has been read.
int loadfile(long limit);

// The result text of r on stdout.
void print_result(int r);
// The exit status of r: r, or 100 - r for a negative r; a status that the
// system would cut to 0 (or that does not fit) becomes 255.
int zuvsend_exit_status(long r);

// Frees the program state (smsoh, message) and resets it to its defaults.
void zuvsend_reset();

// zuvclient: the administration shell. Each command that addresses the
// server is one HUX request answered by one reply; help, displayentries,
// the context commands and quit are handled here.
#pragma once

#include "io.h"
#include "pbuf.h"
#include "vbuftype.h"

enum : int {
    CONTEXT_TOP = 0,
    CONTEXT_CONNECTOR = 1,
};

// Program state, one set per process.
extern ZUVSocket *fb;       // the session's socket reference
extern int isadmin;         // administrator bit of the log-on reply
extern int curcontext;      // CONTEXT_TOP or CONTEXT_CONNECTOR
extern char *curname;       // owned; the current connector in the connector context
extern int displayentries;  // most queue entries a listing shows
extern vbuf_t promptbuf;    // the prompt
extern const char *const contextstr[2];
// 1 once a request could not be written, or the server was found gone:
// the connection is ended, and nothing is sent on it again.
extern int connection_lost;

// One parsed command line. Not copyable: both members may point into
// their own inline storage.
struct cmd_t {
    vbuf_t cmd;   // the command word
    pbuf_t args;  // owned C strings, in order
};

void xcmd_init(cmd_t *cmd);
void xcmd_clear(cmd_t *cmd);
void xcmd_destroy(cmd_t *cmd);

// Splits a line into cmd (emptied first): 0, or -1 after printing
// "Syntax error" for a closing quote followed by something else than a
// blank. A line that is empty after trimming gives an empty command word.
int parsecmd(const char *line, cmd_t *cmd);

// Rebuilds promptbuf from the server address and the context.
void set_prompt();

// Runs one parsed command: 0 to go on, -1 after quit. An empty command word
// does nothing. The command that finds the connection lost says so after
// its own failure; from then on every command that needs the server fails
// as without a reply.
int execcmd(const cmd_t *cmd);

// The read-run loop, from the line editor's set-up to the end of input or quit.
void serve();

// The commands; each prints its own result.
void cmd_help(const cmd_t *cmd);
void set_current_context(const cmd_t *cmd);
int checkconnector(const char *name);
void sendmessage(const char *recipient, const char *message);
void deletemessage(const char *id, const char *connectorname);
void querymessage(const char *id);
void refresh(int op);
void reschedule_message(const char *id, const char *delay, const char *connectorname);
void connectorhold(const char *status);
void movemessage(const char *target);
void forceclose(const char *mode, const char *instance);
void getqueue(int op, const char *username);

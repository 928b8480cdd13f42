// Start-up and shut-down shared by the gateway clients: "client.cfg", the
// program's command line, one TCP connection to the server inside a
// connector named "client", the protocol's hooks and the log-on.
#pragma once

#include "connector.h"
#include "io.h"
#include "protocoltype.h"
#include "vbuftype.h"

// One set per process.
extern vbuf_t client_host;          // empty until set
extern vbuf_t client_port;          // text; empty until set
extern char *client_username;       // owned; NULL until set
extern char *client_password;       // owned; NULL until set
extern protocol_t client_protocol;  // 0 until set, then PROTOCOL_HUX by default
extern connectorchild_t *client_cc;
extern connectorthread_t *client_ct;  // SMPP only
extern connector_t *connector;        // the connector "client"
extern int quiet;                     // 1: no start-up messages on stdout

// The program's own command-line parser, defined by each program: -1 for a
// command line that cannot be used, else a value of 0 or more that
// client_init hands back.
int get_options(int argc, char **argv);

// arg is longname, shortname or letter (each may be NULL but longname).
bool client_option_is(const char *arg, const char *longname, const char *shortname = nullptr,
                      const char *letter = nullptr);
// The session settings every client takes on its command line: --host,
// --port, --username and --password (also with one dash). For one of them
// takes its value (exits like checkarg when there is none), leaves *i at it
// and gives true; false for any other word.
bool client_session_option(const char *arg, int *i, int argc, char **argv);
// The help lines of those four options, the texts starting at column width.
void client_session_help(int width);

// What the session asks of an engine that speaks the chosen protocol:
// installing the protocol's hooks on the connector "client", and the log-on
// and log-off where the protocol has them. A program registers the engines
// it speaks before client_init; HUX, MM1 and EAIF need none, and any other
// protocol without an engine is "not supported".
struct client_engine_t {
    protocol_t protocol;
    void (*setup)(connector_t *connector);
    // Over client_cc: 0, or CLIENT_ERR_LOGON after saying why. NULL: none.
    int (*logon)();
    // At client_exit; NULL: nothing is sent.
    void (*logoff)();
};
void client_register_engine(const client_engine_t *engine);
// A start-up message on standard output, unless quiet.
void client_say(const char *text);

// Start-up codes of client_init; programs exit with minus the code.
constexpr int CLIENT_ERR_CREDENTIALS = -1;  // user name or password missing
constexpr int CLIENT_ERR_ADDRESS = -2;      // host or port missing
constexpr int CLIENT_ERR_CONNECT = -3;      // no TCP connection
constexpr int CLIENT_ERR_CONFIG = -4;       // unreadable client.cfg or refused command line
constexpr int CLIENT_ERR_LOGON = -5;        // log-on refused or failed

// The whole start-up: get_options' value, or a CLIENT_ERR_ code. isadmin
// (may be NULL) receives bit 0 of ISADMIN when an HUX log-on reply was read.
int client_init(int argc, char **argv, int *isadmin);
// Reads "<zuvdir>/client.cfg" into the variables above: 0, or -1 when the
// file cannot be opened.
int client_config_read();
// Logs off, closes and frees everything of the session; fb is the caller's
// reference from fd_fb_get (NULL after a failed start-up). Always 0.
int client_exit(ZUVSocket *fb);

// Session of the gateway clients: one connection to the server, set up from
// "client.cfg" and the command line, torn down at the program's end.
#include "client.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "charset.h"
#include "connectorthread.h"
#include "hooktable.h"
#include "huxio.h"
#include "log.h"
#include "pbuf.h"
#include "slice.h"
#include "tcp.h"
#include "util.h"
#include "zuvdir.h"

// Runs the single client session: the settings, the connection to the server and its log-on, all
// held in these globals. client_init clears host and port, then reads client.cfg and the command
// line. It checks that host, port, username and password are set, connects, builds one "client"
// connector with one child on the socket, runs the protocol engine's setup and logs on.
// client_exit logs off, closes the connection and frees everything. It resets each global, so that
// client_init can run again. Engines are added beforehand through client_register_engine.
vbuf_t client_host;
vbuf_t client_port;
char *client_username = nullptr;
char *client_password = nullptr;
protocol_t client_protocol = PROTOCOL_NONE;
connectorchild_t *client_cc = nullptr;
connectorthread_t *client_ct = nullptr;
connector_t *connector = nullptr;
int quiet = 0;

namespace {

// Room for 8 engines. Registering a ninth only logs an error.
constinit hooktable_t<const client_engine_t *, 8> engines;

const client_engine_t *engine_for(protocol_t protocol)
{
    // The first registered engine for a protocol is used, even if a later one matches.
    const client_engine_t *found = nullptr;
    engines.each([&](const client_engine_t *engine) {
        if (found == nullptr && engine->protocol == protocol)
            found = engine;
    });
    return found;
}

// Protocols that the session speaks without an engine's hooks.
bool needs_no_engine(protocol_t protocol)
{
    return protocol == PROTOCOL_HUX || protocol == PROTOCOL_MM1 || protocol == PROTOCOL_EAIF;
}

void set_text(char **target, std::string_view value)
{
    // The earlier text is freed first, so a setting given twice keeps the last value.
    free_char_ptr(target);
    *target = log_xstrndup(value.data(), value.size(), __func__);
}

// The settings that both client.cfg and the command line give.
enum session_setting_t { SET_HOST, SET_PORT, SET_USERNAME, SET_PASSWORD };

// One table drives the client.cfg keys, the command-line names and the help lines, so a new
// setting needs only a row here and a case in set_session.
const struct {
    session_setting_t setting;
    const char *cfgkey;
    const char *longname;
    const char *shortname;
    const char *helpname;
    const char *helptext;
} session_settings[] = {
    {SET_HOST, "HOST", "--host", "-host", "--host <host>", "Server hostname/IP"},
    {SET_PORT, "PORT", "--port", "-port", "--port <port>", "Server port"},
    {SET_USERNAME, "USERNAME", "--username", "-username", "--username <username>", "Username for authentication"},
    {SET_PASSWORD, "PASSWORD", "--password", "-password", "--password <password>", "Password for authentication"},
};

void set_session(session_setting_t setting, std::string_view value)
{
    switch (setting) {
    case SET_HOST: vbuf_set_slice(&client_host, to_slice(value)); break;
    case SET_PORT: vbuf_set_slice(&client_port, to_slice(value)); break;
    case SET_USERNAME: set_text(&client_username, value); break;
    case SET_PASSWORD: set_text(&client_password, value); break;
    }
}

void config_line(std::string_view line, const char *path, int lineno)
{
    // Lines under 3 bytes and lines starting with '#' are skipped.
    if (line.size() < 3 || line[0] == '#')
        return;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
        xlog(LOG_LEVEL_WARNING, "missing '=' in file `%s' line %d\n", path, lineno);
        return;
    }
    // The key must match exactly: no trimming and no case folding. For example, "HOST = x" has the
    // key "HOST " and is unknown. The value is everything after the first '=', spaces included.
    std::string_view key = line.substr(0, eq);
    std::string_view value = line.substr(eq + 1);
    for (const auto &s : session_settings)
        if (key == s.cfgkey) {
            set_session(s.setting, value);
            return;
        }
    // Only the key: the rest of the line may be a password.
    std::string keytext(key);
    xlog(LOG_LEVEL_WARNING, "Unknown keyword in file %s line %d: %s\n", path, lineno, keytext.c_str());
}

// The reference taken for the log-on, dropped on every way out.
struct socket_ref_t {
    ZUVSocket *fb;
    // Runs on every return from client_init after the reference is taken.
    ~socket_ref_t() { fd_fb_release(fb); }
};

int logon_hux(ZUVSocket *fb, int *isadmin)
{
    if (fb == nullptr)
        return CLIENT_ERR_LOGON;
    if (hux_logon(fb, client_username, client_password) != 0)
        return CLIENT_ERR_LOGON;
    hux_oh_t reply;
    hux_oh_init(&reply, 4);
    int op = hux_read_operation(fb, &reply);
    // The reply's option set is destroyed on both paths before returning.
    if (op < 0) {
        hux_oh_destroy(&reply);
        client_say("No response from server.\n");
        return CLIENT_ERR_LOGON;
    }
    if (isadmin != nullptr)
        *isadmin = hux_oh_getint(&reply, HUX_KEY_ISADMIN, 0) & 1;
    // A reply without a return code defaults to 2, which ends in "Unknown error."
    int retcode = hux_oh_getint(&reply, HUX_KEY_RETCODE, 2);
    hux_oh_destroy(&reply);
    switch (retcode) {
    case 0: return 0;
    case 3: client_say("Authentication failed.\n"); break;
    case 10: client_say("No access to server.\n"); break;
    case 16: client_say("Not enough credits.\n"); break;
    default: client_say("Unknown error.\n"); break;
    }
    return CLIENT_ERR_LOGON;
}

}  // namespace

void client_register_engine(const client_engine_t *engine)
{
    if (!engines.add(engine))
        xlog(LOG_LEVEL_ERROR, "%s: no room for another engine\n", __func__);
}

void client_say(const char *text)
{
    if (!quiet)
        fputs(text, stdout);
}

bool client_option_is(const char *arg, const char *longname, const char *shortname, const char *letter)
{
    return strcmp(arg, longname) == 0 || (shortname != nullptr && strcmp(arg, shortname) == 0) ||
           (letter != nullptr && strcmp(arg, letter) == 0);
}

bool client_session_option(const char *arg, int *i, int argc, char **argv)
{
    for (const auto &s : session_settings)
        if (client_option_is(arg, s.longname, s.shortname)) {
            // The value is checked before argv[++*i] is read. *i is left on the value, so the
            // caller's loop steps past it.
            checkarg(arg, *i, argc);
            set_session(s.setting, argv[++*i]);
            return true;
        }
    return false;
}

void client_session_help(int width)
{
    for (const auto &s : session_settings)
        printf("%-*s%s\n", width, s.helpname, s.helptext);
}

int client_config_read()
{
    char path[4096];
    // With no directory set, the path becomes "/client.cfg". "e" opens the file close-on-exec.
    snprintf(path, sizeof path, "%s/client.cfg", zuvdir != nullptr ? zuvdir : "");
    FILE *fp = fopen(path, "re");
    if (fp == nullptr) {
        xlog(LOG_LEVEL_ERROR, "client_config_read: could not open file `%s'\n", path);
        return -1;
    }
    char *buf = nullptr;
    size_t cap = 0;
    ssize_t n;
    int lineno = 0;
    while ((n = getline(&buf, &cap, fp)) >= 0) {
        lineno++;
        std::string_view line(buf, static_cast<size_t>(n));
        // Only '\n' is stripped, so a CR before it stays in the value.
        if (!line.empty() && line.back() == '\n')
            line.remove_suffix(1);
        config_line(line, path, lineno);
    }
    free(buf);
    fclose(fp);
    return 0;
}

int client_init(int argc, char **argv, int *isadmin)
{
    zuvdir = zuvdir_init();
    vbuf_freeptr(&client_host);
    vbuf_init0(&client_host);
    vbuf_freeptr(&client_port);
    vbuf_init0(&client_port);
    hux_init_options();

    // A missing file fails the start. No command-line option is read in that case.
    if (client_config_read() != 0)
        return CLIENT_ERR_CONFIG;

    int ret = get_options(argc, argv);
    if (ret == -1) {
        client_say("Wrong arguments\n");
        return CLIENT_ERR_CONFIG;
    }

    if (vbuf_length(&client_host) == 0) {
        client_say("Server host missing.\n");
        return CLIENT_ERR_ADDRESS;
    }
    if (vbuf_length(&client_port) == 0) {
        client_say("Server port missing.\n");
        return CLIENT_ERR_ADDRESS;
    }
    if (client_username == nullptr || client_password == nullptr) {
        client_say("Username and password must be specified.\n");
        return CLIENT_ERR_CREDENTIALS;
    }

    // With no protocol chosen, HUX is used.
    if (client_protocol == PROTOCOL_NONE)
        client_protocol = PROTOCOL_HUX;

    // A resolver failure leaves errno alone; do not report a stale one.
    errno = 0;
    int sock = tcp_make_connection(slice_from_vbuf(&client_host), &client_port);
    if (sock < 0) {
        int err = errno;
        // errno is copied before printf can change it.
        if (!quiet)
            printf("Could not connect to server, errno=%d.\n", err);
        if (err == ECONNREFUSED)
            client_say("Is it running and does it have a connector for me?\n");
        return CLIENT_ERR_CONNECT;
    }

    // The connector list is created on first use and freed again by client_exit.
    if (connectors == nullptr)
        connectors = pbuf_create(4, 0, connector_free_element);
    connector = connector_create(to_slice("client"));
    connector->default_charcode_text_out = CHARSET_LATIN1;
    connector->addressinfo[0][0][1].ton = HUX_ADDRTON_UNKNOWN;
    connector->addressinfo[0][0][1].npi = HUX_ADDRNPI_UNKNOWN;
    connector->addressinfo[0][1][1].ton = HUX_ADDRTON_INTERNATIONAL;
    connector->addressinfo[0][1][1].npi = HUX_ADDRNPI_ISDN;
    connector->protocol = client_protocol;
    connector_add(connector);

    // A protocol with neither an engine nor built-in support is reported but still connected. Its
    // log-on step then reports it again and returns 0.
    const client_engine_t *engine = engine_for(client_protocol);
    if (engine != nullptr)
        engine->setup(connector);
    else if (!needs_no_engine(client_protocol))
        client_say("Protocol not supported.\n");

    client_cc = connector_createchild(connector);
    fd_fb_create(client_cc->FD, sock);
    mutex_lock(&client_cc->threadlock);
    client_cc->threadstate = KLVTHREADSTATE_NULL;
    mutex_unlock(&client_cc->threadlock);

    // The reference is taken only after the handle exists on the child.
    socket_ref_t ref{fd_fb_get(client_cc->FD)};
    int r = 0;
    if (client_protocol == PROTOCOL_HUX)
        r = logon_hux(ref.fb, isadmin);
    else if (engine != nullptr && engine->logon != nullptr)
        r = engine->logon();
    else if (engine == nullptr && !needs_no_engine(client_protocol))
        client_say("Protocol not supported.\n");
    // A negative log-on result wins. Otherwise get_options' result is passed on.
    return r < 0 ? r : ret;
}

int client_exit(ZUVSocket *fb)
{
    // The log-off is sent only on a valid handle, and the response's content is ignored.
    if (client_protocol == PROTOCOL_HUX && fb_isvalid(fb) && hux_logoff(fb) == 0)
        (void)hux_read_response(fb);
    if (const client_engine_t *engine = engine_for(client_protocol); engine != nullptr && engine->logoff != nullptr)
        engine->logoff();

    xbclose(fb);
    if (client_cc != nullptr) {
        // The caller's reference is dropped only when a child exists.
        fd_fb_release(fb);
        // After a failed start-up the caller holds no reference, but the
        // connection's descriptor may be open: close it here, as freeing the
        // handle with the connector does not.
        if (fb == nullptr)
            if (ZUVSocket *own = fd_fb_get_for_close(client_cc->FD)) {
                xbclose(own);
                fd_fb_release(own);
            }
    }

    free_char_ptr(&zuvdir);
    hux_options_shutdown();
    free_char_ptr(&client_username);
    free_char_ptr(&client_password);
    vbuf_freeptr(&client_host);
    vbuf_init0(&client_host);
    vbuf_freeptr(&client_port);
    vbuf_init0(&client_port);
    connectorthread_free(client_ct);
    client_ct = nullptr;
    connectors_clear();
    pbuf_free_ptr(&connectors);
    connector = nullptr;
    client_cc = nullptr;
    // Reset so that a later client_init defaults to HUX again.
    client_protocol = PROTOCOL_NONE;
    return 0;
}

// zuvclient commands: line parsing, contexts, one HUX exchange per command
// and the printing of its result.
#include "zuvclient.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "client.h"
#include "hux.h"
#include "huxio.h"
#include "lineedit.h"
#include "strutil.h"

// Set by main from the client connection before serve; every request goes through it.
ZUVSocket *fb = nullptr;
// Never reset once set: request_reply refuses to send anything after that.
int connection_lost = 0;
int isadmin = 0;
// Changed only by set_current_context; it decides which commands run_command accepts and whether
// getqueue names a connector.
int curcontext = CONTEXT_TOP;
// Set together with CONTEXT_CONNECTOR and freed when the shell returns to the top context.
char *curname = nullptr;
// Sent to the server as the queue size limit and used to cut the listing; set by the
// displayentries command.
int displayentries = 10;
vbuf_t promptbuf;
// Indexed by set_prompt: 0 for top, 1 for connector.
const char *const contextstr[2] = {"top", "connector"};

namespace {

// An option set that frees itself at scope exit.
struct options_t {
    // Both request and reply sets use this wrapper, so every return path destroys them.
    hux_oh_t oh;
    options_t() { hux_oh_init(&oh, 4); }
    ~options_t() { hux_oh_destroy(&oh); }
    options_t(const options_t &) = delete;
    options_t &operator=(const options_t &) = delete;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Null beyond the last argument, which is how commands detect a missing one.
const char *arg(const cmd_t *cmd, int i)
{
    return i < pbuf_size(&cmd->args) ? static_cast<const char *>(pbuf_getat(&cmd->args, i)) : nullptr;
}

// Stores a copy, so the argument outlives the trimmed buffer that parsecmd frees.
void add_arg(cmd_t *cmd, std::string_view text)
{
    pbuf_append(&cmd->args, log_xstrndup(text.data(), text.size(), __func__));
}

// A value HUX cannot carry is refused before anything is sent.
bool all_sendable(std::initializer_list<const char *> values)
{
    // Null entries are skipped, so optional arguments can be listed whether or not they are
    // present.
    for (const char *v : values)
        if (v != nullptr && !hux_can_carry(v, strlen(v))) {
            fputs("Argument holds a control character that cannot be sent\n", stdout);
            return false;
        }
    return true;
}

// The ID as a 64-bit number: decimal, 0x hexadecimal or 0 octal.
int64_t id_value(const char *text) { return static_cast<int64_t>(strtoll(text, nullptr, 0)); }

// Decimal only, clamped to int: on a 64-bit long "5000000000" gives INT_MAX, "12abc" gives 12 and
// "abc" gives 0.
int int_value(const char *text)
{
    long v = strtol(text, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// The loss is told once, after the failure of the command that found it.
bool loss_untold = false;

// Marks the loss both for request_reply and for the single notice from execcmd, then ends the
// connection.
void lose_connection()
{
    connection_lost = 1;
    loss_untold = true;
    // huxio has ended it after a failed exchange already; this holds
    // whatever found the loss.
    hux_end_connection(fb);
}

// Sends the request and reads its one reply into reply: the reply's
// operation, or a negative value when no reply was read. A request that
// could not be written fails at once: no reply can come to it.
//
// Every value is checked before, so the frame writer refuses none: a send
// that fails failed on the wire and may have left part of its frame there.
// A reply that did not come whole in time, or could not be read to its
// end, leaves the stream out of step: its rest, or the reply itself come
// late, would pass for the answer to the next command. Either way the
// connection is lost, and told by the command that met it.
int request_reply(int op, const hux_oh_t *request, hux_oh_t *reply)
{
    // After a loss nothing is written; callers see the same -1 as for a missing reply.
    if (connection_lost)
        return -1;
    if (hux_send_operation(fb, op, request) != 0) {
        lose_connection();
        return -1;
    }
    // Only a negative result counts as failure; the reply's operation is not compared with op.
    int r = hux_read_operation(fb, reply);
    if (r < 0)
        lose_connection();
    return r;
}

// The RETCODE of the reply to the request, -1 when no reply (or none in it).
int request_retcode(int op, const hux_oh_t *request)
{
    // A reply without RETCODE also gives -1, so callers cannot tell it from no reply.
    options_t reply;
    if (request_reply(op, request, &reply.oh) < 0)
        return -1;
    return hux_oh_getint(&reply.oh, HUX_KEY_RETCODE, -1);
}

// As request_reply; when no reply was read, prints failure and gives false.
bool request_reply_or_say(const char *failure, int op, const hux_oh_t *request, hux_oh_t *reply)
{
    // The message is printed only when no reply came; a reply with a failing RETCODE is left to
    // the caller.
    if (request_reply(op, request, reply) >= 0)
        return true;
    fputs(failure, stdout);
    return false;
}

// The texts of the statuses a command knows (among 2, 7 and 10); any other
// is an unknown error.
void print_failure(int retcode, std::initializer_list<int> known = {2, 7, 10})
{
    static constexpr struct {
        int code;
        const char *text;
    } texts[] = {
        {2, "Syntax error\n"},
        {7, "No such message\n"},
        {10, "Permission denied\n"},
    };
    // A code gets its text only if it is in known. refresh passes {10}, so a RETCODE of 2 there
    // prints "Unknown error (2)", and -1 for no reply always prints "Unknown error (-1)".
    for (int code : known)
        if (code == retcode)
            for (const auto &t : texts)
                if (t.code == retcode) {
                    fputs(t.text, stdout);
                    return;
                }
    printf("Unknown error (%d)\n", retcode);
}

void print_slice(slice_t s)
{
    // Writes the raw bytes of the slice, which need not end with a NUL.
    if (s.len > 0)
        fwrite(s.ptr, 1, s.len, stdout);
}

// Command words that run_command rejects outside the connector context, before it checks any
// argument.
bool connector_only(const char *word)
{
    // "top" is not listed: it also leaves the connector context, so it has to run in both.
    static const char *const words[] = {"hold", "queue", "deleteall", "move", "forceclose", "instances"};
    for (const char *w : words)
        if (strcmp(word, w) == 0)
            return true;
    return false;
}

void print_lines(std::initializer_list<const char *> lines)
{
    for (const char *l : lines)
        fputs(l, stdout);
}

}  // namespace

// For a cmd_t not used yet; serve calls it once, then parsecmd reuses the same cmd_t for each
// line.
void xcmd_init(cmd_t *cmd)
{
    vbuf_init0(&cmd->cmd);
    pbuf_init(&cmd->args, 0, 0, nullptr);
}

// Empties the command word and the argument list, so each line parsed starts fresh.
void xcmd_clear(cmd_t *cmd)
{
    vbuf_init(&cmd->cmd);
    pbuf_clear(&cmd->args);
}

// Releases both buffers; the cmd_t must be initialised again before it is reused.
void xcmd_destroy(cmd_t *cmd)
{
    vbuf_freeptr(&cmd->cmd);
    pbuf_destroy(&cmd->args);
}

int parsecmd(const char *line, cmd_t *cmd)
{
    // Cleared even for a null line, which then yields an empty command word and no arguments.
    xcmd_clear(cmd);
    if (line == nullptr)
        return 0;
    size_t n = strlen(line);
    // Trimming never lengthens the text, so the input length plus a terminator is enough.
    char *trimmed = static_cast<char *>(log_malloc(n + 1, __func__));
    xtrim(line, trimmed);
    std::string_view rest(trimmed);

    // The command word ends at the first space or tab; quotes inside it stay ordinary characters.
    size_t word_end = 0;
    while (word_end < rest.size() && !is_blank(rest[word_end]))
        word_end++;
    vbuf_append2(&cmd->cmd, rest.data(), static_cast<int>(word_end));
    rest.remove_prefix(word_end);

    int ret = 0;
    for (;;) {
        while (!rest.empty() && is_blank(rest.front()))
            rest.remove_prefix(1);
        if (rest.empty())
            break;
        // A quoted argument runs to the next quote and may hold blanks; "" gives an empty
        // argument.
        if (rest.front() == '"') {
            rest.remove_prefix(1);
            size_t close = rest.find('"');
            // With no closing quote, everything after the opening one becomes the last argument
            // and the return stays 0, so the command still runs: send 5 "hi there gives the
            // arguments "5" and "hi there".
            if (close == std::string_view::npos) {
                fputs("Ending \" is missing\n", stdout);
                add_arg(cmd, rest);
                break;
            }
            add_arg(cmd, rest.substr(0, close));
            rest.remove_prefix(close + 1);
            // For example, "a"b fails; the arguments parsed so far stay in cmd, but serve does not
            // run the command.
            if (!rest.empty() && !is_blank(rest.front())) {
                fputs("Syntax error\n", stdout);
                ret = -1;
                break;
            }
        } else {
            // An unquoted argument runs up to the next blank; a quote inside it, as in ab"c, stays
            // part of the argument.
            size_t end = 0;
            while (end < rest.size() && !is_blank(rest[end]))
                end++;
            add_arg(cmd, rest.substr(0, end));
            rest.remove_prefix(end);
        }
    }
    log_free(trimmed, __func__);
    return ret;
}

void set_prompt()
{
    vbuf_t *p = &promptbuf;
    // The first call may find promptbuf unallocated; later calls only reset its contents.
    if (p->ptr == nullptr)
        vbuf_init0(p);
    // Rebuilt from scratch: host h and port 1 in connector c give "h:1 (connector c)"; ic_readline
    // then adds "> ".
    vbuf_init(p);
    vbuf_appendbuf(p, &client_host);
    vbuf_append(p, ":");
    vbuf_appendbuf(p, &client_port);
    vbuf_append(p, " (");
    vbuf_append(p, contextstr[curcontext == CONTEXT_CONNECTOR ? 1 : 0]);
    if (curcontext == CONTEXT_CONNECTOR) {
        vbuf_append(p, " ");
        vbuf_append(p, curname != nullptr ? curname : "");
    }
    vbuf_append(p, ")");
}

void cmd_help(const cmd_t *cmd)
{
    // With no topic, it prints a summary for the current context and the displayentries value.
    const char *topic = arg(cmd, 0);
    if (topic == nullptr) {
        fputs("Contexts: top, connector\n", stdout);
        fputs("General commands: send, query, delete, orphans, reload, refresh, top, reschedule\n", stdout);
        if (curcontext == CONTEXT_CONNECTOR)
            fputs("Current context commands: queue, deleteall, hold, top, move, forceclose\n", stdout);
        else
            fputs("Current context commands: connector\n", stdout);
        fputs("Variables:\n", stdout);
        printf("displayentries %d\n", displayentries);
        return;
    }
    // Topics must match exactly; words without a branch here, such as refresh, reload, routelog or
    // connector, get "No help available".
    std::string_view t(topic);
    if (t == "query")
        print_lines({"Syntax:\n", "query <message id>\n"});
    else if (t == "delete")
        print_lines({"Syntax:\n", "delete <message id>\n"});
    else if (t == "displayentries")
        print_lines(
            {"Maximum number of queue entries displayed.\n", "To change:\n", "displayentries <number of entries>\n"});
    else if (t == "orphans")
        print_lines({"Display orphans.\n"});
    else if (t == "hold")
        print_lines({"Hold/release current connector.\n", "Only available in connector context.\n"});
    else if (t == "queue")
        print_lines({"Display queue for current connector.\n", "Admin can specify a username as argument.\n",
                     "Only available in connector context.\n"});
    else if (t == "send")
        print_lines({"Syntax:\n", "send <recipient> <message>\n", "or (if message contains space)\n",
                     "send <recipient> \"<message>\"\n"});
    else if (t == "move")
        print_lines({"Syntax:\n", "move <targetConnector>\n", "Only available in connector context.\n"});
    else if (t == "forceclose")
        print_lines({"Force close/bounce of current connector.\n", "Syntax:\n", "forceclose <mode> (<instance>)\n",
                     "mode: 0 => clear, 1 => set and persist, 2 => bounce\n",
                     "Only available in connector context.\n"});
    else if (t == "reschedule")
        print_lines({"Set the delay until a message will be considered for transmission.\n", "Syntax:\n",
                     "reschedule <messageid> <delay> (<connector>)\n",
                     "If delay is 0, the message is sent as soon as possible.\n",
                     "Otherwise it is sent after at least <delay> seconds..\n",
                     "The connector name can be added for efficiency.\n"});
    else
        fputs("No help available on that topic\n", stdout);
}

int checkconnector(const char *name)
{
    options_t request, reply;
    hux_option_add(&request.oh, HUX_KEY_CONNECTOR, name);
    // No reply is no answer at all, never an accepted connector.
    if (request_reply(HUX_OP_GETCONNECTORINFO, &request.oh, &reply.oh) < 0)
        return -1;
    // A reply without RETCODE counts as 0, an accepted connector; any other code, including -1 for
    // no reply, makes set_current_context refuse the name.
    return hux_oh_getint(&reply.oh, HUX_KEY_RETCODE, 0);
}

void set_current_context(const cmd_t *cmd)
{
    // "top" leaves the connector context without contacting the server.
    if (vbuf_strcmp(&cmd->cmd, "top") == 0) {
        free_char_ptr(&curname);
        curcontext = CONTEXT_TOP;
        set_prompt();
        return;
    }
    const char *name = arg(cmd, 0);
    if (name == nullptr) {
        fputs("Connector must be specified.\n", stdout);
        return;
    }
    // All checks come before curname is touched, so a refused name leaves the current context and
    // the prompt as they were.
    if (!all_sendable({name}))
        return;
    if (checkconnector(name) != 0) {
        printf("Invalid connector %s\n", name);
        return;
    }
    free_char_ptr(&curname);
    // A copy of its own is needed because the command's arguments are cleared on the next line.
    curname = xstrdup(name);
    curcontext = CONTEXT_CONNECTOR;
    set_prompt();
}

void sendmessage(const char *recipient, const char *message)
{
    options_t request, reply;
    hux_option_add(&request.oh, HUX_KEY_DESTADDR, recipient);
    // Any byte goes: the frame writer sends the text in hexadecimal.
    hux_option_add(&request.oh, HUX_KEY_MESSAGE, message);
    if (!request_reply_or_say("Problem sending\n", HUX_OP_SENDMESSAGE, &request.oh, &reply.oh))
        return;
    int retcode = hux_oh_getint(&reply.oh, HUX_KEY_RETCODE, -1);
    // RETCODE is looked up again because the default -1 from hux_oh_getint cannot tell a missing
    // RETCODE from one that reads -1.
    if (hux_option_get0(&reply.oh, HUX_KEY_RETCODE) == nullptr) {
        fputs("Problem sending\n", stdout);
    } else if (retcode != 0) {
        printf("Problem sending message (%d)\n", retcode);
    } else {
        fputs("Sent message ok, id=", stdout);
        print_slice(hux_oh_get_slice(&reply.oh, HUX_KEY_ID));
        fputs("\n", stdout);
    }
}

void deletemessage(const char *id, const char *connectorname)
{
    options_t request;
    // With a connector name (deleteall), the request names only the connector; otherwise only the
    // numeric ID is sent.
    if (connectorname != nullptr)
        hux_option_add(&request.oh, HUX_KEY_CONNECTOR, connectorname);
    else
        hux_option_addint64(&request.oh, HUX_KEY_ID, id_value(id));
    // -1 covers both no reply and a reply without RETCODE; print_failure shows it as "Unknown
    // error (-1)".
    int retcode = request_retcode(HUX_OP_DELETEMESSAGE, &request.oh);
    if (retcode == 0)
        fputs("Message deleted\n", stdout);
    else if (retcode == 5)
        printf("Could not delete messages for connector %s\n", connectorname != nullptr ? connectorname : id);
    else
        print_failure(retcode);
}

void querymessage(const char *id)
{
    options_t request, reply;
    hux_option_addint64(&request.oh, HUX_KEY_ID, id_value(id));
    // Stays -1 when no reply came, so the failure path prints "Unknown error (-1)".
    int retcode = -1;
    if (request_reply(HUX_OP_QUERYMESSAGE, &request.oh, &reply.oh) >= 0)
        retcode = hux_oh_getint(&reply.oh, HUX_KEY_RETCODE, -1);
    if (retcode == 0) {
        // A missing STATUS reads as 0 and is still printed as a status.
        int status = hux_oh_getint(&reply.oh, HUX_KEY_STATUS, 0);
        printf("Message status: %s\n", hux_getstatusstr(static_cast<hux_status_t>(status)));
    } else {
        print_failure(retcode);
    }
}

void refresh(int op)
{
    options_t reply;
    // No request options: the operation number alone carries the request.
    if (!request_reply_or_say("Problem refreshing\n", op, nullptr, &reply.oh))
        return;
    int retcode = hux_oh_getint(&reply.oh, HUX_KEY_RETCODE, -1);
    if (retcode == 0)
        fputs("Server refreshed\n", stdout);
    else
        print_failure(retcode, {10});
    // MESSAGE options are printed one per line whatever the RETCODE, so the server's messages show
    // even after a failure.
    for (int i = 0; i < pbuf_size(&reply.oh.options); i++) {
        auto *option = static_cast<const hux_option_t *>(pbuf_getat(&reply.oh.options, i));
        if (option == nullptr || option->key != HUX_KEY_MESSAGE || hux_option_isdeleted(option))
            continue;
        print_slice(hux_option_get_slice(option));
        fputs("\n", stdout);
    }
}

void reschedule_message(const char *id, const char *delay, const char *connectorname)
{
    options_t request;
    // ID and delay are sent as the typed text, not converted to numbers as delete and query do.
    hux_option_add(&request.oh, HUX_KEY_ID, id);
    hux_option_add(&request.oh, HUX_KEY_DELTIME, delay);
    if (connectorname != nullptr)
        hux_option_add(&request.oh, HUX_KEY_CONNECTOR, connectorname);
    // A -1 from no reply falls to the last branch and prints "Reschedule returned status -1".
    int retcode = request_retcode(HUX_OP_RESCHEDULEMESSAGE, &request.oh);
    if (retcode == 0)
        fputs("Message rescheduled\n", stdout);
    else if (retcode == 7 && connectorname != nullptr)
        printf("Message `%s' not found on connector `%s'\n", id, connectorname);
    else if (retcode == 7)
        printf("Message `%s' not found\n", id);
    else
        printf("Reschedule returned status %d\n", retcode);
}

void connectorhold(const char *status)
{
    options_t request, reply;
    // curname is set here because connector_only limits hold to the connector context.
    hux_option_add(&request.oh, HUX_KEY_CONNECTOR, curname);
    // Only the first character counts, so "10" acts as "1". "?" sends no STATUS and asks for the
    // current one.
    switch (status[0]) {
    case '1': hux_option_addint(&request.oh, HUX_KEY_STATUS, 1); break;
    case '0': hux_option_addint(&request.oh, HUX_KEY_STATUS, 0); break;
    case '?': break;
    default: printf("Unknown status %s.\n", status); return;
    }
    if (!request_reply_or_say("Failed\n", HUX_OP_CONNECTORHOLD, &request.oh, &reply.oh))
        return;
    // Here a missing RETCODE counts as success, and the state printed comes from the reply's
    // STATUS, read as 0 when absent.
    int retcode = hux_oh_getint(&reply.oh, HUX_KEY_RETCODE, 0);
    if (retcode != 0)
        print_failure(retcode, {2, 10});
    else if (hux_oh_getint(&reply.oh, HUX_KEY_STATUS, 0) == 1)
        fputs("Connector on hold.\n", stdout);
    else
        fputs("Connector released.\n", stdout);
}

void movemessage(const char *target)
{
    options_t request, reply;
    hux_option_add(&request.oh, HUX_KEY_CONNECTOR, curname);
    hux_option_add(&request.oh, HUX_KEY_OUTCONNECTOR, target);
    if (!request_reply_or_say("Failed\n", HUX_OP_MOVEMESSAGE, &request.oh, &reply.oh))
        return;
    // The count is the reply's QUEUESIZE, 0 when that is absent.
    printf("Moved %d messages\n", hux_oh_getint(&reply.oh, HUX_KEY_QUEUESIZE, 0));
}

void forceclose(const char *mode, const char *instance)
{
    options_t request;
    hux_option_add(&request.oh, HUX_KEY_CONNECTOR, curname);
    hux_option_add(&request.oh, HUX_KEY_MODE, mode);
    // "/u1" sends u1 as a user name; any other text is parsed as a decimal instance number, with
    // "x" giving 0.
    if (instance != nullptr && instance[0] == '/')
        hux_option_add(&request.oh, HUX_KEY_XUSERNAME, instance + 1);
    else if (instance != nullptr)
        hux_option_addint(&request.oh, HUX_KEY_INSTANCE, int_value(instance));
    // -1 is printed when no reply came or the reply had no RETCODE.
    printf("Close returned status %d\n", request_retcode(HUX_OP_FORCECLOSE, &request.oh));
}

void getqueue(int op, const char *username)
{
    options_t request, reply;
    // The limit goes to the server as QUEUESIZE; the reply's QUEUESIZE is the total.
    hux_option_addint(&request.oh, HUX_KEY_QUEUESIZE, displayentries);
    // Outside the connector context (orphans, routelog) no connector is named.
    if (curcontext == CONTEXT_CONNECTOR)
        hux_option_add(&request.oh, HUX_KEY_CONNECTOR, curname);
    if (username != nullptr)
        hux_option_add(&request.oh, HUX_KEY_USERNAME, username);
    if (!request_reply_or_say("Failed\n", op, &request.oh, &reply.oh))
        return;
    int retcode = hux_oh_getint(&reply.oh, HUX_KEY_RETCODE, 0);
    if (retcode != 0) {
        printf("Operation failed with HUX status %d\n", retcode);
        return;
    }
    int total = hux_oh_getint(&reply.oh, HUX_KEY_QUEUESIZE, 0);
    if (total == 0) {
        fputs("No entries in queue\n", stdout);
        return;
    }
    // For example, a total of 25 with displayentries 10 prints "10 out of 25".
    printf("Displayed entries: %d out of %d\n", total < displayentries ? total : displayentries, total);
    int entries = 0;
    for (int i = 0; i < pbuf_size(&reply.oh.options); i++) {
        auto *option = static_cast<const hux_option_t *>(pbuf_getat(&reply.oh.options, i));
        if (option == nullptr || hux_option_isdeleted(option))
            continue;
        // Each ID option opens an entry: with displayentries 10 the eleventh ID ends the listing,
        // and every entry after the first starts on a new line.
        if (option->key == HUX_KEY_ID) {
            if (++entries > displayentries)
                break;
            if (entries > 1)
                fputs("\n", stdout);
        }
        // Bookkeeping keys are left out of each entry; every other option prints as KEYWORD:value.
        switch (option->key) {
        case HUX_KEY_UDH:
        case HUX_KEY_RETCODE:
        case HUX_KEY_QUEUESIZE:
        case HUX_KEY_HEADER: continue;
        default: break;
        }
        slice_t name = hux_getkeyword(option->key);
        if (name.len > 0)
            print_slice(name);
        else
            fputs("???", stdout);
        fputs(":", stdout);
        print_slice(hux_option_get_slice(option));
        fputs(" ", stdout);
    }
    fputs("\n", stdout);
}

namespace {

int run_command(const cmd_t *cmd)
{
    const char *word = vbuf_notnull(&cmd->cmd);
    // An empty or all-blank line does nothing.
    if (word[0] == 0)
        return 0;
    // This check comes before any argument check, so "move" in the top context never reaches its
    // usage text.
    if (connector_only(word) && curcontext != CONTEXT_CONNECTOR) {
        fputs("Not available in this context\n", stdout);
        return 0;
    }
    std::string_view w(word);
    // Null when absent; each command tests only the highest argument it requires, since parsecmd
    // fills arguments in order.
    const char *a0 = arg(cmd, 0);
    const char *a1 = arg(cmd, 1);
    const char *a2 = arg(cmd, 2);

    if (w == "quit")
        return -1;
    if (w == "help") {
        cmd_help(cmd);
    } else if (w == "send") {
        // Only the recipient is checked: sendmessage sends the message text in hexadecimal.
        if (a1 == nullptr)
            fputs("send requires two arguments (recipient and message)\n", stdout);
        else if (all_sendable({a0}))
            sendmessage(a0, a1);
    } else if (w == "delete") {
        if (a0 == nullptr)
            fputs("delete requires one argument (id)\n", stdout);
        else
            deletemessage(a0, nullptr);
    } else if (w == "query") {
        if (a0 == nullptr)
            fputs("query requires one argument (id)\n", stdout);
        else
            querymessage(a0);
    } else if (w == "displayentries") {
        if (a0 == nullptr) {
            fputs("displayentries requires one argument (number of entries)\n", stdout);
        } else {
            // Any integer is accepted, and text that is not a number sets 0.
            displayentries = int_value(a0);
            printf("displayentries is now %d\n", displayentries);
        }
    } else if (w == "orphans" || w == "routelog" || w == "queue") {
        // a0 is an optional user name; "queue" only gets here in the connector context, while
        // "orphans" and "routelog" get here in either context.
        if (all_sendable({a0}))
            getqueue(w == "orphans"    ? HUX_OP_GETORPHANS
                     : w == "routelog" ? HUX_OP_GETROUTELOG
                                       : HUX_OP_GETCONNECTORQUEUE,
                     a0);
    } else if (w == "refresh") {
        refresh(HUX_OP_REFRESH);
    } else if (w == "reload") {
        refresh(HUX_OP_RELOAD);
    } else if (w == "reschedule") {
        // The connector a2 is optional, and all_sendable skips it when absent.
        if (a1 == nullptr)
            fputs("Usage: reschedule messageid delay [connector]\n", stdout);
        else if (all_sendable({a0, a1, a2}))
            reschedule_message(a0, a1, a2);
    } else if (w == "connector" || w == "top") {
        set_current_context(cmd);
    } else if (w == "hold") {
        if (a0 == nullptr)
            fputs("hold requires one argument (1/0/?)\n", stdout);
        else
            connectorhold(a0);
    } else if (w == "deleteall") {
        // curname is non-null here because deleteall needs the connector context; no ID is sent.
        deletemessage(nullptr, curname);
    } else if (w == "move") {
        if (a0 == nullptr)
            fputs("Usage: move <destination connector>\n", stdout);
        else if (all_sendable({a0}))
            movemessage(a0);
    } else if (w == "forceclose") {
        if (a0 == nullptr)
            fputs("Usage: forceclose <mode> (mode: 0 => clear, 1 => set and persist, 2 => "
                  "bounce) (<instance>)\n",
                  stdout);
        // A numeric instance goes as a number; only a user name goes as text.
        else if (all_sendable({a0, a1 != nullptr && a1[0] == '/' ? a1 : nullptr}))
            forceclose(a0, a1);
    } else if (w == "instances") {
        // A known command of the connector context that shows nothing.
    } else {
        printf("Unknown command `%s'\n", word);
    }
    return 0;
}

}  // namespace

int execcmd(const cmd_t *cmd)
{
    // The notice follows the command's own failure message and is shown once per loss.
    int ret = run_command(cmd);
    if (loss_untold) {
        fputs("Connection to server lost\n", stdout);
        loss_untold = false;
    }
    return ret;
}

void serve()
{
    // History in memory with the default size, and single-line input.
    ic_set_history(nullptr, -1);
    ic_enable_multiline(false);
    set_prompt();
    cmd_t cmd;
    xcmd_init(&cmd);
    for (;;) {
        // Null means end of input and ends the session as quit does.
        char *line = ic_readline(vbuf_notnull(&promptbuf));
        if (line == nullptr)
            break;
        int ret = 0;
        // A line that fails to parse is not run.
        if (parsecmd(line, &cmd) == 0)
            ret = execcmd(&cmd);
        // ic_readline allocated the line with malloc.
        free(line);
        if (ret < 0)
            break;
    }
    xcmd_destroy(&cmd);
}

// zuvsend as a program: each case runs the built binary against the
// scripted HUX stand-in with a fresh ZUVDIR, and checks standard output,
// standard error, the exit status and every frame the stand-in received.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "huxstandin.h"
#include "sockbufs.h"
#include "zuvsend.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

// Frames in a short notation: the operation, then each line, split by '|'.
// "002|008:123|016:6869" is STX "002" LF "008:123" LF "016:6869" LF ETX.
std::string frame_of(const std::string &notation)
{
    std::vector<std::string> parts;
    std::stringstream in(notation);
    std::string part;
    while (std::getline(in, part, '|'))
        parts.push_back(part);
    std::string out = "\x02" + parts[0] + "\n";
    for (size_t i = 1; i < parts.size(); i++)
        out += parts[i] + "\n";
    return out + "\x03";
}

// Readable and exact: control bytes and backslashes escaped.
std::string escaped(const std::string &bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string replace_all(std::string s, const std::string &from, const std::string &to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const char *const LOGON = "001|022:user|023:secret";
const char *const LOGOFF = "003";
const char *const ACCEPT = "reply\n040:0\n";
const char *const NO_CFG = "-";  // client.cfg left out

// A batch far larger than the socket buffers between zuvsend and the
// stand-in, so that a server that stops reading, or goes away, is met by a
// write: `lines` lines "N xxx...", the message BIG_CHARS bytes long. The
// lines are counted from the buffers it outruns.
constexpr int BIG_CHARS = 1000;

std::string big_batch(int lines)
{
    std::string text(BIG_CHARS, 'x');
    std::string out;
    for (int i = 1; i <= lines; i++)
        out += std::to_string(i) + " " + text + "\n";
    return out;
}

// The frame of line i of big_batch().
std::string big_line(int i)
{
    std::string hex;
    for (int k = 0; k < BIG_CHARS; k++)
        hex += "78";
    return "002|008:" + std::to_string(i) + "|016:" + hex;
}

struct Case {
    const char *name;
    std::vector<std::string> args;  // "{DIR}" stands for ZUVDIR
    std::string script;             // the stand-in's script
    std::string out;                // "{DIR}" as above
    // "{N}" stands for the number in "could not send line N", "{N-1}" for
    // the one before it: where a write fails depends on the socket buffers.
    std::string err;
    int status;
    std::vector<std::string> frames;                           // notation of frame_of
    std::vector<std::pair<std::string, std::string>> files{};  // made in ZUVDIR first
    std::string cfg = "";                                      // extra client.cfg lines, or NO_CFG
    std::string logline = "";                                  // expected within log/general
    std::string input = "";                                    // standard input, through a pipe
    std::string stdout_to = "";                                // a file for standard output (out reads "")
    bool big = false;                                          // the file "b" is big_batch() (with outrun)
    bool unread_tail = false;  // the stand-in stopped reading after the frames: what it had
                               // read beyond them is one more frame, not compared
    bool deaf = false;         // the stand-in reads nothing until stopped: its connection
                               // does not end with the program's
    // Bounds of the run's time, when not 0: a lower one only where the
    // program's own wait lies wholly inside the run.
    int min_seconds = 0;
    int max_seconds = 0;
    long hole = 0;           // when not 0, the file "s" in ZUVDIR: this many bytes, all a hole (no disk, no memory)
    int closed = -1;         // a standard descriptor closed at the start (out or err reads "")
    bool resume = false;     // the stand-in's script waits (stall, delay, then): it goes on once the program has ended
    bool cut_short = false;  // the last frame arrived only in part: what came is a strict beginning of it
    // The stand-in's receive buffer is small, and the data outruns it and
    // zuvsend's send buffer as far as the host lets that grow: the batch "b"
    // when big, else the message in the file "m" ("{M}" in the frames stands
    // for its hex digits).
    bool outrun = false;
};

std::ostream &operator<<(std::ostream &os, const Case &c) { return os << c.name; }

const std::string HELP = "---------------------------------------------------\n"
                         "ZUVANTA 8.1.5.26437d/2026-10-30 (Linux 64-bit, x86)\n"
                         "---------------------------------------------------\n"
                         "Syntax:\nzuvsend [options] recipient \"message\"\n\n"
                         "Options:\n"
                         "--help                    Display this help information\n"
                         "--host <host>             Server hostname/IP\n"
                         "--port <port>             Server port\n"
                         "--username <username>     Username for authentication\n"
                         "--password <password>     Password for authentication\n"
                         "--hex                     Message is hex encoded\n"
                         "--quiet | -q              Do not output message id\n"
                         "--batch | -b <filename>   Batch send\n"
                         "--option | -o <key=value> Message option\n"
                         "--protocol <protocol>     Use a different protocol than HUX\n"
                         "--file <filename>         Read the message body from a file\n"
                         "--url <url>               URL to use for the HTTP based protocols\n"
                         "--debug                   Print debug info\n";

// The reply to a single SENDMESSAGE after an accepted log-on.
std::string answer(const std::string &lines) { return std::string(ACCEPT) + "reply\n" + lines; }

// Log-on, BEGINBATCH answered; the n messages get no answer.
std::string batch_script(int n)
{
    std::string s = std::string(ACCEPT) + ACCEPT;
    for (int i = 0; i < n; i++)
        s += "silence\n";
    return s;
}

const Case kCases[] = {
    // Single sends and their result texts.
    {"accepted_prints_id",
     {"123", "hello"},
     answer("001:17\n040:0\n"),
     "17\n",
     "",
     0,
     {LOGON, "002|008:123|016:68656C6C6F", LOGOFF}},
    {"retcode8_prints_id_and_text",
     {"123", "hi"},
     answer("001:abc\n040:8\n"),
     "abc\nInvalid destination address\n",
     "",
     8,
     {LOGON, "002|008:123|016:6869", LOGOFF}},
    {"retcode9", {"1", "x"}, answer("040:9\n"), "Invalid source address\n", "", 9, {LOGON, "002|008:1|016:78", LOGOFF}},
    {"retcode11", {"1", "x"}, answer("040:11\n"), "Invalid message\n", "", 11, {LOGON, "002|008:1|016:78", LOGOFF}},
    {"retcode15",
     {"1", "x"},
     answer("040:15\n"),
     "Failed, invalid UDH.\n",
     "",
     15,
     {LOGON, "002|008:1|016:78", LOGOFF}},
    {"retcode16",
     {"1", "x"},
     answer("040:16\n"),
     "Insufficient credits\n",
     "",
     16,
     {LOGON, "002|008:1|016:78", LOGOFF}},
    {"retcode17",
     {"1", "x"},
     answer("040:17\n"),
     "High load on server, come back later.\n",
     "",
     17,
     {LOGON, "002|008:1|016:78", LOGOFF}},
    {"retcode20", {"1", "x"}, answer("040:20\n"), "No valid route\n", "", 20, {LOGON, "002|008:1|016:78", LOGOFF}},
    {"retcode_unknown",
     {"1", "x"},
     answer("040:42\n"),
     "Unknown error, 42.\n",
     "",
     42,
     {LOGON, "002|008:1|016:78", LOGOFF}},
    // 256 would leave the process as success.
    {"retcode_256_is_no_success",
     {"1", "x"},
     answer("040:256\n"),
     "Unknown error, 256.\n",
     "",
     255,
     {LOGON, "002|008:1|016:78", LOGOFF}},
    {"retcode_min_int",
     {"1", "x"},
     answer("040:-2147483648\n"),
     "Unknown error, -2147483648.\n",
     "",
     255,
     {LOGON, "002|008:1|016:78", LOGOFF}},
    {"reasontext_replaces_table_text",
     {"1", "x"},
     answer("040:11\n170:Message too long\n"),
     "Message too long\n",
     "",
     11,
     {LOGON, "002|008:1|016:78", LOGOFF}},
    {"quiet_hides_id_not_result",
     {"-q", "1", "x"},
     answer("001:17\n040:8\n"),
     "Invalid destination address\n",
     "",
     8,
     {LOGON, "002|008:1|016:78", LOGOFF}},
    {"reply_without_retcode",
     {"1", "x"},
     answer("001:5\n"),
     "5\nUnknown error, -1.\n",
     "",
     101,
     {LOGON, "002|008:1|016:78", LOGOFF}},
    // No reply in 30 s leaves the stream out of step: no log-off follows,
    // and no second wait for its reply.
    {.name = "no_reply_in_30s",
     .args = {"1", "x"},
     .script = std::string(ACCEPT) + "silence\n",
     .out = "Unknown error, -1.\n",
     .status = 101,
     .frames = {LOGON, "002|008:1|016:78"},
     .min_seconds = 30,
     .max_seconds = 50},
    // The reply after 30 s (it comes once the program has ended) would pass
    // for the log-off's: none is written, and no second 30 s is waited.
    {.name = "reply_after_30s_ends_the_connection",
     .args = {"1", "x"},
     .script = std::string(ACCEPT) + "delay 600000\nreply\n001:5\n040:0\n",
     .out = "Unknown error, -1.\n",
     .status = 101,
     .frames = {LOGON, "002|008:1|016:78"},
     .min_seconds = 30,
     .max_seconds = 50,
     .resume = true},
    // A reply after about 5 s, well inside the 30 s, is the answer: taken
    // for none, the message would be sent again by a user who tries again.
    {"reply_after_5s_is_the_answer",
     {"1", "x"},
     std::string(ACCEPT) + "delay 5000\nreply\n001:M1\n040:0\n",
     "M1\n",
     "",
     0,
     {LOGON, "002|008:1|016:78", LOGOFF}},
    {"connection_closed_instead_of_reply",
     {"1", "x"},
     std::string(ACCEPT) + "close\n",
     "Unknown error, -1.\n",
     "",
     101,
     {LOGON, "002|008:1|016:78"}},
    // A reply that cannot be read is none, whatever was read of it before
    // the bad line: its id and RETCODE 0 are no answer, and its rest would
    // pass for the log-off's reply.
    {"unreadable_line_after_retcode",
     {"1", "x"},
     answer("001:M1\n040:0\nline abc:1\n"),
     "Unknown error, -1.\n",
     "",
     101,
     {LOGON, "002|008:1|016:78"}},
    // The same with far more behind the bad line than a read takes.
    {"unreadable_line_after_retcode_long_rest",
     {"1", "x"},
     std::string(ACCEPT) + huxstandin::unreadable_reply("001:M1\n040:0\n"),
     "Unknown error, -1.\n",
     "",
     101,
     {LOGON, "002|008:1|016:78"}},

    // Message options.
    {"options_in_command_line_order",
     {"-o", "SOURCEADDR=abc", "-o", "33=2", "-o", "0x20=1", "-o", "DESTADDR=999", "-o", "MESSAGE=hi"},
     answer("040:0\n"),
     "",
     "",
     0,
     {LOGON, "002|002:abc|033:2|032:1|008:999|016:6869", LOGOFF}},
    {"unknown_option_key_is_skipped",
     {"-o", "NOSUCH=1", "-o", "0=2", "1", "x"},
     answer("040:0\n"),
     "Invalid message option NOSUCH.\nInvalid message option 0.\n",
     "",
     0,
     {LOGON, "002|008:1|016:78", LOGOFF}},
    {"option_without_equals",
     {"-o", "SOURCEADDR", "1", "x"},
     ACCEPT,
     "Missing '=' in -o parameter\nWrong arguments\n",
     "",
     4,
     {}},
    {"udh_option_is_hex",
     {"-o", "UDH=050003", "1", "x"},
     answer("040:0\n"),
     "",
     "",
     0,
     {LOGON, "002|014:050003|008:1|016:78", LOGOFF}},
    {"hex_after_message_option_keeps_text",
     {"-o", "MESSAGE=4142", "--hex", "-o", "DESTADDR=7"},
     answer("040:0\n"),
     "",
     "",
     0,
     {LOGON, "002|016:34313432|008:7", LOGOFF}},
    {"hex_before_message_option_decodes",
     {"--hex", "-o", "MESSAGE=4142", "-o", "DESTADDR=7"},
     answer("040:0\n"),
     "",
     "",
     0,
     {LOGON, "002|016:4142|008:7", LOGOFF}},
    {"smscop_8_takes_no_operands",
     {"-o", "SMSCOP=8"},
     answer("040:0\n"),
     "",
     "",
     0,
     {LOGON, "002|036:8|008:|016:", LOGOFF}},

    // Hexadecimal messages.
    {"hex_message_decoded",
     {"--hex", "1", "4142ff"},
     answer("040:0\n"),
     "",
     "",
     0,
     {LOGON, "002|008:1|016:4142FF", LOGOFF}},
    {"hex_odd_length_refused", {"--hex", "1", "414"}, ACCEPT, "Not a valid hex message.\nWrong arguments\n", "", 4, {}},
    {"hex_bad_digit_refused", {"--hex", "1", "41zz"}, ACCEPT, "Not a valid hex message.\nWrong arguments\n", "", 4, {}},

    // Bytes an HUX frame cannot carry.
    {"recipient_with_line_feed_refused",
     {"12\n3", "x"},
     ACCEPT,
     "Recipient holds a control character that cannot be sent.\nWrong arguments\n",
     "",
     4,
     {}},
    {"option_with_carriage_return_refused",
     {"-o", "SOURCEADDR=a\rb", "1", "x"},
     ACCEPT,
     "Message option SOURCEADDR holds a control character that cannot be sent.\n"
     "Wrong arguments\n",
     "",
     4,
     {}},
    {"option_with_etx_refused",
     {"-o", "NOTE=a\x03", "1", "x"},
     ACCEPT,
     "Message option NOTE holds a control character that cannot be sent.\nWrong arguments\n",
     "",
     4,
     {}},
    {"message_with_line_feed_goes_as_hex",
     {"1", "a\nb"},
     answer("040:0\n"),
     "",
     "",
     0,
     {LOGON, "002|008:1|016:610A62", LOGOFF}},

    // Message files.
    {"file_with_nul_bytes",
     {"--file", "{DIR}/msg.bin", "1"},
     answer("040:0\n"),
     "",
     "",
     0,
     {LOGON, "002|008:1|016:6100620A", LOGOFF},
     {{"msg.bin", std::string("a\0b\n", 4)}}},
    {"file_and_destaddr_take_no_operands",
     {"--file", "{DIR}/m", "-o", "DESTADDR=5"},
     answer("040:0\n"),
     "",
     "",
     0,
     {LOGON, "002|008:5|016:7A", LOGOFF},
     {{"m", "z"}}},
    {"hex_file",
     {"--hex", "--file", "{DIR}/m", "1"},
     answer("040:0\n"),
     "",
     "",
     0,
     {LOGON, "002|008:1|016:4142", LOGOFF},
     {{"m", "4142"}}},
    {"missing_file",
     {"--file", "{DIR}/none", "1"},
     ACCEPT,
     "Couldn't open `{DIR}/none': No such file or directory\nUnknown error, -1.\n",
     "",
     101,
     {LOGON, LOGOFF}},
    {"empty_file_sends_empty_text",
     {"--file", "{DIR}/m", "1"},
     answer("040:0\n"),
     "",
     "",
     0,
     {LOGON, "002|008:1|016:", LOGOFF},
     {{"m", ""}}},
    // Files whose size says nothing are read to their end.
    {"file_from_a_pipe",
     {"--file", "/dev/stdin", "1"},
     answer("040:0\n"),
     "",
     "",
     0,
     {LOGON, "002|008:1|016:68656C6C6F", LOGOFF},
     {},
     "",
     "",
     "hello"},
    {"file_of_size_0_with_content",
     {"--file", "/proc/sys/kernel/ostype", "1"},
     answer("040:0\n"),
     "",
     "",
     0,
     {LOGON, "002|008:1|016:4C696E75780A", LOGOFF}},
    // A read that fails sends nothing.
    {"file_read_fails",
     {"--file", "/proc/self/mem", "1"},
     ACCEPT,
     "Couldn't load data from `/proc/self/mem': Input/output error\nUnknown error, -1.\n",
     "",
     101,
     {LOGON, LOGOFF}},
    {"file_is_a_directory",
     {"--file", "{DIR}", "1"},
     ACCEPT,
     "Couldn't load data from `{DIR}': Is a directory\nUnknown error, -1.\n",
     "",
     101,
     {LOGON, LOGOFF}},
    // A file that tells a size past the longest one taken is not read (a
    // file without end, read one byte past it, is tested in zuvsend_file_test).
    {.name = "file_past_the_limit",
     .args = {"--file", "{DIR}/s", "1"},
     .script = ACCEPT,
     .out = "Couldn't load data from `{DIR}/s'\nUnknown error, -1.\n",
     .err = "",
     .status = 101,
     .frames = {LOGON, LOGOFF},
     .hole = ZUVSEND_MAX_FILE + 1},

    // Command line.
    {"help", {"--help"}, ACCEPT, HELP, "", 0, {}},
    {"help_single_dash", {"-help", "1", "x"}, ACCEPT, HELP, "", 0, {}},
    {"missing_operand", {"123"}, ACCEPT, "Wrong arguments\n", "", 4, {}},
    {"extra_operand", {"1", "x", "y"}, ACCEPT, "Wrong arguments\n", "", 4, {}},
    {"invalid_option",
     {"--bogus", "1", "x"},
     ACCEPT,
     "Invalid option --bogus\nRun \"zuvsend --help\" for more information on options.\n"
     "Wrong arguments\n",
     "",
     4,
     {}},
    {"option_value_missing", {"1", "x", "--host"}, ACCEPT, "Wrong arguments\n", "", 4, {}},
    {"option_without_its_value", {"--waitdlr"}, ACCEPT, "Option --waitdlr requires an argument.\n", "", 1, {}},
    {"invalid_protocol", {"--protocol", "smpp", "1", "x"}, ACCEPT, "Invalid protocol.\nWrong arguments\n", "", 4, {}},
    {"invalid_protocol_after_valid_one",
     {"--protocol", "HUX", "--protocol", "xyz", "1", "x"},
     answer("040:0\n"),
     "Invalid protocol.\n",
     "",
     0,
     {LOGON, "002|008:1|016:78", LOGOFF}},
    {"credentials_from_command_line",
     {"--username", "u2", "--password", "p2", "1", "x"},
     answer("040:0\n"),
     "",
     "",
     0,
     {"001|022:u2|023:p2", "002|008:1|016:78", LOGOFF}},
    {"query_over_hux_sends_nothing", {"--query", "1", "x"}, ACCEPT, "", "", 0, {LOGON, LOGOFF}},
    {"query_needs_both_operands", {"--query", "1"}, ACCEPT, "Wrong arguments\n", "", 4, {}},

    // Start-up failures end with minus the session's code.
    {"logon_refused", {"1", "x"}, "reply\n040:3\n", "Authentication failed.\n", "", 5, {LOGON}},
    {"no_client_cfg", {"1", "x"}, ACCEPT, "", "", 4, {}, {}, NO_CFG},

    // Protocols whose drivers this build lacks end without a crash.
    {"ois_send_fails",
     {"--protocol", "OIS", "1", "x"},
     ACCEPT,
     "Protocol not supported.\nProtocol not supported.\nUnknown error, -1.\n",
     "",
     101,
     {}},
    {"mm1_without_url", {"--protocol", "MM1", "1", "x"}, ACCEPT, "Unknown error, -1.\n", "", 101, {}},
    {"eaif_bad_url_logged_under_zuvdir",
     {"--protocol", "EAIF", "--url", "http://[::1]/x", "1", "x"},
     ACCEPT,
     "Unknown error, -1.\n",
     "",
     101,
     {},
     {},
     "",
     "sms_send_http: Illegal URI format\n"},

    // Batch mode.
    {"batch_sends_without_reading_replies",
     {"-o", "SOURCEADDR=s", "--batch", "{DIR}/b"},
     batch_script(2) + ACCEPT,
     "",
     "",
     0,
     {LOGON, "004", "002|002:s|008:111|016:68656C6C6F", "002|002:s|008:222|016:68656C6C6F20776F726C64", "005", LOGOFF},
     {{"b", "111 hello\n  \t \n222   hello world"}}},
    {"batch_hex",
     {"--hex", "-b", "{DIR}/b"},
     batch_script(1) + ACCEPT,
     "",
     "",
     0,
     {LOGON, "004", "002|008:1|016:41420A", "005", LOGOFF},
     {{"b", "1 41420a\n"}}},
    {"batch_hex_is_not_checked",
     {"--hex", "-b", "{DIR}/b"},
     batch_script(1) + ACCEPT,
     "",
     "",
     0,
     {LOGON, "004", "002|008:1|016:", "005", LOGOFF},
     {{"b", "1 414\n"}}},
    {"batch_message_keeps_control_bytes",
     {"-b", "{DIR}/b"},
     batch_script(1) + ACCEPT,
     "",
     "",
     0,
     {LOGON, "004", "002|008:1|016:610D", "005", LOGOFF},
     {{"b", "1 a\r\n"}}},
    // A read that fails ends the batch as an error, ENDBATCH as usual.
    {"batch_file_is_a_directory",
     {"--batch", "{DIR}"},
     batch_script(0) + ACCEPT,
     "Unknown error, -1.\n",
     "zuvsend: could not read file `{DIR}': Is a directory\n",
     101,
     {LOGON, "004", "005", LOGOFF}},
    {"batch_file_read_fails",
     {"--batch", "/proc/self/mem"},
     batch_script(0) + ACCEPT,
     "Unknown error, -1.\n",
     "zuvsend: could not read file `/proc/self/mem': Input/output error\n",
     101,
     {LOGON, "004", "005", LOGOFF}},
    // No batch over HTTP: nothing reaches the server (here the stand-in).
    {"batch_over_mm1_refused",
     {"--protocol", "MM1", "--url", "http://mmsc.example/mm1", "--batch", "{DIR}/b"},
     ACCEPT,
     "Unknown error, -1.\n",
     "zuvsend: --batch is not supported over MM1\n",
     101,
     {},
     {{"b", "1 a\n"}}},
    {"batch_over_eaif_refused",
     {"--protocol", "EAIF", "--url", "http://vas.example/eaif", "--batch", "{DIR}/b"},
     ACCEPT,
     "Unknown error, -1.\n",
     "zuvsend: --batch is not supported over EAIF\n",
     101,
     {},
     {{"b", "1 a\n"}}},
    {"batch_unreadable_file",
     {"--batch", "{DIR}/none"},
     ACCEPT,
     "Could not open batch file {DIR}/none.\nUnknown error, -1.\n",
     "",
     101,
     {LOGON, LOGOFF}},
    // UCP has no log-on: the stand-in sees nothing.
    {"batch_unreadable_file_ucp",
     {"--protocol", "UCP", "--batch", "{DIR}/none"},
     "",
     "Could not open batch file {DIR}/none.\nUnknown error, -1.\n",
     "",
     101,
     {}},
    {"batch_parse_error_stops",
     {"--batch", "{DIR}/b"},
     batch_script(1) + ACCEPT,
     "Unknown error, -1.\n",
     "zuvsend: parse error on line 2 in file `{DIR}/b'\n",
     101,
     {LOGON, "004", "002|008:1|016:61", "005", LOGOFF},
     {{"b", "1 a\nlonely\n3 c\n"}}},
    {"batch_empty_line_is_an_error",
     {"--batch", "{DIR}/b"},
     batch_script(1) + ACCEPT,
     "Unknown error, -1.\n",
     "zuvsend: parse error on line 2 in file `{DIR}/b'\n",
     101,
     {LOGON, "004", "002|008:1|016:61", "005", LOGOFF},
     {{"b", "1 a\n\n3 c\n"}}},
    {"batch_leading_blank_is_an_error",
     {"--batch", "{DIR}/b"},
     batch_script(0) + ACCEPT,
     "Unknown error, -1.\n",
     "zuvsend: parse error on line 1 in file `{DIR}/b'\n",
     101,
     {LOGON, "004", "005", LOGOFF},
     {{"b", " 1 a\n"}}},
    {"batch_recipient_with_control_byte",
     {"--batch", "{DIR}/b"},
     batch_script(1) + ACCEPT,
     "Unknown error, -1.\n",
     "zuvsend: recipient on line 2 in file `{DIR}/b' holds a control character\n",
     101,
     {LOGON, "004", "002|008:1|016:61", "005", LOGOFF},
     {{"b", "1 a\n2\x02 b\n3 c\n"}}},
    // Each line fails without a driver; the next one is still tried.
    {"batch_ois_names_every_line",
     {"--protocol", "OIS", "--batch", "{DIR}/b"},
     ACCEPT,
     "Protocol not supported.\nProtocol not supported.\nUnknown error, -1.\n",
     "zuvsend: line 1 in file `{DIR}/b': Unknown error, -1.\nzuvsend: line 3 in file `{DIR}/b': Unknown error, -1.\n",
     101,
     {},
     {{"b", "1 a\n \n3 c\n"}}},
    // Over HUX only the reply to ENDBATCH tells that the server read the
    // lines: without it every line sent is named, by its number in the file.
    {"batch_no_reply_to_endbatch",
     {"--batch", "{DIR}/b"},
     batch_script(1) + "close\n",
     "No response from server to ENDBATCH.\nUnknown error, -1.\n",
     "zuvsend: lines 1 to 1 in file `{DIR}/b' may not have arrived\n",
     101,
     {LOGON, "004", "002|008:1|016:61", "005"},
     {{"b", "1 a\n"}}},
    // Blank lines are not sent: the range is of the lines that were.
    {"batch_reset_at_endbatch_names_lines_sent",
     {"--batch", "{DIR}/b"},
     batch_script(10) + "reset\n",
     "No response from server to ENDBATCH.\nUnknown error, -1.\n",
     "zuvsend: lines 2 to 12 in file `{DIR}/b' may not have arrived\n",
     101,
     {LOGON, "004", "002|008:2|016:61", "002|008:3|016:62", "002|008:4|016:63", "002|008:5|016:64", "002|008:6|016:65",
      "002|008:8|016:66", "002|008:9|016:67", "002|008:10|016:68", "002|008:11|016:69", "002|008:12|016:6A", "005"},
     {{"b", " \n2 a\n3 b\n4 c\n5 d\n6 e\n  \n8 f\n9 g\n10 h\n11 i\n12 j\n\t\n"}}},
    // ENDBATCH unanswered on a live connection: the one batch case that
    // waits out a reply. The connection is then lost: no log-off.
    {.name = "batch_endbatch_unanswered_in_30s",
     .args = {"--batch", "{DIR}/b"},
     .script = batch_script(2) + "silence\nclose\n",
     .out = "No response from server to ENDBATCH.\nUnknown error, -1.\n",
     .err = "zuvsend: lines 1 to 2 in file `{DIR}/b' may not have arrived\n",
     .status = 101,
     .frames = {LOGON, "004", "002|008:1|016:61", "002|008:2|016:62", "005"},
     .files = {{"b", "1 a\n2 b\n"}},
     .min_seconds = 30},
    // A reply that cannot be read is none: told at once (no_reply_in_30s
    // waits out the time-out once for every case). Its rest, or a late
    // reply, would be read as ENDBATCH's: the connection is lost, and no
    // line goes out.
    {"batch_no_reply_to_beginbatch",
     {"--batch", "{DIR}/b"},
     std::string(ACCEPT) + "raw 58\nsilence\n" + ACCEPT,
     "No response from server to BEGINBATCH.\nUnknown error, -1.\n",
     "",
     101,
     {LOGON, "004"},
     {{"b", "1 a\n"}}},
    // BEGINBATCH answered after 30 s (once the program has ended): no line,
    // no ENDBATCH, no log-off.
    {.name = "batch_beginbatch_answered_after_30s",
     .args = {"--batch", "{DIR}/b"},
     .script = std::string(ACCEPT) + "delay 600000\nreply\n040:0\n" + ACCEPT,
     .out = "No response from server to BEGINBATCH.\nUnknown error, -1.\n",
     .err = "",
     .status = 101,
     .frames = {LOGON, "004"},
     .files = {{"b", "1 a\n2 b\n"}},
     .min_seconds = 30,
     .resume = true},
    // Unreadable replies with far more behind the bad line than a read
    // takes: the batch is lost all the same.
    {"batch_unreadable_beginbatch_reply_long_rest",
     {"--batch", "{DIR}/b"},
     std::string(ACCEPT) + huxstandin::unreadable_reply() + "silence\n" + ACCEPT,
     "No response from server to BEGINBATCH.\nUnknown error, -1.\n",
     "",
     101,
     {LOGON, "004"},
     {{"b", "1 a\n"}}},
    {"batch_unreadable_endbatch_reply_long_rest",
     {"--batch", "{DIR}/b"},
     batch_script(1) + huxstandin::unreadable_reply() + ACCEPT,
     "No response from server to ENDBATCH.\nUnknown error, -1.\n",
     "zuvsend: lines 1 to 1 in file `{DIR}/b' may not have arrived\n",
     101,
     {LOGON, "004", "002|008:1|016:61", "005"},
     {{"b", "1 a\n"}}},
    // BEGINBATCH and ENDBATCH answered after about 5 s each: in time.
    {"batch_replies_after_5s_are_answers",
     {"--batch", "{DIR}/b"},
     std::string(ACCEPT) + "delay 5000\n" + ACCEPT + "silence\ndelay 5000\n" + ACCEPT + ACCEPT,
     "",
     "",
     0,
     {LOGON, "004", "002|008:1|016:61", "005", LOGOFF},
     {{"b", "1 a\n"}}},
    // A server that shuts only its sending side at ENDBATCH still reads:
    // the lost batch's log-off must not reach it.
    {"batch_halfclosed_at_endbatch_gets_no_logoff",
     {"--batch", "{DIR}/b"},
     batch_script(1) + "halfclose\n",
     "No response from server to ENDBATCH.\nUnknown error, -1.\n",
     "zuvsend: lines 1 to 1 in file `{DIR}/b' may not have arrived\n",
     101,
     {LOGON, "004", "002|008:1|016:61", "005"},
     {{"b", "1 a\n"}}},
    // A server gone at BEGINBATCH gets nothing more; no line was sent.
    {"batch_closed_at_beginbatch_sends_nothing",
     {"--batch", "{DIR}/b"},
     std::string(ACCEPT) + "close\n",
     "No response from server to BEGINBATCH.\nUnknown error, -1.\n",
     "",
     101,
     {LOGON, "004"},
     {{"b", "1 a\n2 b\n"}}},
    // The server goes away after reading line 3: a later write fails, the
    // batch stops there, and the lines written before it are named. The
    // batch outruns the buffers, so that write comes however late the
    // server goes.
    {.name = "batch_server_gone_mid_batch_write_fails",
     .args = {"--batch", "{DIR}/b"},
     .script = batch_script(2) + "close\n",
     .out = "Unknown error, -1.\n",
     .err = "zuvsend: could not send line {N} in file `{DIR}/b'\n"
            "zuvsend: lines 1 to {N-1} in file `{DIR}/b' may not have arrived\n",
     .status = 101,
     .frames = {LOGON, "004", big_line(1), big_line(2), big_line(3)},
     .big = true,
     .unread_tail = true,
     .outrun = true},
    // The server stops reading: a write that puts no byte out for 30 s fails
    // as a lost connection does, and the log-off does not wait on it again.
    {.name = "batch_server_stops_reading",
     .args = {"--batch", "{DIR}/b"},
     .script = std::string(ACCEPT) + ACCEPT + "deaf\n",
     .out = "Unknown error, -1.\n",
     .err = "zuvsend: could not send line {N} in file `{DIR}/b'\n"
            "zuvsend: lines 1 to {N-1} in file `{DIR}/b' may not have arrived\n",
     .status = 101,
     .frames = {LOGON, "004", big_line(1)},
     .big = true,
     .unread_tail = true,
     .deaf = true,
     .min_seconds = 30,
     .max_seconds = 50,
     .outrun = true},

    // Output that cannot be written fails the run; none to write, none lost.
    {"full_disk_loses_the_id",
     {"1", "x"},
     answer("001:17\n040:0\n"),
     "",
     "zuvsend: write error: No space left on device\n",
     101,
     {LOGON, "002|008:1|016:78", LOGOFF},
     {},
     "",
     "",
     "",
     "/dev/full"},
    {"full_disk_loses_the_result_text",
     {"1", "x"},
     answer("040:8\n"),
     "",
     "zuvsend: write error: No space left on device\n",
     101,
     {LOGON, "002|008:1|016:78", LOGOFF},
     {},
     "",
     "",
     "",
     "/dev/full"},
    {"full_disk_nothing_to_write",
     {"-q", "1", "x"},
     answer("001:17\n040:0\n"),
     "",
     "",
     0,
     {LOGON, "002|008:1|016:78", LOGOFF},
     {},
     "",
     "",
     "",
     "/dev/full"},
    // Ways out before the session: their output is checked as well.
    {.name = "help_to_full_disk",
     .args = {"--help"},
     .script = ACCEPT,
     .err = "zuvsend: write error: No space left on device\n",
     .status = 101,
     .stdout_to = "/dev/full"},
    {.name = "value_missing_to_full_disk",
     .args = {"--waitdlr"},
     .script = ACCEPT,
     .err = "zuvsend: write error: No space left on device\n",
     .status = 101,
     .stdout_to = "/dev/full"},

    // A standard descriptor closed at the start is no place for a socket:
    // what is printed to it is lost output, and never reaches the server.
    {.name = "help_stdout_closed",
     .args = {"--help"},
     .script = ACCEPT,
     .err = "zuvsend: write error: Bad file descriptor\n",
     .status = 101,
     .closed = 1},
    {.name = "value_missing_stdout_closed",
     .args = {"--waitdlr"},
     .script = ACCEPT,
     .err = "zuvsend: write error: Bad file descriptor\n",
     .status = 101,
     .closed = 1},
    // An id longer than the stream's buffer is written while connected.
    {.name = "stdout_closed_long_id",
     .args = {"1", "x"},
     .script = answer("001:" + std::string(5000, 'A') + "\n040:0\n"),
     .err = "zuvsend: write error: Bad file descriptor\n",
     .status = 101,
     .frames = {LOGON, "002|008:1|016:78", LOGOFF},
     .closed = 1},
    {.name = "stdout_closed_nothing_to_write",
     .args = {"-q", "1", "x"},
     .script = answer("001:17\n040:0\n"),
     .status = 0,
     .frames = {LOGON, "002|008:1|016:78", LOGOFF},
     .closed = 1},
    // The server stops reading after log-on: the message's write puts no
    // byte out for 30 s and ends cut short. Whatever followed would be read
    // as the rest of it: no log-off, and no second wait for one.
    {.name = "file_cut_short_nothing_follows",
     .args = {"--file", "{DIR}/m", "4912345"},
     .script = std::string(ACCEPT) + "stall 300000\n" + ACCEPT,
     .out = "Unknown error, -1.\n",
     .status = 101,
     .frames = {LOGON, "002|008:4912345|016:{M}"},
     .min_seconds = 30,
     .max_seconds = 50,
     .resume = true,
     .cut_short = true,
     .outrun = true},
    {.name = "stderr_closed_batch_parse_error",
     .args = {"--batch", "{DIR}/b"},
     .script = batch_script(1) + ACCEPT,
     .out = "Unknown error, -1.\n",
     .status = 101,
     .frames = {LOGON, "004", "002|008:1|016:61", "005", LOGOFF},
     .files = {{"b", "1 a\nlonely\n3 c\n"}},
     .closed = 2},
};

struct RunResult {
    std::string out, err;
    int status = -1;
};

// Runs the built program with argv[0] "zuvsend" and ZUVDIR set to dir,
// input on its standard input (a pipe), its standard output into stdout_to
// when one is named, and descriptor closed (when not -1) closed.
RunResult run_zuvsend(const fs::path &dir, const std::vector<std::string> &args, const std::string &input,
                      const std::string &stdout_to, int closed)
{
    std::string prog = std::string(ZUV_BIN_DIR) + "/zuvsend";
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; e++)
        if (strncmp(*e, "ZUVDIR=", 7) != 0 && strncmp(*e, "ZUVLOGDIR=", 10) != 0)
            env.emplace_back(*e);
    env.push_back("ZUVDIR=" + dir.string());

    std::vector<char *> argv{const_cast<char *>("zuvsend")};
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    fs::path out = dir / ".stdout", err = dir / ".stderr";
    // The input fits the pipe's buffer: written whole before the run.
    int feed[2] = {-1, -1};
    if (!input.empty()) {
        EXPECT_EQ(pipe(feed), 0);
        EXPECT_EQ(write(feed[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        close(feed[1]);
    }
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(stdout_to.empty() ? out.c_str() : stdout_to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = feed[0] >= 0 ? feed[0] : open("/dev/null", O_RDONLY);
        if (o < 0 || e < 0 || in < 0)
            _exit(126);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        if (closed >= 0)
            close(closed);
        execve(prog.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    if (feed[0] >= 0)
        close(feed[0]);
    RunResult run;
    int wstatus = 0;
    // The slowest case waits 30 s for a reply; a hang beyond that fails.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (waitpid(pid, &wstatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            ADD_FAILURE() << "zuvsend did not end";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1000 + WTERMSIG(wstatus);
    run.out = stdout_to.empty() ? read_file(out) : "";
    run.err = read_file(err);
    return run;
}

class ZuvsendRun : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/zuvsend_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        standin_.stop();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
    huxstandin::Standin standin_;
};

TEST_P(ZuvsendRun, OutputStatusAndFrames)
{
    const Case &c = GetParam();
    auto subst = [&](const std::string &s) { return replace_all(s, "{DIR}", dir_.string()); };

    std::string error;
    ASSERT_TRUE(standin_.load_script(c.script, &error)) << error;
    if (c.outrun)
        standin_.set_receive_buffer(sockbufs::SMALL_BUFFER);
    ASSERT_TRUE(standin_.start());
    size_t outrun = 0;
    if (c.outrun) {
        outrun = sockbufs::outrun_program(static_cast<size_t>(standin_.receive_buffer()), &error);
        if (outrun == 0)
            GTEST_SKIP() << error;
    }
    if (c.cfg != NO_CFG) {
        std::ofstream cfg(dir_ / "client.cfg");
        cfg << "HOST=127.0.0.1\nPORT=" << standin_.port() << "\nUSERNAME=user\nPASSWORD=secret\n" << c.cfg;
    }
    for (const auto &[name, content] : c.files) {
        std::ofstream f(dir_ / name, std::ios::binary);
        f << content;
    }
    std::vector<std::string> args;
    for (const auto &a : c.args)
        args.push_back(subst(a));

    if (c.big) {
        ASSERT_TRUE(c.outrun) << "a big batch is counted from the buffers it outruns";
        std::ofstream f(dir_ / "b", std::ios::binary);
        // Each line's frame is at least as long as the first one's.
        f << big_batch(static_cast<int>(outrun / frame_of(big_line(1)).size()) + 1);
    }
    // Hexadecimal digits double the message in the frame.
    const std::string message = c.outrun && !c.big ? std::string(outrun / 2, 'x') : "";
    if (!message.empty()) {
        std::ofstream f(dir_ / "m", std::ios::binary);
        f << message;
    }
    if (c.hole > 0) {
        std::ofstream(dir_ / "s").close();
        fs::resize_file(dir_ / "s", static_cast<uintmax_t>(c.hole));
    }

    auto t0 = std::chrono::steady_clock::now();
    RunResult run = run_zuvsend(dir_, args, c.input, c.stdout_to, c.closed);
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(run.out, subst(c.out));
    std::string err = subst(c.err);
    std::smatch failed_line;
    if (std::regex_search(run.err, failed_line, std::regex("could not send line ([0-9]+) in file"))) {
        int n = std::stoi(failed_line[1].str());
        err = replace_all(replace_all(err, "{N-1}", std::to_string(n - 1)), "{N}", std::to_string(n));
    }
    EXPECT_EQ(run.err, err);
    EXPECT_EQ(run.status, c.status);
    if (c.min_seconds > 0) {
        EXPECT_GE(seconds, c.min_seconds);
    }
    if (c.max_seconds > 0) {
        EXPECT_LE(seconds, c.max_seconds);
    }

    // The program has ended, so each connection it opened ends soon.
    if (c.resume)
        standin_.resume();
    if (c.deaf)
        standin_.stop();
    else
        standin_.wait_ended_connections(standin_.connections(), 120000);
    std::vector<huxstandin::Frame> frames = standin_.frames();
    std::vector<std::string> got, want;
    const std::string message_hex = huxstandin::to_hex(message);
    for (const auto &n : c.frames)
        want.push_back(replace_all(frame_of(n), "{M}", message_hex));
    if (c.cut_short && !frames.empty() && frames.size() == want.size()) {
        // Megabytes each: compared here, not printed.
        EXPECT_TRUE(huxstandin::cut_short_of(frames.back(), want.back()))
            << frames.back().bytes.size() << " of " << want.back().size();
        frames.pop_back();
        want.pop_back();
    }
    for (const auto &f : frames)
        got.push_back(f.bytes);
    if (c.unread_tail && got.size() == want.size() + 1)
        got.pop_back();
    // Shown escaped, and a long frame by its size and beginning.
    auto shown = [](const std::vector<std::string> &frames) {
        std::vector<std::string> out;
        for (const auto &f : frames)
            out.push_back(f.size() > 4096 ? "<" + std::to_string(f.size()) + " bytes: " + escaped(f.substr(0, 64)) + ">"
                                          : escaped(f));
        return out;
    };
    EXPECT_TRUE(got == want) << "got  " << ::testing::PrintToString(shown(got)) << "\nwant "
                             << ::testing::PrintToString(shown(want));

    if (!c.logline.empty()) {
        std::string log = read_file(dir_ / "log" / "general");
        EXPECT_NE(log.find(c.logline), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ZuvsendRun, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace

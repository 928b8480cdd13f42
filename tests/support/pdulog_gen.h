// Writes gateway PDU log lines in the exact layout the gateway uses, and the
// temporary home directories with log/ folders that the log readers' tests
// run in.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

using pdulog_fields_t = std::vector<std::pair<std::string, std::string>>;

// "YYYY-MM-DD HH:MM:SS.uuuuuu" of local time t.
std::string pdulog_timestamp(time_t t, int usec);
// Time stamp, blank, "INFO" padded to 9, body.
std::string pdulog_line(const std::string &timestamp, const std::string &body);
// "(connector,instance)"
std::string pdulog_nameno(const std::string &connector, long instance);

// SMPP: "op:0x%08x (NAME) status:S trn:N datalen:L" and the fields.
std::string pdulog_smpp(const std::string &timestamp, const std::string &connector, long instance, bool incoming,
                        uint32_t command_id, const std::string &opname, int status, long seq, int datalen,
                        const pdulog_fields_t &fields = {});
// UCP: "op:OT (NAME[_RESP]) trn:T[ ACK:A| NACK:N] datalen:L" and the fields.
std::string pdulog_ucp(const std::string &timestamp, const std::string &connector, long instance, bool incoming, int ot,
                       const std::string &opname, bool result, char ack, int trn, int datalen,
                       const pdulog_fields_t &fields = {});
// HTTP request "(n,i) Read op:POST PATH:url..." and written reply
// "(n,i) Write status:200 DATA:body".
std::string pdulog_http_request(const std::string &timestamp, const std::string &connector, long instance,
                                bool incoming, const std::string &method, const std::string &url);
std::string pdulog_http_reply(const std::string &timestamp, const std::string &connector, long instance, int status,
                              const std::string &data);
std::string pdulog_connected(const std::string &timestamp, const std::string &connector, long instance,
                             const std::string &host, int port);
std::string pdulog_incoming(const std::string &timestamp, const std::string &connector, long instance,
                            const std::string &host, int port, const std::string &rest);
std::string pdulog_disconnected(const std::string &timestamp, const std::string &connector, long instance,
                                const std::string &peer);

// A temporary home directory with an empty log/ folder; removed with its
// contents on destruction.
struct pdulog_home_t {
    std::string dir;
    pdulog_home_t();
    ~pdulog_home_t();
    pdulog_home_t(const pdulog_home_t &) = delete;
    pdulog_home_t &operator=(const pdulog_home_t &) = delete;
    std::string log(const std::string &name) const { return dir + "/log/" + name; }
};

// Writes the lines (each followed by a line feed) and sets the file's
// modification time.
void pdulog_write(const std::string &path, const std::vector<std::string> &lines, time_t mtime);

struct pdulog_run_t {
    int status;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};
// Runs a built program with ZUVDIR set to `home` (nothing else changes).
pdulog_run_t pdulog_run(const std::string &program, const std::vector<std::string> &args, const std::string &home);
// The same with a redirection of the shell's for the program's standard
// output (">/dev/full" for a full disk, ">&-" for a closed one); out is then
// empty.
pdulog_run_t pdulog_run_redirected(const std::string &program, const std::vector<std::string> &args,
                                   const std::string &home, const std::string &redirection);

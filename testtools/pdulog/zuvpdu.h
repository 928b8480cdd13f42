// zuvpdu: prints the PDU log lines of one connector or of named log files,
// or only the sessions that bound over SMPP with a given system id.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "pbuf.h"
#include "pdusource.h"

namespace zuvpdu {

// What is kept per connection instance between lines.
struct instance_state_t {
    bool show;                  // lines of the instance are printed
    std::string incoming_line;  // last "Incoming connection from" line, until bind or end
};

extern pbuf_t logfiles;
extern int max_suffix;
extern const char *client_name;
extern const char *connector_name;
// Instance number -> state. Only instances with a stored line or a changed
// flag have an entry, so neither a huge instance number nor many sessions
// need room beyond what they use. Changed by process_line only, which keeps
// a copy of the flags beside it for line_may_act.
extern std::map<int, instance_state_t> instances;

logfile_t *logfile_create(vbuf_t *name);
logfile_t *logfile_create_charp(const char *name);
// -1 when the log directory cannot be listed (named), else 0.
int scan();

int is_login(const char *opname, size_t len);
// Whether the parameters carry SYSTEMID equal to the client name.
int pdu_parse_params(const char *params, size_t len);
// One line of a source; printed lines go to `out`.
void process_line(const char *line, size_t len, FILE *out);
// With a client name: whether the line could print something or change the
// state, so that it needs the full pattern. false only for lines that
// process_line would pass over without effect.
bool line_may_act(const char *line, size_t len);
// The same screening at a given vector width: 0 a byte at a time, 16 with
// SSE2, 32 with AVX2 (each where the processor has it, else the next
// narrower); line_may_act takes the widest.
bool line_may_act2(const char *line, size_t len, int width);
// Lines are screened with line_may_act before the pattern runs (on by
// default; off gives the plain path, for comparison).
extern bool prefilter;
void process_file(logfile_t *logfile);

// Resets the process-wide state (for tests and repeated runs).
void reset();
// 1 when the log directory was to be listed and could not be, else 0.
int parse_options_and_run(int argc, char **argv);
// The run without the last step of the program, the check of standard
// output (left unflushed): 1 when a log could not be listed or read, else 0.
int zuvpdu_main(int argc, char **argv);

}  // namespace zuvpdu

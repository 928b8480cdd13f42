// The wiretest program around the replay: options, configuration, log
// files, the server's start and stop, and the run loop.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "entry.h"

extern vbuf_t logdir;
extern char *zuvd_binary;
extern pbuf_t *files;
extern pid_t pid_zuvd;

int get_options(int argc, char **argv);
void usage(void);
int verify_directory(const char *option, const char *directory);
int parse_server_config_files(void);
int identify_log_files(void);
void open_incoming_ports(void);
int start_zuvd(char **envp);
int stop_zuvd(void);
int main_loop(void);
void file_update(file_t *file, entry_t **candidate);
int wiretest_run(void);
// 1 when logdir is the log directory of the server wiretest would start
// (its home + "/log"), which a replay must not read while it is written.
int logdir_is_servers(void);
// The server's environment: one address per connector with a listener,
// ZUVDIR (wiretest's own home) and every ZUV_ variable of envp.
std::vector<std::string> zuvd_environment(char **envp);
// SIGTERM to the server this run started, SIGKILL after 5 seconds, reaped.
void terminate_own_zuvd(void);
// The last step before exit: closes standard output; when what was written
// to it did not all get there, "wiretest: write error: ..." is on standard
// error and a run that passed fails (1). The exit status.
int wiretest_output_status(int result);

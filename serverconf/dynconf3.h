// The gateway configuration: the keyword table, the reader of "server.cfg",
// the per-host file, further files and the ZUV_ environment overrides, and the
// queries over the configuration that is current.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include <tcutil.h>

#include "dynconf.h"
#include "pbuf.h"
#include "refcount.h"
#include "vbuftype.h"

// One row of the keyword table.
struct conf_entry_t {
    conf_type_t type;
    conf_importance_t importance;
    vbuf_t name;  // the keyword text
};

// Bit of conf_value_t.flags: the value came from the environment.
constexpr int CONF_VALUE_FROM_ENV = 0x01;

struct conf_value_t {
    int flags;
    long long_value;          // the numeric types
    double float_value;       // FLOAT
    vbuf_t string_value;      // the text as written, or the resolved path
    refcounter_t *url_value;  // ADDRESS: holder of the parsed url_t
};

// Bit of conf_section_t.flags: an INHERIT loop through it was reported.
constexpr uint32_t CONF_SECTION_LOOP_REPORTED = 0x01;

struct conf_section_t {
    uint32_t flags;  // changed atomically, also by queries on a shared configuration
    dynconf3_t *conf;
    conf_section_no_t section_no;
    pbuf_t values;  // by keyword id: a pbuf_t list of conf_value_t
};

struct dynconf3_t {
    time_t activated_at;
    pbuf_t values;                        // general values, by keyword id
    TCMAP *sections[CONF_SECTION_COUNT];  // section name to conf_section_t*; [0] stays empty
    conf_section_t *current_section;      // being read into, or NULL
    vbuf_t current_section_name;          // name given on the last section line
    const TCMAP *name_map;                // keyword map of the section type being read
};

// Argument of the value walk's callback.
struct conf_value_info_t {
    conf_name_t name;
    const conf_entry_t *entry;
    void *arg;
};

// Argument handed to the callback by dynconf3_foreach_section_type.
struct dynconf3_foreach_section_type_t {
    conf_section_no_t section_no;
    void *arg;
};

// The environment that main stores before the first configuration is built;
// NULL: no overrides.
extern char **zuv_envp;

// ---- module life cycle and configurations ----
void dynconf3_init();
void dynconf3_destroy();
// "server.cfg", the per-host file and the environment; NULL on any failure.
dynconf3_t *dynconf3_new();
// An empty configuration, nothing read yet; freed with dynconf3_discard.
dynconf3_t *dc3_create();
void dynconf3_use(dynconf3_t *conf);
// The current configuration (NULL: none); read it under the module lock
// unless the caller knows it stays current.
dynconf3_t *dc3_current();
void dynconf3_discard(dynconf3_t *conf);
int dynconf3_verify_mandatory_options(const dynconf3_t *conf);
// The name of the per-host file: "server.cfg." and the host name.
void dc3_hostfile_name(vbuf_t *out);

// The module lock: reading files, building the keyword table, switching the
// current configuration and the locked queries.
struct mutex_t;
mutex_t *dc3_module_lock();

// ---- keyword table ----
void dc3_init_tables();
void dc3_add_entry(conf_section_no_t section_no, const char *keyname, conf_name_t name, conf_type_t type,
                   conf_importance_t importance);
const conf_entry_t *dc3_get_entry(int name);
// The keyword map of a section type (keyword text to 4-byte id), in table order.
const TCMAP *dc3_keyword_map(conf_section_no_t section_no);
// The id of a key in a keyword map, also for KEY_<number>; 0 when unknown.
conf_name_t dc3_get_name(const TCMAP *name_map, const char *key);
void conf_entry_free(void *entry);

// ---- reading ----
// Line callback of the file reader; config is the dynconf3_t being read.
int dc3_read_line(void *config, vbuf_t *line);
int dc3_start_section(dynconf3_t *conf, slice_t type, slice_t name);
void dc3_end_section(dynconf3_t *conf);
// value NULL: the key stands without "=".
int dc3_add_value(dynconf3_t *conf, const char *key, const vbuf_t *value, int from_env);
int conf_entry_set(dynconf3_t *conf, const conf_entry_t *entry, const char *key, conf_name_t name, const vbuf_t *value,
                   int from_env);
void dc3_load_environment(dynconf3_t *conf);
void dc3_load_env_entry(dynconf3_t *conf, const char *entry);
// A value as log lines show it: passwords as "*", addresses without theirs.
void dc3_append_shown_value(vbuf_t *out, conf_name_t name, conf_type_t type, slice_t text);
conf_value_t *conf_value_create();
void conf_value_free(void *value);

// The configuration line pattern and the environment pattern, as PCRE2 text.
extern const char DC3_LINE_PATTERN[];
extern const char DC3_ENV_PATTERN[];

// What the line pattern gives for one line, computed without backtracking so
// that a line of any length is classified in one pass: rc as PCRE2 returns it
// (highest group set plus one) and the span of group 0 (the match) to 7.
constexpr size_t DC3_UNSET = SIZE_MAX;
constexpr int DC3_LINE_GROUPS = 8;
struct dc3_line_match_t {
    int rc;
    size_t start[DC3_LINE_GROUPS];
    size_t end[DC3_LINE_GROUPS];
};
int dc3_match_line(const char *line, size_t len, dc3_line_match_t *match);

// ---- queries ----
// The first value of a keyword in a value table (general or a section's).
const conf_value_t *dc3_first_value(const pbuf_t *values, int name);
double dynconf3_get_float_value(const dynconf3_t *conf, conf_name_t name, double default_value);
long int dynconf3_get_long_value(const dynconf3_t *conf, conf_name_t name, long int default_value);
refcounter_t *dynconf3_get_url_value(const dynconf3_t *conf, conf_name_t name);
// Appends every value: ADDRESS as a new url_t*, STRING as a new vbuf_t*
// (the caller owns both); other types append nothing.
void dynconf3_append_pbuf(const dynconf3_t *conf, conf_name_t name, conf_type_t type, pbuf_t *dest);
void dc3_append_values_to_pbuf(const pbuf_t *values, conf_type_t type, pbuf_t *dest);

conf_section_t *dynconf3_find_section_locked(const dynconf3_t *conf, conf_section_no_t section_no, const char *name);
conf_section_t *dynconf3_find_section(const dynconf3_t *conf, conf_section_no_t section_no, const char *name);
long int dynconf3_section_get_long_value_without_inheritance(const conf_section_t *section, conf_name_t name,
                                                             long int default_value);
long int dynconf3_section_get_long_value_or_empty(const conf_section_t *section, conf_name_t name,
                                                  long int default_value, int *found);
void dynconf3_section_get_string_value_or_empty(const conf_section_t *section, conf_name_t name, vbuf_t *vbuf,
                                                int *found);
void dynconf3_section_get_vbuf(const conf_section_t *section, conf_name_t name, vbuf_t *vbuf);
refcounter_t *dynconf3_section_get_url_value(const conf_section_t *section, conf_name_t name);
void dynconf3_section_get_string_value_or(const conf_section_t *section, conf_name_t name, const char *default_value,
                                          vbuf_t *buf);
void dynconf3_section_foreach_value(const conf_section_t *section, pbuf_func_foreach_t func, void *arg);

void dynconf3_foreach_section_type(dynconf3_func_foreach_section_t func, void *arg);
const char *dynconf3_get_keyname(conf_name_t name);
time_t dynconf3_activated_at();

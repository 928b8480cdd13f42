// The PDU log line shared by every protocol's writer: the gate, and the line
// itself on the PDU facility of the connection's connector.
#pragma once

#include <functional>

#include "hux.h"
#include "vbuftype.h"

struct connectorchild_t;
struct rotate_params_t;

// Bits of the gate's answer (connector_logpdu).
constexpr int PDULOG_LINE = 1;  // write the text line
constexpr int PDULOG_DB = 2;    // hand the parts to connector_logpdu_db

// Log flags of every PDU line: LOG_FACILITY_PDU | LOG_LEVEL_INFO.
constexpr int PDULOG_FLAGS = 0x54;

// The gate for this connection; 0 means build nothing.
int pdulog_gate(const connectorchild_t *cc);

// The three growable texts a writer builds (inline 256, 256 and 4096 bytes).
struct pdulog_parts_t {
    vbuf_t op;
    vbuf_t header;
    vbuf_t fields;
    char opbuf[256];
    char headerbuf[256];
    char fieldsbuf[4096];

    pdulog_parts_t();
    ~pdulog_parts_t();
    pdulog_parts_t(const pdulog_parts_t &) = delete;
    pdulog_parts_t &operator=(const pdulog_parts_t &) = delete;
};

// One line into "pdu." plus the connector's name, through the connection's
// log filter; body is the protocol's line after the time stamp and level,
// ended by a line feed.
void pdulog_line(const connectorchild_t *cc, const vbuf_t *body);

// Writes the line and/or calls the database hook as the gate says; the
// writers whose body has the common layout "%s %s op:%s %s %s\n" use it.
void pdulog_emit(const connectorchild_t *cc, int gate, int incoming, int trn, int status, const pdulog_parts_t *parts);

// As pdulog_emit, but the field part and its blank only when there are
// fields: "%s %s op:%s %s%s%s\n".
void pdulog_emit_fields_if_any(const connectorchild_t *cc, int gate, int incoming, int trn, int status,
                               const pdulog_parts_t *parts);

// The op part "N (name)", suffix (may be NULL) behind the name, and the
// header "trn:N", of the writers that number their operations in decimal.
void pdulog_op_trn(pdulog_parts_t *parts, int operation, const char *name, const char *suffix, int trn);

// The connection's display name for log lines ("" without one), and the
// rotation settings of its connector's files (NULL without one).
const char *pdulog_ccname(const connectorchild_t *cc);
const rotate_params_t *pdulog_ccrotate(const connectorchild_t *cc);
// A codec's log line through the connection's log filter.
#define PDULOG_CCLOG(cc, flags, ...) xlog_cb(connectorchild_logcheck, (cc), pdulog_ccrotate(cc), (flags), __VA_ARGS__)

// Field appenders shared by the protocols' writers: a blank, the name, ":"
// and the value when it is above the threshold / not empty (flag
// HUX_FLAG_HEX writes hexadecimal, HUX_FLAG_HIDE "*"); a text value as
// pdulog_clean_text leaves it.
void pdulog_print_int(vbuf_t *out, int value, int field, int threshold, stringcache_get_string_func_t names);
void pdulog_print_vbuf(vbuf_t *out, const vbuf_t *value, int field, int flag, stringcache_get_string_func_t names);

// The peer's text in out from `from` on, made fit for one log line: NUL
// bytes dropped, every other byte below 0x20 and 0x7F written as '?'.
void pdulog_clean_text(vbuf_t *out, uint32_t from);

// The option set as hux_print prints it, each option cleaned by
// pdulog_clean_text, except that while hide_passwords is set an option whose
// key is in `secret` (a list ended by -1, may be NULL) prints as its name,
// ":" and "*".
void pdulog_print_options(vbuf_t *out, const hux_oh_t *oh, stringcache_get_string_func_t get_string,
                          const int *binaryfields, const int *secret);

// Prints one live option of a set (key above 0) its own way and returns
// true, or returns false to leave it to hux_print.
using pdulog_option_printer_t = std::function<bool(vbuf_t *out, const hux_option_t *option)>;

// The option set as hux_print prints it, but each option that `special`
// takes is printed by it instead, in its place; either way cleaned by
// pdulog_clean_text.
void pdulog_print_options_with(vbuf_t *out, const hux_oh_t *oh, stringcache_get_string_func_t get_string,
                               const int *binaryfields, const pdulog_option_printer_t &special);

// What hux_print puts before an option's value: a blank when the line is
// not empty, the name (or "?" and the key) and ":". Returns 1 without a name.
int pdulog_print_option_name(vbuf_t *out, int key, stringcache_get_string_func_t get_string);

// Whether `key` is in `keys`, a list ended by -1 (NULL is empty).
bool pdulog_in_list(const int *keys, int key);

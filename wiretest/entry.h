// PDU log files, their parsed lines (entries) and the field setters that
// fill an entry's operation record from a line's KEY:value fields.
#pragma once

#include <cstdio>

#include <tcutil.h>

#include "instance.h"

struct file_t {
    vbuf_t path;
    FILE *fp;
    pdu_connector_t *connector;
    vbuf_t next_line;
    // The name of a connector that does not take part (its lines are not
    // replayed), else empty; whether that was told on the first line.
    vbuf_t left_out;
    int left_out_told;

    file_t() = default;
    file_t(const file_t &) = delete;
    file_t &operator=(const file_t &) = delete;
};

enum entry_operation_t : int {
    ENTRY_NOP = 0,
    ENTRY_CONNECT = 1,
    ENTRY_ACCEPT = 2,
    ENTRY_READ = 3,
    ENTRY_WRITE = 4,
    ENTRY_DISCONNECT = 5,
    ENTRY_IGNORE = 6,
};

struct entry_t {
    vbuf_t line;
    file_t *file;
    pdu_connector_t *connector;
    instance_t *instance;
    entry_operation_t operation;
    int protocol_op;
    hux_oh_t *oh;
    smpp_op_t smpp_op;
    ucp_op_t ucp_op;
    cimd2_op_t cimd2_op;
    ois_op_t ois_op;

    entry_t() = default;
    entry_t(const entry_t &) = delete;
    entry_t &operator=(const entry_t &) = delete;
};

typedef void entry_set_field_t(entry_t *entry, const vbuf_t *key, vbuf_t *value);

// ---- files ----
file_t *file_create(slice_t directory, const char *name);
void file_free(file_t *file);
// Reads the next non-empty line into next_line unless one is waiting; 0 at
// the end of the file, and from a read error on (named on standard error,
// the run fails).
int file_fill(file_t *file);
// "$NAME" with NAME stored becomes the stored bytes; compared: the value is
// one that a comparison reads, where stored bytes must stay literal.
void file_update_string_with_macros(vbuf_t *value, TCMAP *map, int compared);

// ---- entries ----
entry_t *entry_create(file_t *file);
void entry_free(entry_t *entry);
void entry_parse(entry_t *entry, TCMAP *map);
void entry_parse_read(entry_t *entry, vbuf_t *rest, TCMAP *map);
void entry_parse_write(entry_t *entry, vbuf_t *rest, TCMAP *map);
void entry_parse_op(entry_t *entry, vbuf_t *rest, TCMAP *map);
int entry_init(void);
void entry_cleanup(void);

// ---- field setters, one per protocol ----
entry_set_field_t *entry_parse_hux_init(entry_t *entry);
entry_set_field_t *entry_parse_ucp_init(entry_t *entry, const vbuf_t *opname);
entry_set_field_t *entry_parse_cimd2_init(entry_t *entry);
entry_set_field_t *entry_parse_smpp_init(entry_t *entry);
entry_set_field_t *entry_parse_ois_init(entry_t *entry);
void entry_set_hux_field(entry_t *entry, const vbuf_t *key, vbuf_t *value);
void entry_set_ucp_field(entry_t *entry, const vbuf_t *key, vbuf_t *value);
void entry_set_cimd2_field(entry_t *entry, const vbuf_t *key, vbuf_t *value);
void entry_set_smpp_field(entry_t *entry, const vbuf_t *key, vbuf_t *value);
void entry_set_ois_field(entry_t *entry, const vbuf_t *key, vbuf_t *value);

// ---- shared by the setters and decoders ----
// Adds the bytes of value's hexadecimal text (an odd last digit dropped)
// as a text option of key.
void hex_decode_to_oh(hux_oh_t *oh, int key, slice_t value);
// Replaces out's bytes, marking the value set (also when empty).
void entry_assign(vbuf_t *out, const char *bytes, int n);
// The value decoded from hexadecimal into out (an odd last digit dropped).
void hex_decode_to_vbuf(vbuf_t *out, slice_t value);
// HUX keys whose values travel in hexadecimal.
bool hux_key_is_hex(int key);
// The number of a keyword as the writer names it (names: the writer's name
// function over 1..last), or -1.
int entry_field_by_name(slice_t name, const char *(*names)(int), int first, int last);
// A number of the log: strtol in base 10, 0 for no number.
int entry_number(const vbuf_t *value);
// The log's hexadecimal value of keyword decoded into out; a value that is
// no whole digit pairs gets a level-0 line with the entry's connection,
// time stamp and keyword, clears all_ok and gives false.
bool entry_hex_decode(const entry_t *entry, const vbuf_t *keyword, vbuf_t *out, const vbuf_t *value);
// entry_hex_decode into a text option of key.
void entry_add_hex_option(const entry_t *entry, const vbuf_t *keyword, hux_oh_t *oh, int key, const vbuf_t *value);
// Stores a text field: empty (the "!" form) empties it; a hex field is
// decoded on a READ line ("*" stays "*"). False for the "!" form of a hex
// field on a READ line, which the setters report as unknown.
bool entry_store_text(const entry_t *entry, const vbuf_t *keyword, vbuf_t *field, const vbuf_t *value, bool empty,
                      bool hex);
// Adds a field without a record slot to an option set, decoded from
// hexadecimal on a READ line when hex.
void entry_store_option(const entry_t *entry, const vbuf_t *keyword, hux_oh_t *oh, int key, const vbuf_t *value,
                        bool hex);
// Whether field is in a list ended by -1.
bool entry_field_is_listed(const int *list, int field);

// Line-by-line reader of configuration text files.
#pragma once

#include "slice.h"
#include "vbuftype.h"

// Flag bits of config_reader_t.
constexpr int CONFIG_READER_KEEP_HASH = 0x01;   // text after "#" is not cut
constexpr int CONFIG_READER_MISSING_OK = 0x02;  // a missing file is no error

// A callback returns 0 to go on; anything else stops the reading.
using config_readline_t = int (*)(void *config, vbuf_t *line);
using config_readline_with_row_t = int (*)(void *config, vbuf_t *line, int row);

struct config_reader_t {
    int flags;
    config_readline_t linereader;
    config_readline_with_row_t linereader_with_row;
};

void config_reader_init(config_reader_t *reader, config_readline_t linereader, int flags);
void config_reader_init_with_row(config_reader_t *reader, config_readline_with_row_t linereader, int flags);

// Relative names lie below zuvdir. Returns 0 at the end of the file, -1 for
// a missing file (0 with CONFIG_READER_MISSING_OK), or the first non-zero
// callback result.
int config_reader_read(config_reader_t *reader, slice_t configname, void *config);

int config_read(slice_t configname, void *config, config_readline_t linereader);
int config_read_with_row(slice_t configname, void *config, config_readline_with_row_t linereader);

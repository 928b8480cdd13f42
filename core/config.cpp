/*
 * Reads a configuration text file line by line and passes each remaining line to a callback. An
 * init call records the flags and one of two callback kinds. config_reader_read builds the path,
 * opens the file, cuts comments and trailing space, skips empty lines, and stops at the first
 * non-zero callback result. Scope guards close the file and free both buffers on every return.
 * config_read and config_read_with_row are one-call forms with flags 0.
 */
#include "configreader.h"

#include <cctype>
#include <cstdio>

#include "log.h"
#include "zuvdir.h"

namespace {

// Closes the file on every return from config_reader_read, error or not.
struct file_guard {
    FILE *fp;
    ~file_guard()
    {
        if (fp != nullptr)
            fclose(fp);
    }
};

struct vbuf_guard {
    vbuf_t *vbuf;
    // Frees an embedded buffer when the scope ends.
    ~vbuf_guard() { vbuf_freeptr(vbuf); }
};

// Leading white space is kept: some formats give it a meaning.
void chop_trailing_space(vbuf_t *line)
{
    // Walks back from the end over white space; the unsigned char cast keeps isspace defined for
    // bytes above 127. A line of blanks becomes empty and is then skipped.
    const char *begin = vbuf_tostring(line);
    const char *end = begin + line->len;
    while (end > begin && isspace(static_cast<unsigned char>(end[-1])))
        end--;
    vbuf_truncateat(line, end);
}

}  // namespace

void config_reader_init(config_reader_t *reader, config_readline_t linereader, int flags)
{
    if (reader == nullptr)
        return;
    reader->flags = flags;
    reader->linereader = linereader;
    // Exactly one callback is set; config_reader_read tries linereader first.
    reader->linereader_with_row = nullptr;
}

void config_reader_init_with_row(config_reader_t *reader, config_readline_with_row_t linereader, int flags)
{
    if (reader == nullptr)
        return;
    reader->flags = flags;
    reader->linereader = nullptr;
    reader->linereader_with_row = linereader;
}

int config_reader_read(config_reader_t *reader, slice_t configname, void *config)
{
    // A NULL reader or an empty name returns 0, the same as a successful read.
    if (reader == nullptr || configname.len == 0 || configname.ptr == nullptr)
        return 0;

    vbuf_t path{};
    vbuf_init0(&path);
    vbuf_guard path_guard{&path};
    // Relative names get zuvdir and a slash in front: "a.conf" becomes zuvdir + "/a.conf".
    if (configname.ptr[0] != '/') {
        vbuf_append(&path, zuvdir);
        vbuf_appendbyte(&path, '/');
    }
    vbuf_append_slice(&path, configname);
    const char *pathname = vbuf_tostring(&path);

    file_guard file{fopen(pathname, "r")};
    if (file.fp == nullptr) {
        // With CONFIG_READER_MISSING_OK, any failure to open returns 0 and logs nothing.
        if (reader->flags & CONFIG_READER_MISSING_OK)
            return 0;
        xlog(LOG_LEVEL_DEBUG, "%s: Could not load config file '%s'\n", "config_reader_read", pathname);
        return -1;
    }
    xlog(LOG_LEVEL_DEBUG, "%s: Reading `%s'\n", "config_reader_read", pathname);

    vbuf_t line{};
    vbuf_init0(&line);
    vbuf_guard line_guard{&line};
    int row = 0;
    // row counts every line read, blank and comment-only ones included, so reported row numbers
    // match the file.
    while (vbuf_gets(&line, file.fp) >= 0) {
        row++;
        // Cuts at the first '#', even one inside a value: "name = x # note" reaches the callback
        // as "name = x" after trailing space is chopped.
        if (!(reader->flags & CONFIG_READER_KEEP_HASH))
            vbuf_cuton(&line, '#');
        chop_trailing_space(&line);
        // Empty and comment-only lines never reach the callback.
        if (line.len == 0)
            continue;

        int rc = 0;
        // With neither callback set, rc stays 0 and lines are read and dropped.
        if (reader->linereader != nullptr)
            rc = reader->linereader(config, &line);
        else if (reader->linereader_with_row != nullptr)
            rc = reader->linereader_with_row(config, &line, row);
        // A failing line is reported to stderr and the log; its code is returned and the rest of
        // the file is not read.
        if (rc != 0) {
            const char *text = vbuf_tostring(&line);
            fprintf(stderr, "%s: Parse failed on row %d in file %s: `%s'\n", "config_reader_read", row, pathname, text);
            xlog(LOG_LEVEL_WARNING, "%s: Parse failed on row %d in file %s: `%s'\n", "config_reader_read", row,
                 pathname, text);
            return rc;
        }
    }
    return 0;
}

int config_read(slice_t configname, void *config, config_readline_t linereader)
{
    config_reader_t reader{};
    config_reader_init(&reader, linereader, 0);
    return config_reader_read(&reader, configname, config);
}

int config_read_with_row(slice_t configname, void *config, config_readline_with_row_t linereader)
{
    config_reader_t reader{};
    config_reader_init_with_row(&reader, linereader, 0);
    return config_reader_read(&reader, configname, config);
}

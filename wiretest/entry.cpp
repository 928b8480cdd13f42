// Reading PDU log files: one line at a time into an event, a connection and
// the operation record of the connector's protocol.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "entry.h"
#include "matcher.h"

// One matcher per pattern level, shared by every entry. Each match overwrites the groups of the
// last, which is why entry_parse copies its groups out before entry_parse_op matches again.
static regexp_matcher_t matcher_line;
static regexp_matcher_t matcher_op;
static regexp_matcher_t matcher_field;
// Makes entry_init and entry_cleanup idempotent.
static bool matchers_ready = false;

// Compiles the patterns once, and any failure gives a nonzero result. Line groups: 1 connector
// name, 2 instance number, 3 operation word, 4 optional rest. The op pattern gives number, name
// and optional tail. The field pattern takes one KEY:value off the front: "trn:5 DCS:0" gives
// "trn", "5" and "DCS:0".
int entry_init(void)
{
    if (matchers_ready)
        return 0;
    int rc = matcher_init_regexp(&matcher_line, "[0-9]+-[0-9]+-[0-9]+\\s+[0-9]+:[0-9]+:[0-9]+.[0-9]+\\s+[^\\s]+\\s+"
                                                "\\(([^,]+),([0-9]+)\\)\\s+([^\\s]+)(?:\\s+(.+))?");
    rc |= matcher_init_regexp(&matcher_op, "op:([0-9x]+)\\s+([^\\s]+)(?:\\s+(.+))?");
    rc |= matcher_init_regexp(&matcher_field, "([^:\\s]+):([^\\s]+)(?:\\s+(.+))?");
    matchers_ready = true;
    return rc;
}

// Clearing the flag lets a later entry_init compile the patterns again.
void entry_cleanup(void)
{
    if (!matchers_ready)
        return;
    matcher_destroy(&matcher_line);
    matcher_destroy(&matcher_op);
    matcher_destroy(&matcher_field);
    matchers_ready = false;
}

// ---------------------------------------------------------------- files

// Opens a regular file for reading, or gives NULL. The open does not wait:
// a FIFO without a writer would otherwise hold it (and the run) for ever.
static FILE *file_open_regular(const char *path)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    int flags = fcntl(fd, F_GETFL);
    FILE *fp = nullptr;
    // Only a regular file is kept. O_NONBLOCK is cleared again before fdopen, so later reads wait
    // for data as usual.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
        fp = fdopen(fd, "r");
    // Once fdopen succeeds, the FILE owns the descriptor and fclose in file_free closes it.
    // Otherwise the descriptor is closed here.
    if (fp == nullptr)
        close(fd);
    return fp;
}

// The path is directory + "/" + name, and calloc leaves connector null and left_out_told 0. If the
// open fails, a message goes to standard error, the file is freed and nullptr is returned.
file_t *file_create(slice_t directory, const char *name)
{
    auto *file = static_cast<file_t *>(calloc(1, sizeof(file_t)));
    vbuf_init0(&file->path);
    vbuf_append_slice(&file->path, directory);
    vbuf_appendbyte(&file->path, '/');
    vbuf_append(&file->path, name);
    vbuf_init0(&file->next_line);
    vbuf_init0(&file->left_out);
    file->fp = file_open_regular(vbuf_notnull(&file->path));
    if (file->fp == nullptr) {
        fprintf(stderr, "cannot open file `%s'\n", vbuf_notnull(&file->path));
        file_free(file);
        return nullptr;
    }
    return file;
}

void file_free(file_t *file)
{
    if (file == nullptr)
        return;
    if (file->fp != nullptr)
        fclose(file->fp);
    vbuf_freeptr(&file->path);
    vbuf_freeptr(&file->next_line);
    vbuf_freeptr(&file->left_out);
    free(file);
}

// A waiting line is kept until the caller empties next_line. Otherwise lines are read until one is
// non-empty after its end-of-line bytes are cut.
int file_fill(file_t *file)
{
    if (file == nullptr)
        return 0;
    while (vbuf_length(&file->next_line) == 0) {
        if (file->fp == nullptr)
            return 0;
        // errno is taken right after the read, so ferror and the message cannot change it. If the
        // read set no errno, EIO is reported.
        errno = 0;
        int got = vbuf_gets(&file->next_line, file->fp);
        int err = errno;
        if (ferror(file->fp)) {
            // Not the end of the log: what it holds was not all replayed. A
            // line cut short is no line of the log; the file is done.
            fprintf(stderr, "cannot read file `%s': %s\n", vbuf_notnull(&file->path), strerror(err != 0 ? err : EIO));
            all_ok = 0;
            // Drops a partly read line. Closing and setting fp to nullptr makes every later call
            // return 0.
            vbuf_init(&file->next_line);
            fclose(file->fp);
            file->fp = nullptr;
            return 0;
        }
        // At end of file fp stays open, and each call returns 0.
        if (got < 0)
            return 0;
        // "\n" is cut first and then "\r", so a CRLF line ends clean. A line of only "\r\n"
        // becomes empty and the loop reads on.
        vbuf_chop(&file->next_line, '\n');
        vbuf_chop(&file->next_line, '\r');
    }
    return 1;
}

// Only values starting with '$' change, and the key is the rest: "$ID" looks up "ID" with length
// len - 1. A key that is not stored leaves the value as it is.
void file_update_string_with_macros(vbuf_t *value, TCMAP *map, int compared)
{
    int len = vbuf_length(value);
    if (len < 1 || value->ptr[0] != '$' || map == nullptr)
        return;
    std::string key(value->ptr + 1, static_cast<size_t>(len - 1));
    int stored_len = 0;
    const void *stored = tcmapget(map, key.data(), len - 1, &stored_len);
    if (stored == nullptr) {
        prlog(2, "%s: this is the first time we've seen key `%s'\n", __func__, key.c_str());
        return;
    }
    std::string bytes(static_cast<const char *>(stored), static_cast<size_t>(stored_len));
    prlog(2, "%s: file map has previous value `%s' for key `%s'\n", __func__, bytes.c_str(), key.c_str());
    // A value to compare with stays literal: a stored "/x", "*" or "$x" is
    // written as the expansion of its macro, which compares byte for byte.
    bool special = !bytes.empty() && (bytes[0] == '/' || bytes == "*" || bytes.find('$') != std::string::npos);
    // Example: "ID" stored as "/abc" with compared set makes the value "${ID}". A key containing
    // '}' could not be wrapped in braces, so it gets the stored bytes.
    if (compared && special && key.find('}') == std::string::npos) {
        std::string expansion = "${" + key + "}";
        entry_assign(value, expansion.data(), static_cast<int>(expansion.size()));
        return;
    }
    entry_assign(value, bytes.data(), static_cast<int>(bytes.size()));
}

// ---------------------------------------------------------------- entries

entry_t *entry_create(file_t *file)
{
    // The file's waiting line is copied into the entry, not taken out of next_line. The four op
    // records are initialised here and destroyed in entry_free, so the two must change together.
    auto *entry = static_cast<entry_t *>(calloc(1, sizeof(entry_t)));
    vbuf_init0(&entry->line);
    if (file != nullptr) {
        vbuf_appendbuf(&entry->line, &file->next_line);
        entry->connector = file->connector;
    }
    entry->file = file;
    smpp_op_init(&entry->smpp_op);
    ucp_op_init(&entry->ucp_op);
    cimd2_op_init(&entry->cimd2_op);
    ois_op_init(&entry->ois_op);
    return entry;
}

void entry_free(entry_t *entry)
{
    if (entry == nullptr)
        return;
    vbuf_freeptr(&entry->line);
    hux_oh_free_ptr(&entry->oh);
    smpp_op_destroy(&entry->smpp_op);
    ucp_op_destroy(&entry->ucp_op);
    cimd2_op_clear(&entry->cimd2_op);
    ois_op_clear(&entry->ois_op);
    free(entry);
}

// A decimal number of the log, saturated so that a huge one stays huge.
static int entry_instance_number(const vbuf_t *text)
{
    // errno is reset so that ERANGE reflects this call. "99999999999" gives INT_MAX, and text
    // without digits gives 0.
    errno = 0;
    long long v = strtoll(vbuf_notnull(text), nullptr, 10);
    if (errno == ERANGE || v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// Matches the line, resolves the connector and instance, then dispatches on the word; Read and
// Write lines go on into the operation fields. A line that does not match, a missing instance or
// an unknown word leaves operation as it was, ENTRY_NOP after entry_create.
void entry_parse(entry_t *entry, TCMAP *map)
{
    if (entry == nullptr)
        return;
    // Returns at once after the first call.
    entry_init();
    file_t *file = entry->file;
    // Every line of a file of a left-out connector is skipped. Only the first one logs, and all_ok
    // is untouched.
    if (file != nullptr && vbuf_length(&file->left_out) > 0) {
        // Told once per file; not a failure of the replay.
        if (!file->left_out_told)
            prlog(0, "Entry `%s' has no connector, and we cannot find connector `%s'\n", vbuf_notnull(&entry->line),
                  vbuf_notnull(&file->left_out));
        file->left_out_told = 1;
        return;
    }
    int rc = matcher_match2(&matcher_line, entry->line.ptr, static_cast<size_t>(vbuf_length(&entry->line)));
    prlog(3, "%s: parsing `%s' returned %d\n", __func__, vbuf_notnull(&entry->line), rc);
    // rc counts the whole match and its groups. Above 3 means groups 1 to 3 were found; group 4 is
    // present only when the line has a rest.
    if (rc <= 3)
        return;
    int no = entry_instance_number(matcher_result_vbuf(&matcher_line, 2));
    // Lines from a file tied to a connector skip the name lookup. An unknown name fails the run.
    if (entry->connector == nullptr) {
        const vbuf_t *name = matcher_result_vbuf(&matcher_line, 1);
        entry->connector = pdu_connector_find(slice_from_vbuf(name));
        if (entry->connector == nullptr) {
            prlog(0, "Entry `%s' has no connector, and we cannot find connector `%s'\n", vbuf_notnull(&entry->line),
                  vbuf_notnull(name));
            all_ok = 0;
            return;
        }
        prlog(3, "%s: found connector `%s' from the pdu entry\n", __func__, vbuf_notnull(name));
    }
    // With no instance, the line is dropped without a message here.
    entry->instance = pdu_connector_get_instance(entry->connector, no);
    if (entry->instance == nullptr)
        return;
    // The groups are copied out: the operation part reuses the matchers.
    vbuf_t word, rest;
    vbuf_init0(&word);
    vbuf_init0(&rest);
    vbuf_appendbuf(&word, matcher_result_vbuf(&matcher_line, 3));
    if (rc > 4)
        vbuf_appendbuf(&rest, matcher_result_vbuf(&matcher_line, 4));
    if (vbuf_strcmp(&word, "Incoming") == 0)
        entry->operation = ENTRY_CONNECT;
    else if (vbuf_strcmp(&word, "Read") == 0)
        entry_parse_read(entry, &rest, map);
    else if (vbuf_strcmp(&word, "Write") == 0)
        entry_parse_write(entry, &rest, map);
    else if (vbuf_strcmp(&word, "Disconnected") == 0)
        entry->operation = ENTRY_DISCONNECT;
    else if (vbuf_strcmp(&word, "Connected") == 0)
        entry->operation = ENTRY_ACCEPT;
    else if (vbuf_strcmp(&word, "Ignore") == 0)
        entry->operation = ENTRY_IGNORE;
    vbuf_freeptr(&word);
    vbuf_freeptr(&rest);
}

// The operation is set first, because the setters and the macro step in entry_parse_op read it.
void entry_parse_read(entry_t *entry, vbuf_t *rest, TCMAP *map)
{
    entry->operation = ENTRY_READ;
    entry_parse_op(entry, rest, map);
}

void entry_parse_write(entry_t *entry, vbuf_t *rest, TCMAP *map)
{
    entry->operation = ENTRY_WRITE;
    entry_parse_op(entry, rest, map);
}

void entry_parse_op(entry_t *entry, vbuf_t *rest, TCMAP *map)
{
    int rc = matcher_match2(&matcher_op, rest->ptr, static_cast<size_t>(vbuf_length(rest)));
    if (rc < 3) {
        prlog(1, "%s: parsing `%s' returned %d\n", __func__, vbuf_notnull(rest), rc);
        return;
    }
    // Base 0: the SMPP command id comes as "0x80000004", a negative int.
    const char *optext = vbuf_notnull(matcher_result_vbuf(&matcher_op, 1));
    // "0x80000004" gives -2147483644, which entry_parse_smpp_init turns back into 0x80000004.
    entry->protocol_op = static_cast<int>(static_cast<uint32_t>(strtoul(optext, nullptr, 0)));
    vbuf_t opname, tail;
    vbuf_init0(&opname);
    vbuf_init0(&tail);
    vbuf_appendbuf(&opname, matcher_result_vbuf(&matcher_op, 2));
    if (rc > 3)
        vbuf_appendbuf(&tail, matcher_result_vbuf(&matcher_op, 3));
    prlog(3, "%s: got rc %d op %d / 0x%02x name `%s' tail `%s'\n", __func__, rc, entry->protocol_op,
          static_cast<unsigned>(entry->protocol_op), vbuf_notnull(&opname), vbuf_notnull(&tail));
    entry_set_field_t *setter = nullptr;
    // Without a connector, or for any other protocol, setter stays nullptr and the fields are
    // skipped.
    switch (entry->connector != nullptr ? entry->connector->protocol : PROTOCOL_NONE) {
    case PROTOCOL_HUX: setter = entry_parse_hux_init(entry); break;
    case PROTOCOL_UCP: setter = entry_parse_ucp_init(entry, &opname); break;
    case PROTOCOL_CIMD2: setter = entry_parse_cimd2_init(entry); break;
    case PROTOCOL_SMPP: setter = entry_parse_smpp_init(entry); break;
    case PROTOCOL_OIS: setter = entry_parse_ois_init(entry); break;
    default: break;
    }
    vbuf_t key, value, next;
    vbuf_init0(&key);
    vbuf_init0(&value);
    vbuf_init0(&next);
    while (setter != nullptr && vbuf_length(&tail) > 0) {
        int frc = matcher_match2(&matcher_field, tail.ptr, static_cast<size_t>(vbuf_length(&tail)));
        prlog(3, "%s: parsing tail `%s' returned %d\n", __func__, vbuf_notnull(&tail), frc);
        // A tail that no longer matches ends the loop, and the rest of it is dropped.
        if (frc < 3)
            break;
        entry_assign(&key, matcher_result_vbuf(&matcher_field, 1)->ptr,
                     vbuf_length(matcher_result_vbuf(&matcher_field, 1)));
        entry_assign(&value, matcher_result_vbuf(&matcher_field, 2)->ptr,
                     vbuf_length(matcher_result_vbuf(&matcher_field, 2)));
        if (frc > 3)
            entry_assign(&next, matcher_result_vbuf(&matcher_field, 3)->ptr,
                         vbuf_length(matcher_result_vbuf(&matcher_field, 3)));
        else
            entry_assign(&next, "", 0);
        // The rest of the line becomes the next tail, one field per turn.
        entry_assign(&tail, next.ptr, vbuf_length(&next));
        // Values on lines other than Read count as compared ones, so special stored bytes stay as
        // ${NAME}.
        file_update_string_with_macros(&value, map, entry->operation != ENTRY_READ);
        setter(entry, &key, &value);
    }
    vbuf_freeptr(&key);
    vbuf_freeptr(&value);
    vbuf_freeptr(&next);
    vbuf_freeptr(&opname);
    vbuf_freeptr(&tail);
}

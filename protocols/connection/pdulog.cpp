// The PDU log line shared by every protocol's writer.
#include "pdulog.h"

#include "connector.h"
#include "hux.h"
#include "pbuf.h"
#include "zuvdir.h"
#include "log.h"
#include "serverhooks.h"

int pdulog_gate(const connectorchild_t *cc) { return connector_logpdu(cc); }

const char *pdulog_ccname(const connectorchild_t *cc)
{
    // Missing child or name gives "" rather than NULL, so callers can pass the result straight to
    // a "%s" format.
    return cc != nullptr && cc->nameno != nullptr ? cc->nameno : "";
}

const rotate_params_t *pdulog_ccrotate(const connectorchild_t *cc)
{
    return cc != nullptr && cc->connector != nullptr ? cc->connector->rotate_params : nullptr;
}

// Each text starts on one of the struct's own arrays, which is why copying is deleted: a copy's
// texts would point into the original's arrays.
pdulog_parts_t::pdulog_parts_t()
{
    vbuf_initbuf(&op, opbuf, sizeof opbuf);
    vbuf_initbuf(&header, headerbuf, sizeof headerbuf);
    vbuf_initbuf(&fields, fieldsbuf, sizeof fieldsbuf);
}

pdulog_parts_t::~pdulog_parts_t()
{
    vbuf_freeptr(&op);
    vbuf_freeptr(&header);
    vbuf_freeptr(&fields);
}

void pdulog_line(const connectorchild_t *cc, const vbuf_t *body)
{
    // Without a connector there is no name or rotation settings to log under, so the line is
    // dropped.
    if (cc == nullptr || cc->connector == nullptr)
        return;
    xlog_cb3(connectorchild_logcheck, cc, &cc->connector->name_buf, cc->connector->rotate_params, PDULOG_FLAGS, "%s",
             vbuf_notnull(body));
}

static void pdulog_emit_line(const connectorchild_t *cc, int gate, int incoming, int trn, int status,
                             const pdulog_parts_t *parts, bool fields_blank)
{
    if (cc == nullptr)
        return;
    if (gate & PDULOG_LINE) {
        vbuf_t line;
        vbuf_init3(&line, 512, 0);
        vbuf_appendbuf(&line, &cc->namenobuf);
        vbuf_append(&line, incoming ? " Read op:" : " Write op:");
        vbuf_appendbuf(&line, &parts->op);
        vbuf_append(&line, " ");
        vbuf_appendbuf(&line, &parts->header);
        // Example: op "2 (name)", header "trn:5" and no fields give "… Write op:2 (name) trn:5 \n"
        // from pdulog_emit (trailing blank), but "… trn:5\n" from pdulog_emit_fields_if_any.
        if (fields_blank || parts->fields.len > 0) {
            vbuf_append(&line, " ");
            vbuf_appendbuf(&line, &parts->fields);
        }
        vbuf_append(&line, "\n");
        pdulog_line(cc, &line);
        vbuf_freeptr(&line);
    }
    // Checked separately from the line bit, and given the op and fields but not the header.
    if (gate & PDULOG_DB)
        connector_logpdu_db(cc, incoming, trn, status, &parts->op, &parts->fields);
}

void pdulog_emit(const connectorchild_t *cc, int gate, int incoming, int trn, int status, const pdulog_parts_t *parts)
{
    pdulog_emit_line(cc, gate, incoming, trn, status, parts, true);
}

void pdulog_emit_fields_if_any(const connectorchild_t *cc, int gate, int incoming, int trn, int status,
                               const pdulog_parts_t *parts)
{
    pdulog_emit_line(cc, gate, incoming, trn, status, parts, false);
}

void pdulog_op_trn(pdulog_parts_t *parts, int operation, const char *name, const char *suffix, int trn)
{
    // Appends to whatever the parts already hold. Example: 51, "name", "_resp", 7 gives op "51
    // (name_resp)" and header "trn:7".
    vbuf_appendint(&parts->op, operation);
    vbuf_append(&parts->op, " (");
    vbuf_append(&parts->op, name);
    if (suffix != nullptr)
        vbuf_append(&parts->op, suffix);
    vbuf_appendbyte(&parts->op, ')');
    vbuf_append(&parts->header, "trn:");
    vbuf_appendint(&parts->header, trn);
}

void pdulog_print_int(vbuf_t *out, int value, int field, int threshold, stringcache_get_string_func_t names)
{
    // Strictly above: with threshold 0, a value of 0 or below prints nothing.
    if (value > threshold)
        hux_print_int(out, value, field, names);
}

void pdulog_print_vbuf(vbuf_t *out, const vbuf_t *value, int field, int flag, stringcache_get_string_func_t names)
{
    if (out == nullptr || vbuf_length(value) == 0)
        return;
    // The field's start, so only the newly printed text is cleaned and earlier fields stay
    // untouched.
    uint32_t from = out->len;
    hux_print_vbuf(out, value, field, names, flag);
    pdulog_clean_text(out, from);
}

void pdulog_clean_text(vbuf_t *out, uint32_t from)
{
    if (out == nullptr || from >= out->len)
        return;
    // A NUL would end the line there (at the end it is padding); a line feed
    // or CR would start a line of the peer's making, and escapes and DEL
    // would reach whoever reads the file on a terminal.
    uint32_t kept = from;
    // Compacts in place: kept never passes i, so no byte is overwritten before it is read.
    // Example: "a", NUL, "b", LF from 0 becomes "ab?" with length 3.
    for (uint32_t i = from; i < out->len; i++) {
        auto c = static_cast<unsigned char>(out->ptr[i]);
        if (c == 0)
            continue;
        out->ptr[kept++] = c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    }
    out->len = kept;
    // Dropped NULs shorten the text, so the terminator moves to the new length.
    out->ptr[kept] = 0;
}

bool pdulog_in_list(const int *keys, int key)
{
    // The list must end with -1, because that is the only stop besides a NULL list.
    for (; keys != nullptr && *keys != -1; keys++)
        if (*keys == key)
            return true;
    return false;
}

void pdulog_print_options(vbuf_t *out, const hux_oh_t *oh, stringcache_get_string_func_t get_string,
                          const int *binaryfields, const int *secret)
{
    pdulog_print_options_with(out, oh, get_string, binaryfields, [&](vbuf_t *line, const hux_option_t *option) {
        // Returning false hands the option to hux_print unchanged; only a listed key while
        // hide_passwords is set prints as name and "*".
        if (!hide_passwords || !pdulog_in_list(secret, option->key))
            return false;
        pdulog_print_option_name(line, option->key, get_string);
        vbuf_appendbyte(line, '*');
        return true;
    });
}

void pdulog_print_options_with(vbuf_t *out, const hux_oh_t *oh, stringcache_get_string_func_t get_string,
                               const int *binaryfields, const pdulog_option_printer_t &special)
{
    if (oh == nullptr || out == nullptr)
        return;
    // One option at a time through a set that borrows it, so every option
    // left to hux_print prints exactly as it would in the whole set.
    hux_oh_t one;
    hux_oh_init(&one, 0);
    // The set only borrows oh's options, so clearing or destroying it must not free them.
    one.options.func_free = PBUF_NOFREE;
    for (int i = 0; i < oh->options.used; i++) {
        auto *option = static_cast<hux_option_t *>(pbuf_getat(&oh->options, i));
        // NULL entries, keys of 0 or below and deleted options print nothing.
        if (option == nullptr || option->key <= 0 || hux_option_isdeleted(option))
            continue;
        uint32_t from = out->len;
        if (!special || !special(out, option)) {
            pbuf_clear(&one.options);
            pbuf_append(&one.options, option);
            hux_print(&one, out, get_string, binaryfields);
        }
        // Covers both paths, so a special printer's text is cleaned like hux_print's.
        pdulog_clean_text(out, from);
    }
    // Emptied first, so the destroyed set holds none of oh's options.
    pbuf_clear(&one.options);
    hux_oh_destroy(&one);
}

int pdulog_print_option_name(vbuf_t *out, int key, stringcache_get_string_func_t get_string)
{
    // The first field on a line gets no leading blank.
    if (out->len > 0)
        vbuf_appendbyte(out, ' ');
    return hux_print_fieldname(out, key, get_string);
}

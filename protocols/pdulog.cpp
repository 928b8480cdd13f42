// The PDU log line shared by every protocol's writer.
#include "pdulog.h"

#include "connector.h"
#include "log.h"
#include "serverhooks.h"

// Gate bits: PDULOG_LINE asks for the text line and PDULOG_DB for the database record.
int pdulog_gate(const connectorchild_t *cc) { return connector_logpdu(cc); }

const char *pdulog_ccname(const connectorchild_t *cc)
{
    // A missing child or name gives an empty string.
    return cc != nullptr && cc->nameno != nullptr ? cc->nameno : "";
}

const rotate_params_t *pdulog_ccrotate(const connectorchild_t *cc)
{
    return cc != nullptr && cc->connector != nullptr ? cc->connector->rotate_params : nullptr;
}

// Each part starts on its own inline buffer.
pdulog_parts_t::pdulog_parts_t()
{
    vbuf_initbuf(&op, opbuf, sizeof opbuf);
    vbuf_initbuf(&header, headerbuf, sizeof headerbuf);
    vbuf_initbuf(&fields, fieldsbuf, sizeof fieldsbuf);
}

// Releases whatever the three parts hold once they are done.
pdulog_parts_t::~pdulog_parts_t()
{
    vbuf_freeptr(&op);
    vbuf_freeptr(&header);
    vbuf_freeptr(&fields);
}

void pdulog_line(const connectorchild_t *cc, const vbuf_t *body)
{
    // Without a connector there is no name or rotation to log under.
    if (cc == nullptr || cc->connector == nullptr)
        return;
    xlog_cb3(connectorchild_logcheck, cc, &cc->connector->name_buf, cc->connector->rotate_params, PDULOG_FLAGS, "%s",
             vbuf_notnull(body));
}

// The line reads as the name, " Read op:" or " Write op:", then the op, header and fields parts
// joined by spaces. The database record gets the op and fields parts only.
void pdulog_emit(const connectorchild_t *cc, int gate, int incoming, int trn, int status, const pdulog_parts_t *parts)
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
        vbuf_append(&line, " ");
        vbuf_appendbuf(&line, &parts->fields);
        vbuf_append(&line, "\n");
        pdulog_line(cc, &line);
        vbuf_freeptr(&line);
    }
    if (gate & PDULOG_DB)
        connector_logpdu_db(cc, incoming, trn, status, &parts->op, &parts->fields);
}

// The comparison is strict: with a threshold of 0, a value of 0 is omitted.
void pdulog_print_int(vbuf_t *out, int value, int field, int threshold, stringcache_get_string_func_t names)
{
    if (value > threshold)
        hux_print_int(out, value, field, names);
}

void pdulog_print_vbuf(vbuf_t *out, const vbuf_t *value, int field, int flag, stringcache_get_string_func_t names,
                       bool chop_nul)
{
    // An empty value prints nothing.
    if (out == nullptr || vbuf_length(value) == 0)
        return;
    hux_print_vbuf(out, value, field, names, flag);
    // When chop_nul is set, vbuf_chop(out, 0) is applied after printing.
    if (chop_nul)
        vbuf_chop(out, 0);
}

// The PDU log line shared by every protocol's writer.
#include "pdulog.h"

#include "connector.h"
#include "log.h"
#include "serverhooks.h"

int pdulog_gate(const connectorchild_t *cc) { return connector_logpdu(cc); }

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
    if (cc == nullptr || cc->connector == nullptr)
        return;
    xlog_cb3(connectorchild_logcheck, cc, &cc->connector->name_buf, cc->connector->rotate_params, PDULOG_FLAGS, "%s",
             vbuf_notnull(body));
}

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

// PDU log lines of HTTP: a request or an answer held in an exchange record,
// and a response read by the client.
#include "http.h"

#include "charset.h"
#include "connector.h"
#include "pdulog.h"
#include "serverhooks.h"

namespace {

// Bodies print as text on HTTP connectors, else in hexadecimal.
void append_body(vbuf_t *fields, const vbuf_t *body, bool as_text)
{
    // A space separates DATA from any field already written, so a reply with no headers starts its
    // fields with DATA directly.
    if (vbuf_length(fields) > 0)
        vbuf_appendbyte(fields, ' ');
    vbuf_append(fields, "DATA:");
    if (as_text)
        vbuf_appendbuf(fields, body);
    else
        vbuf_append_vbuf_hex(fields, body);
}

// Yields PROTOCOL_NONE when the child has no connector, so bodies on such a child print in
// hexadecimal.
protocol_t protocol_of(const connectorchild_t *cc)
{
    return cc->connector != nullptr ? cc->connector->protocol : PROTOCOL_NONE;
}

}  // namespace

void http_pdudump(const connectorchild_t *cc, const http_request_t *req, int incoming, int isreply)
{
    // The gate bits choose the outputs: PDULOG_LINE writes a text line and PDULOG_DB writes a
    // database record, and a zero gate means nothing is logged at all.
    int gate = pdulog_gate(cc);
    if (gate == 0 || cc == nullptr || req == nullptr)
        return;
    pdulog_parts_t parts;
    // A reply carries only its status in the header, ending in a space; a request leaves the
    // header empty and puts its method in op and its URL as PATH in the fields.
    if (isreply) {
        vbuf_append(&parts.header, "status:");
        vbuf_appendint(&parts.header, req->status);
        vbuf_appendbyte(&parts.header, ' ');
    } else {
        http_request_append_method(req, &parts.op);
        vbuf_append(&parts.fields, "PATH:");
        vbuf_appendbuf(&parts.fields, &req->url);
    }
    // Appends name and value to the fields, with a separating space unless the fields are still
    // empty.
    auto item = [&](const char *name, const vbuf_t *value) {
        if (vbuf_length(&parts.fields) > 0)
            vbuf_appendbyte(&parts.fields, ' ');
        vbuf_append(&parts.fields, name);
        vbuf_appendbuf(&parts.fields, value);
    };
    // The record's request headers are logged for the reply as well as for the request.
    if (vbuf_length(&req->request_headers) > 0)
        item("HEADERS:", &req->request_headers);
    const int status = static_cast<int>(req->status);
    // Location appears only for a 3xx status with a redirect target, e.g. 302 with redirected_to
    // set; a 200 never shows it.
    if (status >= 300 && status <= 399 && vbuf_length(&req->redirected_to) > 0)
        item("Location:", &req->redirected_to);
    // A reply logs the status text as its body, a request logs its data.
    const vbuf_t *body = isreply ? &req->statustext : &req->data;
    // When the record's status is 204 no body is logged, for the request as well as for the reply.
    if (status != HTTP_STATUS_204_NOCONTENT && vbuf_length(body) > 0)
        append_body(&parts.fields, body, protocol_of(cc) == PROTOCOL_HTTP);

    // Line layout: child name, direction, op for requests, header, fields, newline, e.g. "name
    // Write op:GET PATH:/x" followed by a newline.
    if (gate & PDULOG_LINE) {
        vbuf_t line;
        vbuf_init3(&line, 512, 0);
        vbuf_appendbuf(&line, &cc->namenobuf);
        vbuf_append(&line, incoming ? " Read" : " Write");
        if (!isreply) {
            vbuf_append(&line, " op:");
            vbuf_appendbuf(&line, &parts.op);
        }
        vbuf_appendbyte(&line, ' ');
        vbuf_appendbuf(&line, &parts.header);
        vbuf_appendbuf(&line, &parts.fields);
        vbuf_appendbyte(&line, '\n');
        pdulog_line(cc, &line);
        vbuf_freeptr(&line);
    }
    if (gate & PDULOG_DB)
        connector_logpdu_db(cc, incoming, -1, status, &parts.op, &parts.fields);
}

// A response read by the client is always logged as incoming: " Read" in the line and 1 in the
// database record.
void http_logpdu_response(const connectorchild_t *cc, const http_response_t *res)
{
    int gate = pdulog_gate(cc);
    if (gate == 0 || cc == nullptr || res == nullptr)
        return;
    pdulog_parts_t parts;
    vbuf_append(&parts.header, "status:");
    vbuf_appendint(&parts.header, res->status);
    // A body prints as text on an HTTP connector, or on a DLL connector whose outgoing text
    // charset is UTF-8; any other connector, or none, gives hexadecimal.
    if (vbuf_length(&res->data) > 0) {
        const connector_t *connector = cc->connector;
        const bool as_text =
            connector != nullptr &&
            (connector->protocol == PROTOCOL_HTTP ||
             (connector->protocol == PROTOCOL_DLL && connector->default_charcode_text_out == CHARSET_UTF8));
        append_body(&parts.fields, &res->data, as_text);
    }
    if (gate & PDULOG_LINE) {
        vbuf_t line;
        vbuf_init3(&line, 512, 0);
        vbuf_appendbuf(&line, &cc->namenobuf);
        vbuf_append(&line, " Read ");
        vbuf_appendbuf(&line, &parts.header);
        // Unlike http_pdudump, a space always follows the status here, so a response with no body
        // ends its line with a space before the newline.
        vbuf_appendbyte(&line, ' ');
        vbuf_appendbuf(&line, &parts.fields);
        vbuf_appendbyte(&line, '\n');
        pdulog_line(cc, &line);
        vbuf_freeptr(&line);
    }
    if (gate & PDULOG_DB)
        connector_logpdu_db(cc, 1, -1, res->status, &parts.op, &parts.fields);
}

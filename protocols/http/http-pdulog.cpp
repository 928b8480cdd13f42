// PDU log lines of HTTP: a request or an answer held in an exchange record,
// and a response read by the client.
#include "http.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include <strings.h>

#include "charset.h"
#include "connector.h"
#include "pdulog.h"
#include "serverhooks.h"
#include "util.h"
#include "zuvdir.h"

namespace {

// Bodies print as text on HTTP connectors, else in hexadecimal.
void append_body(vbuf_t *fields, const vbuf_t *body, bool as_text)
{
    // Fields are separated by one blank, so the first field gets none. A line whose only field is
    // the body therefore starts directly with DATA:.
    if (vbuf_length(fields) > 0)
        vbuf_appendbyte(fields, ' ');
    vbuf_append(fields, "DATA:");
    // With as_text the bytes are copied unchanged; otherwise the body goes through
    // vbuf_append_vbuf_hex, which keeps binary bodies out of the text line.
    if (as_text)
        vbuf_appendbuf(fields, body);
    else
        vbuf_append_vbuf_hex(fields, body);
}

// A posted form with the value of every PASSWORD field replaced by "*".
std::string masked_form(std::string_view body)
{
    std::string out;
    size_t at = 0;
    // The bound is <= so that the text after the last separator, even an empty one, is still
    // visited; at ends at size+1. Example: "u=a&PASSWORD=x" gives "u=a&PASSWORD=*".
    while (at <= body.size()) {
        size_t end = body.find_first_of("&\r\n", at);
        if (end == std::string_view::npos)
            end = body.size();
        std::string_view pair = body.substr(at, end - at);
        size_t eq = pair.find('=');
        // A pair without "=" has an empty key and is copied unchanged. The key is URL-decoded only
        // for the comparison, so an encoded spelling of PASSWORD is masked too, while the encoded
        // key text is what goes out.
        std::string key(pair.substr(0, eq == std::string_view::npos ? 0 : eq));
        key.resize(static_cast<size_t>(unescape_url(key.data(), static_cast<int>(key.size()))));
        if (eq != std::string_view::npos && key == "PASSWORD")
            out.append(pair.substr(0, eq + 1)).append("*");
        else
            out.append(pair);
        // The separator itself (&, CR or LF) is copied back, so everything except masked values
        // keeps its bytes.
        if (end < body.size())
            out.push_back(body[end]);
        at = end + 1;
    }
    return out;
}

// A JSON text with the value of every member named "password" (any case)
// replaced by "*".
std::string masked_json(std::string_view body)
{
    std::string out;
    size_t i = 0;
    bool mask_next = false;
    // mask_next is set after a member named password. It stays set across blanks and the colon
    // until that member's value is met.
    while (i < body.size()) {
        char c = body[i];
        if (c == '"') {
            size_t end = i + 1;
            // A backslash skips the byte after it, so an escaped quote does not end the string. An
            // unterminated string runs to the end of the text.
            while (end < body.size() && body[end] != '"')
                end += body[end] == '\\' ? 2 : 1;
            end = std::min(end + 1, body.size());
            std::string_view token = body.substr(i, end - i);
            size_t next = body.find_first_not_of(" \t\r\n", end);
            // A string followed, after any blanks, by a colon is a member name; any other string
            // is a value.
            const bool is_key = next != std::string_view::npos && body[next] == ':';
            if (mask_next && !is_key) {
                out.append("\"*\"");
                mask_next = false;
            } else {
                out.append(token);
                // token includes both quotes, so a size of 10 means eight letters between them.
                // They are compared without regard to case, so "PassWord" matches.
                mask_next = is_key && token.size() == 10 && strncasecmp(token.data() + 1, "password", 8) == 0;
            }
            i = end;
        } else if (mask_next && (isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')) {
            while (i < body.size() && (isalnum(static_cast<unsigned char>(body[i])) || strchr("+-.", body[i])))
                i++;
            out.append("\"*\"");
            mask_next = false;
        } else {
            // An object or array value is not masked: the flag is dropped and its contents are
            // scanned as usual.
            if (mask_next && (c == '{' || c == '['))
                mask_next = false;
            out.push_back(c);
            i++;
        }
    }
    return out;
}

protocol_t protocol_of(const connectorchild_t *cc)
{
    return cc->connector != nullptr ? cc->connector->protocol : PROTOCOL_NONE;
}

}  // namespace

void http_request_body_for_log(const http_request_t *req, vbuf_t *out)
{
    if (req == nullptr || out == nullptr)
        return;
    const bool form = req->request_contenttype == HTTP_CONTENTTYPE_FORMURLENCODED;
    const bool json = req->request_contenttype == HTTP_CONTENTTYPE_JSON;
    // Bodies of other content types, and all bodies while hide_passwords is off, are copied as
    // they are.
    if (!hide_passwords || !(form || json)) {
        vbuf_appendbuf(out, &req->data);
        return;
    }
    // Posted passwords stay out of the line while passwords are hidden.
    std::string_view text(vbuf_notnull(&req->data), vbuf_length(&req->data));
    std::string masked = form ? masked_form(text) : masked_json(text);
    vbuf_append2(out, masked.data(), static_cast<int>(masked.size()));
}

void http_pdudump(const connectorchild_t *cc, const http_request_t *req, int incoming, int isreply)
{
    // The gate is a bit set: PDULOG_LINE asks for a text line and PDULOG_DB for a database row; 0
    // logs nothing at all.
    int gate = pdulog_gate(cc);
    if (gate == 0 || cc == nullptr || req == nullptr)
        return;
    pdulog_parts_t parts;
    // A reply puts its status and a blank in the header part. A request puts its method into op
    // and its URL into the PATH: field.
    if (isreply) {
        vbuf_append(&parts.header, "status:");
        vbuf_appendint(&parts.header, req->status);
        vbuf_appendbyte(&parts.header, ' ');
    } else {
        http_request_append_method(req, &parts.op);
        vbuf_append(&parts.fields, "PATH:");
        vbuf_appendbuf(&parts.fields, &req->url);
    }
    auto item = [&](const char *name, const vbuf_t *value) {
        if (vbuf_length(&parts.fields) > 0)
            vbuf_appendbyte(&parts.fields, ' ');
        vbuf_append(&parts.fields, name);
        vbuf_appendbuf(&parts.fields, value);
    };
    if (vbuf_length(&req->request_headers) > 0)
        item("HEADERS:", &req->request_headers);
    const int status = static_cast<int>(req->status);
    // Only a 3xx status that has a redirect target logs a Location item.
    if (status >= 300 && status <= 399 && vbuf_length(&req->redirected_to) > 0)
        item("Location:", &req->redirected_to);
    // A reply's body is statustext, the text the server writes out; a request's body is the data
    // read in. A 204 logs no body.
    const vbuf_t *body = isreply ? &req->statustext : &req->data;
    if (status != HTTP_STATUS_204_NOCONTENT && vbuf_length(body) > 0) {
        // Request bodies go through http_request_body_for_log so that posted passwords are masked;
        // reply bodies are logged as they are.
        if (!isreply) {
            vbuf_t shown;
            vbuf_init0(&shown);
            http_request_body_for_log(req, &shown);
            append_body(&parts.fields, &shown, protocol_of(cc) == PROTOCOL_HTTP);
            vbuf_freeptr(&shown);
        } else {
            append_body(&parts.fields, body, protocol_of(cc) == PROTOCOL_HTTP);
        }
    }

    // Example: a read GET of /x becomes "<name> Read op:GET PATH:/x" followed by a newline, since
    // a request's header part is empty.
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
    // The database row gets the same op and fields as the line, with the numeric status.
    if (gate & PDULOG_DB)
        connector_logpdu_db(cc, incoming, -1, status, &parts.op, &parts.fields);
}

void http_logpdu_response(const connectorchild_t *cc, const http_response_t *res)
{
    int gate = pdulog_gate(cc);
    if (gate == 0 || cc == nullptr || res == nullptr)
        return;
    pdulog_parts_t parts;
    vbuf_append(&parts.header, "status:");
    vbuf_appendint(&parts.header, res->status);
    if (vbuf_length(&res->data) > 0) {
        const connector_t *connector = cc->connector;
        // Response bodies print as text on HTTP connectors and on DLL connectors whose outgoing
        // text is UTF-8. All others, and a child without a connector, print in hexadecimal.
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
        // Unlike http_pdudump, a blank always separates header and fields, and the line is always
        // marked Read.
        vbuf_append(&line, " Read ");
        vbuf_appendbuf(&line, &parts.header);
        vbuf_appendbyte(&line, ' ');
        vbuf_appendbuf(&line, &parts.fields);
        vbuf_appendbyte(&line, '\n');
        pdulog_line(cc, &line);
        vbuf_freeptr(&line);
    }
    // op stays empty because a response carries no method; the row is always marked incoming.
    if (gate & PDULOG_DB)
        connector_logpdu_db(cc, 1, -1, res->status, &parts.op, &parts.fields);
}

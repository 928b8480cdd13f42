// The double's UCP-only hooks: the keyword store that inquiries, deletions
// and modifications of UCP ask (kwstore_query, kwstore_get, kwentry_free)
// and the routing of their answer texts (connector_routeto).
#include <string>

#include "log.h"
#include "serverhooks.h"
#include "testhooks.h"

namespace {

// A null pointer gives an empty string whatever len holds, so an absent keyword reads as "" in
// both lookups below.
std::string text_of(slice_t s) { return s.ptr != nullptr ? std::string(s.ptr, static_cast<size_t>(s.len)) : ""; }

// Copies the entry's three texts and dlr into a newly allocated kwentry_t. The texts are appended
// through c_str, so each stops at its first zero byte. kwentry_free releases all of it.
kwentry_t *make_entry(const testhooks::kwstore_entry_t &e)
{
    auto *k = static_cast<kwentry_t *>(log_calloc(1, sizeof(kwentry_t), __func__));
    vbuf_init0(&k->id);
    vbuf_init0(&k->kw_in);
    vbuf_init0(&k->kw_out);
    vbuf_append(&k->id, e.id.c_str());
    vbuf_append(&k->kw_in, e.kw_in.c_str());
    vbuf_append(&k->kw_out, e.kw_out.c_str());
    k->dlr = e.dlr;
    return k;
}

}  // namespace

// Records the call, then appends every stored entry and every forwarded message whose keyword
// matches kw. An empty or null kw matches all of them. deleteit is only recorded: nothing is
// removed from the store.
void kwstore_query(const connectorchild_t *, const slice_t sourceaddr, const slice_t destaddr, const slice_t kw,
                   pbuf_t *entries, pbuf_t *forwarded, int deleteit)
{
    const std::string key = text_of(kw);
    testhooks::record("kwstore_query",
                      text_of(sourceaddr) + " " + text_of(destaddr) + " " + key + " " + std::to_string(deleteit));
    testhooks::state_t &st = testhooks::state();
    for (const auto &e : st.kwstore_entries)
        if (key.empty() || e.kw_in == key)
            pbuf_append(entries, make_entry(e));
    // Forwarded messages are matched on keyword_in, while the record built for them copies
    // f.keyword instead.
    for (const auto &f : st.kwstore_forwarded) {
        if (!key.empty() && f.keyword_in != key)
            continue;
        pbuf_append(forwarded, testhooks::messageinfo_create(f));
    }
}

// Each text is copied with its length through vbuf_append2, so zero bytes inside it survive,
// unlike make_entry's copies. dlr_messageinfo_free releases the result.
void *testhooks::messageinfo_create(const kwstore_forward_t &f)
{
    auto *m = static_cast<dlr_messageinfo_t *>(log_calloc(1, sizeof(dlr_messageinfo_t), __func__));
    for (auto [field, text] : {std::pair{&m->connector, &f.connector}, std::pair{&m->keyword, &f.keyword},
                               std::pair{&m->messageid, &f.messageid}, std::pair{&m->id, &f.id}}) {
        vbuf_init0(field);
        vbuf_append2(field, text->data(), static_cast<int>(text->size()));
    }
    m->sent_at = static_cast<time_t>(f.sent_at);
    return m;
}

// The double's stand-in for the receipt store's message records.
void dlr_messageinfo_free(void *obj)
{
    auto *m = static_cast<dlr_messageinfo_t *>(obj);
    if (m == nullptr)
        return;
    // Frees the same four fields that messageinfo_create fills, then the record itself.
    for (vbuf_t *field : {&m->connector, &m->keyword, &m->messageid, &m->id})
        vbuf_freeptr(field);
    log_free(m, __func__);
}

// Unlike kwstore_query, an empty keyword here matches only entries whose kw_in is itself empty.
void kwstore_get(const connectorchild_t *, pbuf_t *entries, const slice_t source_in, const slice_t dest_in,
                 const slice_t kw_in)
{
    const std::string key = text_of(kw_in);
    testhooks::record("kwstore_get", text_of(source_in) + " " + text_of(dest_in) + " " + key);
    for (const auto &e : testhooks::state().kwstore_entries)
        if (e.kw_in == key)
            pbuf_append(entries, make_entry(e));
}

void kwentry_free(kwentry_t *obj)
{
    if (obj == nullptr)
        return;
    vbuf_freeptr(&obj->id);
    vbuf_freeptr(&obj->kw_in);
    vbuf_freeptr(&obj->kw_out);
    log_free(obj, __func__);
}

// Records the flags and the entry's options text, then frees qe and returns 0. The entry is
// consumed and never actually routed.
int connector_routeto(connectorchild_t *, QE *qe, int flags, connector_t *, qeid_t *)
{
    testhooks::record("connector_routeto", std::to_string(flags) + " " + testhooks::options_text(qe));
    qe_free0(qe);
    return 0;
}

// Configured notification templates: parsed, then expanded into a
// notification text for every status.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "connector.h"
#include "ucp-notify.h"

namespace {

// Made once through a static pointer; it turns on DLR templates for the connector and sets up the
// shared message table before any template is put into it.
struct setup_t {
    connector_t *connector;
    connectorchild_t *cc;
    setup_t()
    {
        connector = connector_create(slice_t{4, "fuzz"});
        connector->protocol = PROTOCOL_UCP;
        connector->flags2 = UCP_FLAGS2_DLR_TEMPLATES;
        cc = connector_createchild(connector);
        ucp_init_acision_messages();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static setup_t *setup = new setup_t;
    if (size > 4096)
        return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    // The parser must return a list for any text, even an empty one.
    pbuf_t *tpl = acision_parse_msg(text.c_str());
    if (tpl == nullptr)
        abort();
    size_t literal = 0;
    for (int i = 0; i < pbuf_size(tpl); i++) {
        auto *part = static_cast<const acision_msgpart_t *>(pbuf_getat(tpl, i));
        // Each piece's key must lie in the range ACISION_NONE to ACISION_MADT2.
        if (part == nullptr || part->key < ACISION_NONE || part->key > ACISION_MADT2)
            abort();
        if (part->text != nullptr) {
            // A literal piece is never empty; its lengths are summed for the check below.
            if (part->text[0] == '\0')
                abort();
            literal += strlen(part->text);
        }
    }
    // Pieces only ever drop "@" and keyword letters.
    if (literal > strlen(text.c_str()))
        abort();
    // The parsed template is placed in the slot for the delivered status, so the loop expands it
    // at least for that status.
    pbuf_putat(acision_messages, HUX_STATUS_DELIVERED, tpl);
    for (int status = -1; status <= 12; status++) {
        vbuf_t out;
        vbuf_init0(&out);
        // The time grows by one day for each input byte; a 3-byte input gives 259200 seconds.
        ucp_format_dlr_amsg(setup->cc, &out, "SRC", "DST", "REF", static_cast<hux_status_t>(status), 190,
                            static_cast<time_t>(size) * 86400);
        int n = vbuf_length(&out);
        // The output must be hexadecimal text: an even length and only the characters 0-9 and
        // upper-case A-F.
        if (n % 2 != 0)
            abort();
        for (int k = 0; k < n; k++)
            if (!((out.ptr[k] >= '0' && out.ptr[k] <= '9') || (out.ptr[k] >= 'A' && out.ptr[k] <= 'F')))
                abort();
        vbuf_freeptr(&out);
    }
    return 0;
}

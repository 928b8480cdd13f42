// UCP delivery notification texts and the error tables behind them.
#include "ucp-notify.h"

#include <cstring>
#include <mutex>
#include <string_view>

#include "connector.h"
#include "log.h"
#include "serverhooks.h"

// Builds and holds the tables that turn delivery statuses and error codes into UCP notification
// texts and (rsn, merr) pairs. Global maps and the template array are built once under maps_lock
// from built-in rows plus configured values, while per-connector maps are swapped in by the read
// functions and freed through a cleanup hook registered with the connector code.
// ucp_format_dlr_amsg picks a template by status, fills each part's key from its arguments, and
// gets error texts from append_mers, which tries the global map, then the connector's map, then
// the built-in table. ucp_load_maps and the populate functions must run before lookups find data,
// and ucp_cleanup detaches everything under the lock and frees it afterwards.
pbuf_t *acision_messages = nullptr;
map_t *message_error_map = nullptr;
map_t *network_error_map = nullptr;
map_t *merr_to_mers_map = nullptr;

namespace {

// Guards building the tables once and swapping a re-read map against its
// readers, so a reader never meets a map being freed.
std::mutex maps_lock;

// One piece of a template: its literal text is printed first, then the value named by key;
// ACISION_NONE adds nothing after the text.
struct part_t {
    const char *text;
    acision_key_t key;
};

constexpr part_t tpl_delivered[] = {
    {"Message for ", ACISION_MRAD},
    {", with identification ", ACISION_MSCTS},
    {" has been delivered on ", ACISION_MADD4},
    {" at ", ACISION_MADT2},
    {" (", ACISION_MOAD},
    {").", ACISION_NONE},
};
constexpr part_t tpl_buffered[] = {
    {"Message for ", ACISION_MRAD},
    {", with identification ", ACISION_MSCTS},
    {" has been buffered (", ACISION_MOAD},
    {").", ACISION_NONE},
};
constexpr part_t tpl_deleted[] = {
    {"Message for ", ACISION_MRAD},
    {", with identification ", ACISION_MSCTS},
    {" could not be delivered, because it has been deleted (", ACISION_MOAD},
    {").", ACISION_NONE},
};
constexpr part_t tpl_failed[] = {
    {"Message for ", ACISION_MRAD},
    {", with identification ", ACISION_MSCTS},
    {" could not be delivered (", ACISION_MOAD},
    {"), because ", ACISION_MERS},
    {" (code ", ACISION_MERR},
    {").", ACISION_NONE},
};

// Ties a config key to the template slot it fills and to the built-in parts used when that key has
// no value.
struct default_template_t {
    conf_name_t key;
    int slot;
    const part_t *parts;
    size_t nparts;
};

constexpr default_template_t default_templates[] = {
    {CONF_DLRMSG_DELIVERED, HUX_STATUS_DELIVERED, tpl_delivered, std::size(tpl_delivered)},
    {CONF_DLRMSG_BUFFERED, HUX_STATUS_QUEUED, tpl_buffered, std::size(tpl_buffered)},
    {CONF_DLRMSG_DELETED, HUX_STATUS_DELETED, tpl_deleted, std::size(tpl_deleted)},
    {CONF_DLRMSG_FAILED, HUX_STATUS_FAILED, tpl_failed, std::size(tpl_failed)},
};

// Words recognised after '@' in a configured template; matching is exact and case-sensitive, since
// only capitals and digits can form a word.
constexpr struct {
    const char *word;
    acision_key_t key;
} keywords[] = {
    {"MOAD", ACISION_MOAD},   {"MRAD", ACISION_MRAD},   {"MERR", ACISION_MERR},   {"MERS", ACISION_MERS},
    {"MSCTS", ACISION_MSCTS}, {"MADD4", ACISION_MADD4}, {"MADT2", ACISION_MADT2},
};

// Codes lo..hi map to (rsn, merr + step * (code - lo)).
struct error_row_t {
    int lo;
    int hi;
    int rsn;
    int merr;
    // Zero keeps merr fixed across the range, while one gives consecutive values; e.g. row {60,
    // 69, 107, 160, 1} sends code 63 to (107, 163).
    int step;
};

constexpr error_row_t message_error_rows[] = {
    {6, 6, 106, 12, 0},    {7, 7, 127, 2, 0},     {8, 8, 126, 2, 0},      {10, 10, 101, 6, 0},   {11, 11, 206, 6, 0},
    {20, 20, 109, 37, 0},  {67, 67, 127, 2, 0},   {69, 69, 105, 105, 0},  {72, 72, 127, 6, 0},   {73, 73, 127, 6, 0},
    {80, 80, 206, 6, 0},   {81, 81, 206, 6, 0},   {88, 88, 109, 37, 0},   {97, 97, 127, 22, 0},  {98, 98, 205, 22, 0},
    {192, 192, 203, 2, 0}, {193, 196, 127, 2, 0}, {254, 254, 108, 22, 0}, {255, 255, 127, 2, 0},
};

constexpr error_row_t network_error_rows[] = {
    {0, 0, 9, 0, 0},       {1, 1, 101, 101, 0},   {2, 2, 101, 102, 0},    {5, 5, 101, 105, 0},    {9, 9, 101, 109, 0},
    {11, 11, 2, 111, 0},   {12, 12, 125, 112, 0}, {13, 13, 103, 131, 0},  {15, 15, 100, 115, 0},  {21, 21, 100, 121, 0},
    {22, 22, 3, 122, 0},   {31, 31, 209, 133, 0}, {32, 32, 4, 132, 0},    {34, 34, 126, 134, 0},  {35, 35, 127, 2, 0},
    {36, 36, 127, 135, 0}, {40, 40, 210, 140, 0}, {41, 41, 116, 141, 0},  {42, 42, 111, 142, 0},  {43, 43, 208, 143, 0},
    {44, 48, 106, 144, 1}, {49, 49, 210, 149, 0}, {50, 50, 210, 150, 0},  {53, 53, 210, 153, 0},  {54, 54, 210, 154, 0},
    {60, 69, 107, 160, 1}, {71, 71, 107, 171, 0}, {80, 80, 207, 180, 0},  {81, 81, 106, 181, 0},  {82, 82, 127, 182, 0},
    {83, 91, 10, 183, 1},  {92, 92, 119, 192, 0}, {93, 93, 203, 193, 0},  {94, 94, 103, 194, 0},  {240, 240, 5, 240, 0},
    {241, 241, 5, 241, 0}, {242, 242, 5, 242, 0}, {243, 246, 10, 243, 1}, {305, 305, 10, 305, 0},
};

// SMPP status -> NACK EC; lo..hi share one EC.
constexpr struct {
    // Ranges are inclusive, and a status outside every row gets no entry in the table.
    int lo;
    int hi;
    int ec;
} smpp_to_ec_rows[] = {
    {1, 1, 2},     {2, 2, 2},       {3, 3, 4},       {4, 4, 4},       {5, 5, 7},       {6, 6, 12},    {7, 7, 2},
    {8, 8, 2},     {10, 10, 6},     {11, 11, 6},     {12, 12, 27},    {13, 13, 7},     {14, 14, 7},   {15, 15, 7},
    {17, 17, 27},  {19, 19, 27},    {20, 20, 104},   {21, 21, 103},   {51, 51, 4},     {52, 52, 6},   {64, 64, 6},
    {66, 66, 2},   {67, 67, 2},     {68, 68, 2},     {69, 69, 104},   {72, 72, 6},     {73, 73, 6},   {80, 80, 6},
    {81, 81, 6},   {83, 83, 7},     {84, 84, 2},     {85, 85, 2},     {88, 88, 104},   {97, 97, 22},  {98, 98, 22},
    {99, 99, 27},  {100, 100, 240}, {101, 101, 241}, {102, 102, 242}, {103, 103, 247}, {192, 196, 2}, {254, 254, 22},
    {255, 255, 2},
};

// Last-resort texts for append_mers, searched linearly; a merr found neither here nor in either
// map adds no text at all.
constexpr struct {
    int merr;
    const char *text;
} builtin_mers[] = {
    {0, "unknown"},
    {2, "Syntax error"},
    {4, "Operation not allowed"},
    {6, "AdC not valid"},
    {12, "Priority not allowed"},
    {22, "Time period not valid"},
    {27, "Message not found in SMSC"},
    {101, "unknown subscriber"},
    {102, "GPRS subscription unknown"},
    {103, "Facility not provided"},
    {105, "sub unidentified at msc"},
    {106, "SC congestion"},
    {109, "illegal subscriber at msc"},
    {111, "not provisioned"},
    {112, "equipment illegal at msc"},
    {115, "CUG reject"},
    {121, "facility not supported"},
    {122, "subscriber roamed into different plmn"},
    {131, "call barred"},
    {132, "gprs connection suspended"},
    {133, "sub busy for MT-SMS"},
    {134, "system failure"},
    {135, "unexpected data value"},
    {140, "Memory capacity exceeded"},
    {141, "error in MS receiving messagedata value"},
    {142, "SMS not supported by MS"},
    {143, "FCS - SM type 0 not supported"},
    {144, "FCS - cannot replace short message"},
    {145, "FCS - unspecified TP-PID error"},
    {146, "FCS - message class not supported"},
    {147, "FCS - unspecified TP-DCS error"},
    {148, "FCS - TPDU not supported"},
    {149, "FCS - sms storage full"},
    {150, "FCS - no sms storage capability in sim"},
    {153, "FCS - SIM application toolkit busy"},
    {154, "FCS - SIM data download error"},
    {160, "absent subscriber"},
    {161, "absent subscriber detached"},
    {162, "MS failed to respond to 2 page requests"},
    {163, "restricted area or roaming restriction"},
    {164, "sub deregistered in HLR for non GPRS"},
    {165, "MS purged for non GPRS"},
    {166, "no page response via SGSN"},
    {167, "absent subscriber GPRS detached"},
    {168, "sub deregistered in HLR for PRS"},
    {169, "MS purged for GPRS"},
    {171, "unidentified sub at GPRS"},
    {180, "duplicate invoke ID"},
    {181, "not a supported service"},
    {182, "mistyped parameter"},
    {183, "TCAP transaction timeout at SMSC"},
    {184, "SS7 resource limitation"},
    {185, "error initiating release"},
    {186, "unrecognised error"},
    {187, "unexpected error"},
    {188, "unexpected response from peer"},
    {189, "service completion failure"},
    {190, "invalid response received"},
    {191, "invalid response received"},
    {192, "SS7 TCAP GT translation failure"},
    {193, "decoding problem"},
    {194, "MT IMSI barring"},
    {210, "Memory Capacity Exceeded"},
    {240, "ESME has returned status 0x64 ESME_RX_T_APP N"},
    {241, "ESME has returned status 0x65 ESME_RX_T_APP N"},
    {242, "ESME has returned status 0x66 ESME_RX_T_APP N or other status code not mentioned in error 240 and 241"},
    {243, "ESME has not returned any response within the configured timeout"},
    {244, "ESME is disconnecting"},
    {245, "ESME socket congested or no ACKs returned for the last messages"},
    {246, "ESME has disconnected"},
    {305, "No delivery attempt; message inserted into a Queue"},
    {65283, "VP exceeded"},
};

// Expands every code in each inclusive range; e.g. row {44, 48, 106, 144, 1} adds 46 as (106,
// 146).
void add_rows(map_t *map, const error_row_t *rows, size_t n)
{
    for (size_t i = 0; i < n; i++)
        for (int code = rows[i].lo; code <= rows[i].hi; code++)
            map_add2(map, code, rows[i].rsn, rows[i].merr + rows[i].step * (code - rows[i].lo));
}

// Destructor for the template array, whose slots each hold one part list.
void template_free(void *o) { pbuf_free(static_cast<pbuf_t *>(o)); }

// Passes acision_msgpart_free as the element callback, matching the parts that default_template
// and acision_parse_msg store in the list.
pbuf_t *template_create() { return pbuf_create(8, 0, acision_msgpart_free); }

// acision_msgpart_create copies each text, so the list never points into the constexpr tables.
pbuf_t *default_template(const default_template_t &def)
{
    pbuf_t *tpl = template_create();
    for (size_t i = 0; i < def.nparts; i++)
        pbuf_append(tpl, acision_msgpart_create(def.parts[i].text, def.parts[i].key));
    return tpl;
}

// A keyword is a run of capitals and digits; any other byte, lower case included, ends it.
bool is_keyword_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Absent addresses and ids print as nothing instead of passing null on.
const char *notnull(const char *s) { return s != nullptr ? s : ""; }

// Writes YYYY-MM-DD; struct tm counts years from 1900 and months from zero, hence the corrections.
void append_date(vbuf_t *out, const struct tm &tm)
{
    vbuf_appendint0(out, tm.tm_year + 1900, 4);
    vbuf_appendbyte(out, '-');
    vbuf_appendint0(out, tm.tm_mon + 1, 2);
    vbuf_appendbyte(out, '-');
    vbuf_appendint0(out, tm.tm_mday, 2);
}

// Writes HH:MM:SS, each field zero-padded to two digits.
void append_time(vbuf_t *out, const struct tm &tm)
{
    vbuf_appendint0(out, tm.tm_hour, 2);
    vbuf_appendbyte(out, ':');
    vbuf_appendint0(out, tm.tm_min, 2);
    vbuf_appendbyte(out, ':');
    vbuf_appendint0(out, tm.tm_sec, 2);
}

// connector_clear frees these maps of a UCP connector; a connector of
// another protocol keeps them.
void cleanup_ucp_connector(connector_t *connector)
{
    if (connector->protocol == PROTOCOL_UCP)
        ucp_cleanup_connector(connector);
}

// Swaps *slot for fresh under the lock; the caller frees what comes back.
template <typename T>
map_t *swap_map(T *slot, map_t *fresh)
{
    std::lock_guard<std::mutex> guard(maps_lock);
    // The slot's type differs between a connector field and a global map pointer, so it is cast on
    // read.
    auto *old = static_cast<map_t *>(*slot);
    *slot = fresh;
    return old;
}

// Uses the connector's name and rotation settings, or an empty name and none when connector is
// null; fmt must take func, then that name, then a %.*s for name.
void log_connector(const connector_t *connector, int level, const char *fmt, const char *func, slice_t name)
{
    xlog_cb(connector_logcheck, connector, connector != nullptr ? connector->rotate_params : nullptr, level, fmt, func,
            connector != nullptr ? notnull(connector->name) : "", static_cast<int>(name.len), name.ptr);
}

}  // namespace

// ---------------------------------------------------------------- texts

void ucp_format_dlr_amsg(const connectorchild_t *cc, vbuf_t *vbuf, const char *sourceaddr, const char *destaddr,
                         const char *messageid, hux_status_t huxstatus, int merr, time_t dscts)
{
    // With no output buffer nothing is formatted.
    if (vbuf == nullptr)
        return;
    connector_t *connector = cc != nullptr ? cc->connector : nullptr;
    vbuf_t text;
    vbuf_init0(&text);
    // Without the template flag only a short fixed text is built: in-process, queued and relayed
    // say buffered, and every other status says final status.
    if (!(connector_getflags(connector, 1) & UCP_FLAGS2_DLR_TEMPLATES)) {
        vbuf_append(&text, "Message for ");
        vbuf_append(&text, notnull(destaddr));
        vbuf_append(&text, ", with identification ");
        vbuf_append(&text, notnull(messageid));
        bool buffered =
            huxstatus == HUX_STATUS_INPROCESS || huxstatus == HUX_STATUS_QUEUED || huxstatus == HUX_STATUS_RELAYED;
        vbuf_append(&text, buffered ? " has been buffered" : " reached final status");
    } else {
        // Date and time parts render dscts in local time; tm stays zeroed if localtime_r fails.
        struct tm tm {};
        localtime_r(&dscts, &tm);
        const pbuf_t *tpl = ucp_get_acision_msg(cc, huxstatus);
        // A null template, from an empty or out-of-range slot, falls through to a listing of
        // keyword names with their raw values.
        if (tpl != nullptr) {
            for (int i = 0; i < pbuf_size(tpl); i++) {
                auto *part = static_cast<const acision_msgpart_t *>(pbuf_getat(tpl, i));
                if (part == nullptr)
                    continue;
                // Parts built from an empty literal have null text, so only their key contributes.
                if (part->text != nullptr)
                    vbuf_append(&text, part->text);
                switch (part->key) {
                case ACISION_MOAD: vbuf_append(&text, notnull(sourceaddr)); break;
                case ACISION_MRAD: vbuf_append(&text, notnull(destaddr)); break;
                case ACISION_MERR: vbuf_appendint(&text, merr); break;
                case ACISION_MERS: append_mers(cc, &text, merr); break;
                case ACISION_MSCTS: vbuf_append(&text, notnull(messageid)); break;
                case ACISION_MADD4: append_date(&text, tm); break;
                case ACISION_MADT2: append_time(&text, tm); break;
                case ACISION_NONE: break;
                }
            }
        } else {
            vbuf_append(&text, "MOAD ");
            vbuf_append(&text, notnull(sourceaddr));
            vbuf_append(&text, " MRAD ");
            vbuf_append(&text, notnull(destaddr));
            vbuf_append(&text, " MERR ");
            vbuf_appendint(&text, merr);
            vbuf_append(&text, " MSCTS ");
            vbuf_append(&text, notnull(messageid));
            vbuf_append(&text, " MADD4 ");
            append_date(&text, tm);
            vbuf_append(&text, " MADT2 ");
            append_time(&text, tm);
        }
    }
    // Only the finished text reaches vbuf, passed once through vbuf_appendhex2; the scratch buffer
    // is freed on both paths.
    vbuf_appendhex2(vbuf, vbuf_notnull(&text), vbuf_length(&text));
    vbuf_freeptr(&text);
}

// The connector child is not consulted, since the templates are global.
pbuf_t *ucp_get_acision_msg(const connectorchild_t *, hux_status_t huxstatus)
{
    // Statuses share the four filled slots: in-process and relayed use the queued slot, expired,
    // rejected, canceled, orphaned and unknown use the failed slot, and every other status indexes
    // its own slot; e.g. HUX_STATUS_RELAYED reads slot HUX_STATUS_QUEUED.
    int slot = huxstatus;
    switch (huxstatus) {
    case HUX_STATUS_INPROCESS:
    case HUX_STATUS_RELAYED: slot = HUX_STATUS_QUEUED; break;
    case HUX_STATUS_EXPIRED:
    case HUX_STATUS_REJECTED:
    case HUX_STATUS_CANCELED:
    case HUX_STATUS_ORPHANED:
    case HUX_STATUS_UNKNOWN: slot = HUX_STATUS_FAILED; break;
    default: break;
    }
    // Out-of-range slots return null, which sends the caller to its fallback text.
    if (slot < 0 || slot >= ACISION_SLOTS)
        return nullptr;
    return static_cast<pbuf_t *>(pbuf_getat(acision_messages, slot));
}

void append_mers(const connectorchild_t *cc, vbuf_t *vbuf, int merr)
{
    if (vbuf == nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard(maps_lock);
        // The global map wins over the connector's own; both are read under the lock because the
        // read functions may swap them.
        if (map_get_string(merr_to_mers_map, merr, vbuf))
            return;
        const connector_t *connector = cc != nullptr ? cc->connector : nullptr;
        if (connector != nullptr && map_get_string(static_cast<map_t *>(connector->merr_to_mers_map), merr, vbuf))
            return;
    }
    // The built-in table is constant, so it is searched after the lock is released.
    for (const auto &row : builtin_mers) {
        if (row.merr == merr) {
            vbuf_append(vbuf, row.text);
            return;
        }
    }
}

// ---------------------------------------------------------------- errors

void ucp_from_network_error(connectorchild_t *cc, int network_error, int *rsn, int *merr)
{
    // Per-connector overrides are tried first, and the global table is used only on a miss there.
    std::lock_guard<std::mutex> guard(maps_lock);
    const connector_t *connector = cc != nullptr ? cc->connector : nullptr;
    if (connector != nullptr &&
        map_get_values(static_cast<map_t *>(connector->smpp_nec_to_ucp_rsn_merr_map), network_error, rsn, merr))
        return;
    map_get_values(network_error_map, network_error, rsn, merr);
}

void ucp_from_message_error(int message_error, int *rsn, int *merr)
{
    std::lock_guard<std::mutex> guard(maps_lock);
    map_get_values(message_error_map, message_error, rsn, merr);
}

// ---------------------------------------------------------------- templates

void ucp_init_acision_messages()
{
    std::lock_guard<std::mutex> guard(maps_lock);
    // Builds only once; a later call keeps the existing templates even if the configuration has
    // changed.
    if (acision_messages != nullptr)
        return;
    pbuf_t *messages = pbuf_create(ACISION_SLOTS, 0, template_free);
    vbuf_t value;
    for (const auto &def : default_templates) {
        vbuf_init0(&value);
        dynconf3_get_vbuf(nullptr, def.key, &value);
        // A configured value replaces the whole built-in template for that slot rather than
        // merging with it.
        pbuf_t *tpl = vbuf_length(&value) > 0 ? acision_parse_msg(vbuf_tostring(&value)) : default_template(def);
        pbuf_putat(messages, def.slot, tpl);
        vbuf_freeptr(&value);
    }
    // The array is published only when complete, still under the lock.
    acision_messages = messages;
}

// Whole-word comparison: txtlen must equal the keyword's length, so "MAD" matches nothing and
// "MADD4" matches only MADD4.
int kwmatch(const char *txt, int txtlen, const char *kw)
{
    if (txt == nullptr || kw == nullptr || txtlen < 0)
        return 0;
    return std::string_view(txt, static_cast<size_t>(txtlen)) == std::string_view(kw) ? 1 : 0;
}

pbuf_t *acision_parse_msg(const char *txt)
{
    if (txt == nullptr)
        return nullptr;
    pbuf_t *tpl = template_create();
    const char *literal = txt;  // start of the current literal text
    const char *p = txt;
    while (*p != '\0') {
        // Bytes other than '@' stay in the current literal.
        if (*p != '@') {
            p++;
            continue;
        }
        const char *word = p + 1;
        const char *end = word;
        while (is_keyword_char(*end))
            end++;
        // Ends inside a keyword: "@" and the word stay literal text.
        if (*end == '\0')
            break;
        // An '@' followed by a non-keyword byte gives wordlen 0 and an unknown word, so the
        // warning is logged and a part with key ACISION_NONE is emitted, dropping the '@'.
        int wordlen = static_cast<int>(end - word);
        acision_key_t key = ACISION_NONE;
        bool known = false;
        for (const auto &kw : keywords) {
            if (kwmatch(word, wordlen, kw.word)) {
                key = kw.key;
                known = true;
                break;
            }
        }
        // An unknown word still ends the literal, and since the literal restarts after it, the
        // word itself never reaches the output.
        if (!known)
            xlog(LOG_LEVEL_WARNING, "%s: unknown keyword `%.*s'\n", __func__, wordlen, word);
        // The part holds the literal before '@' and the keyword after it; e.g. "Hi @MRAD." gives
        // ("Hi ", MRAD) here and "." as the closing part below.
        pbuf_append(tpl, acision_msgpart_create2(literal, static_cast<int>(p - literal), key));
        // The character that ended the word is scanned again: it may start
        // the next keyword.
        literal = end;
        p = end;
    }
    // Text after the last keyword, or the whole string when there is none, becomes the final part;
    // when a keyword ends the string the break leaves literal before its '@', so "to @MRAD" yields
    // one literal part.
    size_t rest = strlen(literal);
    if (rest > 0)
        pbuf_append(tpl, acision_msgpart_create2(literal, static_cast<int>(rest), ACISION_NONE));
    return tpl;
}

acision_msgpart_t *acision_msgpart_create(const char *text, int key)
{
    // A null text gives length 0, so the part carries no text.
    return acision_msgpart_create2(text, text != nullptr ? static_cast<int>(strlen(text)) : 0, key);
}

acision_msgpart_t *acision_msgpart_create2(const char *text, int txtlen, int key)
{
    auto *part = static_cast<acision_msgpart_t *>(log_calloc(1, sizeof(acision_msgpart_t), __func__));
    // At most txtlen bytes are copied, so callers may point into a longer string, as
    // acision_parse_msg does.
    part->text = text != nullptr && txtlen > 0 ? log_xstrndup(text, static_cast<size_t>(txtlen), __func__) : nullptr;
    part->key = static_cast<acision_key_t>(key);
    return part;
}

void acision_msgpart_free(void *o)
{
    auto *part = static_cast<acision_msgpart_t *>(o);
    // A null part is ignored.
    if (part == nullptr)
        return;
    log_free(part->text, __func__);
    log_free(part, __func__);
}

// ---------------------------------------------------------------- tables

void map_read_configged(map_t *map, conf_name_t key)
{
    vbuf_t value;
    vbuf_init0(&value);
    dynconf3_get_vbuf(nullptr, key, &value);
    // An empty or unset config value leaves the map as it is.
    if (vbuf_length(&value) > 0)
        map_read(map, slice_from_vbuf(&value));
    vbuf_freeptr(&value);
}

void populate_message_tree()
{
    std::lock_guard<std::mutex> guard(maps_lock);
    // Built once; later calls keep the first result.
    if (message_error_map != nullptr)
        return;
    map_t *map = map_create(MAP_INT_INT);
    add_rows(map, message_error_rows, std::size(message_error_rows));
    // Configured entries are read into the same map after the built-in rows.
    map_read_configged(map, CONF_SMPP_ESME_TO_UCP_MAP);
    message_error_map = map;
}

void ucp_populate_network_tree()
{
    std::lock_guard<std::mutex> guard(maps_lock);
    if (network_error_map != nullptr)
        return;
    map_t *map = map_create(MAP_INT_INT);
    // Built-in network rows are added only if some connector has proxies and lacks
    // UCP_FLAGS2_NO_NETWORK_ROWS; the loop stops at the first such connector.
    bool builtin = false;
    for (int i = 0; i < pbuf_size(connectors) && !builtin; i++) {
        auto *connector = static_cast<connector_t *>(pbuf_getat(connectors, i));
        if (connector == nullptr)
            continue;
        // proxies and flags2 are read under the connector's flaglock.
        mutex_guard_t flagguard(connector->flaglock);
        builtin = connector->proxies != nullptr && !(connector->flags2 & UCP_FLAGS2_NO_NETWORK_ROWS);
    }
    if (builtin)
        add_rows(map, network_error_rows, std::size(network_error_rows));
    // The configured map is read whether or not the built-in rows were added.
    map_read_configged(map, CONF_SMPP_NEC_TO_UCP_MAP);
    network_error_map = map;
}

void populate_smpp_to_ec_map(connector_t *connector)
{
    if (connector == nullptr)
        return;
    std::lock_guard<std::mutex> guard(maps_lock);
    // A connector's table is built once; ucp_read_esme_to_ec_map adds to it afterwards.
    if (connector->smpp_to_ucp_ec_map != nullptr)
        return;
    map_t *map = map_create(MAP_INT_STRING);
    for (const auto &row : smpp_to_ec_rows)
        for (int status = row.lo; status <= row.hi; status++)
            map_add(map, status, row.ec);
    // Registering the hook lets connector_clear free this map with the connector's other UCP maps.
    connector_register_cleanup(cleanup_ucp_connector);
    connector->smpp_to_ucp_ec_map = map;
}

void ucp_read_esme_to_ec_map(const connector_t *connector, const slice_t filename)
{
    if (connector == nullptr)
        return;
    std::lock_guard<std::mutex> guard(maps_lock);
    // File entries go into the existing table, and with no table yet the file is ignored, so
    // populate_smpp_to_ec_map must run first.
    if (connector->smpp_to_ucp_ec_map != nullptr)
        map_read(static_cast<map_t *>(connector->smpp_to_ucp_ec_map), filename);
}

void ucp_read_smpp_nec_to_ucp_map(connector_t *connector, const slice_t filename)
{
    if (connector == nullptr)
        return;
    // The file is read into a fresh map before any lock is taken, so readers keep the old map
    // until the swap; the old one, possibly null, is freed afterwards.
    map_t *map = map_create(MAP_INT_INT);
    map_read(map, filename);
    connector_register_cleanup(cleanup_ucp_connector);
    map_free(swap_map(&connector->smpp_nec_to_ucp_rsn_merr_map, map));
}

void ucp_read_merr_to_mers_map(connector_t *connector, const slice_t filename)
{
    // An empty name reads nothing and keeps any map already loaded.
    if (filename.len == 0 || filename.ptr == nullptr)
        return;
    if (connector != nullptr)
        log_connector(connector, LOG_LEVEL_DEBUG2, "%s: %s read merr2mers map %.*s\n", __func__, filename);
    else
        xlog(LOG_LEVEL_DEBUG2, "%s: read global merr2mers map %.*s\n", __func__, static_cast<int>(filename.len),
             filename.ptr);
    map_t *map = map_create(MAP_STRING);
    map_read(map, filename);
    if (connector != nullptr) {
        connector_register_cleanup(cleanup_ucp_connector);
        // A connector's map is swapped in only for that connector; the global map is replaced only
        // when connector is null.
        map_free(swap_map(&connector->merr_to_mers_map, map));
    } else {
        map_free(swap_map(&merr_to_mers_map, map));
    }
}

void ucp_load_maps(connector_t *connector, vbuf_t *map_name)
{
    // Runs in order: templates, this connector's status table, the message-error table, then the
    // global text map, read only if none is loaded yet.
    ucp_init_acision_messages();
    populate_smpp_to_ec_map(connector);
    populate_message_tree();
    bool have_global;
    {
        std::lock_guard<std::mutex> guard(maps_lock);
        have_global = merr_to_mers_map != nullptr;
    }
    if (!have_global)
        ucp_read_merr_to_mers_map(nullptr, slice_from_vbuf(map_name));
}

void ucp_cleanup_connector(connector_t *connector)
{
    if (connector == nullptr)
        return;
    // Pointers are taken and slots nulled under the lock, but the maps are freed after it, so a
    // reader holding the lock never meets a freed map.
    map_t *maps[3];
    {
        std::lock_guard<std::mutex> guard(maps_lock);
        void **slots[] = {&connector->smpp_to_ucp_ec_map, &connector->smpp_nec_to_ucp_rsn_merr_map,
                          &connector->merr_to_mers_map};
        for (int i = 0; i < 3; i++) {
            maps[i] = static_cast<map_t *>(*slots[i]);
            *slots[i] = nullptr;
        }
    }
    for (map_t *map : maps)
        map_free(map);
}

void ucp_cleanup()
{
    // Detaches the three global maps and the templates under the lock and frees them outside it;
    // because the builders check for null, a later ucp_load_maps builds them anew.
    map_t *maps[3];
    pbuf_t *templates;
    {
        std::lock_guard<std::mutex> guard(maps_lock);
        maps[0] = message_error_map;
        maps[1] = network_error_map;
        maps[2] = merr_to_mers_map;
        message_error_map = network_error_map = merr_to_mers_map = nullptr;
        templates = acision_messages;
        acision_messages = nullptr;
    }
    for (map_t *map : maps)
        map_free(map);
    pbuf_free(templates);
    // The SCTS database is shut down only after the tables are released.
    scts_db_shutdown();
}

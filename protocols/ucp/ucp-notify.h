// UCP delivery notification texts (fixed sentences or configured templates)
// and the error tables behind them: SMPP statuses and network errors to
// RSN/MERR, MERR to text, SMPP statuses to NACK error codes.
#pragma once

#include <ctime>

#include "dynconf.h"
#include "hux.h"
#include "pbuf.h"
#include "slice.h"
#include "tcdriver.h"
#include "vbuftype.h"

struct connector_t;
struct connectorchild_t;

// Connector flags2 bit: notification texts from templates.
constexpr int UCP_FLAGS2_DLR_TEMPLATES = 0x1000;
// Connector flags2 bit: this connector's proxies do not ask for the built-in
// network error rows.
constexpr int UCP_FLAGS2_NO_NETWORK_ROWS = 0x400;
// Slots of acision_messages: HUX statuses 0 to 10.
constexpr int ACISION_SLOTS = 11;

enum acision_key_t : int {
    ACISION_NONE = 0,
    ACISION_MOAD = 1,   // originator address
    ACISION_MRAD = 2,   // recipient address
    ACISION_MERR = 3,   // error code in decimal
    ACISION_MERS = 4,   // the error code's text
    ACISION_MSCTS = 5,  // message reference
    ACISION_MADD4 = 6,  // date of the notification time
    ACISION_MADT2 = 7,  // its time of day
};

// One piece of a template: its text (owned, may be NULL), then its field.
struct acision_msgpart_t {
    char *text;
    acision_key_t key;
};

// Templates by HUX status (pbuf_t of pbuf_t of acision_msgpart_t*).
extern pbuf_t *acision_messages;
// Process-wide tables; NULL until built or read.
extern map_t *message_error_map;  // SMPP status -> (RSN, MERR)
extern map_t *network_error_map;  // network error -> (RSN, MERR)
extern map_t *merr_to_mers_map;   // MERR -> text

// ---- notification text ----
// Appends the notification text in hexadecimal to vbuf. MOAD is sourceaddr
// (the entry's SOURCEADDR), MRAD destaddr, MSCTS messageid.
void ucp_format_dlr_amsg(const connectorchild_t *cc, vbuf_t *vbuf, const char *sourceaddr, const char *destaddr,
                         const char *messageid, hux_status_t huxstatus, int merr, time_t dscts);
// The template of a status; NULL when it has none (statuses outside 0-11 too).
pbuf_t *ucp_get_acision_msg(const connectorchild_t *cc, hux_status_t huxstatus);
void append_mers(const connectorchild_t *cc, vbuf_t *vbuf, int merr);

// ---- error translation ----
// Both left unchanged when no table knows the code.
void ucp_from_network_error(connectorchild_t *cc, int network_error, int *rsn, int *merr);
void ucp_from_message_error(int message_error, int *rsn, int *merr);

// ---- templates ----
void ucp_init_acision_messages();
// A template from configuration text; NULL for NULL.
pbuf_t *acision_parse_msg(const char *txt);
acision_msgpart_t *acision_msgpart_create(const char *text, int key);
acision_msgpart_t *acision_msgpart_create2(const char *text, int txtlen, int key);
void acision_msgpart_free(void *o);
int kwmatch(const char *txt, int txtlen, const char *kw);

// ---- tables ----
// Each builds its table once; a table that exists is left alone.
void populate_message_tree();
void ucp_populate_network_tree();
void populate_smpp_to_ec_map(connector_t *connector);
void map_read_configged(map_t *map, conf_name_t key);
void ucp_read_esme_to_ec_map(const connector_t *connector, const slice_t filename);
// Replace the connector's map (the old one is freed) with one read from filename.
void ucp_read_smpp_nec_to_ucp_map(connector_t *connector, const slice_t filename);
// connector NULL: the process-wide map. An empty name does nothing.
void ucp_read_merr_to_mers_map(connector_t *connector, const slice_t filename);
void ucp_load_maps(connector_t *connector, vbuf_t *map_name);
void ucp_cleanup_connector(connector_t *connector);
void ucp_cleanup();

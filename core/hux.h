// Message options, option lists and the HUX keyword dictionary.
#pragma once

#include <cstdint>
#include <ctime>

#include "pbuf.h"
#include "slice.h"
#include "vbuftype.h"

// ---- keyword dictionary rows: number, name, flags (bit 0 system, bit 3 database column) ----
#define HUX_KEYWORDS(X)                                                                                                \
    X(1, ID, 9)                                                                                                        \
    X(2, SOURCEADDR, 8)                                                                                                \
    X(3, SOURCEADDRTON, 8)                                                                                             \
    X(4, SOURCEADDRNPI, 8)                                                                                             \
    X(5, SOURCESUBADDRESS, 0)                                                                                          \
    X(6, SOURCEPORT, 0)                                                                                                \
    X(8, DESTADDR, 0)                                                                                                  \
    X(9, DESTADDRTON, 0)                                                                                               \
    X(10, DESTADDRNPI, 0)                                                                                              \
    X(11, DESTSUBADDRESS, 0)                                                                                           \
    X(12, DESTPORT, 0)                                                                                                 \
    X(14, UDH, 0)                                                                                                      \
    X(15, UDHLEN, 0)                                                                                                   \
    X(16, MESSAGE, 0)                                                                                                  \
    X(17, MESSAGELEN, 0)                                                                                               \
    X(18, VP, 8)                                                                                                       \
    X(19, DLR, 8)                                                                                                      \
    X(20, DELTIME, 0)                                                                                                  \
    X(21, SCTS, 0)                                                                                                     \
    X(22, USERNAME, 1)                                                                                                 \
    X(23, PASSWORD, 1)                                                                                                 \
    X(25, MSGTYPE, 9)                                                                                                  \
    X(26, MSGSUBTYPE, 0)                                                                                               \
    X(27, MSGCLASS, 0)                                                                                                 \
    X(28, CHARCODE, 8)                                                                                                 \
    X(29, AUTHCODE, 0)                                                                                                 \
    X(31, REPLYPATH, 0)                                                                                                \
    X(32, PRIORITY, 0)                                                                                                 \
    X(33, TARIFFCLASS, 0)                                                                                              \
    X(34, REMOTEIP, 9)                                                                                                 \
    X(35, SYSTEMTYPE, 0)                                                                                               \
    X(36, SMSCOP, 0)                                                                                                   \
    X(38, ROUTE, 1)                                                                                                    \
    X(39, ROUTEDLR, 1)                                                                                                 \
    X(40, RETCODE, 1)                                                                                                  \
    X(41, SERVICETYPE, 0)                                                                                              \
    X(42, MESSAGEMODE, 0)                                                                                              \
    X(43, PROTOCOLID, 0)                                                                                               \
    X(44, REPLACEIFPRESENT, 0)                                                                                         \
    X(46, USERRESPONSECODE, 0)                                                                                         \
    X(52, MESSAGESTATE, 0)                                                                                             \
    X(57, CANCELMODE, 0)                                                                                               \
    X(58, INTERFACEVERSION, 0)                                                                                         \
    X(59, CONNECTOR, 9)                                                                                                \
    X(60, OUTCONNECTOR, 9)                                                                                             \
    X(61, STATUS, 9)                                                                                                   \
    X(62, SOURCENETWORKTYPE, 0)                                                                                        \
    X(64, SMSCID, 9)                                                                                                   \
    X(66, DLREXPIRES, 0)                                                                                               \
    X(68, TCPSOURCEPORT, 0)                                                                                            \
    X(70, DLRADDRESS, 0)                                                                                               \
    X(71, DLRPID, 0)                                                                                                   \
    X(72, DOMAIN, 0)                                                                                                   \
    X(73, CONCATSMSREF, 0)                                                                                             \
    X(74, CONCATSMSSEQ, 0)                                                                                             \
    X(75, CONCATSMSMAX, 0)                                                                                             \
    X(76, REQUIREPREFIX, 0)                                                                                            \
    X(77, AUTHTON, 0)                                                                                                  \
    X(78, AUTHNPI, 0)                                                                                                  \
    X(79, BILLINGID, 0)                                                                                                \
    X(80, SINGLESHOT, 0)                                                                                               \
    X(81, DLRID, 0)                                                                                                    \
    X(82, CONNECTORNAME, 0)                                                                                            \
    X(83, STATE, 1)                                                                                                    \
    X(84, PROTOCOL, 1)                                                                                                 \
    X(85, INSTANCES, 1)                                                                                                \
    X(86, QUEUESIZE, 1)                                                                                                \
    X(87, TYPE, 1)                                                                                                     \
    X(88, QSTATS1, 1)                                                                                                  \
    X(89, QSTATS5, 1)                                                                                                  \
    X(90, QSTATS15, 1)                                                                                                 \
    X(91, INSTANCE, 1)                                                                                                 \
    X(93, STARTSECS, 9)                                                                                                \
    X(94, STARTMSECS, 9)                                                                                               \
    X(95, ENDSECS, 9)                                                                                                  \
    X(96, ENDMSECS, 9)                                                                                                 \
    X(97, NOTE, 0)                                                                                                     \
    X(98, CLIENTCONFIG, 1)                                                                                             \
    X(99, COMPANY, 1)                                                                                                  \
    X(100, NAME, 1)                                                                                                    \
    X(101, PBNAME, 1)                                                                                                  \
    X(102, PBTYPE, 1)                                                                                                  \
    X(103, REASON, 0)                                                                                                  \
    X(104, PBID, 1)                                                                                                    \
    X(105, ISADMIN, 1)                                                                                                 \
    X(106, UDHI, 0)                                                                                                    \
    X(108, LRADDR, 0)                                                                                                  \
    X(109, LRPID, 0)                                                                                                   \
    X(110, HPLMNADDR, 0)                                                                                               \
    X(111, SUBJECT, 0)                                                                                                 \
    X(113, DCS, 0)                                                                                                     \
    X(115, HEADER, 1)                                                                                                  \
    X(116, KEYWORD, 0)                                                                                                 \
    X(117, REMOVEPREFIX, 0)                                                                                            \
    X(118, QPRIORITY, 9)                                                                                               \
    X(119, XUSERNAME, 1)                                                                                               \
    X(120, MAXINSTANCES, 0)                                                                                            \
    X(123, MODE, 0)                                                                                                    \
    X(124, DBSQL, 0)                                                                                                   \
    X(125, DBNAME, 0)                                                                                                  \
    X(126, DBDATA, 0)                                                                                                  \
    X(127, CREDITS, 0)                                                                                                 \
    X(128, SOURCEADDRTYPE, 0)                                                                                          \
    X(129, DESTADDRTYPE, 1)                                                                                            \
    X(130, REQUIREPREFIX_SOURCEADDR, 0)                                                                                \
    X(131, REMOVEPREFIX_SOURCEADDR, 0)                                                                                 \
    X(132, PDUSEQ, 0)                                                                                                  \
    X(133, PDUSEQMAX, 0)                                                                                               \
    X(134, ORIGSOURCEADDR, 1)                                                                                          \
    X(135, ORIGDESTADDR, 1)                                                                                            \
    X(136, SERVICEDESCRIPTION, 0)                                                                                      \
    X(137, SENDERTS, 0)                                                                                                \
    X(138, IMSI, 0)                                                                                                    \
    X(139, VLR, 0)                                                                                                     \
    X(140, ORIGID, 0)                                                                                                  \
    X(142, ACLENTRYWHOID, 0)                                                                                           \
    X(143, ACLENTRYWHEREID, 0)                                                                                         \
    X(144, PLUGINARG, 0)                                                                                               \
    X(145, MMSDESTADDR, 1)                                                                                             \
    X(146, MSISDN, 0)                                                                                                  \
    X(147, XPRIORITY, 0)                                                                                               \
    X(148, TCPSOURCEIP, 1)                                                                                             \
    X(149, SENDERADDRESS, 0)                                                                                           \
    X(150, ORIGIN, 0)                                                                                                  \
    X(151, SUBMITTS, 0)                                                                                                \
    X(152, DONETS, 0)                                                                                                  \
    X(153, MESSAGEID, 0)                                                                                               \
    X(154, INREPLYTO, 0)                                                                                               \
    X(155, REFERENCES, 0)                                                                                              \
    X(156, QUOTEDREPLY, 1)                                                                                             \
    X(157, QUOTEDREPLY_SEPARATOR, 1)                                                                                   \
    X(158, SERVICETYPEIN, 0)                                                                                           \
    X(159, SOURCEFULLNAME, 0)                                                                                          \
    X(161, CONTENTLOCATION, 0)                                                                                         \
    X(162, DESTFULLNAME, 0)                                                                                            \
    X(163, MESSAGEIDIN, 1)                                                                                             \
    X(164, ORVIK_MOD, 0)                                                                                               \
    X(165, ORVIK_FUNC, 0)                                                                                              \
    X(166, ORVIK_UNIT, 0)                                                                                              \
    X(167, SCAADDR, 1)                                                                                                 \
    X(168, SCAADDRTON, 1)                                                                                              \
    X(169, SCAADDRNPI, 1)                                                                                              \
    X(170, REASONTEXT, 0)                                                                                              \
    X(171, ITSSESSIONINFO, 0)                                                                                          \
    X(172, LASTDLRSECS, 0)                                                                                             \
    X(173, LASTDLRMSECS, 0)                                                                                            \
    X(174, SMTP_RET, 1)                                                                                                \
    X(175, INSTANCES_INUSE, 1)                                                                                         \
    X(176, DESTNETWORK, 0)                                                                                             \
    X(177, TARIFFNAME, 0)                                                                                              \
    X(178, SMPPOPTION, 0)                                                                                              \
    X(179, BUFFEREDSTATUS, 1)                                                                                          \
    X(180, WAPAPPLICATION, 1)                                                                                          \
    X(181, XSER_EXTRA, 0)                                                                                              \
    X(182, MMS_RELAY_SERVER_ID, 0)                                                                                     \
    X(185, OPERATOR, 0)                                                                                                \
    X(186, MESSAGE_ERROR, 0)                                                                                           \
    X(187, NETWORK_ERROR, 0)                                                                                           \
    X(188, AUROUTE, 1)                                                                                                 \
    X(189, AUROUTELIST, 1)                                                                                             \
    X(190, PROXY, 1)                                                                                                   \
    X(191, CHARGE, 1)                                                                                                  \
    X(192, CHARGE_COST, 1)                                                                                             \
    X(193, CHARGE_PRICE_ID, 0)                                                                                         \
    X(194, CHARGE_COST_PRICE_ID, 0)                                                                                    \
    X(195, SMPP_PDU_HEADER, 1)                                                                                         \
    X(196, SMPP_PDU_BODY, 1)                                                                                           \
    X(197, MMS, 0)                                                                                                     \
    X(198, SMPP_DLR_TEXT, 0)                                                                                           \
    X(199, CUSTOM_OPTION, 0)                                                                                           \
    X(201, CHARGE_RESELLER, 1)                                                                                         \
    X(202, CHARGE_RESELLER_PRICE_ID, 0)                                                                                \
    X(203, SMPP_USSD_SERVICE_OP, 0)                                                                                    \
    X(204, MAXQUEUESIZE, 0)                                                                                            \
    X(205, MAXQUEUESIZE_SOFT, 0)                                                                                       \
    X(206, MCC, 0)                                                                                                     \
    X(207, MNC, 0)                                                                                                     \
    X(208, MSC, 0)                                                                                                     \
    X(209, UCP_LRQ, 0)                                                                                                 \
    X(210, ORIGINAL_UDH, 1)                                                                                            \
    X(211, ORIGINAL_DCS, 1)                                                                                            \
    X(212, MESSAGE_NOT_PERSISTED, 0)                                                                                   \
    X(213, ROUTESAT, 1)                                                                                                \
    X(214, GROUP, 0)                                                                                                   \
    X(215, DLR_MCC, 0)                                                                                                 \
    X(216, DLR_MNC, 0)                                                                                                 \
    X(217, PART_ID, 0)                                                                                                 \
    X(218, REMOTEIP_OUT, 1)                                                                                            \
    X(219, HTTP_HEADERS, 0)                                                                                            \
    X(220, REMOTEPORT, 1)                                                                                              \
    X(221, EXTRA_DESTADDR, 0)                                                                                          \
    X(222, IMPERSONATED, 0)                                                                                            \
    X(223, ORIGINAL_CHARGE, 0)                                                                                         \
    X(224, ADDRESS, 0)                                                                                                 \
    X(226, ORIGINAL_CHARCODE, 1)                                                                                       \
    X(227, ORIGINAL_ID, 0)                                                                                             \
    X(228, ORIGINAL_DLR, 0)                                                                                            \
    X(229, THROTTLING_ROUTE, 0)                                                                                        \
    X(230, CLIENT, 0)                                                                                                  \
    X(231, XCLIENT, 0)

// Key numbers by name, e.g. HUX_KEY_MESSAGE (16).
enum hux_key_t : int {
// Each X(n, name, flags) row becomes the enumerator HUX_KEY_name = n, and the flags column is
// dropped here; X(16, MESSAGE, 0) yields HUX_KEY_MESSAGE = 16. Key numbers skip values such as 7,
// 13 and 30, so the enumerators are sparse and cannot serve as dense array positions. The #undef
// right after frees the helper name for other expansions of HUX_KEYWORDS.
#define HUX_KEY_ENUM_ROW(n, name, flags) HUX_KEY_##name = n,
    // Expanding the whole table here keeps the enum in step with every other expansion of
    // HUX_KEYWORDS: a row added to the table gets its enumerator with no second edit. The comma
    // the last row leaves behind is allowed in a C++ enum.
    HUX_KEYWORDS(HUX_KEY_ENUM_ROW)
#undef HUX_KEY_ENUM_ROW
};

// Key of a user-named field: its text is "name=value" in the custom layout.
constexpr int CUSTOM_OPTION = 199;

// Number of rows of the keyword dictionary and the room of its number index.
constexpr int HUX_NKEYWORDS = 200;
// Keys in the table run up to 231 (XCLIENT), so an index with 233 slots, numbered 0 to 232,
// reaches every listed key directly by its number; a row with key 233 or more would not fit an
// index of this size.
constexpr int HUX_KWHS_SIZE = 233;

// ---- value types and states ----
enum hux_type_t : int {
    // NONE sits at -1 so that 0 is a real type, HUX_TYPE_INT; a zero-filled valuetype therefore
    // reads as INT, not as untyped.
    HUX_TYPE_NONE = -1,
    // INT, TIME and INT64 each pick a member of the union u in hux_option_t: value, tm and value64
    // respectively.
    HUX_TYPE_INT = 0,
    // The union has no text member, so a STRING option keeps its value in vbuf alone.
    HUX_TYPE_STRING = 1,
    HUX_TYPE_TIME = 2,
    HUX_TYPE_INT64 = 3,
};

// States start at 1, so a zero-filled state field matches no named state.
enum hux_state_t : int {
    HUX_STATE_NEW = 1,
    // hux_option_setstate and hux_oh_saved are the declared entry points that move options among
    // these three states.
    HUX_STATE_SAVED = 2,
    HUX_STATE_UPDATED = 3,
};

// Flags of the printing functions; bit 0 is also the "stored" bit of an option list.
enum hux_option_flag_t : int {
    // Each flag is a distinct bit, so several combine with the operator| defined below; PERSISTED
    // is bit 0, the same bit hux_oh_t.flags uses as its stored mark.
    HUX_FLAG_PERSISTED = 1,
    HUX_FLAG_SKIP_OPTIONS = 2,
    // HEX, URLENCODED and CDATAENCODED are separate bits, so the type alone does not stop a caller
    // from setting more than one; HUX_FLAG_HEX | HUX_FLAG_URLENCODED is 4 + 8 = 12.
    HUX_FLAG_HEX = 4,
    HUX_FLAG_URLENCODED = 8,
    HUX_FLAG_CDATAENCODED = 16,
    // This flag (32) is a different thing from the key CUSTOM_OPTION (199); the two share only a
    // name stem, so neither may be passed where the other is expected.
    HUX_FLAG_CUSTOM_OPTION = 32,
    HUX_FLAG_CUSTOM_OPTION_FOR_MIME = 64,
    HUX_FLAG_HIDE = 128,
};

// Without this overload, a | b on two of these enumerators yields int, which does not convert
// implicitly back to hux_option_flag_t, so a call such as hux_option_print(o, out, HUX_FLAG_HEX |
// HUX_FLAG_HIDE) would not compile. Being constexpr, combined flags can also appear in constant
// expressions.
constexpr hux_option_flag_t operator|(hux_option_flag_t a, hux_option_flag_t b)
{
    // With a fixed underlying type of int, every int value is a valid hux_option_flag_t, so a
    // combination like 4 | 128 = 132 that names no enumerator is still well defined.
    return static_cast<hux_option_flag_t>(static_cast<int>(a) | static_cast<int>(b));
}

// Bit 0 of hux_option_t.flags.
constexpr unsigned char HUX_OPTION_DELETED = 0x01;

// ---- value vocabularies ----
enum hux_msgtype_t : int {
    // NOT_SET is 0, so reading MSGTYPE with a default of 0 gives the same result for an option
    // holding 0 as for one that is absent.
    HUX_MSGTYPE_NOT_SET = 0,
    HUX_MSGTYPE_NORMAL = 1,
    HUX_MSGTYPE_NUMERIC = 2,
    HUX_MSGTYPE_BINARY = 3,
    HUX_MSGTYPE_NOKIASMART = 4,
    HUX_MSGTYPE_DLR = 5,
    HUX_MSGTYPE_EMAIL = 6,
    HUX_MSGTYPE_MMS = 7,
    HUX_MSGTYPE_FAX = 8,
    HUX_MSGTYPE_WAPPUSH = 9,
    // Values 10, 11 and 12 have no name between WAPPUSH (9) and QUERY (13), so a range test such
    // as type <= HUX_MSGTYPE_HLR_LOOKUP also admits unnamed numbers.
    HUX_MSGTYPE_QUERY = 13,
    HUX_MSGTYPE_DELETE = 14,
    // A response is not its request plus one: QUERY 13 pairs with QUERY_RESP 15 and DELETE 14 with
    // DELETE_RESP 16.
    HUX_MSGTYPE_QUERY_RESP = 15,
    HUX_MSGTYPE_DELETE_RESP = 16,
    HUX_MSGTYPE_MODIFY = 17,
    HUX_MSGTYPE_LOGIN = 18,
    HUX_MSGTYPE_RAW = 19,
    HUX_MSGTYPE_TUNNEL_DLR = 20,
    HUX_MSGTYPE_HLR_LOOKUP = 21,
};

enum hux_status_t : int {
    // NOT_SET is 0 and also index 0 of huxstatusstrings, so a status read with default 0 still has
    // a name slot.
    HUX_STATUS_NOT_SET = 0,
    HUX_STATUS_DELIVERED = 1,
    // FIRST and LAST are aliases, not statuses: FIRST equals DELIVERED (1) and LAST equals UNKNOWN
    // (11), so a loop from FIRST to LAST inclusive visits the eleven named statuses and skips
    // NOT_SET.
    HUX_STATUS_FIRST = 1,
    HUX_STATUS_INPROCESS = 2,
    HUX_STATUS_FAILED = 3,
    HUX_STATUS_DELETED = 4,
    HUX_STATUS_EXPIRED = 5,
    HUX_STATUS_REJECTED = 6,
    HUX_STATUS_CANCELED = 7,
    HUX_STATUS_QUEUED = 8,
    HUX_STATUS_ORPHANED = 9,
    HUX_STATUS_RELAYED = 10,
    HUX_STATUS_UNKNOWN = 11,
    // huxstatusstrings has 12 entries, which is LAST + 1; a status added after UNKNOWN would lie
    // beyond that table unless LAST and the table grow together.
    HUX_STATUS_LAST = 11,
};

enum hux_operation_t : int {
    // hux_opname takes a plain int rather than this enum, so these values reach it without a cast.
    HUX_SMSCOP_NONE = 0,
    HUX_SMSCOP_SEND = 1,
    HUX_SMSCOP_SEND2 = 2,
    HUX_SMSCOP_SEND3 = 3,
    HUX_SMSCOP_SEND4 = 4,
    HUX_SMSCOP_SEND5 = 5,
    HUX_SMSCOP_DELETE = 6,
    HUX_SMSCOP_REPLACE = 7,
    HUX_SMSCOP_QUERY = 8,
    HUX_SMSCOP_KEEPALIVE = 9,
    HUX_SMSCOP_CHANGEPASSWORD = 10,
    HUX_SMSCOP_BEFORESEND = 11,
    // QUERY_RESP (12) and DELETE_RESP (13) are numbered differently from the message types of the
    // same names (15 and 16), so an operation value cannot be stored as a message type unchanged.
    HUX_SMSCOP_QUERY_RESP = 12,
    HUX_SMSCOP_DELETE_RESP = 13,
    // FORCE_INT names no operation; at 65536 it lies far above the operation range 0 to 13.
    HUX_SMSCOP_FORCE_INT = 65536,
};

enum hux_priority_t : int {
    // NOT_SET is -1 so that 0 can mean NORMAL; passing HUX_PRIORITY_NOT_SET as defval to
    // hux_oh_getint lets a caller tell an absent priority from a normal one.
    HUX_PRIORITY_NOT_SET = -1,
    HUX_PRIORITY_NORMAL = 0,
    HUX_PRIORITY_HIGH = 1,
    // LOW is 2 and HIGH is 1, so the numbers do not rank priorities: a plain < comparison puts LOW
    // above NORMAL and HIGH.
    HUX_PRIORITY_LOW = 2,
};

enum hux_addrton_t : int {
    // As with priority, -1 marks absence and 0 is the real code UNKNOWN, so a zero-filled or
    // zero-defaulted TON looks set.
    HUX_ADDRTON_NOT_SET = -1,
    HUX_ADDRTON_UNKNOWN = 0,
    HUX_ADDRTON_INTERNATIONAL = 1,
    HUX_ADDRTON_NATIONAL = 2,
    HUX_ADDRTON_NETWORK = 3,
    HUX_ADDRTON_SUBSCRIBER = 4,
    HUX_ADDRTON_ALPHANUMERIC = 5,
    HUX_ADDRTON_SHORTCODE = 6,
};

enum hux_addrnpi_t : int {
    // NPI codes are sparse, e.g. ISDN 1 then DATA 3, up to WAP 18, so they cannot index a dense
    // array; NOT_SET -1 again stands apart from UNKNOWN 0.
    HUX_ADDRNPI_NOT_SET = -1,
    HUX_ADDRNPI_UNKNOWN = 0,
    HUX_ADDRNPI_ISDN = 1,
    HUX_ADDRNPI_DATA = 3,
    HUX_ADDRNPI_TELEX = 4,
    HUX_ADDRNPI_LANDMOBILE = 6,
    HUX_ADDRNPI_NATIONAL = 8,
    HUX_ADDRNPI_PRIVATE = 9,
    HUX_ADDRNPI_ERMES = 10,
    HUX_ADDRNPI_IP = 14,
    HUX_ADDRNPI_WAP = 18,
};

// Values of MESSAGEMODE (42).
enum : int {
    // An anonymous enum, so its values are plain ints: they compare with hux_oh_getint results and
    // serve as its defval without a cast.
    HUX_MESSAGEMODE_NOT_SET = -1,
    HUX_MESSAGEMODE_DEFAULT = 0,
    HUX_MESSAGEMODE_DATAGRAM = 1,
    HUX_MESSAGEMODE_TRANSACTION = 2,
    HUX_MESSAGEMODE_STOREANDFORWARD = 3,
};

// Handling of a message too long for a connector.
enum hux_longmode_t : int {
    // TRUNCATE is 0, so a zero-filled setting means truncate rather than reject.
    HUX_LONGMODE_TRUNCATE = 0,
    HUX_LONGMODE_REJECT = 1,
};

// Bit set of text encodings.
enum hux_encoding_t : int {
    // Each encoding is its own bit, so a set of them is their OR: GSM_DEFAULT | UTF8 | LATIN1 is 1
    // + 8 + 32 = 41. No operator| is declared for this enum, so such an OR has type int and needs
    // a cast to become hux_encoding_t again.
    HUX_ENCODING_GSM_DEFAULT = 1,
    HUX_ENCODING_GSM_PACKED = 2,
    HUX_ENCODING_GSM_CIMD2 = 4,
    HUX_ENCODING_UTF8 = 8,
    HUX_ENCODING_UTF16 = 16,
    HUX_ENCODING_LATIN1 = 32,
    HUX_ENCODING_UTF8_JSON = 64,
    HUX_ENCODING_RAW = 128,
    HUX_ENCODING_HEX = 256,
    // The STRIPPED forms are their own bits (512 and 1024), apart from GSM_DEFAULT (1) and LATIN1
    // (32), so a mask test for the plain form does not match the stripped one.
    HUX_ENCODING_GSM_STRIPPED = 512,
    HUX_ENCODING_LATIN1_STRIPPED = 1024,
};

// ---- records ----

// One option. Its text may lie on its own inline storage, hence not copyable.
struct hux_option_t {
    // Chooses which member of u carries the value; every other member reads the same bytes
    // reinterpreted.
    hux_type_t valuetype;
    // One of NEW, SAVED or UPDATED, changed through hux_option_setstate.
    hux_state_t state;
    // Tested and set with the mask HUX_OPTION_DELETED (0x01); no other bit of this byte is named.
    unsigned char flags;  // bit 0: deleted
    // A dictionary number such as HUX_KEY_MESSAGE (16), or 199 for a user-named field; the list
    // adders accept only keys of 1 or more.
    int key;
    // The members overlap in memory, so writing one overwrites the others; valuetype has to change
    // together with whichever member is written, or reads through the getters see the wrong type.
    union {
        int value;
        int64_t value64;
        time_t tm;
    } u;
    // Because vbuf_t may keep its text inside the option, options are duplicated through
    // hux_option_dup or hux_option_init_from and not by assignment.
    vbuf_t vbuf;  // the value as text, whatever its type
};

// Ordered list of owned options; several may share a key.
struct hux_oh_t {
    // Since order is kept and keys may repeat, the first option with a key hides later ones from
    // the single-value getters; hux_option_getpbuf is the declared way to reach all options of one
    // key.
    pbuf_t options;  // hux_option_t*, insertion order
    // Only bit 0, HUX_FLAG_PERSISTED, is named for this field.
    int flags;       // HUX_FLAG_PERSISTED
};

// One keyword dictionary entry.
struct hux_kwh_t {
    // The number from the table row, e.g. 16 for MESSAGE; the number index huxkwhs has room for
    // keys 0 to HUX_KWHS_SIZE - 1.
    int key;
    vbuf_t keyword_buf;   // owned copy of the name
    // Points into keyword_buf, so it is valid only while keyword_buf keeps its storage; a bytewise
    // copy of this struct would still point into the source entry's buffer.
    const char *keyword;  // the name, pointing into keyword_buf
    // Takes the flags column of HUX_KEYWORDS: 9 (ID, MSGTYPE) sets both bits, 8 (SOURCEADDR) marks
    // a database column only, 1 (USERNAME) marks system only, and 0 sets neither.
    int system;           // bit 0 system, bit 3 database column
};

// An address with its type of number and numbering plan.
struct typed_address_t {
    // ton and npi use -1 for NOT_SET, so a zero-filled typed_address_t reads as UNKNOWN and
    // UNKNOWN rather than as unset.
    hux_addrton_t ton;
    hux_addrnpi_t npi;
    vbuf_t address;
};

// Field-name function of the printers: the name of a field number, or NULL.
typedef const char *(*stringcache_get_string_func_t)(int key);

// Number index of the dictionary (NULL before hux_init_options and after shutdown).
extern pbuf_t *huxkwhs;

// Status names indexed by status, 0 to 11.
extern const char *const huxstatusstrings[12];

// ---- one option: life cycle and marks ----
void hux_option_init(hux_option_t *option);
// Works on an option in caller memory, unlike hux_option_create, which returns a pointer to a new
// option.
void hux_option_init_with_key(hux_option_t *option, int key);
hux_option_t *hux_option_create(int key);
void hux_option_clear(hux_option_t *option);
// The void* parameter is what lets this function's address serve as the element free rule of the
// pbuf_t inside hux_oh_t, which stores hux_option_t pointers.
void hux_option_free(void *option);  // also the free rule of option lists
// Because hux_option_t cannot be copied by assignment, duplicates come from here (a new pointer)
// or from hux_option_init_from (into caller memory).
hux_option_t *hux_option_dup(const hux_option_t *option);
int hux_option_isdeleted(const hux_option_t *option);
void hux_option_setdeleted(hux_option_t *option, int flag);
// newstate takes one of the three hux_state_t values; zero names no state.
void hux_option_setstate(hux_option_t *option, hux_state_t newstate);

// ---- one option: storing a value (each clears the deleted mark) ----
void hux_option_setint(hux_option_t *option, int value);
// Each typed setter stores into the union member matching its type, while the text forms below
// store only text.
void hux_option_setint64(hux_option_t *option, int64_t value);
void hux_option_settime(hux_option_t *option, time_t value);
// Text arrives as a pointer plus an int length; hux_option_set_vbuf and hux_option_set_slice take
// the same text already packaged as vbuf_t or slice_t.
void hux_option_setstring(hux_option_t *option, const char *buf, int len);
void hux_option_set_vbuf(hux_option_t *option, const vbuf_t *value);
void hux_option_set_slice(hux_option_t *option, slice_t value);
// The create_* forms return a new option pointer with key and value set in one call, ready to hand
// to a list through hux_oh_add0 or hux_oh_replace0.
hux_option_t *hux_option_create_int(int key, int value);
hux_option_t *hux_option_create_int64(int key, int64_t value);
hux_option_t *hux_option_create_time(int key, time_t value);
hux_option_t *hux_option_create_string(int key, const char *buf, int len);
// The init_* forms do the same for an option in caller memory, so no separate pointer has to be
// freed afterwards.
void hux_option_init_int(hux_option_t *option, int key, int value);
void hux_option_init_time(hux_option_t *option, int key, time_t value);
void hux_option_init_string(hux_option_t *option, int key, const char *buf, int len);
void hux_option_init_vbuf(hux_option_t *option, int key, const vbuf_t *buf);
// dest is caller memory and source is only read; this is the in-place counterpart of
// hux_option_dup for the non-copyable option type.
void hux_option_init_from(hux_option_t *dest, const hux_option_t *source);
// "name=value" in the custom layout under key 199; NULL when it cannot be encoded.
hux_option_t *hux_option_create_custom_option(const char *value, int len);

// ---- one option: reading (NULL or deleted reads as absent) ----
const vbuf_t *hux_option_get_vbuf(const hux_option_t *option);
// Three ways to read the text: a vbuf_t pointer, a slice_t by value, or a char pointer with its
// length written through len (hux_option_get2).
slice_t hux_option_get_slice(const hux_option_t *option);
const char *hux_option_get2(const hux_option_t *option, int *len);
const char *hux_option_get(const hux_option_t *option);
// defval is the answer whenever the option reads as absent; passing a NOT_SET value such as
// HUX_PRIORITY_NOT_SET (-1) keeps absence apart from a stored 0.
int hux_option_getint(const hux_option_t *option, int defval);
// Same defval rule for 64-bit values.
int64_t hux_option_getint64(const hux_option_t *option, int64_t defval);
// Same defval rule for time_t values.
time_t hux_option_gettime(const hux_option_t *option, time_t defval);

// ---- option lists: life cycle ----
void hux_oh_init(hux_oh_t *oh, int size);
// Returns a new list pointer, whereas hux_oh_init fills a hux_oh_t held by the caller; both take
// the same size argument.
hux_oh_t *hux_options_alloc(int size);
void hux_oh_clear(hux_oh_t *oh);
void hux_oh_destroy(hux_oh_t *oh);
void hux_options_free(hux_oh_t *oh);
// Takes hux_oh_t**, the one form here that reaches the caller's own pointer variable and not just
// the list it points to.
void hux_oh_free_ptr(hux_oh_t **p);
int hux_oh_noptions(const hux_oh_t *oh);
int hux_oh_persisted(const hux_oh_t *oh);

// ---- option lists: adding (NULL list and keys of 0 or less are ignored) ----
void hux_oh_add0(hux_oh_t *oh, hux_option_t *option);
// add2 takes the text with an explicit length, add (next) takes the text pointer alone, and addbuf
// takes a vbuf_t.
void hux_option_add2(hux_oh_t *oh, int key, const char *value, int len);
void hux_option_add(hux_oh_t *oh, int key, const char *value);
void hux_option_addbuf(hux_oh_t *oh, int key, const vbuf_t *value);
// The typed adders mirror the typed setters: int, int64_t and time_t each go into their own union
// member.
void hux_option_addint(hux_oh_t *oh, int key, int value);
void hux_option_addint64(hux_oh_t *oh, int key, int64_t value);
void hux_option_addtime(hux_oh_t *oh, int key, time_t value);
// Takes a struct tm, a broken-down calendar time, whereas hux_option_addtime takes a time_t count
// of seconds.
void hux_option_addtm(hux_oh_t *oh, int key, struct tm *tm);

// ---- option lists: lookup (first option with the key in list order) ----
hux_option_t *hux_option_getraw(const hux_oh_t *oh, int key, int deletedok);
// Thin form of hux_option_getraw with no deletedok argument; hux_oh_get_deleted is the other named
// form.
hux_option_t *hux_option_get0(const hux_oh_t *oh, int key);
hux_option_t *hux_oh_get_deleted(const hux_oh_t *oh, int key);
// Several options may share a key, so the matches go into a caller-supplied pbuf_t instead of a
// single return value.
void hux_option_getpbuf(const hux_oh_t *oh, int key, pbuf_t *out);
// The hux_oh_get* readers repeat the single-option readers after a key lookup, returning the same
// vbuf, slice, char-pointer-plus-length and text forms.
const vbuf_t *hux_oh_get_vbuf(const hux_oh_t *oh, int key);
const char *hux_oh_get2(const hux_oh_t *oh, int key, int *len);
slice_t hux_oh_get_slice(const hux_oh_t *oh, int key);
const char *hux_oh_get(const hux_oh_t *oh, int key);
// An absent key gives defval, e.g. hux_oh_getint(oh, HUX_KEY_MESSAGEMODE, HUX_MESSAGEMODE_NOT_SET)
// returns -1 when no MESSAGEMODE option is found.
int hux_oh_getint(const hux_oh_t *oh, int key, int defval);
int64_t hux_oh_getint64(const hux_oh_t *oh, int key, int64_t defval);
time_t hux_oh_gettime(const hux_oh_t *oh, int key, time_t defval);

// ---- option lists: changing ----
void hux_option_delete(hux_oh_t *oh, int key);
// The replace family takes the same value forms as the add family; add appends another option even
// when the key is already present, whereas replace is the form named for an existing key.
void hux_option_replace2(hux_oh_t *oh, int key, const char *value, int len);
void hux_option_replace(hux_oh_t *oh, int key, const char *value);
void hux_option_replace_vbuf(hux_oh_t *oh, int key, const vbuf_t *value);
void hux_option_replaceint(hux_oh_t *oh, int key, int value);
void hux_option_replaceint64(hux_oh_t *oh, int key, int64_t value);
void hux_option_replacetime(hux_oh_t *oh, int key, time_t value);
// Takes a whole option, as hux_oh_add0 does, rather than a key and a value.
void hux_oh_replace0(hux_oh_t *oh, hux_option_t *option);

// ---- option lists: whole-list operations ----
int oh_compare(const void *a, const void *b);
// oh_compare, declared just above, has the const void* pair shape that qsort expects of a
// comparator.
void hux_oh_sort(hux_oh_t *oh);
// id and qeoh are only read; oh is the list written to.
void hux_oh_copy(const vbuf_t *id, const hux_oh_t *qeoh, hux_oh_t *oh);
// Named for HUX_STATE_SAVED and applied to a whole list, not to one option as hux_option_setstate
// is.
void hux_oh_saved(hux_oh_t *oh);

// ---- keyword dictionary ----
void hux_init_options(void);
// Counterpart of hux_init_options; afterwards huxkwhs is NULL again, so keyword lookups then have
// no index to use.
void hux_options_shutdown(void);
// flags uses the same encoding as hux_kwh_t.system, e.g. 9 for an entry that is both system and
// database column.
void hux_addkeyword(int key, const char *keyword, int flags);
// void* again, so its address can be the free rule of a pbuf_t holding dictionary entries.
void hux_kwh_free(void *obj);
// Returns a const entry, so callers read dictionary entries but do not change them; keys beyond
// 232 lie outside the number index.
const hux_kwh_t *hux_getkwhfromkey(int key);
// Returns the name as a slice_t; hux_getkeyword2 writes it into a caller vbuf_t instead.
slice_t hux_getkeyword(int key);
void hux_getkeyword2(int key, vbuf_t *kwname);
// Lookup in the opposite direction, from name to entry, with hux_getkey returning only the number.
const hux_kwh_t *hux_getkwh(slice_t keyword);
int hux_getkey(slice_t keyword);
// The two bit tests match the flags column: bit 0 for system and bit 3 for database column, so an
// entry with flags 9 answers yes to both.
int hux_issystemkwh(const hux_kwh_t *kwh);
int hux_isdbcolumnkwh(const hux_kwh_t *kwh);
int hux_is_user_settable(const hux_kwh_t *kwh);

// ---- status and operation names ----
const char *hux_getstatusstr(hux_status_t status);
// Reverse of hux_getstatusstr: text in, status out, over the names of huxstatusstrings.
hux_status_t hux_getstatus(const char *text);
// Takes int rather than hux_operation_t, matching the way operation values are read from options
// with hux_oh_getint.
const char *hux_opname(int op);

// ---- printing ----
void hux_option_print(const hux_option_t *option, vbuf_t *out, hux_option_flag_t flags);
// get_string may return NULL for a key, so the printed field name cannot come from it alone; the
// int result reports the outcome to the caller.
int hux_print_fieldname(vbuf_t *out, int key, stringcache_get_string_func_t get_string);
void hux_print_int(vbuf_t *out, int value, int key, stringcache_get_string_func_t get_string);
// flag is a plain int here, while hux_option_print takes hux_option_flag_t.
void hux_print_vbuf(vbuf_t *out, const vbuf_t *value, int key, stringcache_get_string_func_t get_string, int flag);
// binaryfields is a caller array of keys, passed as const int*, for fields printed differently
// from text.
void hux_print(const hux_oh_t *oh, vbuf_t *out, stringcache_get_string_func_t get_string, const int *binaryfields);
void dumpstats(void);

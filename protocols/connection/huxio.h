// HUX frames: encoding an operation with its options, writing it in one
// write, reading one frame within a deadline, log-on and log-off.
//
// Frame: STX, the operation as three decimal digits, LF, one line per option
// ("%03d:" key, the value, LF), ETX. No length field, no checksum; a
// response carries its request's operation + 100.
#pragma once

#include <cstddef>

#include "deadline.h"
#include "hux.h"
#include "io.h"
#include "slice.h"
#include "vbuftype.h"

constexpr int HUX_STX = 0x02;
constexpr int HUX_ETX = 0x03;
// A response's operation is its request's plus this.
constexpr int HUX_RESPONSE_OFFSET = 100;
// Replies are read within 30 seconds (tenths of a second).
constexpr int HUX_READ_TIMEOUT = 300;
// The longest frame accepted from a peer; a longer one fails the read with -2.
constexpr int HUX_MAX_FRAME = 16 * 1024 * 1024;

// Operation numbers (names: hux_opname).
enum hux_opnumber_t : int {
    HUX_OP_LOGON = 1,
    HUX_OP_SENDMESSAGE = 2,
    HUX_OP_LOGOFF = 3,
    HUX_OP_BEGINBATCH = 4,
    HUX_OP_ENDBATCH = 5,
    HUX_OP_GETCONNECTORINFO = 6,
    HUX_OP_REFRESH = 7,
    HUX_OP_GETCONNECTORQUEUE = 8,
    HUX_OP_GETORPHANS = 9,
    HUX_OP_QUERYMESSAGE = 10,
    HUX_OP_DELETEMESSAGE = 11,
    HUX_OP_MODIFYMESSAGE = 12,
    HUX_OP_KEEPALIVE = 13,
    HUX_OP_GETROUTELOG = 14,
    HUX_OP_PBCREATE = 20,
    HUX_OP_PBDELETE = 21,
    HUX_OP_PBADD = 22,
    HUX_OP_PBUPDATE = 23,
    HUX_OP_PBREMOVE = 24,
    HUX_OP_PBLIST = 25,
    HUX_OP_REQUESTMESSAGE = 26,
    HUX_OP_CONNECTORHOLD = 27,
    HUX_OP_DBREQUEST = 28,
    HUX_OP_GETFIRSTMESSAGE = 29,
    HUX_OP_CONFIRMMESSAGE = 30,
    HUX_OP_GETDBINFO = 31,
    HUX_OP_RELOAD = 32,
    HUX_OP_MOVEMESSAGE = 33,
    HUX_OP_FORCECLOSE = 34,
    HUX_OP_RESCHEDULEMESSAGE = 35,
    HUX_OP_GETPLUGININFO = 36,
    HUX_OP_GETGROUPINFO = 37,
    HUX_OP_GETMORVANEINFO = 38,
};

// Whether a frame can carry these bytes as a value (or a custom option's
// name): nothing is escaped on the wire, so LF, CR, NUL, STX and ETX cannot
// be carried.
bool hux_can_carry(const char *p, size_t n);
// The same asked of an option's value as hux_encode writes it (true for an
// option it leaves out).
bool hux_option_can_carry(const hux_option_t *option);

// Appends one frame for op and oh (NULL: no option lines) to out. MESSAGE,
// UDH and ORIGINAL_UDH go as upper-case hex, CUSTOM_OPTION as name=urlencoded
// value, every other value unchanged. Nothing is escaped, so a frame whose
// value would hold LF, CR, NUL, STX or ETX (or whose operation does not fit
// three digits) is refused: -1 with out left as it was. 0 otherwise.
int hux_encode(int op, const hux_oh_t *oh, vbuf_t *out);

// Tenths of a second a frame's write may go without the peer taking a
// byte before it fails: as long as a reply may take. Tests shorten it.
extern int hux_write_limit;

// Encodes and writes one frame in one write: 0 when every byte went out,
// -1 otherwise. A refused frame writes nothing and keeps the connection. A
// write that fails, or sees no progress for hux_write_limit, may have sent
// part of the frame, and the peer would read whatever follows as the rest
// of it: the connection is ended (hux_end_connection). Never retried.
int hux_send_operation(ZUVSocket *fb, int op, const hux_oh_t *oh);

// Ends a connection that can carry no more frames: shut down both ways, so
// that every later write fails without putting a byte out and a read finds
// the end at once, after what had already arrived. The handle and its
// descriptor stay for the owner's clean-up. NULL or no descriptor: nothing.
void hux_end_connection(ZUVSocket *fb);

// Tenths of a second hux_read_operation waits for a whole frame
// (HUX_READ_TIMEOUT). Tests shorten it.
extern int hux_read_limit;

// Reads one frame within hux_read_limit, adding its options to oh: the
// frame's operation, or -1 (time-out, peer closed mid-frame, no byte) or -2
// (no STX, a header operation outside 0-999, a line without a usable key, a
// frame beyond HUX_MAX_FRAME) or the handle's own negative result for a
// missing socket. A negative result leaves the stream somewhere unknown: the
// rest of a frame, or a reply that comes late, would pass for the answer to
// the next request. So the connection is ended (hux_end_connection), as
// after a write that failed. A frame read whole keeps it, whatever it holds.
int hux_read_operation(ZUVSocket *fb, hux_oh_t *oh);
// The same before the caller's deadline (NULL never expires).
int hux_read_operation_with_deadline(ZUVSocket *fb, hux_oh_t *oh, const deadline_t *deadline);
// The raw halves of a frame read, which end nothing on failure.
// STX and the four header bytes: 0 with *op set, or a negative result.
int hux_read_header(ZUVSocket *fb, int *op, const deadline_t *deadline);
// Option lines up to ETX: 0, -1 or -2.
int hux_read_data(ZUVSocket *fb, hux_oh_t *oh, const deadline_t *deadline);

// Adds one option line ("key:value", no LF) to oh: 0, or -1 for a line
// without a usable key. A line without ':' is ignored (0).
int hux_parse_line(const vbuf_t *line, hux_oh_t *oh);

// Sends LOGON with USERNAME and PASSWORD; does not read the reply.
int hux_logon(ZUVSocket *fb, const char *user, const char *password);
// Sends LOGOFF; does not read the reply.
int hux_logoff(ZUVSocket *fb);
// Reads the next frame (hux_read_limit) and returns its RETCODE; -1 when
// the read fails (the connection is then ended) or the frame has none.
int hux_read_response(ZUVSocket *fb);

// Plain TCP connection bound to a new handle (one reference, the caller's);
// NULL when it fails.
FaxData *hux_connect(slice_t host, int port);
// Closes the socket of a handle from hux_connect and frees the handle.
void hux_close(FaxData *fd);

// Parses a complete frame held in a buffer, adding its options to oh: 0,
// -1 for a buffer too short for the header or not starting with STX, -2 when
// a line has no usable key (the walk stops there).
int hux_process_chunk(const vbuf_t *chunk, hux_oh_t *oh);

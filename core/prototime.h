// Time stamps as the wire protocols write them, and the relative
// validity-period octet of GSM 03.40.
#pragma once

#include <ctime>

#include "protocoltype.h"

struct vbuf_t;

// calc_prototime flags
constexpr int PROTOTIME_RELATIVE = 0x01;     // secs is a duration
constexpr int PROTOTIME_UCP_SECONDS = 0x02;  // the UCP form carries seconds

// Appends secs (local time, or a duration) in the form of the protocol; a
// non-empty tz replaces the computed zone of the SMPP and GSM forms.
// Returns the buffer's length.
int calc_prototime(vbuf_t *vbuf, time_t secs, protocol_t protocol, const char *tz, int flags);

// Seconds since the epoch of a protocol's time text read as local time;
// 0 when the text does not have the protocol's shape.
time_t calc_parsetime2(const char *str, protocol_t protocol, time_t now);
time_t calc_parsetime(const char *str, protocol_t protocol);

// Relative validity period: octet value to seconds and back.
int gsm340_parsevp(int vp);
int gsm340_calcvp(int xsecs);

// Units digit, then tens digit.
int calc_append_byteswapped(vbuf_t *vbuf, int value);
// Appends value / divisor with at least two digits; returns value % divisor.
int calc_prototime_append_part(vbuf_t *vbuf, int value, int divisor);

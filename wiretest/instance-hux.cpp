// The HUX receive decoder: STX, the operation, key:value lines, ETX.
#include <cctype>

#include "entry.h"

// Consumes data_read one byte at a time through parse_state, which persists between calls so a
// frame may arrive in pieces. Returns 0 as soon as an ETX completes a frame, leaving any bytes
// after it in data_read for the next call. Returns 1 when the buffer ran out without a complete
// frame.
int instance_parse_hux(instance_t *instance)
{
    vbuf_t *in = &instance->data_read;
    int n = vbuf_length(in);
    for (int i = 0; i < n; i++) {
        auto c = static_cast<unsigned char>(in->ptr[i]);
        switch (instance->parse_state) {
        case INSTANCE_HUX_WAIT_FOR_STX:
            // An STX starts a fresh frame. The operation is reset and the previous option set is
            // freed and replaced, so options from an unfinished earlier frame are dropped.
            if (c == 0x02) {
                instance->parsed_operation = 0;
                hux_oh_free_ptr(&instance->parsed_hux_oh);
                instance->parsed_hux_oh = hux_options_alloc(4);
                instance->parse_state = INSTANCE_HUX_READ_OPERATION;
            }
            break;
        case INSTANCE_HUX_READ_OPERATION:
            // Whitespace ends the operation number. Any other non-digit byte is ignored.
            if (isspace(c)) {
                instance->parsed_key = 0;
                instance->parse_state = INSTANCE_HUX_READ_KEY;
            } else if (c >= '0' && c <= '9' && instance->parsed_operation < 100000000) {
                instance->parsed_operation = instance->parsed_operation * 10 + (c - '0');
            }
            break;
        case INSTANCE_HUX_READ_KEY:
            if (c == ':') {
                // The value buffer is emptied first because bytes are appended to it until the
                // newline.
                entry_assign(&instance->parsed_value, "", 0);
                instance->parse_state = INSTANCE_HUX_READ_VALUE;
            } else if (c == 0x03) {
                instance->parse_state = INSTANCE_HUX_WAIT_FOR_STX;
                // Only the bytes through the ETX are consumed. The early return leaves the next
                // frame's bytes unread.
                vbuf_truncatehead(in, i + 1);
                return 0;
            } else if (c >= '0' && c <= '9' && instance->parsed_key < 100000000) {
                instance->parsed_key = instance->parsed_key * 10 + (c - '0');
            }
            break;
        case INSTANCE_HUX_READ_VALUE:
            if (c == '\n') {
                // UDH, MESSAGE and the binary key 210 come in hexadecimal.
                int key = instance->parsed_key;
                if (key == 14 || key == 16 || key == 210)
                    hex_decode_to_oh(instance->parsed_hux_oh, instance->parsed_key,
                                     slice_from_vbuf(&instance->parsed_value));
                else
                    hux_option_addbuf(instance->parsed_hux_oh, instance->parsed_key, &instance->parsed_value);
                // Resetting the key lets the next line accumulate its own key digits.
                instance->parsed_key = 0;
                instance->parse_state = INSTANCE_HUX_READ_KEY;
            } else {
                vbuf_appendbyte(&instance->parsed_value, c);
            }
            break;
        // An unknown state falls back to waiting for STX.
        default: instance->parse_state = INSTANCE_HUX_WAIT_FOR_STX; break;
        }
    }
    // The whole buffer has been absorbed into the parse state, so all of it is dropped.
    vbuf_truncatehead(in, n);
    return 1;
}

// The receive decoders of all five protocols, fed whole, byte by byte and
// split at every point, with bytes beyond one PDU kept for the next.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cimd2type.h"
#include "entry.h"
#include "ois.h"
#include "smpp.h"
#include "ucp.h"

namespace {

// Copies the vbuf's bytes by length, so NUL bytes inside the data are kept.
std::string str(const vbuf_t *v) { return std::string(vbuf_notnull(v), static_cast<size_t>(vbuf_length(v))); }

// The same in-memory run log as in the comparison tests, with one "smsc" connector whose protocol
// each test sets before it makes an instance.
struct Decoders : ::testing::Test {
    char *runlog = nullptr;
    size_t runlog_len = 0;
    pdu_connector_t *c = nullptr;

    void SetUp() override
    {
        prlog_stream = open_memstream(&runlog, &runlog_len);
        verbosity = 0;
        all_ok = 1;
        c = pdu_connector_create(slice_t{4, "smsc"});
    }
    void TearDown() override
    {
        pdu_connector_free(c);
        fclose(prlog_stream);
        prlog_stream = nullptr;
        free(runlog);
    }
    std::string log()
    {
        fflush(prlog_stream);
        return std::string(runlog, runlog_len);
    }
    // Feeds the pieces to a fresh instance; check runs after each complete
    // PDU with its number. Returns the count of complete PDUs.
    int feed(protocol_t protocol, const std::vector<std::string> &pieces,
             const std::function<void(instance_t *, int)> &check)
    {
        // The protocol is set on the connector before the instance is made, so the instance
        // decodes with it.
        c->protocol = protocol;
        instance_t *in = instance_create(c, 1);
        int done = 0;
        for (const auto &p : pieces) {
            vbuf_append2(&in->data_read, p.data(), static_cast<int>(p.size()));
            // Each piece is added to the instance's read buffer, then PDUs are parsed while bytes
            // remain. A nonzero result means the buffer holds no complete PDU yet, or a broken
            // one, so the next piece is added. An empty piece still gets one parse attempt, and
            // the break after it ends the loop, since nothing is consumed.
            while (vbuf_length(&in->data_read) > 0 || p.empty()) {
                int rc = instance_parse(in);
                if (rc != 0)
                    break;
                check(in, done++);
                if (p.empty())
                    break;
            }
        }
        instance_free(in);
        return done;
    }
    // Whole, byte by byte, and split in two at every point: every way gives
    // the same PDUs.
    void every_way(protocol_t protocol, const std::string &bytes, int pdus,
                   const std::function<void(instance_t *, int)> &check)
    {
        // This trace stays in scope to the end of the function, so failures in the later feeds
        // show "whole" as well as their own trace. A string of n bytes is fed n + 1 times: whole,
        // byte by byte, and split at each of the n - 1 inner points. For "abc" the splits are
        // "a"+"bc" and "ab"+"c".
        SCOPED_TRACE("whole");
        EXPECT_EQ(feed(protocol, {bytes}, check), pdus);
        std::vector<std::string> single;
        for (char b : bytes)
            single.emplace_back(1, b);
        {
            SCOPED_TRACE("byte by byte");
            EXPECT_EQ(feed(protocol, single, check), pdus);
        }
        for (size_t k = 1; k < bytes.size(); k++) {
            SCOPED_TRACE("split at " + std::to_string(k));
            EXPECT_EQ(feed(protocol, {bytes.substr(0, k), bytes.substr(k)}, check), pdus);
        }
    }
};

// ---------------------------------------------------------------- HUX

TEST_F(Decoders, HuxFrameInTwoReads)
{
    c->protocol = PROTOCOL_HUX;
    instance_t *in = instance_create(c, 1);
    // The literal is split after "\x02" because a hex escape takes every hex digit that follows,
    // and "\x02116" would be read as one escape. Without the closing "\x03" the frame is
    // incomplete and the parse returns 1. Once the rest arrives it returns 0, with operation 116
    // and the single option 40.
    vbuf_append(&in->data_read, "\x02"
                                "116\n");
    EXPECT_EQ(instance_parse(in), 1);
    vbuf_append(&in->data_read, "040:0\n\x03");
    EXPECT_EQ(instance_parse(in), 0);
    EXPECT_EQ(in->parsed_operation, 116);
    EXPECT_EQ(hux_oh_noptions(in->parsed_hux_oh), 1);
    EXPECT_STREQ(hux_oh_get(in->parsed_hux_oh, 40), "0");
    instance_free(in);
}

TEST_F(Decoders, HuxValues)
{
    // The "junk" before the STX is skipped. Option 16's hex is decoded to "Hello", while option
    // 170 keeps the same hex as text. Option 210 becomes the two raw bytes 01 02, compared by
    // length because the first is not a string end. Option 8 stays "4712".
    std::string frame = "junk\x02"
                        "2\n016:48656C6C6F\n170:48656C6C6F\n210:0102\n008:4712\n\x03";
    std::string two = frame + "\x02"
                              "3\n040:1\n\x03";
    every_way(PROTOCOL_HUX, two, 2, [](instance_t *in, int n) {
        if (n == 0) {
            EXPECT_EQ(in->parsed_operation, 2);
            EXPECT_STREQ(hux_oh_get(in->parsed_hux_oh, 16), "Hello");
            EXPECT_STREQ(hux_oh_get(in->parsed_hux_oh, 170), "48656C6C6F");
            EXPECT_EQ(std::string(hux_oh_get(in->parsed_hux_oh, 210), 2), "\x01\x02");
            EXPECT_STREQ(hux_oh_get(in->parsed_hux_oh, 8), "4712");
        } else {
            // The second frame must decode after the first in every split, including splits inside
            // the first frame.
            EXPECT_EQ(in->parsed_operation, 3);
            EXPECT_EQ(hux_oh_getint(in->parsed_hux_oh, 40, -1), 1);
        }
    });
}

// ---------------------------------------------------------------- UCP

std::string ucp_frame(int trn, char o_r, int op, const std::string &data, int checksum_delta = 0)
{
    char head[32];
    // len counts everything between STX and ETX: the 14 characters of the head ("01/", five length
    // digits, "/R/", "51/"), the data and the 2 checksum characters. A 27-byte data field gives
    // 43.
    int len = 2 + 1 + 5 + 1 + 1 + 1 + 2 + 1 + static_cast<int>(data.size()) + 2;
    snprintf(head, sizeof head, "%02d/%05d/%c/%02d/", trn, len, o_r, op);
    std::string body = head + data;
    // The checksum is the sum of the body's bytes, kept to its low byte, as two uppercase hex
    // digits: a sum of 0x1FF gives "FF". A checksum_delta of 1 turns that into "00", so the frame
    // carries a wrong checksum.
    unsigned sum = 0;
    for (unsigned char b : body)
        sum += b;
    char cs[3];
    snprintf(cs, sizeof cs, "%02X", (sum + static_cast<unsigned>(checksum_delta)) & 0xFF);
    return "\x02" + body + cs + "\x03";
}

TEST_F(Decoders, UcpResponses)
{
    // The ack's address field splits at ':' into the ADC and SCTS. The nack carries error code 2
    // and its text, which ends up in field_sm.
    std::string ack = ucp_frame(1, 'R', 51, "A//0612345678:240501100000/");
    std::string nack = ucp_frame(2, 'R', 51, "N/02/Syntax error/");
    every_way(PROTOCOL_UCP, ack + nack, 2, [](instance_t *in, int n) {
        ucp_op_t *op = &in->ucp_op;
        EXPECT_EQ(op->header.o_r, 'R');
        EXPECT_EQ(op->header.operation, 51);
        if (n == 0) {
            EXPECT_EQ(op->header.trn, 1);
            EXPECT_EQ(op->a_or_n, 'A');
            EXPECT_EQ(str(&op->field_adc), "0612345678");
            EXPECT_EQ(str(&op->field_scts), "240501100000");
        } else {
            EXPECT_EQ(op->header.trn, 2);
            EXPECT_EQ(op->a_or_n, 'N');
            EXPECT_EQ(op->field_ec, 2);
            EXPECT_EQ(str(&op->field_sm), "Syntax error");
            // The empty ADC on the second frame shows that fields are cleared between PDUs and not
            // carried over.
            EXPECT_EQ(vbuf_length(&op->field_adc), 0);  // nothing left from the first frame
        }
    });
    EXPECT_EQ(all_ok.load(), 1);
    EXPECT_EQ(log(), "");
}

TEST_F(Decoders, UcpStopsAtTheFirstCompletePdu)
{
    std::string a = ucp_frame(1, 'R', 51, "A//0612345678:240501100000/");
    std::string b = ucp_frame(2, 'R', 51, "N/02/x/");
    c->protocol = PROTOCOL_UCP;
    instance_t *in = instance_create(c, 1);
    vbuf_append2(&in->data_read, (a + b).data(), static_cast<int>(a.size() + b.size()));
    // With two frames in the buffer, one parse takes exactly the first and leaves the second's
    // bytes untouched for the next call.
    EXPECT_EQ(instance_parse(in), 0);
    EXPECT_EQ(in->ucp_op.header.trn, 1);
    EXPECT_EQ(str(&in->data_read), b);
    EXPECT_EQ(instance_parse(in), 0);
    EXPECT_EQ(in->ucp_op.header.trn, 2);
    instance_free(in);
}

TEST_F(Decoders, UcpOperationsFromTheServer)
{
    // 52 (delivery): ADC, OADC, ..., MSG with the fields of the 5x table.
    std::string data = "0612345678/1234/////////////240501100000////3//4F4B/////////////";
    // Each field is read by its place between the slashes. MT comes out as the number 3, while MSG
    // stays as its hex text "4F4B".
    every_way(PROTOCOL_UCP, ucp_frame(7, 'O', 52, data), 1, [](instance_t *in, int) {
        ucp_op_t *op = &in->ucp_op;
        EXPECT_EQ(op->header.o_r, 'O');
        EXPECT_EQ(op->header.operation, 52);
        EXPECT_EQ(str(&op->field_adc), "0612345678");
        EXPECT_EQ(str(&op->field_oadc), "1234");
        EXPECT_EQ(str(&op->field_scts), "240501100000");
        EXPECT_EQ(op->field_mt, 3);
        EXPECT_EQ(str(&op->field_msg), "4F4B");
    });
    EXPECT_EQ(all_ok.load(), 1) << log();
}

TEST_F(Decoders, UcpBrokenChecksumAndUnsupportedOperation)
{
    // A checksum one off clears all_ok and is logged when the ETX is reached.
    feed(PROTOCOL_UCP, {ucp_frame(1, 'R', 51, "A//0612345678:240501100000/", 1)}, [](instance_t *, int) {});
    EXPECT_EQ(all_ok.load(), 0);
    EXPECT_NE(log().find("*** instance_parse_ucp: got ETX expected checksum"), std::string::npos);
    all_ok = 1;
    // An operation the decoder does not support is still counted as one complete PDU, and it is
    // logged as unsupported.
    EXPECT_EQ(feed(PROTOCOL_UCP, {ucp_frame(3, 'O', 2, "1/0612345678/OK/")}, [](instance_t *, int) {}), 1);
    EXPECT_NE(log().find("*** ucp_store_field: incoming operation 2 not yet supported\n"), std::string::npos);
}

// ---------------------------------------------------------------- CIMD2

TEST_F(Decoders, Cimd2Frames)
{
    // The first frame comes from the project's own encoder, so decoder and encoder must agree. The
    // second is written by hand: operation 3, trn 9, then tab-separated parameters 067, 068 and
    // 033.
    cimd2_op_t op;
    cimd2_op_init(&op);
    op.header = {7, CIMD2_OP_DELIVER_STATUS_REPORT};
    vbuf_append(&op.field_destaddr, "4712345678");
    vbuf_append(&op.field_scts, "240101000000");
    op.field_statuscode = 4;
    vbuf_t wire;
    vbuf_init0(&wire);
    ASSERT_EQ(cimd2_encode_pdu(&op, &wire, static_cast<subprotocol_t>(0)), 0);
    // The "\x02" stands alone because "\x0203" would be read as one hex escape. The "xx" put in
    // front at the next call must be skipped.
    std::string frame = str(&wire) + "\x02"
                                     "03:0009\t067:3\t068:2\t033:Hi\t"
                                     "00\x03";
    every_way(PROTOCOL_CIMD2, "xx" + frame, 2, [](instance_t *in, int n) {
        cimd2_op_t *r = &in->cimd2_op;
        if (n == 0) {
            EXPECT_EQ(r->header.operation, CIMD2_OP_DELIVER_STATUS_REPORT);
            EXPECT_EQ(r->header.trn, 7);
            EXPECT_EQ(str(&r->field_destaddr), "4712345678");
            EXPECT_EQ(r->field_statuscode, 4);
        } else {
            EXPECT_EQ(r->header.operation, 3);
            EXPECT_EQ(r->header.trn, 9);
            EXPECT_EQ(r->field_priority, 3);
            EXPECT_EQ(r->field_dlrmode, 2);
            EXPECT_EQ(str(&r->field_userdata), "Hi");
            // The second PDU has no destination address, so an empty one shows nothing was left
            // over from the first.
            EXPECT_EQ(vbuf_length(&r->field_destaddr), 0);
        }
    });
    vbuf_freeptr(&wire);
    cimd2_op_clear(&op);
}

TEST_F(Decoders, Cimd2Smsci)
{
    // With the SMSCI subprotocol a frame opens with '<' and ends with '\r'. Here that is operation
    // 53, with parameter 021 as the destination address.
    c->subprotocol = SUBPROTOCOL_SMSCI;
    every_way(PROTOCOL_CIMD2, "<53:0004\t021:123\t\r", 1, [](instance_t *in, int) {
        EXPECT_EQ(in->cimd2_op.header.operation, 53);
        EXPECT_EQ(str(&in->cimd2_op.field_destaddr), "123");
    });
}

// ---------------------------------------------------------------- SMPP

std::string smpp_bytes(const std::function<void(smpp_op_t *)> &fill)
{
    // Encodes an op filled by the caller and returns its bytes, freeing the buffer and the op.
    // EXPECT is used because a gtest ASSERT cannot sit in a function that returns a value.
    smpp_op_t op;
    smpp_op_init(&op);
    fill(&op);
    vbuf_t wire;
    vbuf_init0(&wire);
    EXPECT_EQ(smpp_op_encode(&op, &wire, 34), 0);
    std::string out = str(&wire);
    vbuf_freeptr(&wire);
    smpp_op_destroy(&op);
    return out;
}

TEST_F(Decoders, SmppPdus)
{
    std::string resp = smpp_bytes([](smpp_op_t *op) {
        op->header = {0, SMPP_SUBMIT_SM_RESP, 0, 5};
        vbuf_append(&op->messageid, "0A1B2C3D4");
    });
    // 26 bytes: the 16-byte SMPP header plus the 9-character id and its terminating NUL. The body
    // length decoded below is therefore 10.
    ASSERT_EQ(resp.size(), 26u);
    std::string enquire = smpp_bytes([](smpp_op_t *op) { op->header = {0, SMPP_ENQUIRE_LINK_RESP, 0, 6}; });
    std::string deliver = smpp_bytes([](smpp_op_t *op) {
        op->header = {0, SMPP_DELIVER_SM, 0, 7};
        vbuf_append(&op->sourceaddr, "4712345678");
        vbuf_append(&op->destaddr, "1234");
        op->esm_class = 4;
        vbuf_append(&op->shortmessage, "id:0A1B stat:DELIVRD");
        vbuf_append(&op->receipted_message_id, "0A1B");
        op->message_state2 = 2;
        hux_option_add2(&op->oh, 0x1400, "\x01\x02", 2);
    });
    std::string bare = smpp_bytes([](smpp_op_t *op) {
        op->header = {0, SMPP_DELIVER_SM, 0, 8};
        vbuf_append(&op->shortmessage, "last");
    });
    // Four PDUs back to back, one of them a delivery with a receipt text, a receipted id, a
    // message state and a two-byte TLV 0x1400. Every split must give all four in order.
    every_way(PROTOCOL_SMPP, resp + enquire + deliver + bare, 4, [](instance_t *in, int n) {
        smpp_op_t *op = &in->smpp_op;
        switch (n) {
        case 0:
            EXPECT_EQ(op->header.command_id, SMPP_SUBMIT_SM_RESP);
            EXPECT_EQ(op->header.trn, 5);
            EXPECT_EQ(op->header.datalen, 10);
            EXPECT_EQ(str(&op->messageid), "0A1B2C3D4");
            break;
        case 1:
            EXPECT_EQ(op->header.command_id, SMPP_ENQUIRE_LINK_RESP);
            EXPECT_EQ(vbuf_length(&op->messageid), 0);
            break;
        case 2:
            EXPECT_EQ(op->header.command_id, SMPP_DELIVER_SM);
            EXPECT_EQ(str(&op->sourceaddr), "4712345678");
            EXPECT_EQ(str(&op->destaddr), "1234");
            EXPECT_EQ(op->esm_class, 4);
            EXPECT_EQ(str(&op->shortmessage), "id:0A1B stat:DELIVRD");
            EXPECT_EQ(str(&op->receipted_message_id), "0A1B");
            EXPECT_EQ(op->message_state2, 2);
            EXPECT_EQ(std::string(hux_oh_get(&op->oh, 0x1400), 2), "\x01\x02");
            break;
        default: EXPECT_EQ(str(&op->shortmessage), "last"); break;
        }
    });
}

TEST_F(Decoders, SmppHeaderInTwoReadsAndBadLengths)
{
    std::string enquire = smpp_bytes([](smpp_op_t *op) { op->header = {0, SMPP_ENQUIRE_LINK_RESP, 0, 6}; });
    // The header is cut after 10 of its 16 bytes and still yields one PDU.
    EXPECT_EQ(feed(PROTOCOL_SMPP, {enquire.substr(0, 10), enquire.substr(10)}, [](instance_t *, int) {}), 1);
    // Each bad length goes big-endian into the first four bytes and must clear all_ok. The three
    // are 15 (shorter than a header), one byte more than the largest header plus body, and the
    // largest 32-bit value.
    for (uint32_t len : {15u, static_cast<uint32_t>(SMPP_MAX_BODY + 17), 0xFFFFFFFFu}) {
        std::string bad = enquire;
        bad[0] = static_cast<char>(len >> 24);
        bad[1] = static_cast<char>(len >> 16);
        bad[2] = static_cast<char>(len >> 8);
        bad[3] = static_cast<char>(len);
        all_ok = 1;
        feed(PROTOCOL_SMPP, {bad}, [](instance_t *, int) {});
        EXPECT_EQ(all_ok.load(), 0) << len;
    }
    // The longest body still read.
    std::string longest(SMPP_HEADER_LEN, '\0');
    // Exactly the largest header plus body is accepted. Only the low byte of the command id is
    // set, at byte 7; the rest of the header stays zero.
    uint32_t len = SMPP_MAX_BODY + SMPP_HEADER_LEN;
    longest[0] = static_cast<char>(len >> 24);
    longest[1] = static_cast<char>(len >> 16);
    longest[2] = static_cast<char>(len >> 8);
    longest[3] = static_cast<char>(len);
    longest[7] = 0x15;
    all_ok = 1;
    EXPECT_EQ(feed(PROTOCOL_SMPP, {longest + std::string(SMPP_MAX_BODY, 'x')}, [](instance_t *, int) {}), 1);
    EXPECT_EQ(all_ok.load(), 1);
}

// ---------------------------------------------------------------- OIS

std::string ois_header(uint32_t trn, int result, int op, int datalen)
{
    // Ten bytes: trn in 4 little-endian bytes, a result byte, an operation byte, two zero bytes
    // and datalen in 2 little-endian bytes. trn 0x80 gives 80 00 00 00, and datalen 3 gives 03 00.
    std::string h;
    for (int i = 0; i < 4; i++)
        h += static_cast<char>(trn >> (8 * i));
    h += static_cast<char>(result);
    h += static_cast<char>(op);
    h += std::string(2, '\0');
    h += static_cast<char>(datalen & 0xFF);
    h += static_cast<char>(datalen >> 8);
    return h;
}

TEST_F(Decoders, OisPdus)
{
    // The result body is a zero byte, 1000 as four little-endian bytes (E8 03 00 00) and a
    // 14-character time. These are read back as result 0, smsc_ref_no 1000 and accept_time.
    std::string submit_result = std::string(1, '\0') + std::string("\xE8\x03\0\0", 4) + "24050110000000";
    std::string a = ois_header(0x80, 1, 0, static_cast<int>(submit_result.size())) + submit_result;
    std::string b = ois_header(2, 0, 5, 3) + "abc";  // no table: the body is skipped
    std::string deliver_body = std::string("\x06\x91\x91", 3) + "1234" + std::string("\x10\0\0\0", 4) +
                               std::string("\x05\x00\x81", 3) + "999" + std::string("\x00\x00\x00\x02\x02", 5) + "Hi" +
                               "24050110000000" + "24050110000001";
    std::string c9 = ois_header(3, 0, 9, static_cast<int>(deliver_body.size())) + deliver_body;
    // datalen 9 covers one length byte, the 2-byte user name "us" and the 6-byte password. A name
    // of the wrong length would shift the password.
    std::string login = ois_header(4, 0, 13, 9) + std::string("\x02", 1) + "us" + "secret";
    // A result to operation 13 with an empty body is expected to come out as zuv_op 113. The last
    // PDU is a bare header, and both must still count as complete PDUs.
    std::string empty = ois_header(5, 1, 13, 0);
    std::string prio = ois_header(6, 0, 0, 0);  // header only
    every_way(PROTOCOL_OIS, a + b + c9 + login + empty + prio, 6, [](instance_t *in, int n) {
        ois_op_t *op = &in->ois_op;
        switch (n) {
        case 0:
            EXPECT_EQ(op->header.trn, 128u);
            EXPECT_EQ(op->header.result, 1);
            EXPECT_EQ(op->result, 0);
            EXPECT_EQ(op->smsc_ref_no, 1000u);
            EXPECT_EQ(str(&op->accept_time), "24050110000000");
            break;
        case 1: EXPECT_EQ(op->header.operation, 5); break;
        case 2:
            EXPECT_EQ(op->header.operation, 9);
            EXPECT_EQ(str(&op->msisdn), "1234");
            EXPECT_EQ(op->dest_addr_ton, 1);
            EXPECT_EQ(op->dest_addr_npi, 1);
            // The four little-endian bytes 10 00 00 00 give the reference 16.
            EXPECT_EQ(op->smsc_ref_no, 16u);
            EXPECT_EQ(str(&op->orig_addr), "999");
            EXPECT_EQ(str(&op->sm_text), "Hi");
            EXPECT_EQ(op->sm_text_size_c, 2);
            EXPECT_EQ(str(&op->accept_time), "24050110000000");
            EXPECT_EQ(str(&op->invoke_time), "24050110000001");
            break;
        case 3:
            EXPECT_EQ(str(&op->username), "us");
            EXPECT_EQ(str(&op->password), "secret");
            break;
        case 4: EXPECT_EQ(op->header.zuv_op, 113); break;
        default: EXPECT_EQ(op->header.trn, 6u); break;
        }
    });
}

TEST_F(Decoders, OisPriorityIsUnsigned)
{
    std::string body =
        std::string("\x02\x00\x91", 3) + std::string("\x00", 1) + std::string(4, '\0') + std::string("\xC8", 1);
    // The body's last byte is 0xC8, which must come back as 200 in its low 8 bits, in every split.
    every_way(PROTOCOL_OIS, ois_header(1, 0, 0, static_cast<int>(body.size())) + body, 1,
              [](instance_t *in, int) { EXPECT_EQ(static_cast<uint8_t>(in->ois_op.priority), 200); });
}

}  // namespace

// PDU log lines into entries: events, connections, the field setters of
// every protocol, the $ substitution, and lines that the protocols' own
// writers printed parsed back into records that encode to the same bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "connector.h"
#include "entry.h"
#include "huxio.h"
#include "pdulines.h"
#include "pdulog.h"
#include "testhooks.h"
#include "wiretest.h"
#include "zuvdir.h"

namespace {

std::string str(const vbuf_t *v) { return std::string(vbuf_notnull(v), static_cast<size_t>(vbuf_length(v))); }

void set(vbuf_t *v, const std::string &s)
{
    vbuf_init(v);
    vbuf_append2(v, s.data(), static_cast<int>(s.size()));
}

// The run log in a string; connectors "smsc1" (SMPP) and "smsc" of the
// protocol a test chooses; the macro map.
struct Entries : ::testing::Test {
    char *runlog = nullptr;
    size_t runlog_len = 0;
    pdu_connector_t *smsc1 = nullptr;
    pdu_connector_t *smsc = nullptr;

    void SetUp() override
    {
        prlog_stream = open_memstream(&runlog, &runlog_len);
        verbosity = 0;
        all_ok = 1;
        map = tcmapnew();
        pdu_connectors = pbuf_create(4, 4, PBUF_NOFREE);
        smsc1 = add("smsc1", PROTOCOL_SMPP);
        smsc = add("smsc", PROTOCOL_SMPP);
        ASSERT_EQ(entry_init(), 0);
        hux_init_options();
    }
    void TearDown() override
    {
        pdu_connector_free(smsc1);
        pdu_connector_free(smsc);
        pbuf_free_ptr(&pdu_connectors);
        tcmapdel(map);
        map = nullptr;
        fclose(prlog_stream);
        prlog_stream = nullptr;
        free(runlog);
        hide_passwords = 1;
    }
    pdu_connector_t *add(const char *name, protocol_t protocol)
    {
        pdu_connector_t *c = pdu_connector_create(slice_t{static_cast<uint32_t>(strlen(name)), name});
        c->protocol = protocol;
        pbuf_append(pdu_connectors, c);
        return c;
    }
    std::string log()
    {
        fflush(prlog_stream);
        return std::string(runlog, runlog_len);
    }
    // An entry of a line that no file holds (connector from the line).
    entry_t *parse(const std::string &line)
    {
        entry_t *e = entry_create(nullptr);
        set(&e->line, line);
        entry_parse(e, map);
        return e;
    }
};

using EntryPtr = std::unique_ptr<entry_t, void (*)(entry_t *)>;
EntryPtr own(entry_t *e) { return EntryPtr(e, entry_free); }

const std::string T = "2024-05-01 10:00:00.123456 INFO ";

TEST_F(Entries, EventsAndConnections)
{
    struct Case {
        std::string line;
        entry_operation_t op;
        int instance;  // -1: none
    } cases[] = {
        {T + "(smsc1,2) Incoming", ENTRY_CONNECT, 2},
        {T + "(smsc1,3) Connected", ENTRY_ACCEPT, 3},
        {T + "(smsc1,2) Disconnected", ENTRY_DISCONNECT, 2},
        {T + "(smsc1,0) Ignore", ENTRY_IGNORE, 0},
        {T + "(smsc1,2) Bogus", ENTRY_NOP, 2},
        {T + "(smsc1,x) Incoming", ENTRY_NOP, -1},
        {T + "(smsc1,2)", ENTRY_NOP, -1},
        {"garbage", ENTRY_NOP, -1},
        {"", ENTRY_NOP, -1},
        {T + "(smsc1,65535) Incoming", ENTRY_CONNECT, 65535},
    };
    for (const auto &c : cases) {
        auto e = own(parse(c.line));
        EXPECT_EQ(e->operation, c.op) << c.line;
        if (c.instance < 0) {
            EXPECT_EQ(e->instance, nullptr) << c.line;
        } else {
            ASSERT_NE(e->instance, nullptr) << c.line;
            EXPECT_EQ(e->instance->no, c.instance);
            EXPECT_EQ(e->connector, smsc1);
        }
    }
    EXPECT_EQ(all_ok.load(), 1);
    EXPECT_EQ(log(), "");
}

TEST_F(Entries, InstanceNumberAboveTheBoundFails)
{
    auto e = own(parse(T + "(smsc1,65536) Incoming"));
    EXPECT_EQ(e->instance, nullptr);
    EXPECT_EQ(all_ok.load(), 0);
    EXPECT_EQ(log(), "*** pdu_connector_get_instance: smsc1,65536 instance number out of range 0..65535\n");
    all_ok = 1;
    auto huge = own(parse(T + "(smsc1,99999999999999999999) Incoming"));
    EXPECT_EQ(huge->instance, nullptr);
    EXPECT_EQ(all_ok.load(), 0);
}

TEST_F(Entries, UnknownConnectorIsALevelZeroLine)
{
    auto e = own(parse(T + "(nosuch,1) Incoming"));
    EXPECT_EQ(e->operation, ENTRY_NOP);
    EXPECT_EQ(e->instance, nullptr);
    EXPECT_EQ(log(),
              "*** Entry `" + T + "(nosuch,1) Incoming' has no connector, and we cannot find connector `nosuch'\n");
    EXPECT_EQ(all_ok.load(), 0);
}

TEST_F(Entries, SmppResponseLine)
{
    auto e = own(parse(T + "(smsc1,2) Write op:0x80000004 (SUBMIT_SM_RESP) status:0 trn:7 datalen:9 MESSAGEID:$ID"));
    EXPECT_EQ(e->operation, ENTRY_WRITE);
    EXPECT_EQ(e->protocol_op, static_cast<int>(0x80000004u));
    EXPECT_LT(e->protocol_op, 0);
    EXPECT_EQ(e->smpp_op.header.command_id, SMPP_SUBMIT_SM_RESP);
    EXPECT_EQ(e->smpp_op.header.command_status, 0);
    EXPECT_EQ(e->smpp_op.header.trn, 7);
    EXPECT_EQ(e->smpp_op.header.datalen, 9);
    EXPECT_EQ(str(&e->smpp_op.messageid), "$ID");

    tcmapput(map, "ID", 2, "0A1B", 4);
    auto known = own(parse(T + "(smsc1,2) Write op:0x80000004 (SUBMIT_SM_RESP) status:0 MESSAGEID:$ID"));
    EXPECT_EQ(str(&known->smpp_op.messageid), "0A1B");
    auto braces = own(parse(T + "(smsc1,2) Write op:0x80000004 (SUBMIT_SM_RESP) status:0 MESSAGEID:${ID}"));
    EXPECT_EQ(str(&braces->smpp_op.messageid), "${ID}");
}

TEST_F(Entries, FieldWithoutColonEndsTheFields)
{
    auto e = own(parse(T + "(smsc1,2) Read op:0x00000004 (SUBMIT_SM) status:0 trn:3 oops DESTADDR:123"));
    EXPECT_EQ(e->smpp_op.header.trn, 3);
    EXPECT_EQ(vbuf_length(&e->smpp_op.destaddr), 0);
    auto bad = own(parse(T + "(smsc1,2) Read nonsense"));
    EXPECT_EQ(bad->operation, ENTRY_READ);
    EXPECT_EQ(bad->smpp_op.header.command_id, 0u);
}

// One field on a READ line and on a WRITE line of the connector's protocol.
struct FieldCase {
    const char *what;
    protocol_t protocol;
    std::string op;  // "op:... (NAME)"
    std::string field;
    std::function<void(entry_t *, bool read)> check;
};

TEST_F(Entries, FieldSetters)
{
    const FieldCase cases[] = {
        {"SMPP hex field decoded on READ only", PROTOCOL_SMPP, "op:0x00000004 (SUBMIT_SM)", "SHORTMESSAGE:48656C6C6F",
         [](entry_t *e, bool read) { EXPECT_EQ(str(&e->smpp_op.shortmessage), read ? "Hello" : "48656C6C6F"); }},
        {"a lone * stays", PROTOCOL_SMPP, "op:0x00000004 (SUBMIT_SM)", "SHORTMESSAGE:*",
         [](entry_t *e, bool) { EXPECT_EQ(str(&e->smpp_op.shortmessage), "*"); }},
        {"an odd last digit is dropped", PROTOCOL_SMPP, "op:0x00000004 (SUBMIT_SM)", "SHORTMESSAGE:4",
         [](entry_t *e, bool read) { EXPECT_EQ(str(&e->smpp_op.shortmessage), read ? "" : "4"); }},
        {"SCINTERFACEVERSION sets the connection's version", PROTOCOL_SMPP, "op:0x80000009 (BIND_TRANSCEIVER_RESP)",
         "SCINTERFACEVERSION:52",
         [](entry_t *e, bool) {
             EXPECT_EQ(e->smpp_op.sc_interface_version, 52);
             EXPECT_EQ(e->instance->smpp_interface_version, 34);
         }},
        {"SYSTEMTYPE into system_type", PROTOCOL_SMPP, "op:0x00000009 (BIND_TRANSCEIVER)", "SYSTEMTYPE:vma",
         [](entry_t *e, bool) { EXPECT_EQ(str(&e->smpp_op.system_type), "vma"); }},
        {"a TLV printed in hex goes to the option set under its tag", PROTOCOL_SMPP, "op:0x00000005 (DELIVER_SM)",
         "SOURCENETWORKTYPE:01",
         [](entry_t *e, bool read) { EXPECT_EQ(hux_oh_get_slice(&e->smpp_op.oh, 0x0E).len, read ? 1u : 2u); }},
        {"status info text, hex in the log", PROTOCOL_SMPP, "op:0x80000004 (SUBMIT_SM_RESP)",
         "ADDITIONALSTATUSINFOTEXT:6F6B",
         [](entry_t *e, bool read) { EXPECT_STREQ(hux_oh_get(&e->smpp_op.oh, 0x1D), read ? "ok" : "6F6B"); }},
        {"?tag", PROTOCOL_SMPP, "op:0x00000005 (DELIVER_SM)", "?5120:414243",
         [](entry_t *e, bool) { EXPECT_STREQ(hux_oh_get(&e->smpp_op.oh, 5120), "ABC"); }},
        {"!DESTADDR empties", PROTOCOL_SMPP, "op:0x00000004 (SUBMIT_SM)", "!DESTADDR:x",
         [](entry_t *e, bool) {
             EXPECT_EQ(vbuf_length(&e->smpp_op.destaddr), 0);
             EXPECT_TRUE(vbuf_value_set(&e->smpp_op.destaddr));
         }},
        {"USSDSERVICEOP as an int option", PROTOCOL_SMPP, "op:0x00000004 (SUBMIT_SM)", "USSDSERVICEOP:17",
         [](entry_t *e, bool) { EXPECT_EQ(hux_oh_getint(&e->smpp_op.oh, 0x0501, -1), 17); }},
        {"UCP response by its name", PROTOCOL_UCP, "op:51 (SUBMIT_SHORT_MESSAGE_RESP)", "ACK:A",
         [](entry_t *e, bool) {
             EXPECT_EQ(e->ucp_op.header.o_r, 'R');
             EXPECT_EQ(e->ucp_op.header.operation, 51);
             EXPECT_EQ(e->ucp_op.a_or_n, 'A');
         }},
        {"UCP short name is an operation", PROTOCOL_UCP, "op:31 (ALERT)", "DD:1",
         [](entry_t *e, bool) {
             EXPECT_EQ(e->ucp_op.header.o_r, 'O');
             EXPECT_EQ(e->ucp_op.field_dd, 1);
         }},
        {"UCP fields sent but not compared", PROTOCOL_UCP, "op:51 (SUBMIT_SHORT_MESSAGE)", "VP:010124000000",
         [](entry_t *e, bool) { EXPECT_EQ(str(&e->ucp_op.field_vp), "010124000000"); }},
        {"UCP SM hex on READ", PROTOCOL_UCP, "op:51 (SUBMIT_SHORT_MESSAGE_RESP)", "SM:3132",
         [](entry_t *e, bool read) { EXPECT_EQ(str(&e->ucp_op.field_sm), read ? "12" : "3132"); }},
        {"UCP PWD", PROTOCOL_UCP, "op:60 (SESSION_MANAGEMENT)", "PWD:secret",
         [](entry_t *e, bool) { EXPECT_EQ(str(&e->ucp_op.field_pwd), "secret"); }},
        // The codec's reader keeps VERS in the option set; the log names it
        // for the record's own slot, which the encoder writes.
        {"UCP VERS into its slot", PROTOCOL_UCP, "op:60 (SESSION_MANAGEMENT)", "VERS:0100",
         [](entry_t *e, bool) {
             EXPECT_EQ(str(&e->ucp_op.field_vers), "0100");
             EXPECT_EQ(hux_oh_noptions(&e->ucp_op.oh), 0);
         }},
        {"CIMD2 numbers", PROTOCOL_CIMD2, "op:3 (SUBMIT_MESSAGE)", "PRIORITY:3",
         [](entry_t *e, bool) {
             EXPECT_EQ(e->cimd2_op.field_priority, 3);
             EXPECT_EQ(e->cimd2_op.header.operation, 3);
         }},
        {"CIMD2 user data hex on READ", PROTOCOL_CIMD2, "op:3 (SUBMIT_MESSAGE)", "USERDATA:4869",
         [](entry_t *e, bool read) { EXPECT_EQ(str(&e->cimd2_op.field_userdata), read ? "Hi" : "4869"); }},
        {"CIMD2 UDH stays hexadecimal text", PROTOCOL_CIMD2, "op:3 (SUBMIT_MESSAGE)", "UDH:050003",
         [](entry_t *e, bool) { EXPECT_EQ(str(&e->cimd2_op.field_udh), "050003"); }},
        {"OIS result operation", PROTOCOL_OIS, "op:109 (DELIVERY_RESULT)", "!ORIGADDR:x",
         [](entry_t *e, bool) {
             EXPECT_EQ(e->ois_op.header.operation, 9);
             EXPECT_EQ(e->ois_op.header.result, 1);
             EXPECT_EQ(e->ois_op.header.zuv_op, 109);
             EXPECT_TRUE(vbuf_value_set(&e->ois_op.orig_addr));
             EXPECT_EQ(vbuf_length(&e->ois_op.orig_addr), 0);
         }},
        {"OIS numbers cut to their width", PROTOCOL_OIS, "op:0 (SUBMIT)", "PRIORITY:200",
         [](entry_t *e, bool) { EXPECT_EQ(static_cast<uint8_t>(e->ois_op.priority), 200); }},
        {"HUX ?key hex-decoded", PROTOCOL_HUX, "op:2 (SENDMESSAGE)", "?250:414243",
         [](entry_t *e, bool) { EXPECT_STREQ(hux_oh_get(e->oh, 250), "ABC"); }},
        {"HUX MESSAGE hex-decoded", PROTOCOL_HUX, "op:2 (SENDMESSAGE)", "MESSAGE:48690A",
         [](entry_t *e, bool) { EXPECT_STREQ(hux_oh_get(e->oh, 16), "Hi\n"); }},
        {"HUX key 210 hex-decoded", PROTOCOL_HUX, "op:2 (SENDMESSAGE)", "210:414243",
         [](entry_t *e, bool) { EXPECT_STREQ(hux_oh_get(e->oh, 210), "ABC"); }},
        {"HUX plain keyword", PROTOCOL_HUX, "op:2 (SENDMESSAGE)", "DESTADDR:4712345",
         [](entry_t *e, bool) { EXPECT_STREQ(hux_oh_get(e->oh, 8), "4712345"); }},
    };
    for (const auto &c : cases) {
        smsc->protocol = c.protocol;
        for (bool read : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (read ? " (READ)" : " (WRITE)"));
            auto e = own(parse(T + "(smsc,1) " + (read ? "Read " : "Write ") + c.op + " trn:5 " + c.field));
            ASSERT_EQ(e->operation, read ? ENTRY_READ : ENTRY_WRITE);
            c.check(e.get(), read);
        }
    }
    EXPECT_EQ(log(), "");
}

// The setter and the codec's reader share one field-to-slot map; they part
// only on VERS, which the reader keeps in the option set.
TEST(UcpSlots, SetterAndReaderDifferOnlyOnVers)
{
    ucp_op_t op;
    ucp_op_init(&op);
    for (int field = 0; field <= UCP_FIELD_RES2 + 1; field++) {
        SCOPED_TRACE(field);
        if (field == UCP_FIELD_VERS) {
            EXPECT_EQ(ucp_op_text_slot(&op, field, 0), nullptr);
            EXPECT_EQ(ucp_op_text_slot(&op, field, 1), &op.field_vers);
        } else {
            EXPECT_EQ(ucp_op_text_slot(&op, field, 0), ucp_op_text_slot(&op, field, 1));
        }
    }
    const char data[] = "0100/";
    const char *p = data;
    ASSERT_EQ(ucp_getfield(&p, data + sizeof data - 1, &op, UCP_FIELD_VERS), 0);
    EXPECT_EQ(vbuf_length(&op.field_vers), 0);
    EXPECT_STREQ(hux_oh_get(&op.oh, UCP_FIELD_VERS), "0100");
    ucp_op_destroy(&op);
}

TEST_F(Entries, HexFieldEmptiedOnReadIsUnknown)
{
    auto e = own(parse(T + "(smsc1,1) Read op:0x00000004 (SUBMIT_SM) !SHORTMESSAGE:x"));
    EXPECT_EQ(log(), "*** entry_set_smpp_field: next key !SHORTMESSAGE value x\n");
    auto w = own(parse(T + "(smsc1,1) Write op:0x00000004 (SUBMIT_SM) !SHORTMESSAGE:x"));
    EXPECT_TRUE(vbuf_value_set(&w->smpp_op.shortmessage));
}

TEST_F(Entries, UnknownKeywordsAreLevelZero)
{
    smsc->protocol = PROTOCOL_UCP;
    auto u = own(parse(T + "(smsc,1) Read op:51 (SUBMIT_SHORT_MESSAGE) FOO:1"));
    smsc->protocol = PROTOCOL_CIMD2;
    auto c = own(parse(T + "(smsc,1) Read op:3 (SUBMIT_MESSAGE) FOO:1"));
    smsc->protocol = PROTOCOL_OIS;
    auto o = own(parse(T + "(smsc,1) Read op:0 (SUBMIT) FOO:1"));
    EXPECT_EQ(log(), "*** entry_set_ucp_field: next key FOO value 1\n"
                     "*** entry_set_cimd2_field: key `FOO' value `1'\n"
                     "*** entry_set_ois_field: next key FOO value 1\n");
}

TEST_F(Entries, FilesGiveTheirLinesAndConnector)
{
    char dir[] = "/tmp/wtfileXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/pdu.smsc1";
    FILE *f = fopen(path.c_str(), "w");
    fputs("\n\r\n", f);
    fputs((T + "(smsc1,1) Incoming\r\n\n").c_str(), f);
    fclose(f);
    file_t *file = file_create(slice_t{static_cast<uint32_t>(strlen(dir)), dir}, "pdu.smsc1");
    ASSERT_NE(file, nullptr);
    file->connector = smsc1;
    ASSERT_EQ(file_fill(file), 1);
    EXPECT_EQ(str(&file->next_line), T + "(smsc1,1) Incoming");
    auto e = own(entry_create(file));
    entry_parse(e.get(), map);
    EXPECT_EQ(e->operation, ENTRY_CONNECT);
    vbuf_init(&file->next_line);
    EXPECT_EQ(file_fill(file), 0);
    file_free(file);
    EXPECT_EQ(file_create(slice_t{static_cast<uint32_t>(strlen(dir)), dir}, "nope"), nullptr);
    remove(path.c_str());
    rmdir(dir);
}

// ---------------------------------------------------------------- round trips

// The writers print into the connector "smsc" through the hooks double; the
// printed line parses back into a record that encodes to the same bytes.
struct RoundTrip : Entries {
    std::unique_ptr<testhooks::pdulines_t> pdulog;
    connector_t *c = nullptr;
    connectorchild_t *cc = nullptr;

    void SetUp() override
    {
        Entries::SetUp();
        pdulog = std::make_unique<testhooks::pdulines_t>(PDULOG_LINE);
        hide_passwords = 0;
        c = connector_create(slice_t{4, "smsc"});
        cc = connectorchild_create(c, 1);
    }
    void TearDown() override
    {
        connectorchild_destroy(cc);
        connector_free(c);
        pdulog.reset();
        Entries::TearDown();
    }
    std::string last_line()
    {
        auto lines = pdulog->lines("smsc");
        return lines.empty() ? "" : lines.back();
    }
    // The writer's line as READ (incoming) parsed back.
    EntryPtr reparse(protocol_t protocol)
    {
        smsc->protocol = protocol;
        std::string line = last_line();
        EXPECT_NE(line.find(" Read op:"), std::string::npos) << line;
        auto e = own(parse(line));
        EXPECT_EQ(e->operation, ENTRY_READ) << line;
        return e;
    }
    // The same bytes as the server would write them: the writer's WRITE
    // line parsed, the bytes decoded on the entry's connection, compared.
    void write_matches(protocol_t protocol, const std::string &wire,
                       const std::function<void(entry_t *, instance_t *)> &compare)
    {
        smsc->protocol = protocol;
        std::string line = last_line();
        ASSERT_NE(line.find(" Write op:"), std::string::npos) << line;
        auto e = own(parse(line));
        ASSERT_EQ(e->operation, ENTRY_WRITE) << line;
        instance_t *in = e->instance;
        instance_reset(in);
        vbuf_append2(&in->data_read, wire.data(), static_cast<int>(wire.size()));
        ASSERT_EQ(instance_parse(in), 0);
        all_ok = 1;
        compare(e.get(), in);
        EXPECT_EQ(all_ok.load(), 1) << line << "\n" << log();
    }
};

std::string bytes(const vbuf_t *v) { return str(v); }

TEST_F(RoundTrip, Smpp)
{
    struct Case {
        const char *what;
        std::function<void(smpp_op_t *)> fill;
    } cases[] = {
        {"bind",
         [](smpp_op_t *op) {
             op->header = {0, SMPP_BIND_TRANSCEIVER, 0, 1};
             set(&op->system_id, "user");
             set(&op->password, "pw");
             set(&op->system_type, "vma");
             op->interface_version = 0x34;
             op->addr_ton = static_cast<hux_addrton_t>(1);
             op->addr_npi = static_cast<hux_addrnpi_t>(1);
         }},
        {"bind response",
         [](smpp_op_t *op) {
             op->header = {0, SMPP_BIND_TRANSCEIVER_RESP, 0, 1};
             set(&op->system_id, "smsc");
         }},
        {"submit",
         [](smpp_op_t *op) {
             op->header = {0, SMPP_SUBMIT_SM, 0, 2};
             set(&op->service_type, "CMT");
             op->sourceaddrton = static_cast<hux_addrton_t>(5);
             op->sourceaddrnpi = static_cast<hux_addrnpi_t>(0);
             set(&op->sourceaddr, "Zuv");
             op->destaddrton = static_cast<hux_addrton_t>(1);
             op->destaddrnpi = static_cast<hux_addrnpi_t>(1);
             set(&op->destaddr, "4712345678");
             op->esm_class = 0x40;
             op->registered_delivery = 1;
             op->data_coding = 8;
             set(&op->shortmessage, std::string("\x05\x00\x03\x01\x02\x01He llo\0x", 14));
             op->sourceport = 5000;
             op->sar_msg_ref_num = 7;
             hux_option_add2(&op->oh, 0x1400, "\x01\x02", 2);
             hux_option_add2(&op->oh, SMPP_TLV_SOURCE_NETWORK_TYPE, "\x01", 1);
         }},
        {"deliver with payload",
         [](smpp_op_t *op) {
             op->header = {0, SMPP_DELIVER_SM, 0, 3};
             op->esm_class = 0;  // unset goes out as 0xFF, a receipt's bits
             set(&op->sourceaddr, "4712345678");
             set(&op->destaddr, "1234");
             set(&op->message_payload, std::string("pay\nload", 8));
             set(&op->receipted_message_id, "0A1B");
             op->message_state2 = 2;
             set(&op->network_error_code, std::string("\x03\x00\x01", 3));
         }},
        {"receipt",
         [](smpp_op_t *op) {
             op->header = {0, SMPP_DELIVER_SM, 0, 4};
             op->esm_class = 4;
             set(&op->sourceaddr, "4712345678");
             set(&op->destaddr, "1234");
             set(&op->shortmessage, "id:0A1B sub:001 dlvrd:001 submit date:2405011000 done date:2405011001 "
                                    "stat:DELIVRD err:000 text:Hello");
         }},
        {"submit response",
         [](smpp_op_t *op) {
             op->header = {0, SMPP_SUBMIT_SM_RESP, 0, 2};
             set(&op->messageid, "0A1B2C");
         }},
        {"refused submit",
         [](smpp_op_t *op) {
             op->header = {0, SMPP_SUBMIT_SM_RESP, 0x45, 2};
         }},
        {"query",
         [](smpp_op_t *op) {
             op->header = {0, SMPP_QUERY_SM, 0, 4};
             set(&op->messageid, "0A1B2C");
             set(&op->sourceaddr, "1234");
         }},
        {"enquire link",
         [](smpp_op_t *op) {
             op->header = {0, SMPP_ENQUIRE_LINK, 0, 5};
         }},
        {"unbind",
         [](smpp_op_t *op) {
             op->header = {0, SMPP_UNBIND, 0, 6};
         }},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        smpp_op_t op;
        smpp_op_init(&op);
        k.fill(&op);
        vbuf_t wire;
        vbuf_init0(&wire);
        ASSERT_EQ(smpp_op_encode(&op, &wire, 34), 0);
        op.header.datalen = vbuf_length(&wire) - SMPP_HEADER_LEN;  // as the server logs it
        smpp_pdudump(cc, nullptr, &op, 1);
        auto e = reparse(PROTOCOL_SMPP);
        vbuf_t again;
        vbuf_init0(&again);
        ASSERT_EQ(smpp_op_encode(&e->smpp_op, &again, e->instance->smpp_interface_version), 0);
        EXPECT_EQ(bytes(&again), bytes(&wire)) << last_line();
        smpp_pdudump(cc, nullptr, &op, 0);
        write_matches(PROTOCOL_SMPP, bytes(&wire), entry_compare_options_smpp);
        vbuf_freeptr(&wire);
        vbuf_freeptr(&again);
        smpp_op_destroy(&op);
    }
    EXPECT_EQ(log(), "");
}

TEST_F(RoundTrip, Ucp)
{
    struct Case {
        const char *what;
        int is_response;
        std::function<void(ucp_op_t *)> fill;
    } cases[] = {
        {"submit", 0,
         [](ucp_op_t *op) {
             op->header.trn = 1;
             op->header.o_r = 'O';
             op->header.operation = 51;
             set(&op->field_adc, "4712345678");
             set(&op->field_oadc, "1234");
             op->field_nrq = 1;
             set(&op->field_nadc, "99");
             op->field_nt = 7;
             op->field_mt = 3;
             set(&op->field_msg, "48656C6C6F");
             set(&op->field_vp, "010124000000");
             set(&op->field_xser, "020101");
             op->field_dd = 1;
             set(&op->field_ddt, "0101240000");
         }},
        {"ack", 1,
         [](ucp_op_t *op) {
             op->header.trn = 1;
             op->header.o_r = 'R';
             op->header.operation = 51;
             op->a_or_n = 'A';
             set(&op->field_sm, "4712345678:010124000000");
         }},
        {"nack", 1,
         [](ucp_op_t *op) {
             op->header.trn = 2;
             op->header.o_r = 'R';
             op->header.operation = 51;
             op->a_or_n = 'N';
             op->field_ec = 2;
             set(&op->field_sm, "syntax");
         }},
        {"login", 0,
         [](ucp_op_t *op) {
             op->header.trn = 3;
             op->header.o_r = 'O';
             op->header.operation = 60;
             set(&op->field_oadc, "user");
             op->field_styp = 1;
             set(&op->field_pwd, "707764");
             set(&op->field_vers, "0100");
         }},
        {"delivery notification", 0,
         [](ucp_op_t *op) {
             op->header.trn = 4;
             op->header.o_r = 'O';
             op->header.operation = 53;
             set(&op->field_adc, "4712345678");
             set(&op->field_oadc, "1234");
             set(&op->field_scts, "010124000000");
             op->field_dst = 0;
             set(&op->field_rsn, "000");
             set(&op->field_dscts, "010124000001");
             op->field_mt = 3;
             set(&op->field_msg, "4F4B");
         }},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        ucp_op_t op;
        ucp_op_init(&op);
        k.fill(&op);
        vbuf_t wire;
        vbuf_init0(&wire);
        ASSERT_EQ(ucp_op_encode(&op, &wire, k.is_response), 0);
        ucp_pdudump(cc, &op, 1);
        auto e = reparse(PROTOCOL_UCP);
        vbuf_t again;
        vbuf_init0(&again);
        ASSERT_EQ(ucp_op_encode(&e->ucp_op, &again, e->ucp_op.header.o_r == 'R'), 0);
        EXPECT_EQ(bytes(&again), bytes(&wire)) << last_line();
        ucp_pdudump(cc, &op, 0);
        write_matches(PROTOCOL_UCP, bytes(&wire), entry_compare_options_ucp);
        vbuf_freeptr(&wire);
        vbuf_freeptr(&again);
        ucp_op_destroy(&op);
    }
    EXPECT_EQ(log(), "");
}

TEST_F(RoundTrip, Cimd2)
{
    struct Case {
        const char *what;
        std::function<void(cimd2_op_t *)> fill;
    } cases[] = {
        {"login",
         [](cimd2_op_t *op) {
             op->header = {1, CIMD2_OP_LOGIN};
             set(&op->field_useridentity, "user");
             set(&op->field_password, "pw");
         }},
        {"submit",
         [](cimd2_op_t *op) {
             op->header = {3, CIMD2_OP_SUBMIT_MESSAGE};
             set(&op->field_destaddr, "4712345678");
             set(&op->field_origaddr, "1234");
             set(&op->field_userdata, "Hello");
             op->field_status_report_req = 62;
             op->field_priority = 3;
             op->field_dcs = 8;
         }},
        {"binary submit",
         [](cimd2_op_t *op) {
             op->header = {5, CIMD2_OP_SUBMIT_MESSAGE};
             set(&op->field_destaddr, "4712345678");
             set(&op->field_udh, "050003010201");
             set(&op->field_userdata_binary, "0102FF");
         }},
        {"submit response",
         [](cimd2_op_t *op) {
             op->header = {3, CIMD2_OP_SUBMIT_MESSAGE_RESP};
             set(&op->field_destaddr, "4712345678");
             set(&op->field_scts, "240101000000");
         }},
        {"deliver status report",
         [](cimd2_op_t *op) {
             op->header = {7, CIMD2_OP_DELIVER_STATUS_REPORT};
             set(&op->field_destaddr, "4712345678");
             set(&op->field_scts, "240101000000");
             op->field_statuscode = 4;
             set(&op->field_dischargetime, "240101000001");
         }},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        cimd2_op_t op;
        cimd2_op_init(&op);
        k.fill(&op);
        vbuf_t wire;
        vbuf_init0(&wire);
        ASSERT_EQ(cimd2_encode_pdu(&op, &wire, static_cast<subprotocol_t>(0)), 0);
        cimd2_pdudump(cc, &op, 1);
        auto e = reparse(PROTOCOL_CIMD2);
        vbuf_t again;
        vbuf_init0(&again);
        ASSERT_EQ(cimd2_encode_pdu(&e->cimd2_op, &again, static_cast<subprotocol_t>(0)), 0);
        EXPECT_EQ(bytes(&again), bytes(&wire)) << last_line();
        cimd2_pdudump(cc, &op, 0);
        write_matches(PROTOCOL_CIMD2, bytes(&wire), entry_compare_options_cimd2);
        vbuf_freeptr(&wire);
        vbuf_freeptr(&again);
        cimd2_op_clear(&op);
    }
    EXPECT_EQ(log(), "");
}

TEST_F(RoundTrip, Ois)
{
    struct Case {
        const char *what;
        std::function<void(ois_op_t *)> fill;
    } cases[] = {
        {"login",
         [](ois_op_t *op) {
             op->header = {0, 13, 13, 0, 1};
             set(&op->username, "user");
             set(&op->password, "secret");
         }},
        {"submit",
         [](ois_op_t *op) {
             op->header = {0, 0, 0, 0, 2};
             op->dest_addr_ton = static_cast<hux_addrton_t>(1);
             op->dest_addr_npi = 1;
             set(&op->msisdn, "4712345678");
             op->priority = 2;
             op->orig_addr_ton = static_cast<hux_addrton_t>(1);
             op->orig_addr_npi = 1;
             set(&op->orig_addr, "1234");
             op->dcs = 0;
             set(&op->sm_text, "Hello");
             op->sm_text_size_c = 5;
         }},
        {"submit result",
         [](ois_op_t *op) {
             op->header = {1, 0, 100, 0, 2};
             op->result = 0;
             op->smsc_ref_no = 1000;
         }},
        {"deliver",
         [](ois_op_t *op) {
             op->header = {0, 9, 9, 0, 3};
             op->orig_addr_ton = static_cast<hux_addrton_t>(1);
             op->orig_addr_npi = 1;
             set(&op->orig_addr, "4712345678");
             op->dest_addr_ton = static_cast<hux_addrton_t>(1);
             op->dest_addr_npi = 1;
             set(&op->msisdn, "1234");
             set(&op->sm_text, "Hi");
             op->sm_text_size_c = 2;
         }},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        ois_op_t op;
        ois_op_init(&op);
        k.fill(&op);
        vbuf_t wire;
        vbuf_init0(&wire);
        ois_encode_pdu(&op, &wire);
        ois_pdudump(cc, &op, 1);
        auto e = reparse(PROTOCOL_OIS);
        vbuf_t again;
        vbuf_init0(&again);
        ois_encode_pdu(&e->ois_op, &again);
        EXPECT_EQ(bytes(&again), bytes(&wire)) << last_line();
        ois_pdudump(cc, &op, 0);
        write_matches(PROTOCOL_OIS, bytes(&wire), entry_compare_options_ois);
        vbuf_freeptr(&wire);
        vbuf_freeptr(&again);
        ois_op_clear(&op);
    }
    EXPECT_EQ(log(), "");
}

// HUX has no line writer of its own: the line is built as the option
// printer prints a frame's options, with the hex keys in hexadecimal.
TEST_F(RoundTrip, Hux)
{
    smsc->protocol = PROTOCOL_HUX;
    hux_oh_t *oh = hux_options_alloc(4);
    hux_option_add(oh, 8, "4712345678");
    hux_option_add2(oh, 16, "Hi\nthere", 8);
    hux_option_add2(oh, 210, "\x01\x02", 2);
    vbuf_t wire;
    vbuf_init0(&wire);
    ASSERT_EQ(hux_encode(2, oh, &wire), 0);
    auto e = own(parse(T + "(smsc,1) Read op:2 (SENDMESSAGE) DESTADDR:4712345678 MESSAGE:48690A7468657265 210:0102"));
    vbuf_t again;
    vbuf_init0(&again);
    ASSERT_EQ(hux_encode(2, e->oh, &again), 0);
    EXPECT_EQ(bytes(&again), bytes(&wire));
    vbuf_freeptr(&wire);
    vbuf_freeptr(&again);
    hux_options_free(oh);
}

}  // namespace

// PDU log lines into entries: events, connections, the field setters of
// every protocol, the $ substitution, and lines that the protocols' own
// writers printed parsed back into records that encode to the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "child_wait.h"
#include "connector.h"
#include "entry.h"
#include "huxio.h"
#include "pduconnection.h"
#include "pdulines.h"
#include "pdulog.h"
#include "testhooks.h"
#include "wiretest.h"
#include "zuvdir.h"

namespace {

// Builds the string from the buffer's pointer and its length rather than stopping at a NUL, so
// binary fields such as a short message with embedded zero bytes compare in full.
std::string str(const vbuf_t *v) { return std::string(vbuf_notnull(v), static_cast<size_t>(vbuf_length(v))); }

// Re-initialises the buffer before appending, so it holds only `s`. Appending with the explicit
// size keeps embedded NUL bytes, as in the 14-byte and 9-byte short messages filled in below.
void set(vbuf_t *v, const std::string &s)
{
    vbuf_init(v);
    vbuf_append2(v, s.data(), static_cast<int>(s.size()));
}

// The run log in a string; connectors "smsc1" (SMPP) and "smsc" of the
// protocol a test chooses; the macro map.
struct Entries : ::testing::Test {
    // Written by `open_memstream`: after each `fflush` of `prlog_stream`, `runlog` points at
    // everything logged so far and `runlog_len` holds its length.
    char *runlog = nullptr;
    size_t runlog_len = 0;
    // Always SMPP, and named by lines written as "(smsc1,n)". `smsc` starts as SMPP too, but tests
    // set its protocol before each line that names it.
    pdu_connector_t *smsc1 = nullptr;
    pdu_connector_t *smsc = nullptr;

    // The log goes to memory first, so anything logged while connectors are added or `entry_init`
    // runs is captured too. `all_ok` starts at 1, so a test can see a line drop it to 0.
    void SetUp() override
    {
        prlog_stream = open_memstream(&runlog, &runlog_len);
        verbosity = 0;
        all_ok = 1;
        // The macro map that `entry_parse` uses for $ substitution: after `tcmapput(map, "ID",
        // ...)` a field written as `$ID` takes the stored value (see SmppResponseLine).
        map = tcmapnew();
        // The connectors are appended here so that lines can find them by name. TearDown frees
        // each connector itself and then frees the list.
        pdu_connectors = pbuf_create(4, 4, PBUF_NOFREE);
        smsc1 = add("smsc1", PROTOCOL_SMPP);
        smsc = add("smsc", PROTOCOL_SMPP);
        // An ASSERT in SetUp ends SetUp only, so a failing `entry_init` shows up as a fatal
        // failure before the test body runs.
        ASSERT_EQ(entry_init(), 0);
        hux_init_options();
    }
    // Releases in the reverse order of SetUp. The stream is closed before `runlog` is freed,
    // because `open_memstream` may move the buffer on any write or flush until the stream is
    // closed.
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
        // RoundTrip::SetUp sets this to 0 so that passwords are printed in the clear. Resetting it
        // here means every later test starts with 1.
        hide_passwords = 1;
    }
    // Registers a connector under `name` with the given protocol and returns it for the fixture to
    // keep. A line that names a connector not added here fails, as
    // UnknownConnectorIsALevelZeroLine shows.
    pdu_connector_t *add(const char *name, protocol_t protocol)
    {
        // `slice_t` is built as {length, pointer}, so `name` needs no terminating NUL beyond what
        // `strlen` measured.
        pdu_connector_t *c = pdu_connector_create(slice_t{static_cast<uint32_t>(strlen(name)), name});
        c->protocol = protocol;
        pbuf_append(pdu_connectors, c);
        return c;
    }
    // The flush makes the memstream update `runlog` and `runlog_len`. The result is the whole log
    // since SetUp; tests that want only newer text record `runlog_len` first and take a substring.
    std::string log()
    {
        fflush(prlog_stream);
        return std::string(runlog, runlog_len);
    }
    // An entry of a line that no file holds (connector from the line).
    entry_t *parse(const std::string &line)
    {
        // With no file, the connector comes from the "(name,instance)" part of the line. The
        // caller owns the entry and frees it, normally through `own`.
        entry_t *e = entry_create(nullptr);
        set(&e->line, line);
        entry_parse(e, map);
        return e;
    }
};

using EntryPtr = std::unique_ptr<entry_t, void (*)(entry_t *)>;
// Wraps an entry so that `entry_free` runs when the pointer leaves scope, even when an ASSERT
// returns from the test early.
EntryPtr own(entry_t *e) { return EntryPtr(e, entry_free); }

// The time stamp and level that every parsed line starts with. HexValueThatIsNotHexFailsTheRun
// expects only the stamp, without the level, inside its error message.
const std::string T = "2024-05-01 10:00:00.123456 INFO ";

// The word after "(connector,instance)" chooses the operation. An unknown word still resolves the
// instance but does nothing. A non-numeric instance, a missing word, garbage or an empty line give
// no instance at all.
TEST_F(Entries, EventsAndConnections)
{
    struct Case {
        std::string line;
        entry_operation_t op;
        // Expected instance number; a negative value means the parsed entry must hold no instance.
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
        // Only a line with a usable instance has a connector to check. For the others, only the
        // missing instance is checked.
        if (c.instance < 0) {
            EXPECT_EQ(e->instance, nullptr) << c.line;
        } else {
            ASSERT_NE(e->instance, nullptr) << c.line;
            EXPECT_EQ(e->instance->no, c.instance);
            EXPECT_EQ(e->connector, smsc1);
        }
    }
    // None of the lines in the table, not even the garbage or empty one, counts as a failure or
    // writes to the log.
    EXPECT_EQ(all_ok.load(), 1);
    EXPECT_EQ(log(), "");
}

TEST_F(Entries, InstanceNumberAboveTheBoundFails)
{
    // 65536 is one past the largest instance number 65535 that EventsAndConnections accepts. The
    // line gets no instance, is logged with the allowed range, and fails the run.
    auto e = own(parse(T + "(smsc1,65536) Incoming"));
    EXPECT_EQ(e->instance, nullptr);
    EXPECT_EQ(all_ok.load(), 0);
    EXPECT_EQ(log(), "*** pdu_connector_get_instance: smsc1,65536 instance number out of range 0..65535\n");
    // Reset so that the drop caused by the next line is seen on its own.
    all_ok = 1;
    // Twenty digits are more than a 64-bit number holds. The line still gets no instance and fails
    // the run; its log text is not checked.
    auto huge = own(parse(T + "(smsc1,99999999999999999999) Incoming"));
    EXPECT_EQ(huge->instance, nullptr);
    EXPECT_EQ(all_ok.load(), 0);
}

TEST_F(Entries, UnknownConnectorIsALevelZeroLine)
{
    // "nosuch" was never added, so the line cannot resolve a connector. The log quotes the whole
    // line and the name, and `all_ok` drops to 0.
    auto e = own(parse(T + "(nosuch,1) Incoming"));
    EXPECT_EQ(e->operation, ENTRY_NOP);
    EXPECT_EQ(e->instance, nullptr);
    EXPECT_EQ(log(),
              "*** Entry `" + T + "(nosuch,1) Incoming' has no connector, and we cannot find connector `nosuch'\n");
    EXPECT_EQ(all_ok.load(), 0);
}

TEST_F(Entries, SmppResponseLine)
{
    // A WRITE line whose op, status, trn and datalen go into the SMPP header. `$ID` is not in the
    // macro map yet, so it stays as written.
    auto e = own(parse(T + "(smsc1,2) Write op:0x80000004 (SUBMIT_SM_RESP) status:0 trn:7 datalen:9 MESSAGEID:$ID"));
    EXPECT_EQ(e->operation, ENTRY_WRITE);
    // The command id is kept as an int: the bit pattern 0x80000004 reads as -2147483644, which is
    // why it is less than 0.
    EXPECT_EQ(e->protocol_op, static_cast<int>(0x80000004u));
    EXPECT_LT(e->protocol_op, 0);
    EXPECT_EQ(e->smpp_op.header.command_id, SMPP_SUBMIT_SM_RESP);
    EXPECT_EQ(e->smpp_op.header.command_status, 0);
    EXPECT_EQ(e->smpp_op.header.trn, 7);
    EXPECT_EQ(e->smpp_op.header.datalen, 9);
    EXPECT_EQ(str(&e->smpp_op.messageid), "$ID");

    // The key and value are passed with their lengths: 2 for "ID" and 4 for "0A1B".
    tcmapput(map, "ID", 2, "0A1B", 4);
    // Once `ID` is in the map, `$ID` in the MESSAGEID value is replaced by "0A1B".
    auto known = own(parse(T + "(smsc1,2) Write op:0x80000004 (SUBMIT_SM_RESP) status:0 MESSAGEID:$ID"));
    EXPECT_EQ(str(&known->smpp_op.messageid), "0A1B");
    // The braced form `${ID}` is not replaced and stays as literal text.
    auto braces = own(parse(T + "(smsc1,2) Write op:0x80000004 (SUBMIT_SM_RESP) status:0 MESSAGEID:${ID}"));
    EXPECT_EQ(str(&braces->smpp_op.messageid), "${ID}");
}

TEST_F(Entries, FieldWithoutColonEndsTheFields)
{
    // The token "oops" has no colon, so parsing of fields stops there. `trn` before it is set,
    // while DESTADDR after it is never read and stays empty.
    auto e = own(parse(T + "(smsc1,2) Read op:0x00000004 (SUBMIT_SM) status:0 trn:3 oops DESTADDR:123"));
    EXPECT_EQ(e->smpp_op.header.trn, 3);
    EXPECT_EQ(vbuf_length(&e->smpp_op.destaddr), 0);
    // Without an "op:" field the line is still a READ, but no command id is set.
    auto bad = own(parse(T + "(smsc1,2) Read nonsense"));
    EXPECT_EQ(bad->operation, ENTRY_READ);
    EXPECT_EQ(bad->smpp_op.header.command_id, 0u);
}

// One field on a READ line and on a WRITE line of the connector's protocol.
struct FieldCase {
    const char *what;
    // Assigned to connector `smsc` before its lines are parsed.
    protocol_t protocol;
    std::string op;  // "op:... (NAME)"
    std::string field;
    // Receives the parsed entry and whether the line was a READ. Most checks expect the decoded
    // value on READ and the text as logged on WRITE.
    std::function<void(entry_t *, bool read)> check;
};

TEST_F(Entries, FieldSetters)
{
    const FieldCase cases[] = {
        {"SMPP hex field decoded on READ only", PROTOCOL_SMPP, "op:0x00000004 (SUBMIT_SM)", "SHORTMESSAGE:48656C6C6F",
         [](entry_t *e, bool read) { EXPECT_EQ(str(&e->smpp_op.shortmessage), read ? "Hello" : "48656C6C6F"); }},
        {"a lone * stays", PROTOCOL_SMPP, "op:0x00000004 (SUBMIT_SM)", "SHORTMESSAGE:*",
         [](entry_t *e, bool) { EXPECT_EQ(str(&e->smpp_op.shortmessage), "*"); }},
        {"SCINTERFACEVERSION sets the connection's version", PROTOCOL_SMPP, "op:0x80000009 (BIND_TRANSCEIVER_RESP)",
         "SCINTERFACEVERSION:52",
         [](entry_t *e, bool) {
             // The field is stored as written: 52, which is 0x34. The connection's version
             // afterwards reads 34.
             EXPECT_EQ(e->smpp_op.sc_interface_version, 52);
             EXPECT_EQ(e->instance->smpp_interface_version, 34);
         }},
        {"SYSTEMTYPE into system_type", PROTOCOL_SMPP, "op:0x00000009 (BIND_TRANSCEIVER)", "SYSTEMTYPE:vma",
         [](entry_t *e, bool) { EXPECT_EQ(str(&e->smpp_op.system_type), "vma"); }},
        {"a TLV printed in hex goes to the option set under its tag", PROTOCOL_SMPP, "op:0x00000005 (DELIVER_SM)",
         "SOURCENETWORKTYPE:01",
         [](entry_t *e, bool read) { EXPECT_EQ(hux_oh_get_slice(&e->smpp_op.oh, 0x0E).len, read ? 1u : 2u); }},
        {"status info text, hex in the log: sent from its slot, compared in the option set", PROTOCOL_SMPP,
         "op:0x80000103 (DATA_SM_RESP)", "ADDITIONALSTATUSINFOTEXT:6F6B",
         [](entry_t *e, bool read) {
             // On READ the hex text is decoded into the record's slot, and the option set holds
             // nothing under tag 0x1D. On WRITE the slot stays empty and the option set keeps the
             // text "6F6B".
             EXPECT_EQ(str(&e->smpp_op.additional_status_info_text), read ? "ok" : "");
             EXPECT_STREQ(hux_oh_get(&e->smpp_op.oh, 0x1D), read ? nullptr : "6F6B");
         }},
        {"?tag", PROTOCOL_SMPP, "op:0x00000005 (DELIVER_SM)", "?5120:414243",
         [](entry_t *e, bool) { EXPECT_STREQ(hux_oh_get(&e->smpp_op.oh, 5120), "ABC"); }},
        {"!DESTADDR empties", PROTOCOL_SMPP, "op:0x00000004 (SUBMIT_SM)", "!DESTADDR:x",
         [](entry_t *e, bool) {
             // A `!` prefix sets the field to an empty value that still counts as set, unlike a
             // field that was never given.
             EXPECT_EQ(vbuf_length(&e->smpp_op.destaddr), 0);
             EXPECT_TRUE(vbuf_value_set(&e->smpp_op.destaddr));
         }},
        // A one-byte TLV printed as its number: a byte up to 255, beyond it
        // the text as it stands.
        {"PAYLOADTYPE at a byte's bound", PROTOCOL_SMPP, "op:0x00000004 (SUBMIT_SM)", "PAYLOADTYPE:255",
         [](entry_t *e, bool) {
             // 255 fits in one byte, so the option holds the single byte 0xFF.
             slice_t v = hux_oh_get_slice(&e->smpp_op.oh, 0x19);
             EXPECT_EQ(std::string(v.ptr, v.len), "\xFF");
         }},
        {"PAYLOADTYPE one past a byte", PROTOCOL_SMPP, "op:0x00000004 (SUBMIT_SM)", "PAYLOADTYPE:256",
         [](entry_t *e, bool) {
             // 256 does not fit in a byte, so the option keeps the three characters "256".
             slice_t v = hux_oh_get_slice(&e->smpp_op.oh, 0x19);
             EXPECT_EQ(std::string(v.ptr, v.len), "256");
         }},
        {"USSDSERVICEOP as an int option", PROTOCOL_SMPP, "op:0x00000004 (SUBMIT_SM)", "USSDSERVICEOP:17",
         [](entry_t *e, bool) { EXPECT_EQ(hux_oh_getint(&e->smpp_op.oh, 0x0501, -1), 17); }},
        {"UCP response by its name", PROTOCOL_UCP, "op:51 (SUBMIT_SHORT_MESSAGE_RESP)", "ACK:A",
         [](entry_t *e, bool) {
             // Both the request and the response carry operation 51; only the `_RESP` name makes
             // this line a response with `o_r` 'R'. `ACK:A` sets `a_or_n`.
             EXPECT_EQ(e->ucp_op.header.o_r, 'R');
             EXPECT_EQ(e->ucp_op.header.operation, 51);
             EXPECT_EQ(e->ucp_op.a_or_n, 'A');
         }},
        {"UCP short name is an operation", PROTOCOL_UCP, "op:31 (ALERT)", "DD:1",
         [](entry_t *e, bool) {
             // The name carries no `_RESP`, so the line is an operation with `o_r` 'O'.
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
             // VERS lands in `field_vers`, and the option set stays empty. UcpSlots shows that the
             // codec's reader does the opposite.
             EXPECT_EQ(str(&e->ucp_op.field_vers), "0100");
             EXPECT_EQ(hux_oh_noptions(&e->ucp_op.oh), 0);
         }},
        {"CIMD2 numbers", PROTOCOL_CIMD2, "op:3 (SUBMIT_MESSAGE)", "PRIORITY:3",
         [](entry_t *e, bool) {
             // The number after "op:" becomes the header operation, and PRIORITY is stored as a
             // number.
             EXPECT_EQ(e->cimd2_op.field_priority, 3);
             EXPECT_EQ(e->cimd2_op.header.operation, 3);
         }},
        {"CIMD2 user data hex on READ", PROTOCOL_CIMD2, "op:3 (SUBMIT_MESSAGE)", "USERDATA:4869",
         [](entry_t *e, bool read) { EXPECT_EQ(str(&e->cimd2_op.field_userdata), read ? "Hi" : "4869"); }},
        {"CIMD2 UDH stays hexadecimal text", PROTOCOL_CIMD2, "op:3 (SUBMIT_MESSAGE)", "UDH:050003",
         [](entry_t *e, bool) { EXPECT_EQ(str(&e->cimd2_op.field_udh), "050003"); }},
        {"OIS result operation", PROTOCOL_OIS, "op:109 (DELIVERY_RESULT)", "!ORIGADDR:x",
         [](entry_t *e, bool) {
             // The code 109 splits into operation 9 with the result flag set, and the full code
             // stays in `zuv_op`. `!ORIGADDR` gives an empty address that counts as set.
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
    // Each case runs twice on the same connection: once as a READ line and once as a WRITE line.
    // Its protocol is set on `smsc` before either line is parsed.
    for (const auto &c : cases) {
        smsc->protocol = c.protocol;
        for (bool read : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (read ? " (READ)" : " (WRITE)"));
            // The line reads T, "(smsc,1)", the direction, the op text, "trn:5" and then the
            // case's single field.
            auto e = own(parse(T + "(smsc,1) " + (read ? "Read " : "Write ") + c.op + " trn:5 " + c.field));
            ASSERT_EQ(e->operation, read ? ENTRY_READ : ENTRY_WRITE);
            c.check(e.get(), read);
        }
    }
    // No case, on either line, writes to the log.
    EXPECT_EQ(log(), "");
}

// The setter and the codec's reader share one field-to-slot map; they part
// only on VERS, which the reader keeps in the option set.
TEST(UcpSlots, SetterAndReaderDifferOnlyOnVers)
{
    ucp_op_t op;
    ucp_op_init(&op);
    // Runs one field number past UCP_FIELD_RES2. For every number but VERS, both values of the
    // flag must give the same slot, which for the extra number includes both giving none.
    for (int field = 0; field <= UCP_FIELD_RES2 + 1; field++) {
        SCOPED_TRACE(field);
        if (field == UCP_FIELD_VERS) {
            // With the flag at 0, VERS has no text slot. With the flag at 1, its slot is
            // `field_vers`.
            EXPECT_EQ(ucp_op_text_slot(&op, field, 0), nullptr);
            EXPECT_EQ(ucp_op_text_slot(&op, field, 1), &op.field_vers);
        } else {
            EXPECT_EQ(ucp_op_text_slot(&op, field, 0), ucp_op_text_slot(&op, field, 1));
        }
    }
    // One field followed by its separator. The end pointer excludes the array's terminating NUL,
    // so the reader sees exactly five bytes.
    const char data[] = "0100/";
    const char *p = data;
    // The reader stores VERS under key UCP_FIELD_VERS in the option set, and the record's slot
    // stays empty.
    ASSERT_EQ(ucp_getfield(&p, data + sizeof data - 1, &op, UCP_FIELD_VERS), 0);
    EXPECT_EQ(vbuf_length(&op.field_vers), 0);
    EXPECT_STREQ(hux_oh_get(&op.oh, UCP_FIELD_VERS), "0100");
    ucp_op_destroy(&op);
}

TEST_F(Entries, HexFieldEmptiedOnReadIsUnknown)
{
    // On a READ line, `!SHORTMESSAGE` is not accepted. The SMPP setter logs it as an unknown key,
    // with its value.
    auto e = own(parse(T + "(smsc1,1) Read op:0x00000004 (SUBMIT_SM) !SHORTMESSAGE:x"));
    EXPECT_EQ(log(), "*** entry_set_smpp_field: next key !SHORTMESSAGE value x\n");
    // On a WRITE line, the same field sets an empty value that counts as set.
    auto w = own(parse(T + "(smsc1,1) Write op:0x00000004 (SUBMIT_SM) !SHORTMESSAGE:x"));
    EXPECT_TRUE(vbuf_value_set(&w->smpp_op.shortmessage));
}

// A value the log should hold in hexadecimal and does not: the PDU sent
// would not be the logged one, so the line names connection, time stamp
// and key, and the run fails.
TEST_F(Entries, HexValueThatIsNotHexFailsTheRun)
{
    struct Case {
        protocol_t protocol;
        std::string op;
        std::string key;
    } cases[] = {
        {PROTOCOL_SMPP, "op:0x00000004 (SUBMIT_SM)", "SHORTMESSAGE"},
        {PROTOCOL_SMPP, "op:0x00000004 (SUBMIT_SM)", "MESSAGEPAYLOAD"},
        {PROTOCOL_SMPP, "op:0x00000004 (SUBMIT_SM)", "BILLINGIDENTIFIER"},
        {PROTOCOL_SMPP, "op:0x00000004 (SUBMIT_SM)", "DESTSUBADDRESS"},
        {PROTOCOL_SMPP, "op:0x00000004 (SUBMIT_SM)", "SOURCESUBADDRESS"},
        {PROTOCOL_SMPP, "op:0x00000004 (SUBMIT_SM)", "ITSSESSIONINFO"},
        {PROTOCOL_SMPP, "op:0x00000004 (SUBMIT_SM)", "NETWORKERRORCODE"},
        {PROTOCOL_SMPP, "op:0x00000004 (SUBMIT_SM)", "SOURCENETWORKTYPE"},
        {PROTOCOL_SMPP, "op:0x00000004 (SUBMIT_SM)", "CALLBACKNUM"},
        {PROTOCOL_SMPP, "op:0x80000103 (DATA_SM_RESP)", "ADDITIONALSTATUSINFOTEXT"},
        {PROTOCOL_SMPP, "op:0x00000004 (SUBMIT_SM)", "?5120"},
        {PROTOCOL_UCP, "op:51 (SUBMIT_SHORT_MESSAGE_RESP) NACK:N", "SM"},
        {PROTOCOL_CIMD2, "op:3 (SUBMIT_MESSAGE)", "USERDATA"},
        {PROTOCOL_OIS, "op:0 (SUBMITSM)", "SMTEXT"},
        {PROTOCOL_HUX, "op:2 (SENDMESSAGE)", "MESSAGE"},
        {PROTOCOL_HUX, "op:2 (SENDMESSAGE)", "UDH"},
        {PROTOCOL_HUX, "op:102 (SENDMESSAGE_RESP)", "REASONTEXT"},
        {PROTOCOL_HUX, "op:2 (SENDMESSAGE)", "210"},
        {PROTOCOL_HUX, "op:2 (SENDMESSAGE)", "?250"},
    };
    // The part of T that the error message repeats, without the level word.
    const std::string stamp = "2024-05-01 10:00:00.123456";
    for (const auto &c : cases) {
        smsc->protocol = c.protocol;
        // Three kinds of bad input: letters that are not hex digits, an odd count of digits, and a
        // second digit that is not hex.
        for (const std::string value : {"ZZ_not_hex", "414", "4G"}) {
            SCOPED_TRACE(c.key + ":" + value);
            // `all_ok` is reset and the current log length recorded, so each value's message and
            // failure are checked on their own.
            all_ok = 1;
            fflush(prlog_stream);
            size_t before = runlog_len;
            std::string line = T + "(smsc,1) Read " + c.op + " trn:5 " + c.key + ":" + value;
            auto e = own(parse(line));
            EXPECT_EQ(e->operation, ENTRY_READ);
            if (c.key == "SHORTMESSAGE" && value == "414") {  // still sent, its odd last digit dropped
                EXPECT_EQ(str(&e->smpp_op.shortmessage), "A");
            }
            // Exactly one message per bad value, naming connection "smsc,1", the time stamp, the
            // key and the value.
            EXPECT_EQ(log().substr(before), "*** entry_hex_decode: smsc,1 at " + stamp + ": " + c.key + " `" + value +
                                                "' is not hexadecimal\n");
            EXPECT_EQ(all_ok.load(), 0);
        }
        all_ok = 1;
        fflush(prlog_stream);
        size_t before = runlog_len;
        // Mixed-case digits such as "41aB" count as hexadecimal: there is no message and the run
        // stays good.
        auto good = own(parse(T + "(smsc,1) Read " + c.op + " trn:5 " + c.key + ":41aB"));
        EXPECT_EQ(log().substr(before), "") << c.key;
        EXPECT_EQ(all_ok.load(), 1) << c.key;
    }
    // On a WRITE line the value is an expected text, never decoded.
    smsc->protocol = PROTOCOL_SMPP;
    all_ok = 1;
    fflush(prlog_stream);
    size_t before = runlog_len;
    // On WRITE, SHORTMESSAGE keeps the text exactly as written, and nothing is logged.
    auto w = own(parse(T + "(smsc,1) Write op:0x00000004 (SUBMIT_SM) trn:5 SHORTMESSAGE:ZZ_not_hex"));
    EXPECT_EQ(str(&w->smpp_op.shortmessage), "ZZ_not_hex");
    EXPECT_EQ(log().substr(before), "");
    EXPECT_EQ(all_ok.load(), 1);
}

// FOO is unknown to each of UCP, CIMD2 and OIS. Each setter logs one line in its own wording, and
// the three lines appear in the order the entries were parsed.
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
    // `mkdtemp` replaces the X's in place, so `dir` then holds the directory's real name.
    char dir[] = "/tmp/wtfileXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/pdu.smsc1";
    FILE *f = fopen(path.c_str(), "w");
    // A blank line and a line with only a CR come before the first real line, to test that both
    // are skipped.
    fputs("\n\r\n", f);
    fputs((T + "(smsc1,1) Incoming\r\n\n").c_str(), f);
    fclose(f);
    // Opens the file by the directory as a slice plus the file name. Setting the connector
    // afterwards lets entries from this file name no connector of their own.
    file_t *file = file_create(slice_t{static_cast<uint32_t>(strlen(dir)), dir}, "pdu.smsc1");
    ASSERT_NE(file, nullptr);
    file->connector = smsc1;
    // The skipped lines do not count: the first fill gives the Incoming line with its CR LF
    // removed, and returns 1.
    ASSERT_EQ(file_fill(file), 1);
    EXPECT_EQ(str(&file->next_line), T + "(smsc1,1) Incoming");
    // An entry created from the file rather than from nullptr, parsed with the same macro map.
    auto e = own(entry_create(file));
    entry_parse(e.get(), map);
    EXPECT_EQ(e->operation, ENTRY_CONNECT);
    // `next_line` is emptied before the next fill, as the replay loop in
    // AReadErrorIsNoEndOfTheFile does.
    vbuf_init(&file->next_line);
    // Only the trailing blank line remains, so the fill finds no further line and returns 0.
    EXPECT_EQ(file_fill(file), 0);
    file_free(file);
    // A name that does not exist in the directory gives no file.
    EXPECT_EQ(file_create(slice_t{static_cast<uint32_t>(strlen(dir)), dir}, "nope"), nullptr);
    remove(path.c_str());
    rmdir(dir);
}

// A file that gives its bytes, then fails every read with its error (or,
// with none, ends).
struct failing_read_t {
    // The bytes handed out by reads, in order.
    std::string bytes;
    // Offset of the next byte to hand out; it reaches `bytes.size()` once everything has been
    // read.
    size_t at;
    // The errno value each read sets once the bytes run out. 0 means a plain end of file.
    int error;
};

// A read function for `fopencookie`: it copies at most `size` bytes from `at`, and once the bytes
// are used up it returns -1 with errno set, or 0 when `error` is 0. For example, "L1\n" with
// ESTALE returns 3 on the first call and -1 with ESTALE on the next.
ssize_t failing_read(void *cookie, char *buf, size_t size)
{
    auto *f = static_cast<failing_read_t *>(cookie);
    if (f->at == f->bytes.size()) {
        errno = f->error;
        return f->error != 0 ? -1 : 0;
    }
    // Caps the copy at the bytes left, so a stdio buffer larger than the remaining data gets only
    // what is there.
    size_t n = std::min(size, f->bytes.size() - f->at);
    memcpy(buf, f->bytes.data() + f->at, n);
    f->at += n;
    return static_cast<ssize_t>(n);
}

// A read that fails is no end of the log: the file is named with the read's
// own error, once, and the run fails. The lines before it are replayed; one
// the error cut short is not, and nothing more comes from the file.
TEST_F(Entries, AReadErrorIsNoEndOfTheFile)
{
    char dir[] = "/tmp/wtreadXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/pdu.smsc1";
    // Creates an empty file so that `file_create` succeeds. Its stream is then swapped for the
    // cookie stream.
    fclose(fopen(path.c_str(), "w"));
    struct Case {
        const char *name;
        std::string bytes;
        int error;
        std::vector<std::string> lines;
        std::string message;
    } cases[] = {
        {"error within a line",
         "L1\n\nL2\npart",
         EIO,
         {"L1", "L2"},
         "cannot read file `" + path + "': Input/output error\n"},
        {"error at the start of a line",
         "L1\n",
         ESTALE,
         {"L1"},
         "cannot read file `" + path + "': Stale file handle\n"},
        {"end of the file", "L1\nL2", 0, {"L1", "L2"}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        all_ok = 1;
        file_t *file = file_create(slice_t{static_cast<uint32_t>(strlen(dir)), dir}, "pdu.smsc1");
        ASSERT_NE(file, nullptr);
        // The real stream is closed before `fp` is replaced, so its descriptor is not left open.
        fclose(file->fp);
        failing_read_t cookie{c.bytes, 0, c.error};
        // Only a read function is given. Write, seek and close are null, which `fopencookie`
        // allows.
        file->fp = fopencookie(&cookie, "r", cookie_io_functions_t{failing_read, nullptr, nullptr, nullptr});
        ASSERT_NE(file->fp, nullptr);
        std::vector<std::string> lines;
        // The "cannot read file" message goes to stderr, which is captured so its exact text and
        // count can be compared.
        testing::internal::CaptureStderr();
        // Takes each line and empties `next_line` before the next fill, as the replay does.
        while (file_fill(file) == 1) {
            lines.push_back(str(&file->next_line));
            vbuf_init(&file->next_line);
        }
        // Another fill after the failure or the end still returns 0 and adds no second message,
        // because the captured stderr must equal a single message.
        EXPECT_EQ(file_fill(file), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(lines, c.lines);
        // Nothing from the cut-off line is left in `next_line`.
        EXPECT_EQ(str(&file->next_line), "");
        // Only a real read error fails the run; reaching the end of the data does not.
        EXPECT_EQ(all_ok.load(), c.error == 0 ? 1 : 0);
        file_free(file);
    }
    remove(path.c_str());
    rmdir(dir);
}

// A log entry that is no regular file cannot be opened; a FIFO without a
// writer must not hold the opening (the child that tries is killed after a
// minute, so a relapse fails instead of hanging the suite; a loaded machine
// takes far less to open a file).
TEST(LogFiles, OnlyRegularFilesOpen)
{
    char dir[] = "/tmp/wtkindXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir;
    // A FIFO, a directory, a bound socket and a regular file, to test which kinds `file_create`
    // accepts.
    ASSERT_EQ(mkfifo((d + "/pdu.fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((d + "/pdu.dir").c_str(), 0700), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s/pdu.sock", dir);
    // `bind` on a Unix-domain socket creates the socket file at that path.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    FILE *f = fopen((d + "/pdu.file").c_str(), "w");
    fputs("line\n", f);
    fclose(f);
    struct Case {
        const char *name;
        bool opens;
    } cases[] = {{"pdu.fifo", false}, {"pdu.dir", false}, {"pdu.sock", false}, {"pdu.file", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Flushes every stdio buffer before `fork`, so output buffered in the parent is not
        // written a second time by the child.
        fflush(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Opening is tried in the child, so a FIFO whose open blocks stalls only that process
            // and not the test.
            file_t *file = file_create(slice_t{static_cast<uint32_t>(d.size()), d.c_str()}, c.name);
            int lines = file != nullptr ? file_fill(file) : -1;
            file_free(file);
            // Exit code 10 means no file was created, 11 means a line was read, and 12 means the
            // file opened but gave no line. `_exit` skips exit handlers and stdio flushing in the
            // child.
            _exit(lines == -1 ? 10 : lines == 1 ? 11 : 12);
        }
        int status = 0;
        // 60000 is the wait limit passed to `wait_child`. If it returns false, the child never
        // finished and the assertion fails.
        ASSERT_TRUE(wait_child(pid, 60000, &status)) << "file_create hangs";
        ASSERT_TRUE(WIFEXITED(status));
        // Only the regular file may open and give its line. Every other kind must fail in
        // `file_create` itself.
        EXPECT_EQ(WEXITSTATUS(status), c.opens ? 11 : 10);
    }
    testing::internal::CaptureStderr();
    // In the parent, the directory case is repeated to check the message it prints to stderr.
    EXPECT_EQ(file_create(slice_t{static_cast<uint32_t>(d.size()), d.c_str()}, "pdu.dir"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot open file `" + d + "/pdu.dir'\n");
    // Closing the socket does not remove its file, so it is unlinked with the FIFO and the regular
    // file.
    close(sock);
    for (const char *n : {"pdu.fifo", "pdu.sock", "pdu.file"})
        unlink((d + "/" + n).c_str());
    rmdir((d + "/pdu.dir").c_str());
    rmdir(dir);
}

// ---------------------------------------------------------------- round trips

// The writers print into the connector "smsc" through the hooks double; the
// printed line parses back into a record that encodes to the same bytes.
struct RoundTrip : Entries, testhooks::pdu_connection_t {
    void SetUp() override
    {
        // Entries::SetUp runs first, so the log stream and connectors exist before the connection
        // is opened.
        Entries::SetUp();
        open_connection();
        // Passwords are printed in the clear, so that login lines parse back into records that
        // encode to the original bytes.
        hide_passwords = 0;
    }
    void TearDown() override
    {
        // The connection is closed before Entries tears down the connectors and the log.
        close_connection();
        Entries::TearDown();
    }
    // The newest line logged for connector "smsc", or an empty string when there is none.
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
        // The instance is reset before the frame's bytes are appended to `data_read`, and
        // `instance_parse` must decode them without error.
        instance_reset(in);
        vbuf_append2(&in->data_read, wire.data(), static_cast<int>(wire.size()));
        ASSERT_EQ(instance_parse(in), 0);
        // `all_ok` is reset so that only failures found by `compare` count. On a failure the line
        // and the whole log are printed.
        all_ok = 1;
        compare(e.get(), in);
        EXPECT_EQ(all_ok.load(), 1) << line << "\n" << log();
    }
};

// The same conversion as `str`, used for encoded frames.
std::string bytes(const vbuf_t *v) { return str(v); }

// Each case encodes a record, logs it as READ, parses the line back and re-encodes it. The bytes
// must match. It is then logged as WRITE and checked against the same frame.
TEST_F(RoundTrip, Smpp)
{
    struct Case {
        const char *what;
        std::function<void(smpp_op_t *)> fill;
    } cases[] = {
        {"bind",
         [](smpp_op_t *op) {
             // As in the `header` lambda of SmppEveryOperation, the last three values are the
             // command id, the status and the trn.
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
             // Tag 0x1400 is 5120, which has no keyword and is printed as `?5120`.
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
             // A refused response: status 0x45 and no body fields.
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
        // Encoded with interface version 34, which is also the version the entry's instance
        // reports in FieldSetters.
        ASSERT_EQ(smpp_op_encode(&op, &wire, 34), 0);
        // The length is set from the encoded frame: its size minus SMPP_HEADER_LEN.
        op.header.datalen = vbuf_length(&wire) - SMPP_HEADER_LEN;  // as the server logs it
        // The last argument 1 logs the PDU as incoming, so the line reads " Read op:".
        smpp_pdudump(cc, nullptr, &op, 1);
        auto e = reparse(PROTOCOL_SMPP);
        vbuf_t again;
        vbuf_init0(&again);
        // Re-encoded with the interface version that the parsed line left on its instance.
        ASSERT_EQ(smpp_op_encode(&e->smpp_op, &again, e->instance->smpp_interface_version), 0);
        EXPECT_EQ(bytes(&again), bytes(&wire)) << last_line();
        // The same PDU logged as outgoing, with argument 0, which gives the WRITE line that
        // `write_matches` parses.
        smpp_pdudump(cc, nullptr, &op, 0);
        write_matches(PROTOCOL_SMPP, bytes(&wire), entry_compare_options_smpp);
        vbuf_freeptr(&wire);
        vbuf_freeptr(&again);
        smpp_op_destroy(&op);
    }
    EXPECT_EQ(log(), "");
}

// Each case says whether it is a response, and the flag goes to the encoder. The reparsed record
// is re-encoded with the flag taken from its own `o_r`.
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
             // Every field the case sets must come back from the printed line, or the two
             // encodings differ.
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
        // `is_response` decides how the operation is encoded. The `nack` case shows that a
        // response carries `ack_or_n` 'N' and an error code.
        ASSERT_EQ(ucp_op_encode(&op, &wire, k.is_response), 0);
        ucp_pdudump(cc, &op, 1);
        auto e = reparse(PROTOCOL_UCP);
        vbuf_t again;
        vbuf_init0(&again);
        // The reparsed record's `o_r` must equal 'R' exactly when the case is a response, or the
        // re-encoded frame would differ.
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
             // The first value and the operation number of the CIMD2 header, as in the `header`
             // lambda of `cimd2_cases`.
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
        // Encoded with subprotocol 0 here; SmsciEveryOperation passes SUBPROTOCOL_SMSCI instead.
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
             // The first three values are the result flag, the operation and `zuv_op`; the last
             // one is the fifth header value.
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
             // The text size is set alongside the text, 5 for "Hello".
             op->sm_text_size_c = 5;
         }},
        {"submit result",
         [](ois_op_t *op) {
             // A result: the flag is 1 and `zuv_op` is 100 for operation 0.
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
        // `ois_encode_pdu` gives no result to check, so the comparison of the bytes is the only
        // test.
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
    // HUX options are built directly, encoded, and then compared with the encoding of a
    // hand-written READ line.
    smsc->protocol = PROTOCOL_HUX;
    hux_oh_t *oh = hux_options_alloc(4);
    hux_option_add(oh, 8, "4712345678");
    // Eight bytes including a newline, which the line carries as "48690A7468657265".
    hux_option_add2(oh, 16, "Hi\nthere", 8);
    // Key 210 holds raw bytes, and the line writes them as "210:0102".
    hux_option_add2(oh, 210, "\x01\x02", 2);
    vbuf_t wire;
    vbuf_init0(&wire);
    ASSERT_EQ(hux_encode(2, oh, &wire), 0);
    // DESTADDR is plain text, while MESSAGE and key 210 are hex. The parsed options must encode to
    // the same frame as the options built above.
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

// ---------------------------------------------------------------- every operation, from the wire

// A frame as a peer sent it, taken apart by the protocol's own reader into
// the record the server logs a Read line of; that line, parsed back, must
// encode to the very same bytes. Each case sets every field the writer
// prints for its operation (the line must show the listed keys). The
// server's Write line of the same frame must pass the comparison.
template <typename Op>
struct WireCase {
    // Names the case in the trace.
    const char *what;
    // Fills the record that is encoded as the peer's frame.
    std::function<void(Op *)> fill;
    // Keys that must appear as " KEY:" in the READ line that the writer prints for the frame.
    std::vector<std::string> keys;
};

// Two upper-case hex digits per byte, so "\x01A" gives "0141". Comparing frames in this form makes
// a mismatch readable in the failure message.
std::string hexof(const std::string &s)
{
    std::string out;
    // Two digits plus the NUL that `snprintf` writes fit in four bytes.
    char b[4];
    for (unsigned char c : s) {
        snprintf(b, sizeof b, "%02X", c);
        out += b;
    }
    return out;
}

// Gives `every_operation` one interface for SMPP: set up and free a record, encode it, take a
// frame apart as the reader does, print a line, encode an entry and compare an entry against a
// decoded instance. The other codec structs offer the same static members.
struct SmppCodec {
    using op_t = smpp_op_t;
    static constexpr protocol_t protocol = PROTOCOL_SMPP;
    static void init(op_t *op) { smpp_op_init(op); }
    static void destroy(op_t *op) { smpp_op_destroy(op); }
    // The subprotocol is not used. The version is always 34, and the length is set as the server
    // logs it.
    static bool encode(op_t *op, vbuf_t *out, subprotocol_t)
    {
        if (smpp_op_encode(op, out, 34) != 0)
            return false;
        op->header.datalen = vbuf_length(out) - SMPP_HEADER_LEN;
        return true;
    }
    // The header comes from the frame's first bytes, and the rest becomes the record's data. A
    // frame that holds only a header, such as enquire_link, is read without parsing any data.
    static bool read(connectorchild_t *cc, const std::string &frame, op_t *op)
    {
        smpp_parse_header(reinterpret_cast<const unsigned char *>(frame.data()), &op->header);
        vbuf_init(&op->data);
        vbuf_append2(&op->data, frame.data() + SMPP_HEADER_LEN, static_cast<int>(frame.size()) - SMPP_HEADER_LEN);
        return frame.size() == SMPP_HEADER_LEN || smpp_parse_data(cc, op) == 0;
    }
    static void dump(connectorchild_t *cc, const op_t *op, int incoming) { smpp_pdudump(cc, nullptr, op, incoming); }
    static bool encode_entry(entry_t *e, vbuf_t *out, subprotocol_t)
    {
        // Encodes with the interface version that the parsed line left on the entry's instance.
        return smpp_op_encode(&e->smpp_op, out, e->instance->smpp_interface_version) == 0;
    }
    static void compare(entry_t *e, instance_t *in) { entry_compare_options_smpp(e, in); }
};

struct UcpCodec {
    using op_t = ucp_op_t;
    static constexpr protocol_t protocol = PROTOCOL_UCP;
    static void init(op_t *op) { ucp_op_init(op); }
    static void destroy(op_t *op) { ucp_op_destroy(op); }
    // The response flag comes from the record's `o_r`, as it does for the reparsed entry.
    static bool encode(op_t *op, vbuf_t *out, subprotocol_t)
    {
        return ucp_op_encode(op, out, op->header.o_r == 'R') == 0;
    }
    static bool read(connectorchild_t *cc, const std::string &frame, op_t *op)
    {
        // STX, the 14 header bytes, then field data, checksum and ETX.
        return frame.size() > UCP_HEADER_LEN + 1 && ucp_parse_header(cc, frame.data() + 1, op) == 0 &&
               ucp_parse_data(cc, op, frame.data() + UCP_HEADER_LEN + 1,
                              static_cast<int>(frame.size()) - UCP_HEADER_LEN - 1) == 0;
    }
    static void dump(connectorchild_t *cc, const op_t *op, int incoming) { ucp_pdudump(cc, op, incoming); }
    static bool encode_entry(entry_t *e, vbuf_t *out, subprotocol_t)
    {
        return ucp_op_encode(&e->ucp_op, out, e->ucp_op.header.o_r == 'R') == 0;
    }
    static void compare(entry_t *e, instance_t *in) { entry_compare_options_ucp(e, in); }
};

struct Cimd2Codec {
    using op_t = cimd2_op_t;
    static constexpr protocol_t protocol = PROTOCOL_CIMD2;
    static void init(op_t *op) { cimd2_op_init(op); }
    static void destroy(op_t *op) { cimd2_op_clear(op); }
    // Passes the subprotocol on, so SMSCI frames are encoded as SMSCI.
    static bool encode(op_t *op, vbuf_t *out, subprotocol_t sub) { return cimd2_encode_pdu(op, out, sub) == 0; }
    static bool read(connectorchild_t *cc, const std::string &frame, op_t *op)
    {
        // The start byte, the header up to its TAB, the parameters up to ETX
        // (CR under SMSCI).
        size_t tab = frame.find('\t');
        size_t stop = frame.find_last_of(cc->connector->subprotocol == SUBPROTOCOL_SMSCI ? '\r' : CIMD2_ETX);
        if (tab == std::string::npos || stop == std::string::npos || stop < tab)
            return false;
        // `tab` bytes starting at index 1 reach up to index `tab`, so the header text given to the
        // parser ends with the TAB itself.
        if (cimd2_parse_header(cc, op, frame.data() + 1, static_cast<int>(tab)) != 0)
            return false;
        vbuf_init(&op->data);
        // The parameters lie strictly between the TAB and the end byte, which is `stop - tab - 1`
        // bytes.
        vbuf_append2(&op->data, frame.data() + tab + 1, static_cast<int>(stop - tab - 1));
        return cimd2_parse_data(cc, op) == 0;
    }
    static void dump(connectorchild_t *cc, const op_t *op, int incoming) { cimd2_pdudump(cc, op, incoming); }
    static bool encode_entry(entry_t *e, vbuf_t *out, subprotocol_t sub)
    {
        return cimd2_encode_pdu(&e->cimd2_op, out, sub) == 0;
    }
    static void compare(entry_t *e, instance_t *in) { entry_compare_options_cimd2(e, in); }
};

struct OisCodec {
    using op_t = ois_op_t;
    static constexpr protocol_t protocol = PROTOCOL_OIS;
    static void init(op_t *op) { ois_op_init(op); }
    static void destroy(op_t *op) { ois_op_clear(op); }
    // `ois_encode_pdu` returns nothing to test, so encoding always counts as done.
    static bool encode(op_t *op, vbuf_t *out, subprotocol_t)
    {
        ois_encode_pdu(op, out);
        return true;
    }
    static bool read(connectorchild_t *cc, const std::string &frame, op_t *op)
    {
        // The frame must hold a whole header; the header parse must return 0 and the data parse a
        // value of 0 or more.
        return frame.size() >= OIS_HEADER_LEN &&
               ois_parse_header(&op->header, cc, reinterpret_cast<const unsigned char *>(frame.data())) == 0 &&
               ois_parse_data(cc, op, frame.data() + OIS_HEADER_LEN) >= 0;
    }
    static void dump(connectorchild_t *cc, const op_t *op, int incoming) { ois_pdudump(cc, op, incoming); }
    static bool encode_entry(entry_t *e, vbuf_t *out, subprotocol_t)
    {
        ois_encode_pdu(&e->ois_op, out);
        return true;
    }
    static void compare(entry_t *e, instance_t *in) { entry_compare_options_ois(e, in); }
};

struct WireRoundTrip : RoundTrip {
    // Runs every case of one protocol through reading, printing, reparsing, re-encoding and the
    // comparison of the WRITE line. The subprotocol applies to the whole run.
    template <typename Codec>
    void every_operation(const std::vector<WireCase<typename Codec::op_t>> &cases,
                         subprotocol_t sub = static_cast<subprotocol_t>(0))
    {
        c->subprotocol = sub;
        smsc->subprotocol = sub;
        // Set to 34, the same version SmppCodec::encode writes with.
        cc->interfaceversion = 34;
        for (const auto &k : cases) {
            SCOPED_TRACE(k.what);
            typename Codec::op_t sent, got;
            Codec::init(&sent);
            Codec::init(&got);
            // Only `sent` is filled. `got` gets its fields from the frame alone, so the printed
            // line shows what the reader keeps, as in the tag 199 case.
            k.fill(&sent);
            vbuf_t wire, again;
            vbuf_init0(&wire);
            vbuf_init0(&again);
            ASSERT_TRUE(Codec::encode(&sent, &wire, sub));
            std::string frame = bytes(&wire);
            // A frame the reader rejects is printed in hex.
            ASSERT_TRUE(Codec::read(cc, frame, &got)) << hexof(frame);
            Codec::dump(cc, &got, 1);
            std::string line = last_line();
            // The leading space and the colon make each match exact: bind's "ADDRTON" cannot be
            // satisfied by " SOURCEADDRTON:".
            for (const auto &key : k.keys)
                EXPECT_NE(line.find(" " + key + ":"), std::string::npos) << key << " missing in " << line;
            auto e = reparse(Codec::protocol);
            ASSERT_TRUE(Codec::encode_entry(e.get(), &again, sub)) << line;
            // Compared in hex, so that a difference shows byte by byte in the failure message.
            EXPECT_EQ(hexof(bytes(&again)), hexof(frame)) << line;
            // The same PDU written by the server.
            Codec::dump(cc, &got, 0);
            write_matches(Codec::protocol, frame, Codec::compare);
            vbuf_freeptr(&wire);
            vbuf_freeptr(&again);
            Codec::destroy(&sent);
            Codec::destroy(&got);
        }
        // Across all the cases, reading, reparsing and comparing logged nothing.
        EXPECT_EQ(log(), "");
    }
};

// The body fields shared by the submit_sm and deliver_sm cases. Each is set to a value that
// differs from its default, so the writer prints every key in `smpp_submit_keys`.
void smpp_submit_fields(smpp_op_t *op)
{
    set(&op->service_type, "CMT");
    op->sourceaddrton = static_cast<hux_addrton_t>(5);
    op->sourceaddrnpi = static_cast<hux_addrnpi_t>(9);
    set(&op->sourceaddr, "Zuv");
    op->destaddrton = static_cast<hux_addrton_t>(1);
    op->destaddrnpi = static_cast<hux_addrnpi_t>(1);
    set(&op->destaddr, "4712345678");
    op->esm_class = 0x40;
    op->protocol_id = 0x41;
    op->priority_flag = 2;
    op->registered_delivery = 1;
    op->data_coding = 8;
    set(&op->shortmessage, std::string("\x05\x00\x03\x01\x02\x01H\x00i", 9));
}

// Every optional parameter that `smpp_tlv_keys` expects, named or numbered, for the submit_sm,
// deliver_sm and data_sm cases.
void smpp_tlv_fields(smpp_op_t *op)
{
    set(&op->message_payload, std::string("pay\nload", 8));
    op->user_message_reference = 0x1234;
    op->sourceport = 5000;
    op->destport = 6000;
    op->sar_msg_ref_num = 7;
    op->sar_total_segments = 2;
    op->sar_segment_seqnum = 1;
    op->dest_addr_subunit = 1;
    op->more_messages_to_send = 1;
    set(&op->source_sub_address, std::string("\xA0\x01", 2));
    set(&op->dest_sub_address, std::string("\xA0\x02", 2));
    set(&op->its_session_info, std::string("\x01\x02", 2));
    op->message_state2 = 2;
    set(&op->receipted_message_id, "0A1B");
    set(&op->network_error_code, std::string("\x03\x00\x01", 3));
    set(&op->billing_id, std::string("\x01"
                                     "bill",
                                     5));
    hux_option_add2(&op->oh, 0x1400, "\x01\x02", 2);                    // unnamed
    hux_option_add2(&op->oh, SMPP_TLV_SOURCE_NETWORK_TYPE, "\x01", 1);  // named, hexadecimal
    hux_option_add2(&op->oh, SMPP_TLV_CALLBACK_NUM,
                    "\x01\x01"
                    "123",
                    5);                                          // named, hexadecimal
    hux_option_add2(&op->oh, SMPP_TLV_PAYLOAD_TYPE, "\x01", 1);  // a number when read
    hux_option_add2(&op->oh, SMPP_TLV_PRIVACY_INDICATOR, "\x02", 1);
    hux_option_add2(&op->oh, SMPP_TLV_USER_RESPONSE_CODE, "\x03", 1);
    hux_option_add2(&op->oh, SMPP_TLV_LANGUAGE_INDICATOR, "\x04", 1);
    hux_option_add2(&op->oh, SMPP_TLV_SET_DPF, "\x01", 1);
    // An integer option, which the READ line gives as a number. FieldSetters shows 17 coming back
    // through `hux_oh_getint`.
    hux_option_addint(&op->oh, SMPP_TLV_USSD_SERVICE_OP, 17);
}

// The keys printed for the fields that `smpp_submit_fields` sets.
const std::vector<std::string> smpp_submit_keys = {
    "SERVICETYPE", "SOURCEADDRTON", "SOURCEADDRNPI", "SOURCEADDR",         "DESTADDRTON", "DESTADDRNPI", "DESTADDR",
    "ESMCLASS",    "PROTOCOLID",    "PRIORITYFLAG",  "REGISTEREDDELIVERY", "DATACODING",  "SHORTMESSAGE"};
// The keys printed for the options that `smpp_tlv_fields` sets. "?5120" is the unnamed tag 0x1400.
const std::vector<std::string> smpp_tlv_keys = {"MESSAGEPAYLOAD",
                                                "USERMESSAGEREFERENCE",
                                                "SOURCEPORT",
                                                "DESTINATIONPORT",
                                                "SARMSGREFNUM",
                                                "SARTOTALSEGMENTS",
                                                "SARSEGMENTSEQNUM",
                                                "DESTADDRSUBUNIT",
                                                "MOREMESSAGESTOSEND",
                                                "SOURCESUBADDRESS",
                                                "DESTSUBADDRESS",
                                                "ITSSESSIONINFO",
                                                "MESSAGESTATE2",
                                                "RECEIPTEDMESSAGEID",
                                                "NETWORKERRORCODE",
                                                "BILLINGIDENTIFIER",
                                                "?5120",
                                                "SOURCENETWORKTYPE",
                                                "CALLBACKNUM",
                                                "PAYLOADTYPE",
                                                "PRIVACYINDICATOR",
                                                "USERRESPONSECODE",
                                                "LANGUAGEINDICATOR",
                                                "SETDPF",
                                                "USSDSERVICEOP"};

// Joins two key lists. The left list is taken by value, so the operands stay unchanged and the sum
// can be written inline in a case.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(WireRoundTrip, SmppEveryOperation)
{
    // Sets the command id, status and trn, with 0 as the first header value.
    auto header = [](smpp_op_t *op, uint32_t id, int status, int trn) { op->header = {0, id, status, trn}; };
    // Returns a filler for one bind command id, with every field that a bind line prints.
    auto bind = [header](uint32_t id) {
        return [header, id](smpp_op_t *op) {
            header(op, id, 0, 1);
            set(&op->system_id, "user");
            set(&op->password, "pw");
            set(&op->system_type, "vma");
            op->interface_version = 0x34;
            op->addr_ton = static_cast<hux_addrton_t>(1);
            op->addr_npi = static_cast<hux_addrnpi_t>(1);
        };
    };
    auto bind_resp = [header](uint32_t id) {
        return [header, id](smpp_op_t *op) {
            header(op, id, 0, 1);
            set(&op->system_id, "smsc");
            op->sc_interface_version = 0x34;
        };
    };
    // A header with no body, trn 9 and the given status. Its key list is empty, apart from the
    // refused responses, which must print "status".
    auto bare = [header](uint32_t id, int status) {
        return [header, id, status](smpp_op_t *op) { header(op, id, status, 9); };
    };
    const std::vector<std::string> bind_keys = {"SYSTEMID",         "PASSWORD", "SYSTEMTYPE",
                                                "INTERFACEVERSION", "ADDRTON",  "ADDRNPI"};
    std::vector<WireCase<smpp_op_t>> cases = {
        {"bind_receiver", bind(SMPP_BIND_RECEIVER), bind_keys},
        {"bind_transmitter", bind(SMPP_BIND_TRANSMITTER), bind_keys},
        {"bind_transceiver", bind(SMPP_BIND_TRANSCEIVER), bind_keys},
        {"bind_receiver_resp", bind_resp(SMPP_BIND_RECEIVER_RESP), {"SYSTEMID", "SCINTERFACEVERSION"}},
        {"bind_transmitter_resp", bind_resp(SMPP_BIND_TRANSMITTER_RESP), {"SYSTEMID", "SCINTERFACEVERSION"}},
        {"bind_transceiver_resp", bind_resp(SMPP_BIND_TRANSCEIVER_RESP), {"SYSTEMID", "SCINTERFACEVERSION"}},
        {"refused bind_transceiver_resp", bare(SMPP_BIND_TRANSCEIVER_RESP, 0x0E), {"status"}},
        {"query_sm",
         [header](smpp_op_t *op) {
             header(op, SMPP_QUERY_SM, 0, 2);
             set(&op->messageid, "0A1B");
             op->sourceaddrton = static_cast<hux_addrton_t>(1);
             op->sourceaddrnpi = static_cast<hux_addrnpi_t>(1);
             set(&op->sourceaddr, "4712345678");
         },
         {"MESSAGEID", "SOURCEADDRTON", "SOURCEADDRNPI", "SOURCEADDR"}},
        {"query_sm_resp",
         [header](smpp_op_t *op) {
             header(op, SMPP_QUERY_SM_RESP, 0, 2);
             set(&op->messageid, "0A1B");
             op->message_state = 2;
         },
         {"MESSAGEID", "MESSAGESTATE"}},
        {"submit_sm",
         [header](smpp_op_t *op) {
             header(op, SMPP_SUBMIT_SM, 0, 3);
             smpp_submit_fields(op);
             set(&op->schedule_delivery_time, "240501100000000+");
             set(&op->validity_period, "000001000000000R");
             op->replace_if_present = 1;
             smpp_tlv_fields(op);
         },
         smpp_submit_keys + std::vector<std::string>{"SCHEDULEDELIVERYTIME", "VALIDITYPERIOD", "REPLACEIFPRESENT"} +
             smpp_tlv_keys},
        {"deliver_sm",
         [header](smpp_op_t *op) {
             header(op, SMPP_DELIVER_SM, 0, 4);
             smpp_submit_fields(op);
             smpp_tlv_fields(op);
         },
         smpp_submit_keys + smpp_tlv_keys},
        {"submit_sm_resp",
         [header](smpp_op_t *op) {
             header(op, SMPP_SUBMIT_SM_RESP, 0, 3);
             set(&op->messageid, "0A1B");
         },
         {"MESSAGEID"}},
        {"refused submit_sm_resp", bare(SMPP_SUBMIT_SM_RESP, 0x45), {"status"}},
        {"deliver_sm_resp",
         [header](smpp_op_t *op) {
             header(op, SMPP_DELIVER_SM_RESP, 0, 4);
             set(&op->messageid, "x");
         },
         {"MESSAGEID"}},
        {"data_sm_resp",
         [header](smpp_op_t *op) {
             header(op, SMPP_DATA_SM_RESP, 0, 5);
             set(&op->messageid, "0A1C");
         },
         {"MESSAGEID"}},
        {"deliver_sm with tag 199",
         [header](smpp_op_t *op) {
             header(op, SMPP_DELIVER_SM, 0, 4);
             smpp_submit_fields(op);
             // As the codec's reader keeps it: the bytes, not a custom option.
             pbuf_append(&op->oh.options, hux_option_create_string(199, "ABC", 3));
         },
         smpp_submit_keys + std::vector<std::string>{"?199"}},
        {"replace_sm",
         [header](smpp_op_t *op) {
             header(op, SMPP_REPLACE_SM, 0, 6);
             set(&op->messageid, "0A1B");
             op->sourceaddrton = static_cast<hux_addrton_t>(1);
             op->sourceaddrnpi = static_cast<hux_addrnpi_t>(1);
             set(&op->sourceaddr, "4712345678");
             set(&op->schedule_delivery_time, "240501100000000+");
             set(&op->validity_period, "000001000000000R");
             op->registered_delivery = 1;
             set(&op->shortmessage, "new");
         },
         {"MESSAGEID", "SOURCEADDRTON", "SOURCEADDRNPI", "SOURCEADDR", "SCHEDULEDELIVERYTIME", "VALIDITYPERIOD",
          "REGISTEREDDELIVERY", "SHORTMESSAGE"}},
        {"cancel_sm",
         [header](smpp_op_t *op) {
             header(op, SMPP_CANCEL_SM, 0, 7);
             set(&op->service_type, "CMT");
             set(&op->messageid, "0A1B");
             op->sourceaddrton = static_cast<hux_addrton_t>(1);
             op->sourceaddrnpi = static_cast<hux_addrnpi_t>(1);
             set(&op->sourceaddr, "4712345678");
             op->destaddrton = static_cast<hux_addrton_t>(2);
             op->destaddrnpi = static_cast<hux_addrnpi_t>(2);
             set(&op->destaddr, "1234");
         },
         {"SERVICETYPE", "MESSAGEID", "SOURCEADDRTON", "SOURCEADDRNPI", "SOURCEADDR", "DESTADDRTON", "DESTADDRNPI",
          "DESTADDR"}},
        {"data_sm",
         [header](smpp_op_t *op) {
             header(op, SMPP_DATA_SM, 0, 8);
             set(&op->service_type, "CMT");
             op->sourceaddrton = static_cast<hux_addrton_t>(1);
             op->sourceaddrnpi = static_cast<hux_addrnpi_t>(1);
             set(&op->sourceaddr, "4712345678");
             op->destaddrton = static_cast<hux_addrton_t>(1);
             op->destaddrnpi = static_cast<hux_addrnpi_t>(1);
             set(&op->destaddr, "1234");
             op->esm_class = 0;
             op->registered_delivery = 1;
             op->data_coding = 0;
             smpp_tlv_fields(op);
             op->qos_time_to_live = 3600;
         },
         std::vector<std::string>{"SERVICETYPE", "SOURCEADDRTON", "SOURCEADDRNPI", "SOURCEADDR", "DESTADDRTON",
                                  "DESTADDRNPI", "DESTADDR", "ESMCLASS", "REGISTEREDDELIVERY", "DATACODING",
                                  "QOSTIMETOLIVE"} +
             smpp_tlv_keys},
        {"unbind", bare(SMPP_UNBIND, 0), {}},
        {"unbind_resp", bare(SMPP_UNBIND_RESP, 0), {}},
        {"enquire_link", bare(SMPP_ENQUIRE_LINK, 0), {}},
        {"enquire_link_resp", bare(SMPP_ENQUIRE_LINK_RESP, 0), {}},
        {"generic_nack", bare(SMPP_GENERIC_NACK, 3), {}},
        {"replace_sm_resp", bare(SMPP_REPLACE_SM_RESP, 0), {}},
        {"cancel_sm_resp", bare(SMPP_CANCEL_SM_RESP, 0), {}},
    };
    every_operation<SmppCodec>(cases);
}

TEST_F(WireRoundTrip, UcpEveryOperation)
{
    // Every UCP case uses trn 7 and sets direction and operation through this lambda.
    auto header = [](ucp_op_t *op, char o_r, int operation) {
        op->header.trn = 7;
        op->header.o_r = o_r;
        op->header.operation = operation;
    };
    // One filler sets every field of the 5x operations, so each of 51 to 58 must print all of
    // `op5x_keys`.
    auto op5x = [header](int operation) {
        return [header, operation](ucp_op_t *op) {
            header(op, 'O', operation);
            set(&op->field_adc, "4712345678");
            set(&op->field_oadc, "1234");
            set(&op->field_ac, "77");
            op->field_nrq = 1;
            set(&op->field_nadc, "99");
            op->field_nt = 7;
            set(&op->field_npid, "0539");
            op->field_lrq = 1;
            set(&op->field_lrad, "98");
            set(&op->field_lpid, "0100");
            op->field_dd = 1;
            set(&op->field_ddt, "0101240000");
            set(&op->field_vp, "010124000000");
            set(&op->field_rpid, "0127");
            set(&op->field_scts, "010124000000");
            op->field_dst = 0;
            set(&op->field_rsn, "000");
            set(&op->field_dscts, "010124000001");
            op->field_mt = 3;
            set(&op->field_msg, "48656C6C6F");
            op->field_pr = 1;
            op->field_mcls = 1;
            set(&op->field_otoa, "1139");
            set(&op->field_xser, "020101");
        };
    };
    const std::vector<std::string> op5x_keys = {"ADC",  "OADC",  "AC", "NRQ", "NADC", "NT",   "NPID", "LRQ",
                                                "LRAD", "LPID",  "DD", "DDT", "VP",   "RPID", "SCTS", "DST",
                                                "RSN",  "DSCTS", "MT", "MSG", "PR",   "MCLS", "OTOA", "XSER"};
    // Acknowledgements of operations whose responses carry no address or time are given empty
    // strings, and their key list is "ACK" alone.
    auto ack = [header](int operation, const char *adc, const char *scts) {
        return [header, operation, adc, scts](ucp_op_t *op) {
            header(op, 'R', operation);
            op->a_or_n = 'A';
            set(&op->field_adc, adc);
            set(&op->field_scts, scts);
        };
    };
    // A negative acknowledgement with error code 2 and a text in SM.
    auto nack = [header](int operation) {
        return [header, operation](ucp_op_t *op) {
            header(op, 'R', operation);
            op->a_or_n = 'N';
            op->field_ec = 2;
            set(&op->field_sm, "Syntax error");
        };
    };
    std::vector<WireCase<ucp_op_t>> cases = {
        {"01 call input",
         [header](ucp_op_t *op) {
             header(op, 'O', 1);
             set(&op->field_adc, "4712345678");
             set(&op->field_oadc, "1234");
             set(&op->field_ac, "77");
             op->field_mt = 3;
             set(&op->field_msg, "48656C6C6F");
         },
         {"ADC", "OADC", "AC", "MT", "MSG"}},
        {"03 call input with supplementary services",
         [header](ucp_op_t *op) {
             header(op, 'O', 3);
             set(&op->field_adc, "4712345678");
             set(&op->field_oadc, "1234");
             set(&op->field_ac, "77");
             op->field_dd = 1;
             set(&op->field_ddt, "0101240000");
             op->field_mt = 2;
             set(&op->field_msg, "12345");
         },
         {"ADC", "OADC", "AC", "DD", "DDT", "MT", "MSG"}},
        {"30 SMS message transfer",
         [header](ucp_op_t *op) {
             header(op, 'O', 30);
             set(&op->field_adc, "4712345678");
             set(&op->field_oadc, "1234");
             set(&op->field_ac, "77");
             op->field_nrq = 1;
             set(&op->field_npid, "0539");
             op->field_dd = 1;
             set(&op->field_ddt, "0101240000");
             set(&op->field_vp, "0101240000");
             set(&op->field_msg, "48656C6C6F");
         },
         {"ADC", "OADC", "AC", "NRQ", "NPID", "DD", "DDT", "VP", "MSG"}},
        {"31 MT alert",
         [header](ucp_op_t *op) {
             header(op, 'O', 31);
             set(&op->field_adc, "4712345678");
             set(&op->field_npid, "0539");
         },
         {"ADC", "NPID"}},
        {"51 submit", op5x(51), op5x_keys},
        {"52 deliver", op5x(52), op5x_keys},
        {"53 delivery notification", op5x(53), op5x_keys},
        {"54 modify", op5x(54), op5x_keys},
        {"55 inquiry", op5x(55), op5x_keys},
        {"56 delete", op5x(56), op5x_keys},
        {"57 response inquiry", op5x(57), op5x_keys},
        {"58 response delete", op5x(58), op5x_keys},
        {"60 session management",
         [header](ucp_op_t *op) {
             header(op, 'O', 60);
             set(&op->field_oadc, "0612345");
             set(&op->field_oton, "6");
             set(&op->field_onpi, "5");
             op->field_styp = 1;
             set(&op->field_pwd, "736563726574");
             set(&op->field_vers, "0100");
             op->field_opid = 39;
         },
         {"OADC", "OTON", "ONPI", "STYP", "PWD", "VERS", "OPID"}},
        {"ACK of 01", ack(1, "4712345678", "010124000000"), {"ACK", "ADC", "SCTS"}},
        {"ACK of 03", ack(3, "4712345678", "010124000000"), {"ACK", "ADC", "SCTS"}},
        {"ACK of 30", ack(30, "", ""), {"ACK"}},
        {"ACK of 31", ack(31, "", ""), {"ACK"}},
        {"ACK of 51", ack(51, "4712345678", "010124000000"), {"ACK", "ADC", "SCTS"}},
        {"ACK of 52", ack(52, "4712345678", "010124000000"), {"ACK", "ADC", "SCTS"}},
        {"ACK of 53", ack(53, "", ""), {"ACK"}},
        {"ACK of 55", ack(55, "", ""), {"ACK"}},
        {"ACK of 60", ack(60, "", ""), {"ACK"}},
        {"NACK of 01", nack(1), {"NACK", "EC", "SM"}},
        {"NACK of 31", nack(31), {"NACK", "EC", "SM"}},
        {"NACK of 51", nack(51), {"NACK", "EC", "SM"}},
        {"NACK of 60", nack(60), {"NACK", "EC", "SM"}},
    };
    // The cases are read with subprotocol 0, the default of `every_operation`.
    every_operation<UcpCodec>(cases);
}

// The CIMD2 cases, built once for plain CIMD2 and once for SMSCI, which differ only in the
// subprotocol passed to `every_operation`.
std::vector<WireCase<cimd2_op_t>> cimd2_cases()
{
    // Every case has 12 as the first header value, followed by the operation number.
    auto header = [](cimd2_op_t *op, cimd2_op_no_t operation) { op->header = {12, operation}; };
    auto bare = [header](cimd2_op_no_t operation) {
        return [header, operation](cimd2_op_t *op) { header(op, operation); };
    };
    // Fills error code 2 and the text "no", so the response prints both error keys.
    auto error = [header](cimd2_op_no_t operation) {
        return [header, operation](cimd2_op_t *op) {
            header(op, operation);
            op->field_errorcode = 2;
            set(&op->field_errortext, "no");
        };
    };
    const std::vector<std::string> error_keys = {"ERRORCODE", "ERRORTEXT"};
    return {
        {"login",
         [header](cimd2_op_t *op) {
             header(op, CIMD2_OP_LOGIN);
             set(&op->field_useridentity, "user");
             set(&op->field_password, "pw");
         },
         {"USERIDENTITY", "PASSWORD"}},
        {"logout", bare(CIMD2_OP_LOGOUT), {}},
        {"submit",
         [header](cimd2_op_t *op) {
             header(op, CIMD2_OP_SUBMIT_MESSAGE);
             set(&op->field_destaddr, "4712345678");
             set(&op->field_origaddr, "1234");
             set(&op->field_origaddr_alphanum, "Zuv");
             op->field_dcs = 8;
             set(&op->field_udh, "050003010201");
             set(&op->field_userdata, "Hello");
             set(&op->field_userdata_binary, "0102FF");
             op->field_vprel = 167;
             set(&op->field_vpabs, "240101000000");
             op->field_protocolid = 0;
             op->field_deltimerel = 10;
             set(&op->field_deltimeabs, "240101000001");
             op->field_replypath = 1;
             op->field_status_report_req = 62;
             op->field_tariff_class = 3;
             op->field_service_description = 4;
             op->field_priority = 3;
         },
         {"DESTADDR", "ORIGADDR", "ORIGADDRALPHANUM", "DCS", "UDH", "USERDATA", "USERDATABINARY", "VPREL", "VPABS",
          "PROTOCOLID", "DELTIMEREL", "DELTIMEABS", "REPLYPATH", "STATUSREPORTREQ", "TARIFFCLASS", "SERVICEDESCRIPTION",
          "PRIORITY"}},
        {"enquire message status",
         [header](cimd2_op_t *op) {
             header(op, CIMD2_OP_ENQUIRE_MESSAGE_STATUS);
             set(&op->field_destaddr, "4712345678");
             set(&op->field_scts, "240101000000");
         },
         {"DESTADDR", "SCTS"}},
        {"delivery request",
         [header](cimd2_op_t *op) {
             header(op, CIMD2_OP_DELIVERY_REQUEST);
             op->field_dlrmode = 2;
         },
         {"DLRMODE"}},
        {"cancel message",
         [header](cimd2_op_t *op) {
             header(op, CIMD2_OP_CANCEL_MESSAGE);
             set(&op->field_scts, "240101000000");
             set(&op->field_destaddr, "4712345678");
             op->field_cancelmode = 1;
         },
         {"SCTS", "DESTADDR", "CANCELMODE"}},
        {"set", bare(CIMD2_OP_SET), {}},
        {"get", bare(CIMD2_OP_GET), {}},
        {"deliver message",
         [header](cimd2_op_t *op) {
             header(op, CIMD2_OP_DELIVER_MESSAGE);
             set(&op->field_destaddr, "1234");
             set(&op->field_origaddr, "4712345678");
             set(&op->field_origaddr_alphanum, "Zuv");
             set(&op->field_scts, "240101000000");
             set(&op->field_udh, "050003010201");
             set(&op->field_userdata, "Hi");
             set(&op->field_userdata_binary, "0102");
             op->field_protocolid = 0;
             op->field_dcs = 4;
         },
         {"DESTADDR", "ORIGADDR", "ORIGADDRALPHANUM", "SCTS", "UDH", "USERDATA", "USERDATABINARY", "PROTOCOLID",
          "DCS"}},
        {"deliver status report",
         [header](cimd2_op_t *op) {
             header(op, CIMD2_OP_DELIVER_STATUS_REPORT);
             set(&op->field_destaddr, "4712345678");
             set(&op->field_scts, "240101000000");
             op->field_statuscode = 4;
             op->field_statuserrorcode = 0;
             set(&op->field_dischargetime, "240101000001");
             set(&op->field_origaddr, "1234");
             set(&op->field_origaddr_alphanum, "Zuv");
         },
         {"DESTADDR", "SCTS", "STATUSCODE", "STATUSERRORCODE", "DISCHARGETIME", "ORIGADDR", "ORIGADDRALPHANUM"}},
        {"alive", bare(CIMD2_OP_ALIVE), {}},
        {"login response", error(CIMD2_OP_LOGIN_RESP), error_keys},
        {"logout response", bare(CIMD2_OP_LOGOUT_RESP), {}},
        {"submit response",
         [header](cimd2_op_t *op) {
             header(op, CIMD2_OP_SUBMIT_MESSAGE_RESP);
             set(&op->field_destaddr, "4712345678");
             set(&op->field_scts, "240101000000");
             op->field_errorcode = 0;
             set(&op->field_errortext, "ok");
         },
         {"DESTADDR", "SCTS", "ERRORCODE", "ERRORTEXT"}},
        {"enquire response",
         [header](cimd2_op_t *op) {
             header(op, CIMD2_OP_ENQUIRE_MESSAGE_STATUS_RESP);
             set(&op->field_destaddr, "4712345678");
             set(&op->field_scts, "240101000000");
             op->field_statuscode = 4;
             op->field_statuserrorcode = 1;
             set(&op->field_dischargetime, "240101000001");
             op->field_errorcode = 0;
             set(&op->field_errortext, "ok");
         },
         {"DESTADDR", "SCTS", "STATUSCODE", "STATUSERRORCODE", "DISCHARGETIME", "ERRORCODE", "ERRORTEXT"}},
        {"delivery request response",
         [header](cimd2_op_t *op) {
             header(op, CIMD2_OP_DELIVERY_REQUEST_RESP);
             op->field_messagecount = 3;
             op->field_errorcode = 0;
             set(&op->field_errortext, "ok");
         },
         {"MESSAGECOUNT", "ERRORCODE", "ERRORTEXT"}},
        {"cancel response", error(CIMD2_OP_CANCEL_MESSAGE_RESP), error_keys},
        {"set response", bare(CIMD2_OP_SET_RESP), {}},
        {"get response", bare(CIMD2_OP_GET_RESP), {}},
        {"deliver message response", error(CIMD2_OP_DELIVER_MESSAGE_RESP), error_keys},
        {"deliver status report response", bare(CIMD2_OP_DELIVER_STATUS_REPORT_RESPONSE), {}},
        {"alive response", bare(CIMD2_OP_ALIVE_RESPONSE), {}},
        {"general error response", error(CIMD2_OP_GENERAL_ERROR_RESPONSE), error_keys},
        {"general error response without an error", bare(CIMD2_OP_GENERAL_ERROR_RESPONSE), {}},
        {"nack", bare(CIMD2_OP_NACK), {}},
    };
}

// Plain CIMD2: Cimd2Codec::read looks for ETX as the end of a frame.
TEST_F(WireRoundTrip, Cimd2EveryOperation) { every_operation<Cimd2Codec>(cimd2_cases()); }

// The same cases under SMSCI, where Cimd2Codec::read takes the last CR as the end of a frame.
TEST_F(WireRoundTrip, SmsciEveryOperation) { every_operation<Cimd2Codec>(cimd2_cases(), SUBPROTOCOL_SMSCI); }

TEST_F(WireRoundTrip, OisEveryOperation)
{
    // A code at or above OIS_RESPONSE_OFFSET is a result: the flag is set and the remainder
    // becomes the operation, while `zuv_op` keeps the whole code. This is the split that
    // FieldSetters shows for op:109, with operation 9 and result 1.
    auto header = [](ois_op_t *op, int code) {
        op->header.result = code >= OIS_RESPONSE_OFFSET ? 1 : 0;
        op->header.operation = static_cast<char>(code % OIS_RESPONSE_OFFSET);
        op->header.zuv_op = code;
        op->header.trn = 128;
    };
    // Both addresses with their TON and NPI; the message text with its size.
    auto message = [](ois_op_t *op, const char *to, const char *from, const char *text) {
        op->dest_addr_ton = static_cast<hux_addrton_t>(1);
        op->dest_addr_npi = 1;
        set(&op->msisdn, to);
        op->orig_addr_ton = static_cast<hux_addrton_t>(2);
        op->orig_addr_npi = 1;
        set(&op->orig_addr, from);
        op->dcs = 4;
        op->protocol_id = 0;
        // The size follows the text, so "Hello" gives 5 and "Hi" gives 2.
        op->sm_text_size_c = static_cast<int16_t>(strlen(text));
        set(&op->sm_text, text);
    };
    const std::vector<std::string> message_keys = {"DESTADDRTON", "DESTADDRNPI", "MSISDN", "ORIGADDRTON",
                                                   "ORIGADDRNPI", "ORIGADDR",    "DCS",    "PROTOCOLID",
                                                   "SMTEXTSIZEC", "SMTEXT"};
    // A result with only its result byte set, cast to `int8_t`.
    auto result = [header](int code, int value) {
        return [header, code, value](ois_op_t *op) {
            header(op, code);
            op->result = static_cast<int8_t>(value);
        };
    };
    // The times travel NUL-padded to 14 bytes.
    auto deliver = [header, message](const std::string &accept, const std::string &invoke) {
        return [header, message, accept, invoke](ois_op_t *op) {
            header(op, OIS_DELIVERSM);
            message(op, "1234", "4712345678", "Hi");
            op->smsc_ref_no = 1000;
            op->additional_info = 1;
            set(&op->accept_time, accept);
            set(&op->invoke_time, invoke);
        };
    };
    const auto deliver_keys =
        message_keys + std::vector<std::string>{"SMSCREFNO", "ADDITIONALINFO", "ACCEPTTIME", "INVOKETIME"};
    // VP type 1: 14 bytes of VPABS follow it, NULs when there is none.
    auto absolute = [header, message](const std::optional<std::string> &vpabs) {
        return [header, message, vpabs](ois_op_t *op) {
            header(op, OIS_SUBMITSM);
            message(op, "4712345678", "1234", "Hello");
            op->priority = 0;
            op->vp_type = 1;
            if (vpabs)
                hux_option_add2(&op->oh, OIS_KEY_VPABS, vpabs->data(), static_cast<int>(vpabs->size()));
            op->status_report_request = 0;
            op->submission_options = 0;
        };
    };
    const auto absolute_keys = message_keys + std::vector<std::string>{"VPTYPE", "VPABS"};
    std::vector<WireCase<ois_op_t>> cases = {
        {"submit",
         [header, message](ois_op_t *op) {
             header(op, OIS_SUBMITSM);
             message(op, "4712345678", "1234", "Hello");
             op->dup_msg_behavior = 1;
             op->sme_ref_no = 77;
             op->priority = 2;
             op->vp_type = 3;
             op->status_report_request = 1;
             op->submission_options = 0;
             op->sub_logical_sme_number = 3;
         },
         message_keys + std::vector<std::string>{"DUPMSGBEHAVIOR", "SMEREFNO", "PRIORITY", "VPTYPE", "STATUSREPORTREQ",
                                                 "SUBMISSIONOPTIONS", "SUBLOGICALSMENUMBER"}},
        {"deliver", deliver("20240501100000", "20240501100001"), deliver_keys},
        {"deliver with NUL-padded times", deliver(std::string("240101\0\0\0\0\0\0\0\0", 14), std::string(14, '\0')),
         deliver_keys},
        {"submit with absolute validity", absolute("20260131120000"), absolute_keys},
        {"submit with NUL-padded absolute validity", absolute(std::string("260131\0\0\0\0\0\0\0\0", 14)),
         absolute_keys},
        {"submit with absolute validity left out", absolute(std::nullopt), absolute_keys},
        {"login",
         [header](ois_op_t *op) {
             header(op, OIS_LOGIN);
             set(&op->username, "user");
             set(&op->password, "secret");
         },
         {"USERNAME", "PASSWORD"}},
        {"submit result",
         [header](ois_op_t *op) {
             header(op, OIS_SUBMITSM_RESP);
             op->result = 0;
             op->smsc_ref_no = 1000;
             set(&op->accept_time, "20240501100000");
         },
         {"RESULT", "SMSCREFNO", "ACCEPTTIME"}},
        {"submit result with its time left empty",
         [header](ois_op_t *op) {
             header(op, OIS_SUBMITSM_RESP);
             op->result = 0;
             op->smsc_ref_no = 1000;
         },
         {"RESULT", "SMSCREFNO", "ACCEPTTIME"}},
        {"refused submit result", result(OIS_SUBMITSM_RESP, 3), {"RESULT"}},
        {"deliver result", result(OIS_DELIVERSM_RESP, 0), {"RESULT"}},
        {"login result", result(OIS_LOGIN_RESP, 0), {"RESULT"}},
        {"refused extended submit result", result(OIS_EXTSUBMITSM_RESP, 1), {"RESULT"}},
    };
    // Each result case sets only RESULT, and ACCEPTTIME is expected only where the key list names
    // it.
    every_operation<OisCodec>(cases);
}

// HUX: the line as the option printer prints a frame's options by their
// keywords, the hexadecimal keys in hexadecimal.
TEST_F(RoundTrip, SmppRefusedDataResponseKeepsItsStatusText)
{
    smpp_op_t op;
    smpp_op_init(&op);
    // Status 0x45 together with a status text. The READ line parsed back must re-encode to the
    // same frame, text included.
    op.header = {0, SMPP_DATA_SM_RESP, 0x45, 5};
    set(&op.additional_status_info_text, "no route");
    vbuf_t wire, again;
    vbuf_init0(&wire);
    vbuf_init0(&again);
    ASSERT_EQ(smpp_op_encode(&op, &wire, 34), 0);
    op.header.datalen = vbuf_length(&wire) - SMPP_HEADER_LEN;
    smpp_pdudump(cc, nullptr, &op, 1);
    auto e = reparse(PROTOCOL_SMPP);
    ASSERT_EQ(smpp_op_encode(&e->smpp_op, &again, e->instance->smpp_interface_version), 0);
    // Compared in hex so that a missing or changed text shows byte by byte.
    EXPECT_EQ(hexof(bytes(&again)), hexof(bytes(&wire))) << last_line();
    vbuf_freeptr(&wire);
    vbuf_freeptr(&again);
    smpp_op_destroy(&op);
    EXPECT_EQ(log(), "");
}

TEST_F(RoundTrip, HuxEveryKindOfOption)
{
    smsc->protocol = PROTOCOL_HUX;
    // The keys whose values are printed in hexadecimal. The array is passed with no length beside
    // it and closes with -1.
    const int hexkeys[] = {14, 16, 170, 181, 210, -1};
    // The keyword for a key, or nullptr when it has none, as for key 250 in the send message case.
    auto keyword = [](int key) -> const char * {
        const hux_kwh_t *kwh = hux_getkwhfromkey(key);
        return kwh != nullptr ? kwh->keyword : nullptr;
    };
    struct Case {
        const char *what;
        int op;
        std::function<void(hux_oh_t *)> fill;
    } cases[] = {
        {"logon", HUX_OP_LOGON,
         [](hux_oh_t *oh) {
             hux_option_add(oh, 22, "admin");
             hux_option_add(oh, 23, "secret");
         }},
        {"send message", HUX_OP_SENDMESSAGE,
         [](hux_oh_t *oh) {
             hux_option_add(oh, 8, "4712345678");
             hux_option_add2(oh, 16, "Hi\nthere", 8);
             hux_option_add2(oh, 14, "\x05\x00\x03\x01\x02\x01", 6);
             hux_option_add2(oh, 210, "\x01\x02", 2);
             // A key with no keyword whose value holds a space.
             hux_option_add2(oh, 250, "A B", 3);  // no keyword
         }},
        {"reply", HUX_OP_SENDMESSAGE + HUX_RESPONSE_OFFSET,
         [](hux_oh_t *oh) {
             hux_option_add(oh, 40, "0");
             hux_option_add(oh, 1, "0A1B");
         }},
        {"logoff", HUX_OP_LOGOFF, [](hux_oh_t *) {}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        hux_oh_t *oh = hux_options_alloc(4);
        k.fill(oh);
        vbuf_t wire, fields, again;
        vbuf_init0(&wire);
        vbuf_init0(&fields);
        vbuf_init0(&again);
        ASSERT_EQ(hux_encode(k.op, oh, &wire), 0);
        // Prints the options as the log does, using the keyword lookup and the hex key list above.
        hux_print(oh, &fields, keyword, hexkeys);
        std::string line = T + "(smsc,1) Read op:" + std::to_string(k.op) + " (" + hux_opname(k.op) + ")";
        // Fields are appended only when there are some, so an empty frame leaves no trailing
        // space.
        if (vbuf_length(&fields) > 0)
            line += " " + str(&fields);
        auto e = own(parse(line));
        ASSERT_EQ(e->operation, ENTRY_READ) << line;
        // Re-encoded with the op number the line carried, from the options parsed back. The bytes
        // must equal the frame built directly.
        ASSERT_EQ(hux_encode(e->protocol_op, e->oh, &again), 0);
        EXPECT_EQ(hexof(bytes(&again)), hexof(bytes(&wire))) << line;
        vbuf_freeptr(&wire);
        vbuf_freeptr(&fields);
        vbuf_freeptr(&again);
        hux_options_free(oh);
    }
    EXPECT_EQ(log(), "");
}

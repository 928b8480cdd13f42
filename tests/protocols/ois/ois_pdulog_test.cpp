// OIS PDU log lines through the recording hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "connector.h"
#include "log.h"
#include "ois.h"
#include "pdulog.h"
#include "testhooks.h"
#include "testutil.h"
#include "zuvdir.h"

namespace {

// Replaces the field with s's bytes, taking the length from the string so embedded NULs are kept.
void set(vbuf_t *v, const std::string &s)
{
    vbuf_init(v);
    vbuf_append2(v, s.data(), static_cast<int>(s.size()));
}

// Writes PDU lines into a temporary log directory; seen counts the bytes of pdu.ois that earlier
// checks already consumed, so each check looks only at new output.
struct OisPduLog : testing::Test {
    char dir[32] = "/tmp/oispduXXXXXX";
    char *saved_zuvdir = nullptr;
    connector_t *c = nullptr;
    connectorchild_t *cc = nullptr;
    ois_op_t op;
    size_t seen = 0;

    void SetUp() override
    {
        // mkdtemp fills in the XXXXXX of dir in place.
        ASSERT_NE(mkdtemp(dir), nullptr);
        setenv("ZUVLOGDIR", dir, 1);
        // The global is saved here and restored in TearDown.
        saved_zuvdir = zuvdir;
        zuvdir = dir;
        logserver_alloc();
        testhooks::reset();
        // Lets dumps through as log lines only; ResponseAndTheDatabaseHook widens this gate and
        // then closes it.
        testhooks::state().logpdu_gate = PDULOG_LINE;
        c = connector_create(slice_t{3, "ois"});
        cc = connector_createchild(c);
        ois_op_init(&op);
    }
    void TearDown() override
    {
        ois_op_clear(&op);
        connector_free(c);
        testhooks::reset();
        // LoginPasswordMasked turns masking off, so it is put back for the tests that follow.
        hide_passwords = 1;
        logserver_free();
        unsetenv("ZUVLOGDIR");
        zuvdir = saved_zuvdir;
        // Removes the directory and everything the log server wrote in it.
        std::string cmd = std::string("rm -rf '") + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    // The line written since the last call, after its time stamp and level.
    std::string body()
    {
        // Exactly one new line is expected; columns 26 to 35 hold the level, the text starts at
        // column 36, and the 37 leaves out the final newline. A line shorter than 37 gives an
        // empty string.
        logserver_flush();
        std::string all = read_file(std::string(dir) + "/pdu.ois");
        std::string line = all.substr(seen);
        seen = all.size();
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
        if (line.size() < 37)
            return "";
        EXPECT_EQ(line.substr(26, 10), " INFO     ");
        return line.substr(36, line.size() - 37);
    }
    // The child's name, which each line starts with.
    std::string name() const { return cc->nameno; }
    // Everything written since the last call, as it stands in the file.
    std::string raw()
    {
        logserver_flush();
        std::string all = read_file(std::string(dir) + "/pdu.ois");
        std::string fresh = all.substr(seen);
        seen = all.size();
        return fresh;
    }
};

TEST_F(OisPduLog, InitialRecord)
{
    // Flag 1 prints as Read and 0 as Write; a freshly initialised op has operation -1, shown as
    // UNKNOWN.
    ois_pdudump(cc, &op, 1);
    EXPECT_EQ(body(), name() + " Read op:-1 (UNKNOWN) trn:0 datalen:0");
}

TEST_F(OisPduLog, SubmitWrittenAndDecodedOptions)
{
    op.header.zuv_op = OIS_SUBMITSM;
    // The trn prints in full, 4000000000, unlike the option numbers further on.
    op.header.trn = 4000000000u;
    op.header.datalen = 33;
    set(&op.msisdn, "4917");
    op.dest_addr_ton = HUX_ADDRTON_INTERNATIONAL;
    op.dest_addr_npi = 1;
    set(&op.orig_addr, "Shop");
    op.orig_addr_ton = HUX_ADDRTON_ALPHANUMERIC;
    op.orig_addr_npi = 0;
    op.priority = 0;
    op.dcs = 8;
    op.protocol_id = 0;
    op.vp_type = 2;
    op.sm_text_size_c = 2;
    op.sme_ref_no = 0x80000000u;
    op.smsc_ref_no = 7;
    set(&op.sm_text, "Hi");
    hux_option_addint(&op.oh, OIS_KEY_SUBLOGICALSMENUMBER, 6);
    hux_option_add(&op.oh, OIS_KEY_VPABS, "20260131120000");
    // Key 99 has no name: it prints as ?99 with its value in hex, "x" as 78.
    hux_option_add(&op.oh, 99, "x");
    ois_pdudump(cc, &op, 0);
    // Numbers print as signed 32-bit values: a reference with its top bit
    // set is below the threshold and left out.
    EXPECT_EQ(body(), name() + " Write op:0 (SUBMITSM) trn:4000000000 datalen:33 DESTADDRTON:1 DESTADDRNPI:1 "
                               "MSISDN:4917 ORIGADDRTON:5 ORIGADDRNPI:0 ORIGADDR:Shop DCS:8 PRIORITY:0 PROTOCOLID:0 "
                               "SMSCREFNO:7 VPTYPE:2 SMTEXTSIZEC:2 SMTEXT:4869 SUBLOGICALSMENUMBER:6 "
                               "VPABS:20260131120000 ?99:78");
}

// The reader keeps the times as their 14 bytes, NUL padding and all; the
// line shows each up to its first NUL and goes on behind it.
TEST_F(OisPduLog, TimesEndAtTheirFirstNul)
{
    const std::pair<std::string, std::string> cases[] = {
        {std::string(14, '\0'), "ACCEPTTIME: INVOKETIME:"},
        {"24010112000000", "ACCEPTTIME:24010112000000 INVOKETIME:"},
        {std::string("240101\0\0\0\0\0\0\0\0", 14), "ACCEPTTIME:240101 INVOKETIME:"},
        {std::string("2401\0"
                     "012000000",
                     14),
         "ACCEPTTIME:2401 INVOKETIME:"},
    };
    for (const auto &[time, items] : cases) {
        SCOPED_TRACE(items);
        ois_op_clear(&op);
        ois_op_init(&op);
        // A deliver from "1" to "2" with the text "x", both times the same.
        std::string body = std::string("\x03\x90\x01"
                                       "1\x05\x00\x00\x00\x03\x90\x01"
                                       "2\x08\x00\x00\x01\x01"
                                       "x",
                                       18) +
                           time + time;
        op.header.zuv_op = OIS_DELIVERSM;
        op.header.datalen = static_cast<uint16_t>(body.size());
        // Parsed with no connector.
        ASSERT_GE(ois_parse_data(nullptr, &op, body.data()), 0);
        ois_pdudump(cc, &op, 1);
        std::string line = raw();
        // No NUL from the padded times may reach the file.
        EXPECT_EQ(line.find('\0'), std::string::npos) << line;
        ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
        // Both times show only the part before their first NUL; for "2401", NUL, "012000000" just
        // 2401 appears and the bytes after the NUL are dropped.
        EXPECT_NE(line.find(" SMTEXT:78 " + items + time.substr(0, time.find('\0')) + "\n"), std::string::npos) << line;
    }
    // Another option after them is still on the line.
    hux_option_add2(&op.oh, OIS_KEY_VPABS, "26\0\0", 4);
    hux_option_add(&op.oh, 99, "x");
    ois_pdudump(cc, &op, 1);
    std::string line = raw();
    EXPECT_NE(line.find(" VPABS:26 ?99:78\n"), std::string::npos) << line;
}

TEST_F(OisPduLog, LoginPasswordMasked)
{
    op.header.zuv_op = OIS_LOGIN;
    op.header.trn = 1;
    op.header.datalen = 10;
    set(&op.username, "abc");
    set(&op.password, "secret");
    ois_pdudump(cc, &op, 1);
    EXPECT_EQ(body(), name() + " Read op:13 (LOGIN) trn:1 datalen:10 USERNAME:abc PASSWORD:*");
    // Turns masking off; TearDown turns it back on.
    hide_passwords = 0;
    ois_pdudump(cc, &op, 1);
    EXPECT_EQ(body(), name() + " Read op:13 (LOGIN) trn:1 datalen:10 USERNAME:abc PASSWORD:secret");
}

TEST_F(OisPduLog, ResponseAndTheDatabaseHook)
{
    op.header.zuv_op = OIS_SUBMITSM_RESP;
    op.header.trn = 9;
    op.header.datalen = 1;
    op.result = 3;
    // Adds the database hook to the line output.
    testhooks::state().logpdu_gate = PDULOG_LINE | PDULOG_DB;
    ois_pdudump(cc, &op, 0);
    EXPECT_EQ(body(), name() + " Write op:100 (SUBMITSM_RESP) trn:9 datalen:1 RESULT:3");
    auto calls = testhooks::calls("connector_logpdu_db");
    ASSERT_EQ(calls.size(), 1u);
    // The database hook gets the flag 0, trn 9, result 3 and the rest of the line from the
    // operation on.
    EXPECT_EQ(calls[0].args, "0 9 3 100 (SUBMITSM_RESP) datalen:1 RESULT:3");
    // With the gate closed nothing is written, so the file length still equals seen; body() is not
    // used here because it expects one new line.
    testhooks::state().logpdu_gate = 0;
    ois_pdudump(cc, &op, 0);
    logserver_flush();
    EXPECT_EQ(read_file(std::string(dir) + "/pdu.ois").size(), seen);
}

}  // namespace

// The configuration reader: one line to its action, value or error; files,
// the per-host file and the environment; secrets kept out of what is shown.
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "conftest.h"
#include "url.h"

namespace fs = std::filesystem;

namespace {

using Reader = ConfTest;

// Tests for the configuration reader, run through the ConfTest fixture. Table rows go through
// run_case: it reads an optional section line and then one line into a configuration from
// dc3_create, and checks the return code, the logged text and the first stored value. Other tests
// write server.cfg and further files under the fixture's home directory and call dynconf3_new, or
// point zuv_envp at an environment built with Env. The In value picks which section type, if any,
// is opened before a row's line, so keywords are looked up in that section. The last test makes a
// configuration current with dynconf3_use and reads it through the global getters.
enum class In { general, connector, db, plugin };

// One line read in a fresh configuration, in the general part or after a
// section line of the given type.
struct LineCase {
    // Picks the section line read before the case line; In::general reads none, so the line lands
    // in the general part.
    In in;
    std::string line;
    // Expected return of read_lines for the case line alone; the tables use 0 for success and -1
    // for failure.
    int rc;
    int name;             // keyword id whose first value is checked; 0: none stored
    long long_value;      // checked when text is nullptr
    const char *text;     // expected string_value
    const char *message;  // a text the echoed log lines must hold, or nullptr
};

// The opening line for each section type, with a one-letter name; the blank before "<" is
// required, as the LineShapes rows show.
const char *section_line(In in)
{
    switch (in) {
    case In::connector: return "CONNECTOR c <";
    case In::db: return "DB d <";
    case In::plugin: return "PLUGIN p <";
    default: return nullptr;
    }
}

// The section line is read before the log capture starts, so a row's message can only match what
// its own line logs. The stored value is then looked up in conf->current_section, which is the
// section just opened, or nullptr for the general part. For rows that close the section with ">",
// it is nullptr again.
void run_case(Reader *t, const LineCase &c)
{
    // Labels each failure with the case line, since every table row reaches these checks through
    // the same call site.
    SCOPED_TRACE(c.line);
    dynconf3_t *conf = dc3_create();
    if (const char *s = section_line(c.in)) {
        ASSERT_EQ(Reader::read_lines(conf, {s}), 0);
    }
    int rc = 0;
    // rc is set inside the lambda because logged returns only the captured output.
    std::string out = Reader::logged([&] { rc = Reader::read_lines(conf, {c.line}); });
    EXPECT_EQ(rc, c.rc);
    if (c.message != nullptr) {
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    // A zero name means the line must store nothing: every id from 1 to CONF_WHITELIST is checked
    // in the current section.
    if (c.name != 0) {
        const conf_value_t *v = Reader::first(conf, conf->current_section, c.name);
        ASSERT_NE(v, nullptr);
        if (c.text != nullptr) {
            EXPECT_EQ(Reader::text(v), c.text);
        } else {
            EXPECT_EQ(v->long_value, c.long_value);
        }
    } else {
        // Nothing stored anywhere.
        for (int id = 1; id <= CONF_WHITELIST; id++)
            EXPECT_EQ(Reader::first(conf, conf->current_section, id), nullptr) << id;
    }
    dynconf3_discard(conf);
    (void)t;
}

TEST_F(Reader, LineShapes)
{
    // Traced from the rows: a value ends at its last " #", so "a # b # c" keeps "a # b" and "a #b
    // c" keeps "a". A "#" without a blank before it stays. Blanks at the start of a value stay
    // too, as in " v". A key is not trimmed, so "SERVERNAME = v" looks up "SERVERNAME " and fails.
    // A line with an empty key, such as "=x", succeeds and stores nothing. Section types must be
    // upper case with a blank before "<". A ">" closes the section whatever follows it. ADDRESS_1
    // stores under the plain ADDRESS id, while ADDRESS_x is unknown.
    const LineCase cases[] = {
        // Key and value split at the first "=": blanks belong to key or value.
        {In::general, "SERVERNAME=value   # note", 0, CONF_SERVERNAME, 0, "value", nullptr},
        {In::general, "SERVERNAME=a#b", 0, CONF_SERVERNAME, 0, "a#b", nullptr},
        {In::general, "SERVERNAME=a #b c", 0, CONF_SERVERNAME, 0, "a", nullptr},
        {In::general, "SERVERNAME=a # b # c", 0, CONF_SERVERNAME, 0, "a # b", nullptr},
        {In::general, "SERVERNAME= v", 0, CONF_SERVERNAME, 0, " v", nullptr},
        {In::general, "SERVERNAME = v", -1, 0, 0, nullptr, "unknown keyword `SERVERNAME '"},
        {In::general, "SERVERNAME=a=b", 0, CONF_SERVERNAME, 0, "a=b", nullptr},
        {In::general, "SERVERNAME=  # x", 0, CONF_SERVERNAME, 0, "  # x", nullptr},
        // A key without "=" before a comment; a second blank joins the key.
        {In::general, "DEBUG # note", 0, CONF_DEBUG, 1, nullptr, nullptr},
        {In::general, "DEBUG  # note", -1, 0, 0, nullptr, "unknown keyword `DEBUG '"},
        {In::general, "DEBUG", 0, CONF_DEBUG, 1, nullptr, nullptr},
        // Comments.
        {In::general, "# note", 0, 0, 0, nullptr, nullptr},
        {In::general, " # note", 0, 0, 0, nullptr, nullptr},
        {In::general, "\t# note", 0, 0, 0, nullptr, nullptr},
        {In::general, "  # note", -1, 0, 0, nullptr, "unknown keyword ` '"},
        {In::general, "=x", 0, 0, 0, nullptr, nullptr},
        {In::general, "=", 0, 0, 0, nullptr, nullptr},
        // Sections.
        {In::general, "CONNECTOR smsc1<", -1, 0, 0, nullptr, "unknown keyword `CONNECTOR smsc1<'"},
        {In::general, "FOO x <", -1, 0, 0, nullptr, nullptr},
        {In::general, "connector x <", -1, 0, 0, nullptr, "unknown keyword `connector x <'"},
        {In::connector, ">", 0, 0, 0, nullptr, "end current section"},
        {In::connector, "> trailing words", 0, 0, 0, nullptr, "end current section"},
        // Keywords by section.
        {In::general, "ADDRESS=x", -1, 0, 0, nullptr, "unknown keyword `ADDRESS'"},
        {In::connector, "ADDRESS_1=h:1", 0, CONF_CONNECTOR_ADDRESS, 0, "h:1", nullptr},
        {In::connector, "ADDRESS_x=h:1", -1, 0, 0, nullptr, "unknown keyword `ADDRESS_x'"},
        {In::general, "TTLMESSAGE=1", 0, 0, 0, nullptr, "is no longer used"},
    };
    for (const LineCase &c : cases)
        run_case(this, c);
}

TEST_F(Reader, ValuesByType)
{
    // etc/x must exist because a BLACKLIST file is opened. bin/run and bin/plain differ only in
    // mode, so PERL_SERVER's executable check passes for one and fails for the other.
    put("etc/x", "");
    put("bin/run", "");
    chmod((home / "bin/run").c_str(), 0755);
    put("bin/plain", "");
    chmod((home / "bin/plain").c_str(), 0644);
    // Expected paths are absolute: relative values are resolved below home_str, as the BLACKLIST
    // and PERL_SERVER rows show.
    const std::string etc_x = home_str + "/etc/x";
    const std::string missing = home_str + "/nosuch";
    const std::string plain = home_str + "/bin/plain";
    const std::string run = home_str + "/bin/run";
    // errno=2 is ENOENT on Linux, which is what opening the absent nosuch file gives.
    const std::string missing_message =
        "option `BLACKLIST' refers to file `" + missing + "', which cannot be opened (errno=2)";
    // The file exists, but mode 0644 has no execute bit, so only the executable check can fail.
    const std::string plain_message = "option `PERL_SERVER' refers to file `" + plain + "', which is not executable";
    // A vector is used because some rows are built from std::string. Their c_str pointers stay
    // valid because the strings above outlive the loop. Traced rows: an empty boolean is true, and
    // case does not matter for TRUE and False. Integer parsing stops at the first non-digit, so
    // "0x10" and "abc" both store 0 without error. LONG_MAX and LONG_MIN are refused, while one
    // step inward passes. The NUL row is 13 bytes: 11 for "SERVERNAME=", then the NUL and "x". So
    // the value is empty as a C string but not by length, and it gets its own message.
    const std::vector<LineCase> cases = {
        // BOOLEAN
        {In::general, "DEBUG=", 0, CONF_DEBUG, 1, nullptr, nullptr},
        {In::general, "DEBUG=TRUE", 0, CONF_DEBUG, 1, nullptr, nullptr},
        {In::general, "DEBUG=False", 0, CONF_DEBUG, 0, nullptr, nullptr},
        {In::general, "DEBUG=1", 0, CONF_DEBUG, 1, nullptr, nullptr},
        {In::general, "DEBUG=0", 0, CONF_DEBUG, 0, nullptr, nullptr},
        {In::general, "DEBUG=yes", -1, 0, 0, nullptr, "option `DEBUG' has invalid boolean value `yes'"},
        {In::general, "DEBUG=01", -1, 0, 0, nullptr, "invalid boolean value `01'"},
        // Empty values
        {In::connector, "PASSWORD=", 0, CONF_CONNECTOR_PASSWORD, 0, "", nullptr},
        {In::connector, "PASSWORD", 0, CONF_CONNECTOR_PASSWORD, 0, "", nullptr},
        {In::general, "SERVERNAME=", -1, 0, 0, nullptr, "option `SERVERNAME' cannot be empty"},
        {In::general, "SERVERNAME", -1, 0, 0, nullptr, "option `SERVERNAME' cannot be empty"},
        {In::general, "DLR_DELAY=", -1, 0, 0, nullptr, "option `DLR_DELAY' cannot be empty"},
        {In::general, std::string("SERVERNAME=\0x", 13), -1, 0, 0, nullptr,
         "option `SERVERNAME' cannot be an empty string"},
        // INTEGER family: strtol base 10, the 64-bit extremes refused
        {In::general, "TIME_OFFSET=abc", 0, CONF_TIME_OFFSET, 0, nullptr, nullptr},
        {In::general, "TIME_OFFSET= -12xyz", 0, CONF_TIME_OFFSET, -12, nullptr, nullptr},
        {In::general, "TIME_OFFSET=0x10", 0, CONF_TIME_OFFSET, 0, nullptr, nullptr},
        {In::general, "TIME_OFFSET=9223372036854775806", 0, CONF_TIME_OFFSET, LONG_MAX - 1, nullptr, nullptr},
        {In::general, "TIME_OFFSET=9223372036854775807", -1, 0, 0, nullptr, "has invalid integer value"},
        {In::general, "TIME_OFFSET=99999999999999999999", -1, 0, 0, nullptr, "has invalid integer value"},
        {In::general, "TIME_OFFSET=-9223372036854775807", 0, CONF_TIME_OFFSET, LONG_MIN + 1, nullptr, nullptr},
        {In::general, "TIME_OFFSET=-9223372036854775808", -1, 0, 0, nullptr, "has invalid integer value"},
        {In::general, "DLRVP=0", 0, CONF_DLRVP, 0, nullptr, nullptr},
        {In::general, "DLRVP=-1", -1, 0, 0, nullptr, "option `DLRVP' has invalid integer value `-1'"},
        {In::general, "SHMKEY=7", 0, CONF_SHMKEY, 7, nullptr, nullptr},
        {In::general, "SHMKEY=0", -1, 0, 0, nullptr, "option `SHMKEY' has invalid integer value `0'"},
        {In::general, "SHMKEY=none", -1, 0, 0, nullptr, "option `SHMKEY' has invalid integer value `none'"},
        {In::connector, "DEFAULT_SOURCEADDRTON=255", 0, CONF_CONNECTOR_DEFAULT_SOURCEADDRTON, 255, nullptr, nullptr},
        {In::connector, "DEFAULT_SOURCEADDRTON=256", -1, 0, 0, nullptr,
         "has invalid integer value `256' (parsed as 256)"},
        {In::connector, "DEFAULT_SOURCEADDRTON=-1", -1, 0, 0, nullptr, "has invalid integer value `-1' (parsed as -1)"},
        {In::connector, "FORCE_DESTADDRNPI=0", 0, CONF_CONNECTOR_FORCE_DESTADDRNPI, 0, nullptr, nullptr},
        // FLOAT keeps its text too
        {In::general, "DLR_DELAY=1.5s", 0, CONF_DLR_DELAY, 0, "1.5s", nullptr},
        {In::general, "DLR_DELAY=x", -1, 0, 0, nullptr, "option `DLR_DELAY' has invalid decimal value `x'"},
        // CHARCODE and STATUS: an invalid value is replaced, not refused
        {In::general, "DEFAULT_CHARCODE_TEXT=UCS2", 0, CONF_DEFAULT_CHARCODE_TEXT, 4, nullptr, nullptr},
        {In::general, "DEFAULT_CHARCODE_TEXT=bogus", 0, CONF_DEFAULT_CHARCODE_TEXT, 0, nullptr,
         "option `DEFAULT_CHARCODE_TEXT' has invalid value `bogus'"},
        {In::general, "DLR_EXPIRES_STATUS=EXPIRED", 0, CONF_DLR_EXPIRES_STATUS, 5, nullptr, nullptr},
        {In::general, "DLR_EXPIRES_STATUS=bogus", 0, CONF_DLR_EXPIRES_STATUS, 11, nullptr,
         "option `DLR_EXPIRES_STATUS' has invalid value `bogus'"},
        {In::general, "DLR_EXPIRES_STATUS=-2", 0, CONF_DLR_EXPIRES_STATUS, 11, nullptr, "has invalid value `-2'"},
        // LOGLEVEL: an unknown name is level 3
        {In::general, "LOGLEVEL=DEBUG", 0, CONF_LOGLEVEL, 5, nullptr, nullptr},
        {In::general, "LOGLEVEL=loud", 0, CONF_LOGLEVEL, 3, nullptr, nullptr},
        // PORT: a number, else a TCP service name
        {In::db, "PORT=25", 0, CONF_DB_PORT, 25, nullptr, nullptr},
        {In::db, "PORT=smtp", 0, CONF_DB_PORT, 25, nullptr, nullptr},
        {In::db, "PORT=99999999999999999999", -1, 0, 0, nullptr, "has unrecognized port"},
        {In::db, "PORT=nosuchservice", -1, 0, 0, nullptr, "option `PORT' has unrecognized port `nosuchservice'"},
        // SSL_VERSION
        {In::general, "SSL_MIN_PROTO=TLSv1.2", 0, CONF_SSL_MIN_PROTO, 771, nullptr, nullptr},
        {In::general, "SSL_MIN_PROTO=TLS1_3", 0, CONF_SSL_MIN_PROTO, 772, nullptr, nullptr},
        {In::general, "SSL_MIN_PROTO=tlsv1.2", -1, 0, 0, nullptr, "option `SSL_MIN_PROTO' has invalid value `tlsv1.2'"},
        {In::general, "SSL_MIN_PROTO=TLSv1", 0, CONF_SSL_MIN_PROTO, 769, nullptr, "older than TLSv1.2"},
        // Paths: relative ones below the home directory, trailing "/" gone
        {In::general, "BLACKLIST=etc/x/", 0, CONF_BLACKLIST, 0, etc_x.c_str(), nullptr},
        {In::general, "BLACKLIST=" + etc_x + "//", 0, CONF_BLACKLIST, 0, etc_x.c_str(), nullptr},
        {In::general, "BLACKLIST=nosuch", -1, 0, 0, nullptr, missing_message.c_str()},
        {In::general, "PERL_SERVER=bin/run", 0, CONF_PERL_SERVER, 0, run.c_str(), nullptr},
        {In::general, "PERL_SERVER=bin/plain", -1, 0, 0, nullptr, plain_message.c_str()},
        // ADDRESS keeps the text and parses it
        {In::connector, "ADDRESS=gw1:2775", 0, CONF_CONNECTOR_ADDRESS, 0, "gw1:2775", nullptr},
        // Text types as written
        {In::connector, "INHERIT=base", 0, CONF_CONNECTOR_INHERIT, 0, "base", nullptr},
        {In::general, "DBPROFILE=main", 0, CONF_DBPROFILE, 0, "main", nullptr},
    };
    // Unlike the rows before them, CHARCODE, STATUS and SSL_MIN_PROTO=TLSv1 return 0 while still
    // logging a message.
    for (const LineCase &c : cases)
        run_case(this, c);
}

TEST_F(Reader, AddressValueHoldsTheParsedUrl)
{
    // Both ADDRESS lines are kept as separate values in the same section, and first returns the
    // one read first.
    dynconf3_t *conf = dc3_create();
    ASSERT_EQ(read_lines(conf, {"CONNECTOR c <", "ADDRESS=a.example:2775", "ADDRESS=b.example:2776"}), 0);
    EXPECT_EQ(count(conf, conf->current_section, CONF_CONNECTOR_ADDRESS), 2);
    const conf_value_t *v = first(conf, conf->current_section, CONF_CONNECTOR_ADDRESS);
    void *p = nullptr;
    // refcounter_get yields a reference and, through p, the parsed url_t. The reference is
    // released before the configuration is discarded.
    refobj_t *ref = refcounter_get(v->url_value, &p);
    ASSERT_NE(ref, nullptr);
    EXPECT_STREQ(vbuf_tostring(&static_cast<url_t *>(p)->host), "a.example");
    EXPECT_STREQ(vbuf_tostring(&static_cast<url_t *>(p)->port), "2775");
    refobj_release(ref);
    dynconf3_discard(conf);
}

TEST_F(Reader, DirectoryValueMustBeADirectory)
{
    // The one DIRECTORY_NAME keyword is no longer used, so the type is set directly.
    conf_entry_t entry{};
    // A zero-initialised conf_entry_t with only type and importance set is enough for
    // conf_entry_set to apply the directory check.
    entry.type = CONF_TYPE_DIRECTORY_NAME;
    entry.importance = CONF_OPTIONAL;
    // put creates spool as the parent of keep. That makes "spool/" a real directory and
    // "spool/keep" a regular file.
    put("spool/keep", "");
    dynconf3_t *conf = dc3_create();
    Buf good, bad;
    vbuf_append(&good.v, "spool/");
    vbuf_append(&bad.v, "spool/keep");
    // The trailing "/" is removed and the relative path is joined to home_str, giving home_str
    // plus "/spool".
    EXPECT_EQ(conf_entry_set(conf, &entry, "DIR", CONF_SPOOLDIR, &good.v, 0), 0);
    EXPECT_EQ(text(first(conf, nullptr, CONF_SPOOLDIR)), home_str + "/spool");
    // "DIR" is the name quoted in the message, not a keyword looked up anywhere.
    std::string out = logged([&] { EXPECT_EQ(conf_entry_set(conf, &entry, "DIR", CONF_SPOOLDIR, &bad.v, 0), -1); });
    EXPECT_NE(out.find("option `DIR' has invalid value `spool/keep' - cannot access this directory"),
              std::string::npos);
    dynconf3_discard(conf);
}

// As a user who does not own the file, the no-access-time open fails with
// EPERM; the reader then opens it plainly. Run in a child that drops root.
TEST_F(Reader, FileOfAnotherOwnerOpensWithoutTheNoAccessTimeFlag)
{
    // The owner of /etc/passwd is needed to make sure the child is not that owner; otherwise the
    // no-access-time open would succeed.
    struct stat st;
    ASSERT_EQ(stat("/etc/passwd", &st), 0);
    // EXPECT_EXIT runs the block in a child, so dropping ids changes only the child. setgid runs
    // before setuid because, once root is dropped, the group can no longer be changed. Exit codes
    // 3 to 5 mark a setup that cannot show the case, 1 marks a reader failure, and only 0 passes.
    EXPECT_EXIT(
        {
            if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                _exit(3);
            if (getuid() == st.st_uid)
                _exit(4);
            int fd = open("/etc/passwd", O_RDONLY | O_NOATIME);
            if (fd >= 0 || errno != EPERM)
                _exit(5);
            dynconf3_t *conf = dc3_create();
            int rc = read_lines(conf, {"BLACKLIST=/etc/passwd"});
            _exit(rc == 0 && text(first(conf, nullptr, CONF_BLACKLIST)) == "/etc/passwd" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Reader, SectionsOpenSwitchAndReopen)
{
    dynconf3_t *conf = dc3_create();
    // Opening "b" without a ">" switches sections, even with a comment after "<". Reopening "a"
    // adds to the existing section, so its TYPE count is 2. The ">" returns to the general part
    // for SERVERNAME.
    ASSERT_EQ(read_lines(conf, {"CONNECTOR a <", "TYPE=OUTGOING", "CONNECTOR b <  # switch", "TYPE=INCOMING",
                                "THROTTLE t <", "MODE=x", "CONNECTOR a <", "TYPE=AGAIN", ">", "SERVERNAME=gw"}),
              0);
    const conf_section_t *a = dynconf3_find_section(conf, CONF_SECTION_CONNECTOR, "a");
    const conf_section_t *b = dynconf3_find_section(conf, CONF_SECTION_CONNECTOR, "b");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(count(conf, a, CONF_CONNECTOR_TYPE), 2);
    EXPECT_EQ(text(first(conf, a, CONF_CONNECTOR_TYPE)), "OUTGOING");
    EXPECT_EQ(text(first(conf, b, CONF_CONNECTOR_TYPE)), "INCOMING");
    EXPECT_NE(dynconf3_find_section(conf, CONF_SECTION_THROTTLE, "t"), nullptr);
    EXPECT_EQ(text(first(conf, nullptr, CONF_SERVERNAME)), "gw");
    EXPECT_EQ(conf->current_section, nullptr);
    dynconf3_discard(conf);
}

// ---- files ----

TEST_F(Reader, MissingServerCfgGivesNoConfiguration)
{
    // With no server.cfg the reader gives no configuration; an empty file is enough to get one.
    EXPECT_EQ(dynconf3_new(), nullptr);
    put("server.cfg", "");
    dynconf3_t *conf = dynconf3_new();
    EXPECT_NE(conf, nullptr);
    dynconf3_discard(conf);
}

TEST_F(Reader, PerHostFileFollowsServerCfg)
{
    Buf hostfile;
    // The per-host name is "server.cfg." plus the host name, relative, as the comparison shows.
    dc3_hostfile_name(&hostfile.v);
    char host[256] = {};
    // The buffer is zeroed and one byte shorter is passed, so the name stays NUL-terminated even
    // when gethostname truncates.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(hostfile.str(), std::string("server.cfg.") + host);

    put("server.cfg", "SERVERNAME=main\nCONNECTOR c <\nTYPE=OUTGOING\n");
    // The host file is read after server.cfg, so its SERVERNAME is stored behind "main" and the
    // count is 2.
    put(hostfile.str(), "TYPE=INCOMING\n>\nSERVERNAME=host\nSPOOLDIR=/var/spool\n");
    dynconf3_t *conf = dynconf3_new();
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(count(conf, nullptr, CONF_SERVERNAME), 2);
    EXPECT_EQ(text(first(conf, nullptr, CONF_SERVERNAME)), "main");
    EXPECT_EQ(text(first(conf, nullptr, CONF_SPOOLDIR)), "/var/spool");
    // The section left open by server.cfg is still open in the host file.
    const conf_section_t *c = dynconf3_find_section(conf, CONF_SECTION_CONNECTOR, "c");
    EXPECT_EQ(count(conf, c, CONF_CONNECTOR_TYPE), 2);
    dynconf3_discard(conf);

    // A bad line in the host file fails the whole dynconf3_new, just as one in server.cfg would.
    put(hostfile.str(), "BOGUS=1\n");
    EXPECT_EQ(dynconf3_new(), nullptr);
}

TEST_F(Reader, ParseFailureNamesRowAndFileOnStandardError)
{
    // Rows are counted from 1, including the comment and the blank line, so DEBUG=maybe is row 4.
    // Reading stops there, and the reported path is absolute.
    put("server.cfg", "# header\n\nSERVERNAME=gw\nDEBUG=maybe\nLOGLEVEL=INFO\n");
    testing::internal::CaptureStderr();
    dynconf3_t *conf = dynconf3_new();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(conf, nullptr);
    EXPECT_NE(err.find("Parse failed on row 4 in file " + home_str + "/server.cfg: `DEBUG=maybe'"), std::string::npos)
        << err;
}

TEST_F(Reader, FurtherFilesAddBehindAndMayBeMissing)
{
    put("server.cfg", "SERVERNAME=main\n");
    put("extra/more.cfg", "SERVERNAME=more\nCONNECTOR x <\nTYPE=OUTGOING\n");
    dynconf3_t *conf = dynconf3_new();
    ASSERT_NE(conf, nullptr);
    const char more[] = "extra/more.cfg";
    // The length excludes the array's NUL. The third argument decides whether a missing file is an
    // error: with 1 a missing file returns 0, with 0 it does not.
    EXPECT_EQ(dynconf3_parsefile(conf, slice_t{sizeof more - 1, more}, 0), 0);
    // Values from the extra file go behind those already read, so the first SERVERNAME is still
    // "main".
    EXPECT_EQ(text(first(conf, nullptr, CONF_SERVERNAME)), "main");
    EXPECT_NE(dynconf3_find_section(conf, CONF_SECTION_CONNECTOR, "x"), nullptr);
    const char none[] = "extra/none.cfg";
    EXPECT_EQ(dynconf3_parsefile(conf, slice_t{sizeof none - 1, none}, 1), 0);
    EXPECT_NE(dynconf3_parsefile(conf, slice_t{sizeof none - 1, none}, 0), 0);
    dynconf3_discard(conf);
}

// A 64 KiB value ending in a comment, and one without: PCRE2 gives up on
// these at its default limits or takes seconds; the reader stores them.
TEST_F(Reader, LongValueLinesAreReadWhole)
{
    // 65536 bytes of 'v'. The suffix " x # y" is cut at its last " #", leaving " x" on the value.
    // The other two suffixes leave the bare value.
    const std::string value(65536, 'v');
    for (const std::string &suffix : {std::string(""), std::string("  # note"), std::string(" x # y")}) {
        dynconf3_t *conf = dc3_create();
        ASSERT_EQ(read_lines(conf, {"SERVERNAME=" + value + suffix}), 0);
        std::string expected = suffix == " x # y" ? value + " x" : value;
        EXPECT_EQ(text(first(conf, nullptr, CONF_SERVERNAME)), expected);
        dynconf3_discard(conf);
    }
    // The second value is 70000 bytes, longer than the first, and it ends in a comment. This
    // checks that reading from a file also keeps long lines whole and still strips the comment.
    put("server.cfg", "SERVERNAME=" + value + "\nDBPROFILE=" + std::string(70000, 'p') + " # long\n");
    dynconf3_t *conf = dynconf3_new();
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(text(first(conf, nullptr, CONF_SERVERNAME)).size(), value.size());
    EXPECT_EQ(text(first(conf, nullptr, CONF_DBPROFILE)).size(), 70000u);
    dynconf3_discard(conf);
}

// ---- secrets ----

TEST_F(Reader, PasswordsShowAsStars)
{
    dynconf3_t *conf = dc3_create();
    std::string out = logged([&] {
        // Five secrets are password keywords, and the sixth is the password part of the ADDRESS
        // URL. Every one must stay out of the log.
        EXPECT_EQ(read_lines(conf, {"CONNECTOR c <", "PASSWORD=s3cret1", "XAUTHPASSWORD=s3cret2",
                                    "SSL_PASSWORD=s3cret3", "ADDRESS=http://u:s3cret4@h:80/", ">",
                                    "SSL_PASSWORD=s3cret5", "DB d <", "PASSWORD=s3cret6"}),
                  0);
    });
    EXPECT_NE(out.find("set `PASSWORD' (key 183) to `*'"), std::string::npos) << out;
    EXPECT_NE(out.find("set `XAUTHPASSWORD' (key 300) to `*'"), std::string::npos);
    EXPECT_NE(out.find("set `SSL_PASSWORD' (key 304) to `*'"), std::string::npos);
    // The same keyword shows a second key number because the line after ">" is read in the general
    // part.
    EXPECT_NE(out.find("set `SSL_PASSWORD' (key 448) to `*'"), std::string::npos);
    EXPECT_NE(out.find("set `PASSWORD' (key 321) to `*'"), std::string::npos);
    EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
    // The values themselves are kept.
    const conf_section_t *c = dynconf3_find_section(conf, CONF_SECTION_CONNECTOR, "c");
    EXPECT_EQ(text(first(conf, c, CONF_CONNECTOR_PASSWORD)), "s3cret1");
    dynconf3_discard(conf);
}

TEST_F(Reader, FailingPasswordLineIsShownWithoutTheSecret)
{
    // The rows show what is printed for a failed line. It keeps the text up to and including the
    // "=", or, with no "=", up to the word password in any case, and then a single "*". Blanks
    // before the "=" stay as written.
    const struct {
        const char *line;
        const char *shown;
    } cases[] = {
        {"PASSWORD = s3cret", "`PASSWORD =*'"},
        {"SSL_PASSWORD  = s3cret # x", "`SSL_PASSWORD  =*'"},
        {"password s3cret", "`password*'"},
        {"MYPASSWORD=s3cret", "`MYPASSWORD=*'"},
    };
    for (const auto &c : cases) {
        // Row 2 is always the failing line, because server.cfg is rewritten for each case with
        // SERVERNAME first.
        put("server.cfg", std::string("SERVERNAME=gw\n") + c.line + "\n");
        testing::internal::CaptureStderr();
        dynconf3_t *conf = nullptr;
        // Standard error and the log are captured separately, and the secret must be absent from
        // both.
        std::string out = logged([&] { conf = dynconf3_new(); });
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(conf, nullptr);
        EXPECT_NE(err.find(std::string("Parse failed on row 2 in file ") + home_str + "/server.cfg: " + c.shown),
                  std::string::npos)
            << err;
        EXPECT_EQ(err.find("s3cret"), std::string::npos) << err;
        EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
    }
}

// ---- environment ----

struct Env {
    // entries owns the strings, and ptrs points into them with a closing nullptr, as environ does.
    // ptrs must not be used after its Env is gone.
    std::vector<std::string> entries;
    std::vector<char *> ptrs;
    explicit Env(std::vector<std::string> e) : entries(std::move(e))
    {
        for (auto &s : entries)
            ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
    }
};

TEST_F(Reader, EnvironmentOverridesAndCreatesSections)
{
    // Shapes in use: after "ZUV_" comes a section type, a name, "__" and a keyword. "_DASH_" in
    // the name stands for "-", so my-conn matches the file's section. An entry with no "__", such
    // as ZUV_CONNECTOR_LOGLEVEL, is a general keyword.
    Env env({"PATH=/bin", "ZUVDIR=/x", "ZUVLOGDIR=/y", "ZUV_CONNECTOR_my_DASH_conn__TYPE=OUTGOING",
             "ZUV_SERVERNAME=fromenv", "ZUV_CONNECTOR_LOGLEVEL=ERROR", "ZUV_CONNECTOR_a__b__ROUTE=r1",
             "ZUV_FOO_x__KEY=v", "ZUV_NOSUCH=1", "ZUV_DEBUG=maybe", "ZUV_DB_d__PORT=smtp", "ZUV_SSL_PASSWORD=s3cret",
             "ZUV_DB_d__TYPE=mysql"});
    // dynconf3_new takes its environment entries from zuv_envp.
    zuv_envp = env.ptrs.data();
    put("server.cfg", "SERVERNAME=fromfile\nSSL_PASSWORD=other\nCONNECTOR my-conn <\nTYPE=INCOMING\nROUTE=x\n>\n");
    dynconf3_t *conf = nullptr;
    std::string out = logged([&] { conf = dynconf3_new(); });
    ASSERT_NE(conf, nullptr) << out;

    const conf_section_t *my = dynconf3_find_section(conf, CONF_SECTION_CONNECTOR, "my-conn");
    ASSERT_NE(my, nullptr);
    // The file's TYPE=INCOMING is refused because the environment set TYPE first, so exactly one
    // TYPE remains. ROUTE, which the environment did not set for this section, still comes from
    // the file.
    EXPECT_EQ(count(conf, my, CONF_CONNECTOR_TYPE), 1);
    EXPECT_EQ(text(first(conf, my, CONF_CONNECTOR_TYPE)), "OUTGOING");
    EXPECT_TRUE(first(conf, my, CONF_CONNECTOR_TYPE)->flags & CONF_VALUE_FROM_ENV);
    EXPECT_EQ(text(first(conf, my, CONF_CONNECTOR_ROUTE)), "x");
    EXPECT_NE(out.find("Option `TYPE' already set from the environment"), std::string::npos);
    EXPECT_NE(out.find("Option `SSL_PASSWORD' already set from the environment"), std::string::npos);

    // SERVERNAME=fromfile is dropped for the same reason, so only the environment's value is kept.
    EXPECT_EQ(count(conf, nullptr, CONF_SERVERNAME), 1);
    EXPECT_EQ(text(first(conf, nullptr, CONF_SERVERNAME)), "fromenv");
    EXPECT_EQ(first(conf, nullptr, CONF_GENERAL_CONNECTOR_LOGLEVEL)->long_value, LOG_LEVEL_ERROR);
    // The name runs to the last "__" before the "=".
    const conf_section_t *ab = dynconf3_find_section(conf, CONF_SECTION_CONNECTOR, "a__b");
    ASSERT_NE(ab, nullptr);
    EXPECT_EQ(text(first(conf, ab, CONF_CONNECTOR_ROUTE)), "r1");
    const conf_section_t *d = dynconf3_find_section(conf, CONF_SECTION_DB, "d");
    ASSERT_NE(d, nullptr);
    // The service name smtp resolves to port 25 here, just as in a file line.
    EXPECT_EQ(first(conf, d, CONF_DB_PORT)->long_value, 25);
    // Bad entries are logged and skipped.
    EXPECT_NE(out.find("unknown keyword `NOSUCH'"), std::string::npos);
    EXPECT_NE(out.find("invalid boolean value `maybe'"), std::string::npos);
    EXPECT_EQ(first(conf, nullptr, CONF_DEBUG), nullptr);
    EXPECT_EQ(out.find("s3cret"), std::string::npos);
    dynconf3_discard(conf);
}

TEST_F(Reader, EnvironmentIsReadOnce)
{
    // The environment is read by the first dynconf3_new and reused afterwards. So b, built after
    // zuv_envp changed, still has "one".
    Env first_env({"ZUV_SERVERNAME=one"});
    zuv_envp = first_env.ptrs.data();
    put("server.cfg", "");
    dynconf3_t *a = dynconf3_new();
    Env second_env({"ZUV_SERVERNAME=two"});
    zuv_envp = second_env.ptrs.data();
    dynconf3_t *b = dynconf3_new();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(text(first(b, nullptr, CONF_SERVERNAME)), "one");
    dynconf3_discard(a);
    dynconf3_discard(b);
}

TEST_F(Reader, SectionMadeByTheEnvironmentIsCheckedForMandatoryKeywords)
{
    // A section made only by the environment is still checked for mandatory keywords: a THROTTLE
    // without KEYS makes dynconf3_new fail.
    Env env({"ZUV_THROTTLE_t__MODE=x"});
    zuv_envp = env.ptrs.data();
    put("server.cfg", "SERVERNAME=gw\n");
    dynconf3_t *conf = nullptr;
    std::string out = logged([&] { conf = dynconf3_new(); });
    EXPECT_EQ(conf, nullptr);
    EXPECT_NE(out.find("section `t' is missing the mandatory option `KEYS'"), std::string::npos);
}

// An environment section left open does not swallow the first file lines.
TEST_F(Reader, FilesStartOutsideAnySection)
{
    // The environment leaves CONNECTOR c open, yet SERVERNAME from server.cfg still lands in the
    // general part.
    Env env({"ZUV_CONNECTOR_c__TYPE=OUTGOING"});
    zuv_envp = env.ptrs.data();
    put("server.cfg", "SERVERNAME=gw\n");
    dynconf3_t *conf = dynconf3_new();
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(text(first(conf, nullptr, CONF_SERVERNAME)), "gw");
    dynconf3_discard(conf);
}

TEST_F(Reader, EnvironmentEntryShapes)
{
    // dc3_load_env_entry takes one entry at a time. "ZUV_" and "ZUV_=x" are only fed in, with no
    // message checked. A trailing "__" with nothing after it makes the whole rest an unknown
    // keyword. Empty values follow the file rules: SERVERNAME is refused and DEBUG becomes true.
    dynconf3_t *conf = dc3_create();
    std::string out = logged([&] {
        dc3_load_env_entry(conf, "ZUV_");
        dc3_load_env_entry(conf, "ZUV_=x");
        dc3_load_env_entry(conf, "ZUV_CONNECTOR_c__=x");
        dc3_load_env_entry(conf, "ZUV_SERVERNAME=");
        dc3_load_env_entry(conf, "ZUV_DEBUG=");
    });
    EXPECT_NE(out.find("unknown keyword `CONNECTOR_c__'"), std::string::npos) << out;
    EXPECT_NE(out.find("option `SERVERNAME' cannot be empty"), std::string::npos);
    EXPECT_EQ(first(conf, nullptr, CONF_DEBUG)->long_value, 1);
    dynconf3_discard(conf);
}

// ---- using a configuration ----

TEST_F(Reader, UseMakesCurrentAndTheSameOneAgainDoesNothing)
{
    put("server.cfg", "SERVERNAME=gw\nMAX_BATCH_SIZE=9\n");
    dynconf3_t *conf = dynconf3_new();
    ASSERT_NE(conf, nullptr);
    // Before any use, activated_at is 0 and global lookups with a nullptr section return the given
    // default, here -1.
    EXPECT_EQ(dynconf3_activated_at(), 0);
    EXPECT_EQ(dynconf3_get_long_value(nullptr, CONF_MAX_BATCH_SIZE, -1), -1);
    dynconf3_use(conf);
    EXPECT_GT(dynconf3_activated_at(), 0);
    EXPECT_EQ(dynconf3_get_long_value(nullptr, CONF_MAX_BATCH_SIZE, -1), 9);
    dynconf3_use(conf);  // a second call must not free what is current
    EXPECT_EQ(dynconf3_get_long_value(nullptr, CONF_MAX_BATCH_SIZE, -1), 9);
    dynconf3_discard(conf);  // refused for the current one
    EXPECT_EQ(dynconf3_get_long_value(nullptr, CONF_MAX_BATCH_SIZE, -1), 9);

    // next reads the same server.cfg, so after the switch the value is still 9.
    dynconf3_t *next = dynconf3_new();
    dynconf3_use(next);
    EXPECT_EQ(dynconf3_get_long_value(nullptr, CONF_MAX_BATCH_SIZE, -1), 9);
    // Clearing the current configuration brings back the default, and activated_at returns to 0.
    dynconf3_use(nullptr);
    EXPECT_EQ(dynconf3_get_long_value(nullptr, CONF_MAX_BATCH_SIZE, -1), -1);
    EXPECT_EQ(dynconf3_activated_at(), 0);
}

}  // namespace

/*
 * Has tshark dissect a list of byte segments and reads the result back. tshark_dissect writes the
 * segments as a text2pcap hex dump, and text2pcap wraps them as TCP from port 40000 to the given
 * port. tshark then dissects that port as the named protocol into PDML. parse_pdml turns the PDML
 * into per-packet protocol names, fields, malformed marks and expert messages. Every file lives in
 * a tempdir_t that is removed when the call returns. run gives each tool /dev/null as input and
 * files for its output, so error text can be copied into the result.
 */
#include "tshark_dissect.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char **environ;

namespace {

// Runs argv[0] from PATH with stdout and stderr into files and the extra
// environment entries added; the exit status, or -1 when it could not run or
// did not exit.
int run(const std::vector<std::string> &args, const std::string &out, const std::string &err,
        const std::vector<std::string> &extra_env = {})
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // With /dev/null as input no tool can wait on the terminal, and O_TRUNC empties the output
    // files from any earlier run.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    // The child gets this process's whole environment, with the extra entries appended after it.
    for (char **e = environ; *e != nullptr; e++)
        envp.push_back(*e);
    for (const auto &e : extra_env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp searches PATH for argv[0]; a nonzero rc means no child was started, so there is
    // nothing to wait for.
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return -1;
    int status = 0;
    // waitpid is retried when a signal interrupts it; a child killed by a signal also yields -1.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct tempdir_t {
    std::string path;
    tempdir_t()
    {
        const char *tmp = getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp. mkdtemp rewrites the six X's in place,
        // hence the writable, zero-terminated copy.
        std::string tmpl = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/tshark.XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        // On failure path stays empty; callers check for that, and the destructor then removes
        // nothing.
        if (mkdtemp(buf.data()) != nullptr)
            path = buf.data();
    }
    ~tempdir_t()
    {
        // The error_code overload keeps remove_all from throwing out of the destructor.
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};

// Decodes the five named XML entities and decimal or hex numeric ones. Unknown names are written
// back unchanged, and an '&' with no later ';' is kept as is. For example, "a&lt;b&#x41;" becomes
// "a<bA". A numeric value is cut to one char.
std::string decode_entities(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        size_t semi = s.find(';', i);
        if (semi == std::string::npos) {
            out += s[i];
            continue;
        }
        std::string ent = s.substr(i + 1, semi - i - 1);
        if (ent == "amp")
            out += '&';
        else if (ent == "lt")
            out += '<';
        else if (ent == "gt")
            out += '>';
        else if (ent == "quot")
            out += '"';
        else if (ent == "apos")
            out += '\'';
        else if (!ent.empty() && ent[0] == '#')
            out += static_cast<char>(ent.size() > 1 && (ent[1] == 'x' || ent[1] == 'X')
                                         ? strtol(ent.c_str() + 2, nullptr, 16)
                                         : strtol(ent.c_str() + 1, nullptr, 10));
        else
            out += "&" + ent + ";";
        // Moving to the ';' lets the loop's increment resume just after the entity.
        i = semi;
    }
    return out;
}

// The value of attribute attr in one PDML tag, entities decoded; found tells
// whether the tag has it.
std::string attribute(const std::string &tag, const std::string &attr, bool *found)
{
    // The leading space and trailing =" stop "name" from matching inside another attribute such as
    // "showname".
    std::string key = " " + attr + "=\"";
    size_t p = tag.find(key);
    *found = p != std::string::npos;
    if (!*found)
        return "";
    p += key.size();
    size_t e = tag.find('"', p);
    // A value with no closing quote runs to the end of the tag.
    return decode_entities(tag.substr(p, e == std::string::npos ? std::string::npos : e - p));
}

// Walks each '<...>' tag in order without tracking nesting. A tag beginning "<packet" starts a new
// packet, and proto and field tags attach to the latest one. Closing tags and anything before the
// first packet are skipped. A proto named exactly _ws.malformed, or a field whose name begins with
// it, marks the packet malformed.
std::vector<tshark_packet_t> parse_pdml(const std::string &pdml)
{
    std::vector<tshark_packet_t> packets;
    size_t pos = 0;
    while ((pos = pdml.find('<', pos)) != std::string::npos) {
        size_t end = pdml.find('>', pos);
        if (end == std::string::npos)
            break;
        std::string tag = pdml.substr(pos, end - pos + 1);
        pos = end + 1;
        bool found = false;
        if (tag.rfind("<packet", 0) == 0) {
            packets.emplace_back();
        } else if (packets.empty()) {
            continue;
        } else if (tag.rfind("<proto ", 0) == 0) {
            std::string name = attribute(tag, "name", &found);
            packets.back().protocols.push_back(name);
            if (name == "_ws.malformed")
                packets.back().malformed = true;
        } else if (tag.rfind("<field ", 0) == 0) {
            tshark_field_t f;
            f.name = attribute(tag, "name", &found);
            f.show = attribute(tag, "show", &found);
            if (f.name.rfind("_ws.malformed", 0) == 0)
                packets.back().malformed = true;
            if (f.name == "_ws.expert.message")
                packets.back().expert.push_back(f.show);
            packets.back().fields.push_back(std::move(f));
        }
    }
    return packets;
}

}  // namespace

// Fields of all nested protocols are searched alike, and values come back in PDML order.
std::vector<std::string> tshark_packet_t::values(const std::string &name) const
{
    std::vector<std::string> out;
    for (const auto &f : fields)
        if (f.name == name)
            out.push_back(f.show);
    return out;
}

std::string tshark_packet_t::value(const std::string &name) const
{
    for (const auto &f : fields)
        if (f.name == name)
            return f.show;
    return "";
}

bool tshark_packet_t::has(const std::string &name) const
{
    for (const auto &f : fields)
        if (f.name == name)
            return true;
    return false;
}

bool tshark_packet_t::has_protocol(const std::string &name) const
{
    for (const auto &p : protocols)
        if (p == name)
            return true;
    return false;
}

std::string tshark_missing()
{
    // Asked once per process: starting tshark takes a while.
    static const std::string why = [] {
        tempdir_t dir;
        if (dir.path.empty())
            return std::string("no temporary directory");
        for (const char *tool : {"tshark", "text2pcap"})
            if (run({tool, "-v"}, dir.path + "/out", dir.path + "/err") != 0)
                return std::string(tool) + " cannot be run (Debian packages tshark and wireshark-common)";
        return std::string();
    }();
    return why;
}

tshark_result_t tshark_dissect(const std::vector<std::string> &segments, int port, const std::string &decode_as)
{
    tshark_result_t r;
    tempdir_t dir;
    if (dir.path.empty()) {
        r.error = "no temporary directory";
        return r;
    }
    // text2pcap's hex dump: each packet restarts its offset at 0.
    std::string dump;
    // One row is six offset digits plus 16 bytes of three characters each, 54 in all, well inside
    // 128.
    char line[128];
    for (const auto &seg : segments) {
        // A row with offset 0 starts a new packet, so each segment becomes one packet. A 20-byte
        // segment gives rows at offsets 000000 and 000010. An empty segment writes no row, so the
        // count check below reports it.
        for (size_t i = 0; i < seg.size(); i += 16) {
            int n = snprintf(line, sizeof line, "%06zx", i);
            for (size_t j = i; j < seg.size() && j < i + 16; j++)
                n += snprintf(line + n, sizeof line - static_cast<size_t>(n), " %02x",
                              static_cast<unsigned char>(seg[j]));
            dump += line;
            dump += '\n';
        }
    }
    std::string txt = dir.path + "/frames.txt", pcap = dir.path + "/frames.pcap";
    std::ofstream(txt, std::ios::binary) << dump;
    // text2pcap's -T gives each packet a TCP header from source port 40000 to the target port.
    std::string ports = "40000," + std::to_string(port);
    if (run({"text2pcap", "-q", "-F", "pcap", "-T", ports, txt, pcap}, dir.path + "/t2p.out", dir.path + "/t2p.err") !=
        0) {
        r.error = "text2pcap failed: " + slurp(dir.path + "/t2p.err");
        return r;
    }
    // Preferences of whoever runs the tests stay out of it.
    std::string out = dir.path + "/pdml", err = dir.path + "/tshark.err";
    // -n turns off name resolution, -d decodes that TCP port as decode_as, and -T pdml selects the
    // XML that parse_pdml reads.
    int rc =
        run({"tshark", "-n", "-r", pcap, "-d", "tcp.port==" + std::to_string(port) + "," + decode_as, "-T", "pdml"},
            out, err, {"WIRESHARK_CONFIG_DIR=" + dir.path});
    if (rc != 0) {
        r.error = "tshark failed (" + std::to_string(rc) + "): " + slurp(err);
        return r;
    }
    r.packets = parse_pdml(slurp(out));
    // A count mismatch sets error but keeps the parsed packets for the caller to inspect.
    if (r.packets.size() != segments.size())
        r.error = "tshark gave " + std::to_string(r.packets.size()) + " packets for " +
                  std::to_string(segments.size()) + " segments";
    return r;
}

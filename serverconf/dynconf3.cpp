// Reading the gateway configuration: files line by line, the environment
// overrides first, every value converted and checked by its keyword's type.
#include "dynconf3.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "charset.h"
#include "configreader.h"
#include "conftls.h"
#include "hux.h"
#include "log.h"
#include "matcher.h"
#include "mutex.h"
#include "url.h"
#include "util.h"
#include "zuvdir.h"

// The environment array read by dc3_load_environment; while it is NULL no environment value is
// applied.
char **zuv_envp = nullptr;

// The first alternative, ZUV_<type>_<section>__<keyword>=<value>, sets groups 2 to 5; the second,
// ZUV_<keyword>=<value>, sets groups 7 and 8. dc3_load_env_entry tells them apart by the count the
// match returns.
const char DC3_ENV_PATTERN[] = "(ZUV_([^_]+)_(.+)__([^=]+)=(.*))|(ZUV_([^=]+)=(.*))";

namespace {

// Buckets of a configuration's section maps: most types have a handful of
// sections, and a bucket holds a search tree, so thousands stay quick.
constexpr uint32_t SECTION_MAP_BUCKETS = 251;

// Lowest protocol version that the configuration accepts without a warning
// (TLSv1.2).
constexpr long TLS1_2_VERSION_CODE = 771;

// Serializes use of the shared reader and the replacing of current; dynconf3_init takes a non-NULL
// value as the mark that the module is set up.
mutex_t *module_lock;
// Guards env_lines, the cached copy of the environment.
mutex_t *env_lock;
// The keyword table, indexed by conf_name_t and filled by dc3_add_entry.
pbuf_t *entries;
// For each section type, keyword text mapped to its conf_name_t as an int32; shared by every
// configuration.
TCMAP *section_names[CONF_SECTION_COUNT];
pbuf_t *env_lines;
// The configuration in use; dc3_current reads it without the lock, and it is replaced only under
// module_lock.
std::atomic<dynconf3_t *> current{nullptr};
regexp_matcher_t env_matcher;
bool env_matcher_ready;
// One reader serves all files; its MISSING_OK flag is set before each read, which is why every
// read holds module_lock.
config_reader_t reader;

// Index 0 has no type name, so dc3_start_section begins its search at CONF_SECTION_CONNECTOR.
const char *const section_type_names[CONF_SECTION_COUNT] = {
    nullptr, "CONNECTOR", "CONNECTORGROUP", "DB", "DOMAIN", "PLUGIN", "SATPOOL", "SCHEDULE", "SERVICE", "THROTTLE",
};

// ---- shown values ----

bool is_secret(int name)
{
    // Values of these five keywords are shown as "*" by dc3_append_shown_value.
    return name == CONF_CONNECTOR_PASSWORD || name == CONF_DB_PASSWORD || name == CONF_CONNECTOR_XAUTHPASSWORD ||
           name == CONF_CONNECTOR_SSL_PASSWORD || name == CONF_SSL_PASSWORD;
}

const char *find_password(const char *p, size_t n)
{
    static const char word[] = "password";
    const size_t wl = sizeof word - 1;
    // Case-insensitive scan; the result points just past the first "password", so in
    // "DB_PASSWORD=x" it points at "=x".
    for (size_t i = 0; i + wl <= n; i++)
        if (strncasecmp(p + i, word, wl) == 0)
            return p + i + wl;
    return nullptr;
}

// A text that mentions a password, shown without it: everything behind the
// first "=" (or, without one, behind the word) becomes "*".
std::string masked_text(const char *p, size_t n)
{
    const char *after = find_password(p, n);
    if (after == nullptr)
        return std::string(p, n);
    // With any "=" in the text, everything after the first one is replaced, even when that "="
    // stands before the word: "a=b password" becomes "a=*".
    if (const void *eq = memchr(p, '=', n))
        return std::string(p, static_cast<const char *>(eq) - p) + "=*";
    const char *end = p + n;
    // Without "=", the rest is hidden only if it holds a non-blank character; "password  " comes
    // back whole.
    for (const char *q = after; q < end; q++)
        if (*q != ' ' && *q != '\t')
            return std::string(p, after - p) + "*";
    return std::string(p, n);
}

std::string masked_text(const char *s) { return masked_text(s, strlen(s)); }

// ---- values ----

void value_list_free(void *list) { pbuf_free(static_cast<pbuf_t *>(list)); }

void url_payload_free(void *url) { url_free(static_cast<url_t *>(url)); }

conf_section_t *section_at(const void *bytes)
{
    conf_section_t *section = nullptr;
    // The maps store the bytes of the section pointer, which need not be aligned, so they are
    // copied out instead of being read in place.
    memcpy(&section, bytes, sizeof section);
    return section;
}

void section_free(conf_section_t *section)
{
    pbuf_destroy(&section->values);
    log_free(section, "section_free");
}

void dynconf3_free(dynconf3_t *conf)
{
    if (conf == nullptr)
        return;
    pbuf_destroy(&conf->values);
    // Each map value points to a section this configuration owns, so every section is freed before
    // its map is deleted.
    for (TCMAP *&map : conf->sections) {
        if (map == nullptr)
            continue;
        tcmapiterinit(map);
        int klen = 0;
        while (const void *key = tcmapiternext(map, &klen)) {
            int vlen = 0;
            section_free(section_at(tcmapget(map, key, klen, &vlen)));
        }
        tcmapdel(map);
        map = nullptr;
    }
    vbuf_freeptr(&conf->current_section_name);
    log_free(conf, "dynconf3_free");
}

conf_section_t *dc3_find_or_create_section(dynconf3_t *conf, conf_section_no_t section_no, slice_t name)
{
    TCMAP *map = conf->sections[section_no];
    int vlen = 0;
    // Lookup is by the exact name bytes: a second section of the same type and name returns the
    // first one, and its values are added to it.
    if (const void *found = tcmapget(map, name.ptr, static_cast<int>(name.len), &vlen))
        return section_at(found);
    auto *section = static_cast<conf_section_t *>(log_calloc(1, sizeof(conf_section_t), "dc3_find_or_create_section"));
    section->conf = conf;
    section->section_no = section_no;
    pbuf_init(&section->values, 0, 0, value_list_free);
    // The map copies the pointer's bytes; the section is owned through the map and freed by
    // dynconf3_free.
    tcmapput(map, name.ptr, static_cast<int>(name.len), &section, sizeof section);
    return section;
}

// The general keyword map, no section open.
void select_general(dynconf3_t *conf)
{
    // Keyword lookups now use the general map, and conf_entry_set stores values in conf->values.
    conf->current_section = nullptr;
    conf->name_map = section_names[CONF_SECTION_GENERAL];
}

// Opens read-only without touching the access time; that flag is refused
// (EPERM) on files of other owners, which are then opened plainly. A FIFO
// named by mistake must not stop the reader.
int open_noatime(const char *path)
{
    int fd = open(path, O_RDONLY | O_NOATIME | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == EPERM)
        fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    return fd;
}

// 1 and the port when the name is a TCP service.
bool service_port(const char *name, long *port)
{
    struct servent entry {};
    struct servent *result = nullptr;
    char buf[4096];
    // Any failure of the lookup, a too small buffer included, counts as no port.
    if (getservbyname_r(name, "tcp", &entry, buf, sizeof buf, &result) != 0 || result == nullptr)
        return false;
    *port = ntohs(static_cast<uint16_t>(result->s_port));
    return true;
}

// Deletes the list when the scope ends, early returns included.
struct tclist_guard_t {
    TCLIST *list;
    ~tclist_guard_t() { tclistdel(list); }
};

// Frees the value unless v was set to NULL after it was handed over.
struct value_guard_t {
    conf_value_t *v;
    ~value_guard_t() { conf_value_free(v); }
};

}  // namespace

mutex_t *dc3_module_lock() { return module_lock; }

const conf_value_t *dc3_first_value(const pbuf_t *values, int name)
{
    // The first value stored in the list at index name; dynconf3_verify_mandatory_options takes
    // NULL as the keyword not being set.
    return static_cast<const conf_value_t *>(pbuf_getat(static_cast<const pbuf_t *>(pbuf_getat(values, name)), 0));
}

// ---- keyword table ----

void conf_entry_free(void *entry)
{
    auto *e = static_cast<conf_entry_t *>(entry);
    if (e == nullptr)
        return;
    vbuf_freeptr(&e->name);
    log_free(e, "conf_entry_free");
}

void dc3_add_entry(conf_section_no_t section_no, const char *keyname, conf_name_t name, conf_type_t type,
                   conf_importance_t importance)
{
    // Calls made before dynconf3_init, or with a section number outside the table, are ignored
    // without error.
    if (entries == nullptr || keyname == nullptr || section_no < 0 || section_no >= CONF_SECTION_COUNT)
        return;
    auto *entry = static_cast<conf_entry_t *>(log_calloc(1, sizeof(conf_entry_t), "dc3_add_entry"));
    entry->type = type;
    entry->importance = importance;
    vbuf_init0(&entry->name);
    vbuf_append(&entry->name, keyname);
    // The entry is stored under its conf_name_t, and the keyword map gets that id as four bytes,
    // which dc3_get_name reads back.
    pbuf_putat(entries, name, entry);
    int32_t id = name;
    tcmapput(section_names[section_no], keyname, static_cast<int>(strlen(keyname)), &id, sizeof id);
}

const conf_entry_t *dc3_get_entry(int name) { return static_cast<const conf_entry_t *>(pbuf_getat(entries, name)); }

const TCMAP *dc3_keyword_map(conf_section_no_t section_no)
{
    if (section_no < 0 || section_no >= CONF_SECTION_COUNT)
        return nullptr;
    return section_names[section_no];
}

conf_name_t dc3_get_name(const TCMAP *name_map, const char *key)
{
    if (name_map == nullptr || key == nullptr)
        return CONF_NO_NAME;
    auto *map = const_cast<TCMAP *>(name_map);
    int len = 0;
    const size_t keylen = strlen(key);
    // An exact match of the whole key comes first.
    if (const void *id = tcmapget(map, key, static_cast<int>(keylen), &len)) {
        int32_t name = 0;
        memcpy(&name, id, sizeof name);
        return static_cast<conf_name_t>(name);
    }
    // KEY_<number> is one more value of KEY; the number says nothing.
    const char *underscore = strrchr(key, '_');
    if (underscore == nullptr)
        return CONF_NO_NAME;
    char *end = nullptr;
    // strtol with base 0 takes decimal, octal and hex, so "KEY_2" and "KEY_0x10" both map to KEY;
    // a suffix with any other trailing character gives CONF_NO_NAME. An empty suffix, as in
    // "KEY_", also passes, since end stays on the terminator.
    strtol(underscore + 1, &end, 0);
    if (*end != '\0')
        return CONF_NO_NAME;
    // Only the part before the last underscore is looked up, so every numbered form falls under
    // the same keyword.
    if (const void *id = tcmapget(map, key, static_cast<int>(underscore - key), &len)) {
        int32_t name = 0;
        memcpy(&name, id, sizeof name);
        return static_cast<conf_name_t>(name);
    }
    return CONF_NO_NAME;
}

const char *dynconf3_get_keyname(conf_name_t name)
{
    const conf_entry_t *entry = dc3_get_entry(name);
    return entry != nullptr ? vbuf_tostring(&entry->name) : nullptr;
}

// ---- module ----

void dynconf3_init()
{
    // A second call does nothing, because module_lock is already set.
    if (module_lock != nullptr)
        return;
    module_lock = mutex_create();
    env_lock = mutex_create();
    entries = pbuf_create(CONF_WHITELIST + 1, 0, conf_entry_free);
    for (TCMAP *&map : section_names)
        map = tcmapnew();
    // If the pattern cannot be compiled, env_matcher_ready stays false and dc3_load_env_entry
    // skips every environment entry.
    env_matcher_ready = matcher_init_regexp(&env_matcher, DC3_ENV_PATTERN) == 0;
    config_reader_init(&reader, dc3_read_line, CONFIG_READER_KEEP_HASH);
    // Runs after entries and every keyword map exist; dc3_add_entry drops calls while entries is
    // NULL and writes into those maps.
    dc3_init_tables();
}

void dynconf3_destroy()
{
    if (module_lock == nullptr)
        return;
    // The configuration in use is freed under module_lock before the lock itself; module_lock is
    // NULL afterwards, so dynconf3_init can run again.
    mutex_lock(module_lock);
    pbuf_free_ptr(&entries);
    dynconf3_free(current.exchange(nullptr));
    mutex_unlock(module_lock);
    mutex_free(module_lock);
    module_lock = nullptr;

    mutex_lock(env_lock);
    pbuf_free_ptr(&env_lines);
    mutex_unlock(env_lock);
    mutex_free(env_lock);
    env_lock = nullptr;

    for (TCMAP *&map : section_names) {
        tcmapdel(map);
        map = nullptr;
    }
    // The matcher is destroyed only if it was built.
    if (env_matcher_ready)
        matcher_destroy(&env_matcher);
    env_matcher_ready = false;
}

dynconf3_t *dc3_create()
{
    auto *conf = static_cast<dynconf3_t *>(log_calloc(1, sizeof(dynconf3_t), "dc3_create"));
    pbuf_init(&conf->values, 0, 0, value_list_free);
    for (TCMAP *&map : conf->sections)
        map = tcmapnew2(SECTION_MAP_BUCKETS);
    vbuf_init0(&conf->current_section_name);
    // A new configuration starts outside any section.
    select_general(conf);
    return conf;
}

void dc3_hostfile_name(vbuf_t *out)
{
    char host[256] = {};
    // The buffer is zeroed and gethostname gets one byte less, so the name always ends in NUL; on
    // failure the file name is just "server.cfg.".
    if (gethostname(host, sizeof host - 1) != 0)
        host[0] = 0;
    vbuf_append(out, "server.cfg.");
    vbuf_append(out, host);
}

namespace {

int dc3_read_default_files(dynconf3_t *conf)
{
    // The reader's flags are shared, so the lock is held across both reads.
    mutex_guard_t guard(module_lock);
    reader.flags &= ~CONFIG_READER_MISSING_OK;
    const char mainfile[] = "server.cfg";
    // server.cfg must exist, and any error in it stops before the host file is read.
    int rc = config_reader_read(&reader, slice_t{sizeof mainfile - 1, mainfile}, conf);
    if (rc != 0)
        return rc;
    vbuf_t hostfile;
    vbuf_init0(&hostfile);
    dc3_hostfile_name(&hostfile);
    // The host file "server.cfg." plus the host name may be missing; when present, its values are
    // added after those of server.cfg.
    reader.flags |= CONFIG_READER_MISSING_OK;
    rc = config_reader_read(&reader, slice_from_vbuf(&hostfile), conf);
    vbuf_freeptr(&hostfile);
    return rc;
}

}  // namespace

dynconf3_t *dynconf3_new()
{
    dynconf3_t *conf = dc3_create();
    // Environment values are stored first and flagged, so conf_entry_set then ignores file lines
    // for the same keyword.
    dc3_load_environment(conf);
    // An environment entry can leave a section open, so the name and the keyword map are reset
    // before the files are read.
    vbuf_init(&conf->current_section_name);
    select_general(conf);
    // A read error or a missing mandatory keyword frees the new configuration, and NULL is
    // returned.
    if (dc3_read_default_files(conf) != 0 || dynconf3_verify_mandatory_options(conf) != 0) {
        dynconf3_free(conf);
        return nullptr;
    }
    return conf;
}

int dynconf3_parsefile(dynconf3_t *conf, const slice_t configfile, int missing_ok)
{
    if (conf == nullptr)
        return -1;
    mutex_guard_t guard(module_lock);
    // The flag is written on each call, because the shared reader keeps the value from the
    // previous read.
    if (missing_ok)
        reader.flags |= CONFIG_READER_MISSING_OK;
    else
        reader.flags &= ~CONFIG_READER_MISSING_OK;
    return config_reader_read(&reader, configfile, conf);
}

void dynconf3_use(dynconf3_t *conf)
{
    mutex_guard_t guard(module_lock);
    // Freeing the configuration that stays current would leave it dangling.
    if (conf != nullptr && conf == current.load())
        return;
    // activated_at records when the configuration was put in use; dynconf3_activated_at reports
    // it.
    if (conf != nullptr)
        conf->activated_at = xgetsecs2("dynconf3_use");
    // The previous configuration is freed here; with conf NULL, none is in use afterwards.
    dynconf3_free(current.exchange(conf));
}

void dynconf3_discard(dynconf3_t *conf)
{
    // The configuration in use is never freed here; only dynconf3_use replaces and frees it.
    if (conf == nullptr || conf == current.load())
        return;
    dynconf3_free(conf);
}

time_t dynconf3_activated_at()
{
    const dynconf3_t *conf = current.load();
    // 0 while no configuration is in use.
    return conf != nullptr ? conf->activated_at : 0;
}

dynconf3_t *dc3_current() { return current.load(); }

int dynconf3_verify_mandatory_options(const dynconf3_t *conf)
{
    if (conf == nullptr)
        return -1;
    int rc = 0;
    for (int no = 0; no < CONF_SECTION_COUNT; no++) {
        // Types with no section map in this configuration, or no keyword map, are skipped.
        if (conf->sections[no] == nullptr || section_names[no] == nullptr)
            continue;
        // The type's mandatory keywords in table order. Key lists, not the
        // maps' iterators: the keyword maps are shared.
        std::vector<std::pair<std::string, int32_t>> mandatory;
        tclist_guard_t keywords{tcmapkeys(section_names[no])};
        for (int j = 0; j < tclistnum(keywords.list); j++) {
            int klen = 0, vlen = 0;
            const void *key = tclistval(keywords.list, j, &klen);
            int32_t id = 0;
            // The key comes from the keyword map's own key list, so the lookup finds it.
            memcpy(&id, tcmapget(section_names[no], key, klen, &vlen), sizeof id);
            const conf_entry_t *entry = dc3_get_entry(id);
            if (entry != nullptr && entry->importance == CONF_MANDATORY)
                mandatory.emplace_back(std::string(static_cast<const char *>(key), klen), id);
        }
        if (mandatory.empty())
            continue;
        tclist_guard_t sections{tcmapkeys(conf->sections[no])};
        for (int i = 0; i < tclistnum(sections.list); i++) {
            int namelen = 0, vlen = 0;
            const void *name = tclistval(sections.list, i, &namelen);
            const conf_section_t *section = section_at(tcmapget(conf->sections[no], name, namelen, &vlen));
            // Each section of the type is checked against every mandatory keyword; all missing
            // ones are logged, not only the first, and any one makes the result -1.
            for (const auto &[keyword, id] : mandatory) {
                if (dc3_first_value(&section->values, id) != nullptr)
                    continue;
                xlog(LOG_LEVEL_INFO, "%s: section `%.*s' is missing the mandatory option `%s'\n",
                     "dynconf3_verify_mandatory_options", namelen, static_cast<const char *>(name), keyword.c_str());
                rc = -1;
            }
        }
    }
    return rc;
}

// ---- reading lines ----

int dc3_read_line(void *config, vbuf_t *line)
{
    // The reader calls this for each line; dc3_match_line tells what kind of line it is and fills
    // m with the offsets of its groups.
    auto *conf = static_cast<dynconf3_t *>(config);
    const char *text = vbuf_tostring(line);
    const size_t len = static_cast<size_t>(vbuf_length(line));
    dc3_line_match_t m;
    int rc = 0;
    // group(g) is the text of match group g as a slice into the line, not a copy.
    const auto group = [&](int g) { return slice_t{static_cast<uint32_t>(m.end[g] - m.start[g]), text + m.start[g]}; };
    const auto add = [&](int keygroup, int valuegroup) {
        // Key and value are copied into buffers of their own, because dc3_add_value takes a
        // NUL-terminated key and a value ending at the group's end.
        std::string key(text + m.start[keygroup], m.end[keygroup] - m.start[keygroup]);
        if (valuegroup < 0)
            return dc3_add_value(conf, key.c_str(), nullptr, 0);
        vbuf_t value;
        vbuf_init0(&value);
        vbuf_set_slice(&value, group(valuegroup));
        int r = dc3_add_value(conf, key.c_str(), &value, 0);
        vbuf_freeptr(&value);
        return r;
    };
    // Case 2 closes the open section, and 4 opens one from groups 2 and 3; 5 and 7 add a keyword
    // without a value, 6 and 8 add it with group 5 or 7. Any other result leaves rc at 0, so the
    // line is accepted without effect.
    switch (dc3_match_line(text, len, &m)) {
    case 2: dc3_end_section(conf); break;
    case 4: rc = dc3_start_section(conf, group(2), group(3)); break;
    case 5: rc = add(4, -1); break;
    case 6: rc = add(4, 5); break;
    case 7: rc = add(6, -1); break;
    case 8: rc = add(6, 7); break;
    default: break;
    }
    // The reader prints the failing line; a password in it is not shown.
    if (rc != 0) {
        std::string shown = masked_text(text, len);
        // The line is rewritten only when masking changed it.
        if (shown.size() != len || memcmp(shown.data(), text, len) != 0)
            vbuf_set_slice(line, slice_t{static_cast<uint32_t>(shown.size()), shown.data()});
    }
    return rc;
}

int dc3_start_section(dynconf3_t *conf, slice_t type, slice_t name)
{
    if (conf == nullptr)
        return -1;
    // The name is stored before the type is checked, so an unknown type still sets it while
    // current_section and name_map stay as before.
    vbuf_set_slice(&conf->current_section_name, name);
    xlog(LOG_LEVEL_DEBUG2, "%s: start section type `%.*s' named `%.*s'\n", "dc3_start_section",
         static_cast<int>(type.len), type.ptr, static_cast<int>(name.len), name.ptr);
    for (int no = CONF_SECTION_CONNECTOR; no < CONF_SECTION_COUNT; no++) {
        // Types are matched against the table names; on a match, later keyword lookups use that
        // type's map.
        if (!slice_cmp_ptr(type, section_type_names[no]))
            continue;
        auto section_no = static_cast<conf_section_no_t>(no);
        conf->current_section = dc3_find_or_create_section(conf, section_no, name);
        conf->name_map = section_names[section_no];
        return 0;
    }
    return -1;
}

void dc3_end_section(dynconf3_t *conf)
{
    if (conf == nullptr)
        return;
    // Empties the stored section name.
    vbuf_init(&conf->current_section_name);
    select_general(conf);
    xlog(LOG_LEVEL_DEBUG2, "%s: end current section\n", "dc3_end_section");
}

int dc3_add_value(dynconf3_t *conf, const char *key, const vbuf_t *value, int from_env)
{
    if (conf == nullptr || key == nullptr)
        return -1;
    // Looked up in the map of the open section's type, or in the general map.
    conf_name_t name = dc3_get_name(conf->name_map, key);
    const conf_entry_t *entry = dc3_get_entry(name);
    if (name == CONF_NO_NAME || entry == nullptr) {
        // The key is masked because a mistyped line can carry a password in its key.
        xlog(LOG_LEVEL_INFO, "%s: unknown keyword `%s'\n", "dc3_add_value", masked_text(key).c_str());
        return -1;
    }
    // Keywords marked CONF_UNUSED are accepted, logged and dropped, so the line does not fail.
    if (entry->importance == CONF_UNUSED) {
        xlog(LOG_LEVEL_INFO, "%s: keyword `%s' is no longer used and can safely be removed from the configuration\n",
             "dc3_add_value", key);
        return 0;
    }
    // The shown value is built only when DEBUG2 output would be written.
    if (log_should_log(LOG_LEVEL_DEBUG2)) {
        vbuf_t shown;
        vbuf_init0(&shown);
        if (value != nullptr)
            dc3_append_shown_value(&shown, name, entry->type, slice_from_vbuf(value));
        xlog(LOG_LEVEL_DEBUG2, "%s: set `%s' (key %d) to `%s'\n", "dc3_add_value", key, name, vbuf_tostring(&shown));
        vbuf_freeptr(&shown);
    }
    return conf_entry_set(conf, entry, key, name, value, from_env);
}

void dc3_append_shown_value(vbuf_t *out, conf_name_t name, conf_type_t type, slice_t text)
{
    // Secrets are shown as "*", and addresses through url_append_masked; any other value is shown
    // as written.
    if (is_secret(name))
        vbuf_append(out, "*");
    else if (type == CONF_TYPE_ADDRESS)
        url_append_masked(out, text);
    else
        vbuf_append_slice(out, text);
}

conf_value_t *conf_value_create()
{
    auto *v = static_cast<conf_value_t *>(log_calloc(1, sizeof(conf_value_t), "conf_value_create"));
    // string_value starts empty; conf_entry_set copies the text into it before convert_value reads
    // it for an address.
    vbuf_init0(&v->string_value);
    return v;
}

void conf_value_free(void *value)
{
    auto *v = static_cast<conf_value_t *>(value);
    if (v == nullptr)
        return;
    vbuf_freeptr(&v->string_value);
    // Releases this value's reference to the parsed url.
    refcounter_free(v->url_value);
    log_free(v, "conf_value_free");
}

namespace {

// strtol base 10 with the overflow rule: the largest or smallest value is
// taken as an overflow.
bool read_integer(const char *text, long *out)
{
    *out = strtol(text, nullptr, 10);
    // Text with no leading number reads as 0 and passes; LONG_MAX and LONG_MIN themselves are
    // refused like an overflow, since strtol returns them for both.
    return *out != LONG_MAX && *out != LONG_MIN;
}

// Step 4: the value's own reading by type; -1 refuses the value.
int convert_value(conf_value_t *v, const conf_entry_t *entry, const char *key, const char *text, bool empty)
{
    static const char fn[] = "conf_entry_set";
    switch (entry->type) {
    case CONF_TYPE_ADDRESS: {
        // Parses the kept text; the url is held through a reference counter that the value owns.
        url_t *url = url_create_from_vbuf(&v->string_value);
        if (url == nullptr) {
            vbuf_t shown;
            vbuf_init0(&shown);
            url_append_masked(&shown, slice_from_vbuf(&v->string_value));
            xlog(LOG_LEVEL_ERROR, "%s: option `%s' has invalid address `%s'\n", fn, key, vbuf_tostring(&shown));
            vbuf_freeptr(&shown);
            return -1;
        }
        v->url_value = refcounter_create(url, url_payload_free);
        return 0;
    }
    case CONF_TYPE_BOOLEAN:
        // An empty boolean counts as true; only "true" or "false" in any case, and "1" or "0", are
        // accepted.
        if (empty || strcasecmp(text, "true") == 0 || strcmp(text, "1") == 0) {
            v->long_value = 1;
        } else if (strcasecmp(text, "false") == 0 || strcmp(text, "0") == 0) {
            v->long_value = 0;
        } else {
            xlog(LOG_LEVEL_WARNING, "%s: option `%s' has invalid boolean value `%s'\n", fn, key, text);
            return -1;
        }
        return 0;
    case CONF_TYPE_CHARCODE:
        v->long_value = charcode_parse(text);
        // An unknown charcode is logged but stored as 0, so the line does not fail.
        if (v->long_value < 0) {
            xlog(LOG_LEVEL_ERROR, "%s: option `%s' has invalid value `%s'\n", fn, key, text);
            v->long_value = 0;
        }
        return 0;
    case CONF_TYPE_DIRECTORY_NAME:
    case CONF_TYPE_EXECUTABLE_FILE:
    case CONF_TYPE_FILE_NAME: {
        vbuf_t path;
        vbuf_init0(&path);
        // A relative name is placed under zuvdir: "logs" becomes zuvdir followed by "/logs".
        if (text[0] != '/') {
            vbuf_append(&path, zuvdir);
            vbuf_appendbyte(&path, '/');
        }
        vbuf_append(&path, text);
        vbuf_chop_all(&path, slice_t{1, "/"});
        // Path types are not kept as text, so string_value holds only the resolved path.
        vbuf_init(&v->string_value);
        vbuf_appendbuf(&v->string_value, &path);
        vbuf_freeptr(&path);
        const char *resolved = vbuf_tostring(&v->string_value);
        if (entry->type == CONF_TYPE_DIRECTORY_NAME) {
            // A directory only has to open; it is closed again right away.
            DIR *dir = opendir(resolved);
            if (dir == nullptr) {
                xlog(LOG_LEVEL_ERROR, "%s: option `%s' has invalid value `%s' - cannot access this directory\n", fn,
                     key, text);
                return -1;
            }
            closedir(dir);
            return 0;
        }
        // Files must open for reading; executables also need the owner's execute bit, which stat
        // reports.
        int fd = open_noatime(resolved);
        if (fd < 0) {
            xlog(LOG_LEVEL_ERROR, "%s: option `%s' refers to file `%s', which cannot be opened (errno=%d)\n", fn, key,
                 resolved, errno);
            return -1;
        }
        close(fd);
        struct stat st;
        if (entry->type == CONF_TYPE_EXECUTABLE_FILE && (stat(resolved, &st) != 0 || !(st.st_mode & S_IXUSR))) {
            xlog(LOG_LEVEL_ERROR, "%s: option `%s' refers to file `%s', which is not executable\n", fn, key, resolved);
            return -1;
        }
        return 0;
    }
    case CONF_TYPE_FLOAT: {
        char *end = nullptr;
        // The text is kept as well; only a text with no leading number is refused, so "1.5x" reads
        // as 1.5.
        v->float_value = strtod(text, &end);
        if (end == text) {
            xlog(LOG_LEVEL_WARNING, "%s: option `%s' has invalid decimal value `%s'\n", fn, key, text);
            return -1;
        }
        return 0;
    }
    case CONF_TYPE_INTEGER:
    case CONF_TYPE_NON_NEGATIVE_INTEGER:
    case CONF_TYPE_NON_ZERO_INTEGER:
    case CONF_TYPE_TON:
    case CONF_TYPE_NPI:
        // All these types read a base-10 long first, and then each applies its own range.
        if (!read_integer(text, &v->long_value)) {
            xlog(LOG_LEVEL_WARNING, "%s: option `%s' has invalid integer value `%s'\n", fn, key, text);
            return -1;
        }
        if ((entry->type == CONF_TYPE_NON_NEGATIVE_INTEGER && v->long_value < 0) ||
            (entry->type == CONF_TYPE_NON_ZERO_INTEGER && v->long_value == 0)) {
            xlog(LOG_LEVEL_ERROR, "%s: option `%s' has invalid integer value `%s'\n", fn, key, text);
            return -1;
        }
        if ((entry->type == CONF_TYPE_TON || entry->type == CONF_TYPE_NPI) &&
            (v->long_value < 0 || v->long_value > 255)) {
            xlog(LOG_LEVEL_ERROR, "%s: option `%s' has invalid integer value `%s' (parsed as %ld)\n", fn, key, text,
                 v->long_value);
            return -1;
        }
        return 0;
    case CONF_TYPE_LOGLEVEL: v->long_value = getloglevelfromstr(text); return 0;
    case CONF_TYPE_PORT: {
        char *end = nullptr;
        // A leading number is enough ("25abc" gives 25); a text without one, such as "smtp", or an
        // overflowing number is looked up as a TCP service name.
        v->long_value = strtol(text, &end, 10);
        if ((end == text || v->long_value == LONG_MAX || v->long_value == LONG_MIN) &&
            !service_port(text, &v->long_value)) {
            xlog(LOG_LEVEL_WARNING, "%s: option `%s' has unrecognized port `%s'\n", fn, key, text);
            return -1;
        }
        return 0;
    }
    case CONF_TYPE_SSL_VERSION:
        v->long_value = ssl_version_by_name(text);
        // 0 means the version name is not known.
        if (v->long_value == 0) {
            xlog(LOG_LEVEL_ERROR, "%s: option `%s' has invalid value `%s'\n", fn, key, text);
            return -1;
        }
        // Versions below TLSv1.2 are accepted with a warning.
        if (v->long_value < TLS1_2_VERSION_CODE)
            xlog(LOG_LEVEL_WARNING, "%s: option `%s' allows `%s', which is older than TLSv1.2 and insecure\n", fn, key,
                 text);
        return 0;
    case CONF_TYPE_STATUS:
        v->long_value = hux_getstatus(text);
        // An unknown status is logged and stored as HUX_STATUS_UNKNOWN, so the line still
        // succeeds.
        if (v->long_value <= 0) {
            xlog(LOG_LEVEL_ERROR, "%s: option `%s' has invalid value `%s'\n", fn, key, text);
            v->long_value = HUX_STATUS_UNKNOWN;
        }
        return 0;
    case CONF_TYPE_STRING:
        // Empty values were refused earlier; this refuses a value whose length is not zero but
        // whose text starts with a NUL byte.
        if (!empty && v->string_value.len > 0 && vbuf_tostring(&v->string_value)[0] == '\0') {
            xlog(LOG_LEVEL_ERROR, "%s: option `%s' cannot be an empty string\n", fn, key);
            return -1;
        }
        return 0;
    case CONF_TYPE_DATABASE_PROFILE:
    case CONF_TYPE_OPTIONAL_STRING:
    case CONF_TYPE_CONNECTOR_NAME:
    // These types take any text as written.
    case CONF_TYPE_SCHEDULE_NAME: return 0;
    }
    return 0;
}

// Whether the value keeps its text as written.
bool keeps_text(conf_type_t type)
{
    switch (type) {
    case CONF_TYPE_ADDRESS:
    case CONF_TYPE_DATABASE_PROFILE:
    case CONF_TYPE_FLOAT:
    case CONF_TYPE_OPTIONAL_STRING:
    case CONF_TYPE_STRING:
    case CONF_TYPE_CONNECTOR_NAME:
    case CONF_TYPE_SCHEDULE_NAME: return true;
    default: return false;
    }
}

}  // namespace

int conf_entry_set(dynconf3_t *conf, const conf_entry_t *entry, const char *key, conf_name_t name, const vbuf_t *value,
                   int from_env)
{
    if (conf == nullptr || entry == nullptr || key == nullptr)
        return -1;
    // Values go to the open section, or to the general values when none is open; each keyword
    // keeps a list, so repeated lines and KEY_<n> forms append to it.
    pbuf_t *values = conf->current_section != nullptr ? &conf->current_section->values : &conf->values;
    auto *list = static_cast<pbuf_t *>(pbuf_getat(values, name));
    const auto *first = static_cast<const conf_value_t *>(pbuf_getat(list, 0));
    // A value from the environment wins: later file lines for that keyword are ignored and still
    // succeed, while further environment values append.
    if (!from_env && first != nullptr && (first->flags & CONF_VALUE_FROM_ENV)) {
        xlog(LOG_LEVEL_DEBUG, "%s: Option `%s' already set from the environment\n", "conf_entry_set", key);
        return 0;
    }
    const bool empty = value == nullptr || vbuf_length(value) == 0;
    // Only booleans and optional strings may be empty.
    if (empty && entry->type != CONF_TYPE_BOOLEAN && entry->type != CONF_TYPE_OPTIONAL_STRING) {
        xlog(LOG_LEVEL_WARNING, "%s: option `%s' cannot be empty\n", "conf_entry_set", key);
        return -1;
    }

    value_guard_t v{conf_value_create()};
    v.v->flags = from_env ? CONF_VALUE_FROM_ENV : 0;
    // Text is kept only for the types that read it; path types write their resolved path
    // themselves.
    if (value != nullptr && keeps_text(entry->type))
        vbuf_appendbuf(&v.v->string_value, value);
    const char *text = value != nullptr ? vbuf_tostring(value) : "";
    // When the value is refused, the guard frees it and the list stays unchanged.
    if (convert_value(v.v, entry, key, text, empty) != 0)
        return -1;

    // A keyword's list is created with its first value.
    if (list == nullptr) {
        list = pbuf_create(1, 0, conf_value_free);
        pbuf_putat(values, name, list);
    }
    pbuf_append(list, v.v);
    // The list owns the value now; clearing the guard keeps it from being freed.
    v.v = nullptr;
    return 0;
}

// ---- environment ----

void dc3_load_environment(dynconf3_t *conf)
{
    if (zuv_envp == nullptr || conf == nullptr)
        return;
    mutex_guard_t guard(env_lock);
    // Read once: later changes of the environment are not seen.
    if (env_lines == nullptr) {
        env_lines = pbuf_create(0, 0, nullptr);
        // Only entries that begin with "ZUV" are copied, and under env_lock, so the cache is built
        // once even with concurrent loads.
        for (char **e = zuv_envp; *e != nullptr; e++)
            if (strncmp(*e, "ZUV", 3) == 0)
                pbuf_append(env_lines, xstrdup(*e));
    }
    // The cached entries are applied in environment order to each configuration passed in.
    for (int i = 0; i < pbuf_size(env_lines); i++)
        dc3_load_env_entry(conf, static_cast<const char *>(pbuf_getat(env_lines, i)));
}

void dc3_load_env_entry(dynconf3_t *conf, const char *entry)
{
    if (conf == nullptr || entry == nullptr || !env_matcher_ready)
        return;
    // The match returns one more than the highest group set: 6 for the section form, whose groups
    // end at 5, and 9 for the general form, whose groups end at 8.
    int rc = matcher_match(&env_matcher, entry);
    if (rc == 6) {
        vbuf_t name;
        vbuf_init0(&name);
        // "_DASH_" in the section name becomes "-": ZUV_CONNECTOR_a_DASH_b__KEY=v sets KEY to v in
        // the connector section "a-b".
        vbuf_appendbuf_replacing(&name, matcher_result_vbuf(&env_matcher, 3), slice_t{6, "_DASH_"}, slice_t{1, "-"});
        std::string key = matcher_result(&env_matcher, 4);
        // An unknown section type drops the value; a known one stays open after it, which is why
        // dynconf3_new resets to the general section.
        if (dc3_start_section(conf, slice_from_vbuf(matcher_result_vbuf(&env_matcher, 2)), slice_from_vbuf(&name)) == 0)
            dc3_add_value(conf, key.c_str(), matcher_result_vbuf(&env_matcher, 5), 1);
        vbuf_freeptr(&name);
    } else if (rc == 9) {
        // The general form closes any section an earlier entry opened.
        select_general(conf);
        std::string key = matcher_result(&env_matcher, 7);
        dc3_add_value(conf, key.c_str(), matcher_result_vbuf(&env_matcher, 8), 1);
    } else if (rc != PCRE2_ERROR_NOMATCH) {
        // Other results are logged with any password in the entry masked.
        xlog(LOG_LEVEL_INFO, "%s: match returned unexpected value %d for env: `%s'\n", "dc3_load_env_entry", rc,
             masked_text(entry).c_str());
    }
}

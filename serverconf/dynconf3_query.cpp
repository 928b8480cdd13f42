// Reading a parsed configuration: general values, sections, and section values
// along the INHERIT chain of connector sections.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "dynconf3.h"
#include "log.h"
#include "mutex.h"
#include "url.h"

namespace {

using visited_t = std::vector<const conf_section_t *>;

// The section a connector section inherits from, or NULL. A parent already
// on this query's chain closes a loop, reported once per section.
const conf_section_t *section_get_parent(const conf_section_t *section, const visited_t &visited)
{
    // Only connector sections inherit; any other section type, or a NULL section, ends the chain.
    // The parent is looked up with the locked variant, which takes no lock itself.
    if (section == nullptr || section->section_no != CONF_SECTION_CONNECTOR)
        return nullptr;
    // Only the first INHERIT value names the parent.
    const conf_value_t *inherit = dc3_first_value(&section->values, CONF_CONNECTOR_INHERIT);
    if (inherit == nullptr)
        return nullptr;
    const char *parent_name = vbuf_tostring(&inherit->string_value);
    const conf_section_t *parent = dynconf3_find_section_locked(section->conf, CONF_SECTION_CONNECTOR, parent_name);
    // An INHERIT name that matches no connector section ends the chain without a message.
    if (parent == nullptr)
        return nullptr;
    // Callers push each section before asking for its parent. For A inheriting B and B inheriting
    // A, the chain is A, B, and B's parent A is already visited. The same holds when A inherits A.
    if (std::find(visited.begin(), visited.end(), parent) != visited.end()) {
        // Queries on a shared configuration run concurrently: one of them reports.
        std::atomic_ref<uint32_t> flags(const_cast<conf_section_t *>(section)->flags);
        // fetch_or returns the old flags, so only the query that sets the bit logs. The bit sits
        // on the section whose INHERIT closes the loop, and the message names its parent.
        if (!(flags.fetch_or(CONF_SECTION_LOOP_REPORTED) & CONF_SECTION_LOOP_REPORTED))
            xlog(LOG_LEVEL_ERROR, "%s: INHERIT loop detected for connector `%s'\n", "section_get_parent", parent_name);
        return nullptr;
    }
    return parent;
}

// The sections of the chain from the section itself to its farthest ancestor.
visited_t section_chain(const conf_section_t *section)
{
    visited_t chain;
    // The chain vector doubles as the visited set that section_get_parent checks.
    for (const conf_section_t *s = section; s != nullptr; s = section_get_parent(s, chain))
        chain.push_back(s);
    return chain;
}

// The first value of the keyword on the chain, or NULL.
const conf_value_t *chain_value(const conf_section_t *section, conf_name_t name)
{
    visited_t visited;
    // The nearest section wins: if C inherits P, P sets a keyword to 1 and C sets it to 2, the
    // result is 2; if C lacks the keyword, it is 1.
    for (const conf_section_t *s = section; s != nullptr; s = section_get_parent(s, visited)) {
        if (const conf_value_t *v = dc3_first_value(&s->values, name))
            return v;
        visited.push_back(s);
    }
    return nullptr;
}

}  // namespace

// ---- general values ----

namespace {

// A number of the given configuration, read without the lock, or of the
// current one under it.
template <typename T>
T general_number(const dynconf3_t *conf, conf_name_t name, T default_value, T conf_value_t::*field)
{
    // A given configuration is read without the lock. NULL means the current one, read under the
    // module lock. The member pointer picks the field, so the same lookup serves long and float.
    if (conf != nullptr) {
        const conf_value_t *v = dc3_first_value(&conf->values, name);
        return v != nullptr ? v->*field : default_value;
    }
    // The value is copied out while the lock keeps the current configuration current.
    mutex_guard_t guard(dc3_module_lock());
    const dynconf3_t *cur = dc3_current();
    const conf_value_t *v = cur != nullptr ? dc3_first_value(&cur->values, name) : nullptr;
    return v != nullptr ? v->*field : default_value;
}

}  // namespace

long int dynconf3_get_long_value(const dynconf3_t *conf, conf_name_t name, long int default_value)
{
    return general_number(conf, name, default_value, &conf_value_t::long_value);
}

double dynconf3_get_float_value(const dynconf3_t *conf, conf_name_t name, double default_value)
{
    return general_number(conf, name, default_value, &conf_value_t::float_value);
}

void dynconf3_get_vbuf(const dynconf3_t *conf, conf_name_t name, vbuf_t *vbuf)
{
    // The buffer is initialised even when conf is NULL, so the caller always gets a valid,
    // possibly empty, buffer. Unlike the numeric getters, NULL does not mean the current
    // configuration.
    if (vbuf == nullptr)
        return;
    vbuf_init(vbuf);
    if (conf == nullptr)
        return;
    mutex_guard_t guard(dc3_module_lock());
    if (const conf_value_t *v = dc3_first_value(&conf->values, name))
        vbuf_appendbuf(vbuf, &v->string_value);
}

refcounter_t *dynconf3_get_url_value(const dynconf3_t *conf, conf_name_t name)
{
    if (conf == nullptr)
        return nullptr;
    mutex_guard_t guard(dc3_module_lock());
    const conf_value_t *v = dc3_first_value(&conf->values, name);
    // The holder itself is returned; no reference is taken on its object.
    return v != nullptr ? v->url_value : nullptr;
}

void dc3_append_values_to_pbuf(const pbuf_t *values, conf_type_t type, pbuf_t *dest)
{
    if (dest == nullptr)
        return;
    for (int i = 0; i < pbuf_size(values); i++) {
        const auto *v = static_cast<const conf_value_t *>(pbuf_getat(values, i));
        if (v == nullptr)
            continue;
        // ADDRESS values are parsed again from their text, rather than taken from url_value, so
        // each appended url_t belongs to dest.
        if (type == CONF_TYPE_ADDRESS)
            pbuf_append(dest, url_create_from_vbuf(&v->string_value));
        else if (type == CONF_TYPE_STRING)
            pbuf_append(dest, vbuf_dup(&v->string_value));
    }
}

void dynconf3_append_pbuf(const dynconf3_t *conf, conf_name_t name, conf_type_t type, pbuf_t *dest)
{
    if (conf == nullptr)
        return;
    mutex_guard_t guard(dc3_module_lock());
    // Each slot of values is the pbuf_t list of one keyword id.
    dc3_append_values_to_pbuf(static_cast<const pbuf_t *>(pbuf_getat(&conf->values, name)), type, dest);
}

// ---- sections ----

conf_section_t *dynconf3_find_section_locked(const dynconf3_t *conf, conf_section_no_t section_no, const char *name)
{
    // Section type 0 is the general one and has no map. Out-of-range types are rejected before
    // sections[] is indexed.
    if (conf == nullptr || name == nullptr || section_no <= CONF_SECTION_GENERAL || section_no >= CONF_SECTION_COUNT ||
        conf->sections[section_no] == nullptr)
        return nullptr;
    int len = 0;
    const void *found = tcmapget(conf->sections[section_no], name, static_cast<int>(strlen(name)), &len);
    // The map stores the bytes of a conf_section_t pointer. The length check comes before memcpy,
    // which copies those bytes into an aligned variable.
    if (found == nullptr || len != sizeof(conf_section_t *))
        return nullptr;
    conf_section_t *section = nullptr;
    memcpy(&section, found, sizeof section);
    return section;
}

conf_section_t *dynconf3_find_section(const dynconf3_t *conf, conf_section_no_t section_no, const char *name)
{
    // The lock covers only the lookup; the section pointer is used after it is released.
    mutex_guard_t guard(dc3_module_lock());
    return dynconf3_find_section_locked(conf, section_no, name);
}

long int dynconf3_section_get_long_value_without_inheritance(const conf_section_t *section, conf_name_t name,
                                                             long int default_value)
{
    // Only the section's own values are read; INHERIT is not followed.
    const conf_value_t *v = section != nullptr ? dc3_first_value(&section->values, name) : nullptr;
    return v != nullptr ? v->long_value : default_value;
}

long int dynconf3_section_get_long_value_or_empty(const conf_section_t *section, conf_name_t name,
                                                  long int default_value, int *found)
{
    // found tells a missing keyword from a value equal to the default.
    if (found != nullptr)
        *found = 0;
    const conf_value_t *v = chain_value(section, name);
    if (v == nullptr)
        return default_value;
    if (found != nullptr)
        *found = 1;
    return v->long_value;
}

long int dynconf3_section_get_long_value(const conf_section_t *section, conf_name_t name, long int default_value)
{
    return dynconf3_section_get_long_value_or_empty(section, name, default_value, nullptr);
}

void dynconf3_section_get_string_value_or_empty(const conf_section_t *section, conf_name_t name, vbuf_t *vbuf,
                                                int *found)
{
    if (found != nullptr)
        *found = 0;
    // The buffer is empty on absence, and found tells absence from a value that is empty text.
    vbuf_init(vbuf);
    const conf_value_t *v = chain_value(section, name);
    if (v == nullptr)
        return;
    if (found != nullptr)
        *found = 1;
    vbuf_appendbuf(vbuf, &v->string_value);
}

void dynconf3_section_get_vbuf(const conf_section_t *section, conf_name_t name, vbuf_t *vbuf)
{
    dynconf3_section_get_string_value_or_empty(section, name, vbuf, nullptr);
}

refcounter_t *dynconf3_section_get_url_value(const conf_section_t *section, conf_name_t name)
{
    const conf_value_t *v = chain_value(section, name);
    return v != nullptr ? v->url_value : nullptr;
}

void dynconf3_section_get_string_value_or(const conf_section_t *section, conf_name_t name, const char *default_value,
                                          vbuf_t *buf)
{
    dynconf3_section_get_string_value_or_empty(section, name, buf, nullptr);
    // The default also replaces a value that was found but is empty.
    if (vbuf_length(buf) == 0 && default_value != nullptr)
        vbuf_append(buf, default_value);
}

void dynconf3_section_append_pbuf(const conf_section_t *section, conf_name_t name, conf_type_t type, pbuf_t *dest)
{
    if (section == nullptr)
        return;
    visited_t chain = section_chain(section);
    // The walk runs from the farthest ancestor to the section itself, so lists add up instead of
    // overriding. For C inheriting P, P's values come before C's.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        dc3_append_values_to_pbuf(static_cast<const pbuf_t *>(pbuf_getat(&(*it)->values, name)), type, dest);
}

void dynconf3_section_foreach_value(const conf_section_t *section, pbuf_func_foreach_t func, void *arg)
{
    if (section == nullptr || func == nullptr)
        return;
    // values is indexed by keyword id. Empty slots are skipped, and one info record serves every
    // value of a keyword.
    for (int id = 0; id < pbuf_size(&section->values); id++) {
        const auto *list = static_cast<const pbuf_t *>(pbuf_getat(&section->values, id));
        if (list == nullptr)
            continue;
        conf_value_info_t info{static_cast<conf_name_t>(id), dc3_get_entry(id), arg};
        for (int i = 0; i < pbuf_size(list); i++)
            if (void *v = pbuf_getat(list, i))
                func(v, &info);
    }
}

// ---- walks ----

void dynconf3_foreach_section(const dynconf3_t *conf, conf_section_no_t section_no,
                              dynconf3_func_foreach_section_t func, void *arg)
{
    // Unlike the section lookups, this walk accepts the general type.
    if (conf == nullptr || func == nullptr || section_no < CONF_SECTION_GENERAL || section_no >= CONF_SECTION_COUNT)
        return;
    mutex_guard_t guard(dc3_module_lock());
    if (section_no == CONF_SECTION_GENERAL) {
        // The general values seen as a section: borrowed lists, valid during the call.
        conf_section_t general{};
        general.conf = const_cast<dynconf3_t *>(conf);
        general.section_no = CONF_SECTION_GENERAL;
        // With PBUF_NOFREE, destroying the temporary table leaves the configuration's lists
        // intact.
        pbuf_init(&general.values, conf->values.used, 0, PBUF_NOFREE);
        for (int i = 0; i < conf->values.used; i++)
            pbuf_putat(&general.values, i, pbuf_getat(&conf->values, i));
        // 7 is the length of "general".
        func(7, "general", &general, arg);
        pbuf_destroy(&general.values);
        return;
    }
    TCMAP *map = conf->sections[section_no];
    if (map == nullptr)
        return;
    // Keys are copied into a list before the walk, and func runs under the module lock.
    TCLIST *names = tcmapkeys(map);
    for (int i = 0; i < tclistnum(names); i++) {
        int namelen = 0;
        const void *name = tclistval(names, i, &namelen);
        int vlen = 0;
        conf_section_t *section = nullptr;
        // Unlike dynconf3_find_section_locked, the value length is not checked here.
        memcpy(&section, tcmapget(map, name, namelen, &vlen), sizeof section);
        func(namelen, static_cast<const char *>(name), section, arg);
    }
    tclistdel(names);
}

void dynconf3_foreach_section_type(dynconf3_func_foreach_section_t func, void *arg)
{
    // The current configuration is fetched without the lock. Each type's walk then locks
    // separately.
    const dynconf3_t *conf = dc3_current();
    if (conf == nullptr || func == nullptr)
        return;
    for (int no = CONF_SECTION_GENERAL; no < CONF_SECTION_COUNT; no++) {
        dynconf3_foreach_section_type_t type{static_cast<conf_section_no_t>(no), arg};
        // func receives the wrapper, not arg: a dynconf3_foreach_section_type_t holding the
        // section type and the caller's arg.
        dynconf3_foreach_section(conf, type.section_no, func, &type);
    }
}

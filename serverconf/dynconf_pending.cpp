// Temporary: the configuration functions as neutral placeholders, so that
// the TLS layer links on its own. This file goes when the configuration
// reader lands.
#include "dynconf.h"

#include "slice.h"

int dynconf_parse_rotate_values(const char *, const vbuf_t *, off_t *, int *, char *) { return 0; }

int dynconf_time_unit(char) { return 0; }

off_t dynconf_size_unit(char) { return 0; }

int dynconf3_parsefile(dynconf3_t *, const slice_t, int) { return 0; }

double dynconf3_get_float_value(const dynconf3_t *, conf_name_t, double default_value) { return default_value; }

long int dynconf3_get_long_value(const dynconf3_t *, conf_name_t, long int default_value) { return default_value; }

void dynconf3_get_vbuf(const dynconf3_t *, conf_name_t, vbuf_t *) {}

long int dynconf3_section_get_long_value(const conf_section_t *, conf_name_t, long int default_value)
{
    return default_value;
}

void dynconf3_section_append_pbuf(const conf_section_t *, conf_name_t, conf_type_t, pbuf_t *) {}

void dynconf3_foreach_section(const dynconf3_t *, conf_section_no_t, dynconf3_func_foreach_section_t, void *) {}

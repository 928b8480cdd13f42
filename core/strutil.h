// Small C-string helpers.
#pragma once

#include "vbuftype.h"

const char *xgetnotnull(const char *s);
// dest must have room for the source and its NUL; a null source gives an empty string.
char *xtolower(const char *src, char *dest);
char *xtoupper(const char *src, char *dest);
char *xtrim(const char *src, char *dest);
char *left_justify(char *s);
char *skip_space(const char *ptr);
char *xsgetword(const char *ptr, int c, char *buf);
void xstrclean(const char *msg, int start, int stop, int *newstart, int *newstop);
int xstr_iswildcardchar(int c);
int xstr_containswildcard(const char *s);
int string_ends_with(const char *s, const char *suffix);
// Returns 1 when both strings match or both are null, else 0.
int string_compare(void *obj, const void *arg);

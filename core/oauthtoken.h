// A loaded OAuth access token and the holder that connections share.
#pragma once

#include <ctime>

#include "mutex.h"
#include "vbuftype.h"

enum oauth_scope_t : int {
    OAUTH_SCOPE_NOT_SET = 0,
    OAUTH_SCOPE_SMTP = 1,
    OAUTH_SCOPE_SMPP = 2,
    OAUTH_SCOPE_HTTP = 3,
};

enum oauth_token_type_t : int {
    OAUTH_TOKEN_TYPE_NOT_SET = 0,
    OAUTH_TOKEN_TYPE_BEARER = 1,
    OAUTH_TOKEN_TYPE_SMPP = 2,
};

struct oauth_token_t {
    int id;
    oauth_scope_t scope_type;
    oauth_token_type_t token_type;
    vbuf_t access_token;  // owned; wiped when freed
    time_t access_expires_at;
};

struct oauth_token_info_t {
    time_t loaded_at;      // 0 = never
    mutex_t lock;          // guards token
    oauth_token_t *token;  // owned or NULL
};

void oauth_token_info_init(oauth_token_info_t *info);
void oauth_token_info_destroy(oauth_token_info_t *info);
void oauth_token_destroy(oauth_token_t *token);
void oauth_token_free(oauth_token_t *token);

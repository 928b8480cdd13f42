// A loaded OAuth access token and the holder that connections share.
#include "oauthtoken.h"

#include <cstring>

void oauth_token_info_init(oauth_token_info_t *info)
{
    if (info == nullptr)
        return;
    info->loaded_at = 0;
    info->token = nullptr;
    mutex_init(&info->lock);
}

void oauth_token_info_destroy(oauth_token_info_t *info)
{
    if (info == nullptr)
        return;
    oauth_token_free(info->token);
    info->token = nullptr;
    mutex_destroy(&info->lock);
}

void oauth_token_destroy(oauth_token_t *token)
{
    if (token == nullptr)
        return;
    // A freed token must not linger in memory that is handed out again.
    vbuf_t *text = &token->access_token;
    if (text->ptr != nullptr && text->size > 0)
        explicit_bzero(text->ptr, text->size);
    explicit_bzero(text->abuf, sizeof(text->abuf));
    vbuf_freeptr(text);
    vbuf_init0(text);
}

void oauth_token_free(oauth_token_t *token)
{
    if (token == nullptr)
        return;
    oauth_token_destroy(token);
    log_free(token, __func__);
}

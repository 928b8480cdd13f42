// Delivery-report record and OAuth token holder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "dlrinfo.h"
#include "oauthtoken.h"
#include "queuetype.h"

namespace {

TEST(DlrinfoTest, InitSetsTheNoneValues)
{
    dlrinfo_t info;
    // Filling with 0xA5 makes any field that init forgets show a garbage value.
    memset(static_cast<void *>(&info), 0xA5, sizeof(info));
    dlrinfo_init(&info);
    EXPECT_EQ(info.bufferedstatus, -1);
    EXPECT_EQ(info.network_error, -1);
    EXPECT_EQ(info.npdus, -1);
    // The numeric fields use -1 or HUX_STATUS_NOT_SET to mean no value, not 0.
    EXPECT_EQ(info.status, HUX_STATUS_NOT_SET);
    EXPECT_EQ(info.message_error, 0);
    EXPECT_EQ(info.sdate, 0);
    EXPECT_EQ(info.ddate, 0);
    EXPECT_EQ(info.received_at, 0);
    EXPECT_EQ(info.mess.len, 0u);
    EXPECT_EQ(info.mess.ptr, nullptr);
    EXPECT_EQ(info.part_id.ptr, nullptr);
    EXPECT_EQ(info.delayed, nullptr);
    EXPECT_EQ(info.qe, nullptr);
    EXPECT_EQ(info.proxydata, nullptr);
    EXPECT_EQ(info.oh, nullptr);
    for (const vbuf_t *b : {&info.keyword, &info.sourceaddr, &info.destaddr}) {
        EXPECT_EQ(b->len, 0u);
        EXPECT_STREQ(vbuf_notnull(b), "");
    }
    dlrinfo_destroy(&info);
    // Null is accepted and ignored.
    dlrinfo_init(nullptr);
}

// The owned members go, the record stays usable; ASan reports anything left behind.
TEST(DlrinfoTest, DestroyReleasesOnlyTheOwnedMembers)
{
    dlrinfo_t info;
    dlrinfo_init(&info);
    const char pdu[] = "id:123 stat:DELIVRD";
    // mess points into a stack array the record does not own, so destroy must leave it alone.
    info.mess = slice_t{sizeof(pdu) - 1, pdu};
    // Texts longer than the inline space force the vbuf members onto the heap, so a leak would
    // show under ASan.
    vbuf_append(&info.keyword, "a keyword long enough to need the heap");
    vbuf_append(&info.sourceaddr, "source address long enough for the heap");
    vbuf_append(&info.destaddr, "destination address long enough for the heap");
    info.proxydata = malloc(32);
    hux_oh_t oh;
    hux_oh_init(&oh, 0);
    info.oh = &oh;
    dlrinfo_destroy(&info);
    // Owned members are released and reset. mess and oh are borrowed and stay as they were, so the
    // caller still destroys oh.
    EXPECT_EQ(info.proxydata, nullptr);
    EXPECT_EQ(info.keyword.len, 0u);
    EXPECT_EQ(info.mess.ptr, pdu);
    EXPECT_EQ(info.oh, &oh);
    // A second destroy finds nothing to free.
    dlrinfo_destroy(&info);
    hux_oh_destroy(&oh);
}

TEST(DlrinfoTest, HeapRecordLifeCycle)
{
    dlrinfo_t *info = dlrinfo_create();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->npdus, -1);
    vbuf_append(&info->keyword, "k");
    info->proxydata = malloc(4);
    // Frees the record and sets the caller's pointer to null, which makes the second call below a
    // no-op.
    dlrinfo_free_ptr(&info);
    EXPECT_EQ(info, nullptr);
    dlrinfo_free_ptr(&info);
    dlrinfo_free(nullptr);
    dlrinfo_destroy(nullptr);
}

// ---------------------------------------------------------------- OAuth token

oauth_token_t *make_token(const char *secret)
{
    // calloc zeros every field the helper does not set.
    auto *token = static_cast<oauth_token_t *>(calloc(1, sizeof(oauth_token_t)));
    token->id = 1;
    token->scope_type = OAUTH_SCOPE_SMPP;
    token->token_type = OAUTH_TOKEN_TYPE_BEARER;
    vbuf_init0(&token->access_token);
    vbuf_append(&token->access_token, secret);
    token->access_expires_at = 2000000000;
    return token;
}

TEST(OauthTokenTest, DestroyWipesTheTokenText)
{
    char storage[64];
    memset(storage, 'x', sizeof(storage));
    oauth_token_t token{};
    // The token text sits in caller storage prefilled with 'x', so the check after destroy can see
    // that every byte was wiped.
    vbuf_initbuf(&token.access_token, storage, sizeof(storage));
    vbuf_append(&token.access_token, "eyJhbGciOi.secret.signature");
    ASSERT_EQ(token.access_token.ptr, storage);
    oauth_token_destroy(&token);
    char zeros[sizeof(storage)] = {};
    // All 64 bytes must be zero, not just the part that held text.
    EXPECT_EQ(memcmp(storage, zeros, sizeof(storage)), 0);
    EXPECT_EQ(token.access_token.len, 0u);

    oauth_token_destroy(nullptr);
}

TEST(OauthTokenTest, HolderOwnsItsToken)
{
    oauth_token_info_t info;
    // The 0x5A fill shows that init sets loaded_at, token and the lock itself.
    memset(static_cast<void *>(&info), 0x5A, sizeof(info));
    oauth_token_info_init(&info);
    EXPECT_EQ(info.loaded_at, 0);
    EXPECT_EQ(info.token, nullptr);
    {
        // The guard holds info.lock while token and loaded_at are set together and releases it at
        // the end of the block.
        mutex_guard_t guard(&info.lock);
        info.token = make_token("a bearer token that is long enough to need the heap");
        info.loaded_at = 1700000000;
    }
    // Destroy frees the held token and clears the pointer.
    oauth_token_info_destroy(&info);
    EXPECT_EQ(info.token, nullptr);
    oauth_token_info_destroy(nullptr);

    oauth_token_free(make_token("another heap token, freed directly by its owner"));
    oauth_token_free(nullptr);
}

}  // namespace

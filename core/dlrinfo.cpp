// One decoded delivery report.
#include "dlrinfo.h"

#include <cstring>
#include <initializer_list>

void dlrinfo_init(dlrinfo_t *info)
{
    if (info == nullptr)
        return;
    // Zeroing clears every pointer and slice first; the fields whose "none" is -1 are then set
    // apart.
    memset(static_cast<void *>(info), 0, sizeof(*info));
    info->bufferedstatus = -1;
    info->network_error = -1;
    info->npdus = -1;
    vbuf_init0(&info->keyword);
    vbuf_init0(&info->sourceaddr);
    vbuf_init0(&info->destaddr);
}

dlrinfo_t *dlrinfo_create()
{
    // dlrinfo_init ignores NULL, so a failed allocation is returned as NULL.
    auto *info = static_cast<dlrinfo_t *>(log_malloc(sizeof(dlrinfo_t), __func__));
    dlrinfo_init(info);
    return info;
}

void dlrinfo_destroy(dlrinfo_t *info)
{
    if (info == nullptr)
        return;
    // Left empty rather than dangling, so a second destroy is harmless.
    for (vbuf_t *buf : {&info->keyword, &info->sourceaddr, &info->destaddr}) {
        vbuf_freeptr(buf);
        vbuf_init0(buf);
    }
    // proxydata is freed and cleared, so destroying twice does not free it twice.
    log_free(info->proxydata, __func__);
    info->proxydata = nullptr;
}

void dlrinfo_free(dlrinfo_t *info)
{
    if (info == nullptr)
        return;
    dlrinfo_destroy(info);
    log_free(info, __func__);
}

void dlrinfo_free_ptr(dlrinfo_t **info)
{
    if (info == nullptr)
        return;
    // Frees the object, then clears the caller's pointer.
    dlrinfo_free(*info);
    *info = nullptr;
}

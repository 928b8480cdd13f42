/*
 * Builds the version string relno.build/date in caller storage and prints the product name, that
 * version and the OS as a banner, framed above and below by dash lines as long as the banner. Both
 * functions write through vbuf_t buffers set over stack arrays. The banner appends the slice that
 * version_get returns over verbuf, so verbuf must stay alive until that append is done.
 */
#include "version.h"

#include <cstdio>
#include <cstring>

#include "vbuftype.h"

const char p4build[] = "BUILD-26437d";
const char version_builddate[] = "2026-10-30";
static const char version_os[] = "Linux 64-bit, x86";

// sizeof counts the terminating zero, which the slice leaves out.
slice_t version_getos() { return slice_t{static_cast<uint32_t>(sizeof(version_os) - 1), version_os}; }

slice_t version_get(char *buf, const char *relno)
{
    vbuf_t vb;
    // 256 is the array size that version.h asks callers to pass as buf.
    vbuf_initbuf(&vb, buf, 256);
    vbuf_append(&vb, relno);
    vbuf_append(&vb, ".");
    vbuf_append(&vb, p4build + 6);  // "BUILD-" precedes the build number
    vbuf_append(&vb, "/");
    vbuf_append(&vb, version_builddate);
    return slice_from_vbuf(&vb);
}

void version_info2(const char *productname, const char *relno)
{
    char verbuf[256];
    char textbuf[256];
    vbuf_t text;
    vbuf_initbuf(&text, textbuf, sizeof(textbuf));
    vbuf_append(&text, productname);
    vbuf_append(&text, " ");
    vbuf_append_slice(&text, version_get(verbuf, relno));
    vbuf_append(&text, " (");
    vbuf_append_slice(&text, version_getos());
    vbuf_append(&text, ")");

    slice_t banner = slice_from_vbuf(&text);
    // The dash count equals banner.len, so each frame line is exactly as wide as the text.
    for (uint32_t i = 0; i < banner.len; i++)
        fputc('-', stdout);
    fputc('\n', stdout);
    fwrite(banner.ptr, 1, banner.len, stdout);
    fputc('\n', stdout);
    for (uint32_t i = 0; i < banner.len; i++)
        fputc('-', stdout);
    fputc('\n', stdout);
    // Called even though text started on textbuf, so the buffer gives up whatever storage it ended
    // up with.
    vbuf_freeptr(&text);
}

void version_info() { version_info2(ZUV_PRODUCTNAME, ZUV_RELEASE); }

// The text atlas reader. A page starts at the first line or after a blank
// line: its image name, then "key: value" lines (size, pma, ...). Every
// further line without a colon names a region of that page, followed by its
// own "key: value" lines: xy, size, orig, offset, rotate, index, or the
// compact bounds (x, y, w, h) and offsets (x, y, orig w, orig h).
#include <cstdlib>
#include <cstring>

#include "Files/Animation/SkeletonRuntime_Internal.h"

using namespace skeleton_runtime;

namespace {

// A stretch of the atlas text from begin up to but not including end. It owns nothing and has no
// terminating zero, so it is good only while the caller's text is, and is compared by length and
// bytes.
struct Span {
    const char* begin;
    const char* end;
    bool Empty() const { return begin == end; }
    bool Is(const char* text) const
    {
        const size_t n = std::strlen(text);
        return size_t(end - begin) == n && std::memcmp(begin, text, n) == 0;
    }
};

// Lines are split at '\n' alone, so dropping '\r' here is what lets CRLF text parse. A line of
// nothing but blanks comes out empty and so counts as a page break.
Span Trim(Span s)
{
    while (s.begin < s.end && (*s.begin == ' ' || *s.begin == '\t' || *s.begin == '\r')) ++s.begin;
    while (s.end > s.begin && (s.end[-1] == ' ' || s.end[-1] == '\t' || s.end[-1] == '\r')) --s.end;
    return s;
}

// Up to four comma-separated integers; the number read.
int ReadInts(Span value, int* out, int most)
{
    int n = 0;
    const char* p = value.begin;
    while (n < most && p < value.end) {
        while (p < value.end && (*p == ' ' || *p == '\t')) ++p;
        bool negative = false;
        if (p < value.end && (*p == '-' || *p == '+')) negative = *p++ == '-';
        // A part that does not start with a digit ends the read. Callers compare the count, so
        // "10, x" for xy gives 1 and the region keeps its old x and y.
        if (p >= value.end || *p < '0' || *p > '9') break;
        int64_t v = 0;
        while (p < value.end && *p >= '0' && *p <= '9') {
            // Growth stops once v reaches INT32_MAX, so the largest v is 2147483646 * 10 + 9,
            // which fits 64 bits. The remaining digits are still consumed: 4294967296 ends up as
            // 2147483647.
            if (v < INT32_MAX) v = v * 10 + (*p - '0');
            ++p;
        }
        if (v > INT32_MAX) v = INT32_MAX;
        // Whatever follows the digits is skipped up to the comma, so "12.7, 3" reads as 12 and 3.
        out[n++] = int(negative ? -v : v);
        while (p < value.end && *p != ',') ++p;
        if (p < value.end) ++p;
    }
    return n;
}

// Unknown keys are ignored, and a repeated key overwrites the earlier value.
void SetRegionValue(spAtlasRegion* r, Span key, Span value)
{
    int v[4] = {0, 0, 0, 0};
    if (key.Is("xy")) {
        if (ReadInts(value, v, 2) == 2) r->x = v[0], r->y = v[1];
    } else if (key.Is("size")) {
        if (ReadInts(value, v, 2) == 2) r->width = v[0], r->height = v[1];
    } else if (key.Is("bounds")) {
        if (ReadInts(value, v, 4) == 4) r->x = v[0], r->y = v[1], r->width = v[2], r->height = v[3];
    } else if (key.Is("orig")) {
        if (ReadInts(value, v, 2) == 2) r->originalWidth = v[0], r->originalHeight = v[1];
    } else if (key.Is("offset")) {
        if (ReadInts(value, v, 2) == 2) r->offsetX = v[0], r->offsetY = v[1];
    } else if (key.Is("offsets")) {
        if (ReadInts(value, v, 4) == 4)
            r->offsetX = v[0], r->offsetY = v[1], r->originalWidth = v[2], r->originalHeight = v[3];
    } else if (key.Is("rotate")) {
        if (value.Is("true"))
            r->degrees = 90;
        else if (value.Is("false"))
            r->degrees = 0;
        else if (ReadInts(value, v, 1) == 1)
            r->degrees = v[0];
        // "true" and "90" both set the flag, by which FinishRegion swaps the region's sides.
        r->rotate = r->degrees == 90 ? 1 : 0;
    } else if (key.Is("index")) {
        if (ReadInts(value, v, 1) == 1) r->index = v[0];
    }
}

void SetPageValue(spAtlasPage* page, Span key, Span value)
{
    int v[2] = {0, 0};
    if (key.Is("size")) {
        if (ReadInts(value, v, 2) == 2) page->width = v[0], page->height = v[1];
    } else if (key.Is("pma")) {
        // Anything but the exact text "true" turns it off.
        page->premultipliedAlpha = value.Is("true") ? 1 : 0;
    }
}

// folder + "/" + name, or name alone for an empty folder; a folder that
// already ends in a separator gets none added.
char* PagePath(const char* folder, const char* name)
{
    const size_t f = folder != nullptr ? std::strlen(folder) : 0, n = std::strlen(name);
    const bool separator = f > 0 && folder[f - 1] != '/' && folder[f - 1] != '\\';
    // The two extra bytes are for a separator and the terminating zero: "img" and "a.png" need 3 +
    // 5 + 2 = 10. The caller frees the result.
    char* path = static_cast<char*>(_spMalloc(f + n + 2, __FILE__, __LINE__));
    if (path == nullptr) return nullptr;
    if (f > 0) std::memcpy(path, folder, f);
    size_t at = f;
    if (separator) path[at++] = '/';
    std::memcpy(path + at, name, n + 1);
    return path;
}

// Needs all of the region's lines read, since size may come after xy, and its page's size set.
void FinishRegion(spAtlasRegion* r)
{
    // Without an original size the region counts as untrimmed, its packed size being the whole
    // image.
    if (r->originalWidth == 0 && r->originalHeight == 0) {
        r->originalWidth = r->width;
        r->originalHeight = r->height;
    }
    const spAtlasPage* page = r->page;
    const float pw = float(page->width), ph = float(page->height);
    // Every field may be anywhere in the int range: the far edges are summed wide.
    const int64_t w = r->rotate ? r->height : r->width, h = r->rotate ? r->width : r->height;
    r->u = pw > 0 ? float(r->x) / pw : 0;
    r->v = ph > 0 ? float(r->y) / ph : 0;
    // A rotated region lies on its side in the page: 30 wide, 50 high at x 100 on a page 200 wide
    // runs from u 0.5 to u2 (100 + 50) / 200 = 0.75. A page without a size gets 0 instead of a
    // division by zero.
    r->u2 = pw > 0 ? float(r->x + w) / pw : 0;
    r->v2 = ph > 0 ? float(r->y + h) / ph : 0;
}

// Frees the atlas with all pages and regions linked so far, so the caller must not touch it again.
// A name not yet linked has to be freed before the call.
bool Fail(spAtlas* atlas, const char* why)
{
    ReportError(why);
    spAtlas_dispose(atlas);
    return false;
}

}  // namespace

// The page is not linked into atlas->pages; that is left to the caller.
spAtlasPage* spAtlasPage_create(spAtlas* atlas, const char* name)
{
    spAtlasPage* page = SP_NEW(spAtlasPage);
    if (page == nullptr) return nullptr;
    page->atlas = atlas;
    page->name = CopyText(name != nullptr ? name : "");
    return page;
}

void spAtlasPage_dispose(spAtlasPage* page)
{
    if (page == nullptr) return;
    // This also runs for pages whose texture was never created, when parsing fails midway.
    _spAtlasPage_disposeTexture(page);
    _spFree(page->name);
    _spFree(page);
}

spAtlasRegion* spAtlasRegion_create()
{
    spAtlasRegion* r = SP_NEW(spAtlasRegion);
    // -1 marks a region without an index line, as distinct from a written index of 0.
    if (r != nullptr) r->index = -1;
    return r;
}

// The page is only referred to, not owned, and the region is not unlinked from its list.
void spAtlasRegion_dispose(spAtlasRegion* region)
{
    if (region == nullptr) return;
    _spFree(region->name);
    _spFree(region);
}

spAtlas* spAtlas_create(const char* text, int length, const char* folder, void* rendererObject)
{
    if (text == nullptr || length < 0) return nullptr;
    // The list heads and next links are not cleared here, so the walks below rely on SP_NEW giving
    // zeroed memory.
    spAtlas* atlas = SP_NEW(spAtlas);
    if (atlas == nullptr) return nullptr;
    atlas->rendererObject = rendererObject;
    // Each tail points at the link to fill next, which keeps file order and needs no special case
    // for the first entry.
    spAtlasPage** pageTail = &atlas->pages;
    spAtlasRegion** regionTail = &atlas->regions;
    spAtlasPage* page = nullptr;
    spAtlasRegion* region = nullptr;
    bool pageNext = true;
    const char* p = text;
    const char* const end = text + length;
    while (p < end) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (eol == nullptr) eol = end;
        const Span line = Trim({p, eol});
        p = eol < end ? eol + 1 : end;
        if (line.Empty()) {
            pageNext = true;
            continue;
        }
        // The first colon splits the line, so a value may hold further colons but a name may hold
        // none.
        const char* colon = static_cast<const char*>(std::memchr(line.begin, ':', size_t(line.end - line.begin)));
        if (colon == nullptr) {
            char* name = CopyText(line.begin, size_t(line.end - line.begin));
            if (name == nullptr) return Fail(atlas, "Atlas: out of memory"), nullptr;
            if (pageNext || page == nullptr) {
                spAtlasPage* next = spAtlasPage_create(atlas, nullptr);
                if (next == nullptr) {
                    _spFree(name);
                    return Fail(atlas, "Atlas: out of memory"), nullptr;
                }
                // The page was made with an empty name because the line has no terminating zero;
                // the measured copy replaces it.
                _spFree(next->name);
                next->name = name;
                *pageTail = page = next;
                pageTail = &next->next;
                // Otherwise the new page's size line would go to the previous page's last region.
                region = nullptr;
                pageNext = false;
            } else {
                spAtlasRegion* next = spAtlasRegion_create();
                if (next == nullptr) {
                    _spFree(name);
                    return Fail(atlas, "Atlas: out of memory"), nullptr;
                }
                next->name = name;
                next->page = page;
                *regionTail = region = next;
                regionTail = &next->next;
            }
            continue;
        }
        if (page == nullptr) return Fail(atlas, "Atlas: a value before the first page name"), nullptr;
        const Span key = Trim({line.begin, colon}), value = Trim({colon + 1, line.end});
        if (region != nullptr)
            SetRegionValue(region, key, value);
        else
            SetPageValue(page, key, value);
    }
    // Textures wait until the whole text is read, so each page's size and pma are already set. The
    // path is freed right after the call.
    for (spAtlasPage* pg = atlas->pages; pg != nullptr; pg = pg->next) {
        char* path = PagePath(folder, pg->name);
        if (path == nullptr) return Fail(atlas, "Atlas: out of memory"), nullptr;
        _spAtlasPage_createTexture(pg, path);
        _spFree(path);
    }
    for (spAtlasRegion* r = atlas->regions; r != nullptr; r = r->next) FinishRegion(r);
    return atlas;
}

void spAtlas_dispose(spAtlas* atlas)
{
    if (atlas == nullptr) return;
    for (spAtlasRegion* r = atlas->regions; r != nullptr;) {
        // The link is read before its owner is freed.
        spAtlasRegion* next = r->next;
        spAtlasRegion_dispose(r);
        r = next;
    }
    for (spAtlasPage* pg = atlas->pages; pg != nullptr;) {
        spAtlasPage* next = pg->next;
        spAtlasPage_dispose(pg);
        pg = next;
    }
    _spFree(atlas);
}

// Exact, case-sensitive linear search. Among regions sharing a name the first in file order wins,
// whatever its index. The result still belongs to the atlas.
spAtlasRegion* spAtlas_findRegion(const spAtlas* atlas, const char* name)
{
    if (atlas == nullptr || name == nullptr) return nullptr;
    for (spAtlasRegion* r = atlas->regions; r != nullptr; r = r->next)
        if (std::strcmp(r->name, name) == 0) return r;
    return nullptr;
}

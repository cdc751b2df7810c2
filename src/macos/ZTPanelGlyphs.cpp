/*
 * Finds the picture and the advance of a character for the panels' text. One texture serves all of
 * it: the compiled-in sheet fills the top rows, and below it lies a grid of equal slots for glyphs
 * made on demand. A lookup tries the sheet, then the slots already filled, then the installed
 * fonts through FreeType, and draws a box with the code point when no font helps. Each filled slot
 * takes the next version number, so a holder of the texture can fetch what changed since its copy.
 * BeginFrame has to mark each new frame, because slots used in the current one are not handed out
 * again. All functions share one object without a lock, so calls must not overlap between threads.
 */
#include "macos/ZTPanelGlyphs.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>

#include "Files/Font/Font_Builtin.h"
#include "Files/Font/Font_Class.h"
#include "Files/Graphics/Graphics_ImageDecode.h"

namespace {

// Glyphs below this code point are found in a table, the rest by search.
constexpr uint32_t kTableEnd = 0x2200;
// Rows of the texture below the compiled-in sheet, at least, for the cache.
constexpr int kCacheRows = 256;
// Font files looked at, and faces kept open at once.
constexpr size_t kMaxFontFiles = 1024;
// A file whose face was closed keeps its character bitmaps, so using it again costs an open but no
// second walk through its character map.
constexpr size_t kMaxOpenFaces = 32;
// Depth counts from 0 for what lies directly in a font folder; a folder met at depth 8 is not
// entered.
constexpr int kMaxFolderDepth = 8;
// 0x1100 pages of 256 code points each, so a page number fits in 16 bits.
constexpr uint32_t kPages = 0x110000 >> 8;
// Looked through after every other installed font: it covers the CJK
// ideographs, kana and hangul that the usual desktop faces lack.
const char* const kFallbackFonts[] = {
    "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
    "/usr/share/fonts-droid-fallback/truetype/DroidSansFallback.ttf",
};

// Characters that draw nothing and have no advance: controls, joiners, direction marks, variation
// selectors and the like. They get an empty glyph and take up neither a slot nor a code box. Tab
// falls in the range too, but the table gives it the space's glyph first.
bool Invisible(uint32_t c)
{
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x34F || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || (c >= 0xFE00 && c <= 0xFE0F) ||
           c == 0xFEFF || (c >= 0xE0000 && c <= 0xE0FFF);
}

// FreeType measures in 64ths of a pixel. Rounding up keeps a fraction from being lost: 64 gives 1,
// 65 gives 2.
int Up(FT_Pos v) { return int(std::ceil(double(v) / 64.0)); }

// The folders fonts are installed in, the user's own first.
std::vector<std::string> FontFolders()
{
    std::vector<std::string> folders;
    const char* home = std::getenv("HOME");
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // A relative path counts as unset, so the default under the home folder is used instead.
    if (dataHome != nullptr && dataHome[0] == '/')
        folders.push_back(std::string(dataHome) + "/fonts");
    else if (home != nullptr && home[0] == '/')
        folders.push_back(std::string(home) + "/.local/share/fonts");
    if (home != nullptr && home[0] == '/') folders.push_back(std::string(home) + "/.fonts");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    const std::string dirs = dataDirs != nullptr && dataDirs[0] != '\0' ? dataDirs : "/usr/local/share:/usr/share";
    // The list is split at its colons and empty or relative pieces are dropped: "/a::b:/c" gives
    // /a/fonts and /c/fonts. Without a further colon, end becomes the string's length and the next
    // step passes it, which ends the loop.
    for (size_t at = 0; at <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', at), dirs.size());
        if (end > at && dirs[at] == '/') folders.push_back(dirs.substr(at, end - at) + "/fonts");
        at = end + 1;
    }
    // Keeps the first of equal folders, so that a folder named by two variables is not walked
    // twice and its files do not count twice towards the limit.
    std::vector<std::string> unique;
    for (const std::string& f : folders)
        if (std::find(unique.begin(), unique.end(), f) == unique.end()) unique.push_back(f);
    return unique;
}

// Bold upright faces first, as the panels' own face is, then upright, then
// light and slanted ones.
int Rank(const std::string& path)
{
    // Just the file name is judged, so a folder called "bold" lifts nothing.
    std::string name = std::filesystem::path(path).filename().string();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const auto has = [&name](const char* s) { return name.find(s) != std::string::npos; };
    // The order of the tests matters: "Sans-BoldItalic.ttf" ranks 3 for its slant, though it is
    // bold as well.
    if (has("italic") || has("oblique")) return 3;
    if (has("light") || has("thin")) return 2;
    return has("bold") ? 0 : 1;
}

// Lists the font files in the order they are tried: by rank, then by path, so the result does not
// hang on the order a folder happens to list its entries. The order of the folders decides just
// which files are taken before the limit is reached.
std::vector<std::string> FontFiles()
{
    std::vector<std::string> files;
    for (const std::string& folder : FontFolders()) {
        // With an error code a missing folder throws nothing: its loop is skipped and the next
        // folder follows.
        std::error_code ec;
        std::filesystem::recursive_directory_iterator it(
            folder, std::filesystem::directory_options::skip_permission_denied, ec);
        for (; !ec && it != std::filesystem::recursive_directory_iterator() && files.size() < kMaxFontFiles;
             it.increment(ec)) {
            if (it.depth() >= kMaxFolderDepth) it.disable_recursion_pending();
            // Kept apart from ec, so that one entry that can't be examined is passed over without
            // ending the walk of its folder.
            std::error_code kind;
            if (!it->is_regular_file(kind)) continue;
            std::string ext = it->path().extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            if (ext == ".ttf" || ext == ".otf" || ext == ".ttc" || ext == ".otc") files.push_back(it->path().string());
        }
    }
    std::stable_sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
        const int ra = Rank(a), rb = Rank(b);
        return ra != rb ? ra < rb : a < b;
    });
    // The fallback comes last, whether the folders held it or not.
    for (const char* fallback : kFallbackFonts) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(fallback, ec)) continue;
        // Taken out of its sorted place before it is appended, so that it is in the list once. The
        // first fallback that exists is used and the other ignored.
        files.erase(std::remove(files.begin(), files.end(), fallback), files.end());
        files.push_back(fallback);
        break;
    }
    return files;
}

// A glyph's image before it is placed in a slot. The offset counts from the pen position and top
// from the baseline, negative upwards; coverage holds width times rows bytes with no padding
// between rows.
struct Rendered {
    int shift = 0, offset = 0, top = 0;
    int width = 0, rows = 0;
    std::vector<uint8_t> coverage;
};

// The installed fonts, looked through in order for a character. Each file's
// characters are read once, into the pages it covers and a bitmap of each
// such page, and a bitmap of every page joins them all: once every file is
// read, a character no font has costs one test, and a face is opened only
// for a file that has the character.
class InstalledFonts {
public:
    ~InstalledFonts() { close(); }

    // Fills out from the first usable file that has the character and can draw it. Files are
    // described as the search reaches them, so a character found in the second file leaves the
    // third unread.
    bool render(uint32_t ch, Rendered& out)
    {
        if (!m_started) start();
        // Both tests must come before covered(), whose bitmaps are not there without a library and
        // end at 0x10FFFF.
        if (m_library == nullptr || ch >= 0x110000) return false;
        if (m_allDescribed && !covered(ch)) return false;
        for (size_t i = 0; i < m_files.size(); ++i) {
            File& file = m_files[i];
            if (!file.described) describe(i);
            if (!file.usable || !file.has(ch)) continue;
            // A face that fails to open or to draw the character does not end the search; a later
            // file may still have it.
            FT_Face face = open(i);
            if (face != nullptr && Rasterise(face, ch, out)) return true;
        }
        // Reached when no file gave the character, which means the loop has described them all.
        // From here on m_covered can rule out a character by itself.
        m_allDescribed = true;
        return false;
    }

    // Closes every face and forgets every file: the next character looks
    // for the installed fonts again.
    void close()
    {
        // The faces go before the library, because FT_Done_FreeType frees the faces that belong to
        // it and their handles would then be dangling.
        for (const OpenFace& f : m_open) FT_Done_Face(f.face);
        m_open.clear();
        if (m_library != nullptr) FT_Done_FreeType(m_library);
        m_library = nullptr;
        m_files.clear();
        m_covered.clear();
        m_started = m_allDescribed = false;
    }

private:
    using PageBits = std::bitset<256>;
    // What is known of one font file. The vectors run in parallel: characters[n] is the bitmap of
    // the page pages[n].
    struct File {
        std::string path;
        bool described = false, usable = false;
        std::vector<uint16_t> pages;       // the pages it covers, ascending
        std::vector<PageBits> characters;  // of each of them
        bool has(uint32_t ch) const
        {
            // U+05D0 is looked up as page 5, bit 0xD0. The binary search needs the pages in
            // ascending order.
            const auto at = std::lower_bound(pages.begin(), pages.end(), uint16_t(ch >> 8));
            return at != pages.end() && *at == (ch >> 8) && characters[size_t(at - pages.begin())].test(ch & 0xFF);
        }
    };
    // The file is an index into m_files, which keeps its order from start() until close() empties
    // both lists.
    struct OpenFace {
        size_t file;
        FT_Face face;
        uint64_t lastUse;
    };

    static bool Rasterise(FT_Face face, uint32_t ch, Rendered& out)
    {
        const FT_UInt index = FT_Get_Char_Index(face, ch);
        // Index 0 is the font's own "missing" glyph. Taking it would show an empty box and stop
        // the search of the other fonts.
        if (index == 0) return false;
        if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0 ||
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
            return false;
        const FT_Bitmap& b = face->glyph->bitmap;
        // A glyph without rows, such as a space, passes and brings just its advance. Pixel modes
        // other than grey and one-bit, colour among them, are refused, as the copy below can't
        // read them.
        if (b.rows > 0 && b.pixel_mode != FT_PIXEL_MODE_GRAY && b.pixel_mode != FT_PIXEL_MODE_MONO) return false;
        out.shift = Up(face->glyph->advance.x);
        out.offset = face->glyph->bitmap_left;
        // FreeType counts bitmap_top upwards from the baseline and the panels count downwards: 9
        // becomes -9.
        out.top = -face->glyph->bitmap_top;
        out.width = int(b.width);
        out.rows = int(b.rows);
        out.coverage.assign(size_t(b.width) * b.rows, 0);
        for (unsigned y = 0; y < b.rows; ++y) {
            // Rows may be padded, and the pitch may be negative, so the step has to be signed and
            // can't be taken from the width.
            const uint8_t* row = b.buffer + ptrdiff_t(y) * b.pitch;
            // One-bit rows pack eight pixels to a byte, highest bit first: x = 10 reads byte 1
            // with mask 0x20.
            for (unsigned x = 0; x < b.width; ++x)
                out.coverage[y * b.width + x] =
                    b.pixel_mode == FT_PIXEL_MODE_MONO ? ((row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0) : row[x];
        }
        return true;
    }

    bool covered(uint32_t ch) const { return m_covered[ch >> 8].test(ch & 0xFF); }

    void start()
    {
        // Set before anything can fail, so that a FreeType that won't start is not tried again for
        // each character until close() clears it.
        m_started = true;
        if (FT_Init_FreeType(&m_library) != 0) {
            m_library = nullptr;
            return;
        }
        m_covered.assign(kPages, PageBits());
        for (std::string& path : FontFiles()) m_files.push_back({std::move(path)});
    }

    FT_Face openFile(const std::string& path)
    {
        FT_Face face = nullptr;
        // Face 0 is the first of a collection; the other faces in the file are not looked at.
        if (FT_New_Face(m_library, path.c_str(), 0, &face) != 0) return nullptr;
        // Accepts outline fonts with a Unicode character map, at 11 points and 96 dots per inch,
        // which is 11 * 96 / 72, or about 14.7 pixels to the em. A face refused here is closed at
        // once; one that is returned belongs to the caller, who hands it to keep().
        if (!FT_IS_SCALABLE(face) || FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0 ||
            FT_Set_Char_Size(face, 0, FT_F26Dot6(11 * 64), 96, 96) != 0) {
            FT_Done_Face(face);
            return nullptr;
        }
        return face;
    }

    void describe(size_t i)
    {
        File& file = m_files[i];
        // Set first, so that a file that can't be opened is tried once and stays unusable.
        file.described = true;
        FT_Face face = openFile(file.path);
        if (face == nullptr) return;
        file.usable = true;
        // The character map walks in ascending order, so the pages come sorted.
        FT_UInt index = 0;
        for (FT_ULong c = FT_Get_First_Char(face, &index); index != 0 && c < 0x110000;
             c = FT_Get_Next_Char(face, c, &index)) {
            const auto page = uint16_t(c >> 8);
            // A new page starts when the number differs from the last one: U+0041, U+0061 and
            // U+0391 give the pages 0 and 3. The two vectors must grow together.
            if (file.pages.empty() || file.pages.back() != page) {
                file.pages.push_back(page);
                file.characters.emplace_back();
            }
            file.characters.back().set(c & 0xFF);
            m_covered[page].set(c & 0xFF);
        }
        // The face stays open because render() asks for it next if the file has the character. A
        // file is described before it is first opened for drawing, so it can't be in m_open yet.
        keep(i, face);
    }

    // Answers the face kept for the file or opens it again. The handle holds until a later keep()
    // or close() may free it, so it is to be used straight away.
    FT_Face open(size_t i)
    {
        for (OpenFace& f : m_open)
            if (f.file == i) {
                f.lastUse = ++m_uses;
                return f.face;
            }
        FT_Face face = openFile(m_files[i].path);
        if (face == nullptr) {
            // The file could be read once but no longer can, so it is skipped from now on. Its
            // bits stay in m_covered, which costs a search through the files but gives no wrong
            // answer.
            m_files[i].usable = false;
            return nullptr;
        }
        keep(i, face);
        return face;
    }

    // Keeps a face open, closing the one used longest ago past the limit.
    void keep(size_t i, FT_Face face)
    {
        // The limit is checked before the new face is added, so the list never grows past it.
        if (m_open.size() >= kMaxOpenFaces) {
            auto oldest = std::min_element(m_open.begin(), m_open.end(),
                                           [](const OpenFace& a, const OpenFace& b) { return a.lastUse < b.lastUse; });
            FT_Done_Face(oldest->face);
            m_open.erase(oldest);
        }
        m_open.push_back({i, face, ++m_uses});
    }

    bool m_started = false;
    // Every file has been read: m_covered then holds every character any of them has.
    bool m_allDescribed = false;
    FT_Library m_library = nullptr;
    std::vector<File> m_files;
    std::vector<PageBits> m_covered;  // a bitmap of every page
    std::vector<OpenFace> m_open;
    uint64_t m_uses = 0;
};

// The hexadecimal digits, 3 x 5 pixels, a row of three bits each.
constexpr uint8_t kHexDigits[16][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1}, {7, 4, 7, 1, 7},
    {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}, {2, 5, 7, 5, 5}, {6, 5, 6, 5, 6},
    {3, 4, 4, 4, 3}, {6, 5, 5, 5, 6}, {7, 4, 7, 4, 7}, {7, 4, 4, 4, 4},
};

// What stands for a character no font has: a box that shows its code point
// in hexadecimal, four digits in two rows (six past U+FFFF), so that any two
// such characters look different. It sits on the baseline.
Rendered CodeBox(uint32_t ch, int lineHeight, int baseline)
{
    // Digits to a row: two rows of two, or of three past U+FFFF.
    const int columns = ch > 0xFFFF ? 3 : 2;
    const int pad = lineHeight >= 15 ? 1 : 0;
    // Border, padding and digits of 3 by 5 pixels with a gap of one between them. Four digits with
    // padding make a box 11 wide and 15 high, which is why padding needs a line of at least 15;
    // without it the box is 9 by 13.
    const int width = 2 + 2 * pad + 4 * columns - 1, rows = 2 + 2 * pad + 11;
    Rendered r;
    r.width = width;
    r.rows = rows;
    r.offset = 1;
    r.shift = width + 2;
    // 1 - rows puts the bottom edge on the baseline. If that would start above the line, the box
    // moves down instead: 15 rows over a baseline of 12 give -12, not -14.
    r.top = std::max(1 - rows, -baseline);
    r.coverage.assign(size_t(width) * size_t(rows), 0);
    const auto set = [&r](int x, int y) { r.coverage[size_t(y) * size_t(r.width) + size_t(x)] = 255; };
    for (int x = 0; x < width; ++x) set(x, 0), set(x, rows - 1);
    for (int y = 0; y < rows; ++y) set(0, y), set(width - 1, y);
    for (int digit = 0; digit < 2 * columns; ++digit) {
        // Takes the highest digit first, so U+05D0 reads "05" above "D0".
        const uint8_t* glyph = kHexDigits[(ch >> (4 * (2 * columns - 1 - digit))) & 0xF];
        const int left = 1 + pad + (digit % columns) * 4, top = 1 + pad + (digit / columns) * 6;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 3; ++x)
                if ((glyph[y] >> (2 - x)) & 1) set(left + x, top + y);
    }
    return r;
}

// One cell of the cache. Version 0 means it has not been filled since it was last reset, so
// updatesSince() passes over it.
struct Slot {
    uint32_t ch = 0;
    bool taken = false;
    uint32_t lastFrame = 0;
    uint64_t version = 0;
    ZTPanelGlyph glyph;
};

// Holds the sheet's glyphs, the slots and the texture's coverage, and decides which glyph stands
// for a character. The number of slots is fixed in the constructor.
class Glyphs {
public:
    Glyphs()
    {
        const ZTEmbeddedFont& font = g_PanelFont;
        // Maps a character to its index in the font's glyphs, or -1. The indices are 16 bits wide,
        // which is why the loop below stops at INT16_MAX.
        m_table.assign(kTableEnd, -1);
        int height = 1;
        for (int i = 0; i < font.glyphCount && i < INT16_MAX; ++i) {
            const ZTGlyph2& g = font.glyphs[i].head;
            if (g.ch < kTableEnd) m_table[g.ch] = int16_t(i);
            height = std::max<int>(height, g.h);
        }
        m_lineHeight = height;
        m_baseline = g_PanelFontBaseline;
        // The sheet's size, from its PNG header.
        const uint8_t* png = font.image;
        // Width and height are big-endian numbers at bytes 16 and 20: the bytes 0, 0, 2, 0 mean
        // 512. Reading them here lets the layout be fixed while the decoding waits until the image
        // is asked for.
        if (font.imageLength >= 24) {
            m_sheetWidth = int(uint32_t(png[16]) << 24 | uint32_t(png[17]) << 16 | uint32_t(png[18]) << 8 | png[19]);
            m_sheetHeight = int(uint32_t(png[20]) << 24 | uint32_t(png[21]) << 16 | uint32_t(png[22]) << 8 | png[23]);
        }
        m_sheetWidth = std::clamp(m_sheetWidth, 1, 4096);
        m_sheetHeight = std::clamp(m_sheetHeight, 1, 4096);
        m_width = std::max(m_sheetWidth, 256);
        // The smallest power of two that leaves room for the cache: a sheet of 200 rows needs 456
        // and gets 512, which leaves 312 for slots.
        m_height = 1;
        while (m_height < m_sheetHeight + kCacheRows) m_height *= 2;
        // Room for a glyph twice as wide as the line is high, with an empty pixel on each side to
        // keep neighbours apart. A line of 15 gives slots of 32 by 17.
        m_slotWidth = 2 * m_lineHeight + 2;
        m_slotHeight = m_lineHeight + 2;
        const int columns = m_width / m_slotWidth, rows = (m_height - m_sheetHeight) / m_slotHeight;
        // If a slot is wider than the texture there are no columns and so no slots; freeSlot()
        // then answers -1 and the division in slotOrigin() is not reached.
        m_columns = std::max(columns, 0);
        m_slots.resize(size_t(m_columns) * size_t(std::max(rows, 0)));
        m_cache.assign(size_t(m_width) * size_t(m_height - m_sheetHeight), 0);
        // Shown when no slot is free: the first of these glyphs that the sheet has.
        m_mark = embedded(ZT_PANEL_REPLACEMENT);
        if (m_mark == nullptr) m_mark = embedded(REPLACEMENT_GLYPH);
        if (m_mark == nullptr && font.glyphCount > 0) m_mark = &font.glyphs[0].head;
        // What the table answers at once: the compiled-in glyphs and the invisible characters.
        m_direct.resize(kTableEnd);
        // A separate flag is needed because an invisible character's answer is an empty glyph,
        // which looks the same as an entry not filled in.
        m_known.assign(kTableEnd, 0);
        for (uint32_t c = 0; c < kTableEnd; ++c) {
            const ZTGlyph2* g = embedded(c == '\t' ? ' ' : c);
            if (c != '\t' && Invisible(c))
                m_known[c] = 1;
            else if (g != nullptr)
                m_direct[c] = FromSheet(*g), m_known[c] = 1;
        }
    }

    // The advance of a character below 128.
    int asciiShift(unsigned char c) const { return m_direct[c].shift; }

    // Goes from the cheapest source to the dearest. The place in the answer holds while its slot
    // is not refilled, so a glyph from a slot should be asked for again in each frame.
    ZTPanelGlyph find(uint32_t ch)
    {
        if (ch < kTableEnd && m_known[ch] != 0) return m_direct[ch];
        if (Invisible(ch)) return {};
        if (const ZTGlyph2* g = embedded(ch)) return FromSheet(*g);
        const auto at = m_index.find(ch);
        if (at != m_index.end()) {
            Slot& slot = m_slots[size_t(at->second)];
            use(slot);
            return slot.glyph;
        }
        // Chosen before the fonts are searched, so a frame that has used up the cache spends no
        // time on drawing. The character gets the mark, is not remembered, and is tried again when
        // next asked for.
        const int free = freeSlot();
        if (free < 0) return mark();
        Rendered r;
        if (!m_fonts.render(ch, r)) r = CodeBox(ch, m_lineHeight, m_baseline);
        Slot& slot = m_slots[size_t(free)];
        // The old character must leave the index, or it would go on being found in a slot that now
        // shows another. The count rises just for a slot that was empty.
        if (slot.taken)
            m_index.erase(slot.ch);
        else
            ++m_cached;
        fill(free, r);
        slot.ch = ch;
        slot.taken = true;
        use(slot);
        // The new number tells holders of the texture that this slot's pixels have changed.
        slot.version = ++m_version;
        m_index.emplace(ch, free);
        return slot.glyph;
    }

    // Forgets the installed fonts and every glyph made from them.
    void forgetFonts()
    {
        // The version is not set back, so copies made earlier still see later fills as newer. The
        // count of used slots is, so slots handed out before this call can be refilled within the
        // same frame.
        m_fonts.close();
        m_index.clear();
        for (Slot& slot : m_slots) slot = Slot();
        m_cached = m_usedThisFrame = 0;
    }

    void beginFrame()
    {
        // The new number makes the slots of earlier frames free for reuse; without it the cache
        // would fill up and then give just the mark.
        ++m_frame;
        m_usedThisFrame = 0;
    }
    int lineHeight() const { return m_lineHeight; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    uint64_t version() const { return m_version; }
    size_t cached() const { return m_cached; }
    size_t capacity() const { return m_slots.size(); }

    std::vector<uint8_t> image()
    {
        if (!m_decoded) decodeSheet();
        std::vector<uint8_t> coverage(size_t(m_width) * size_t(m_height), 0);
        // Copied row by row because the texture can be wider than the sheet. If the sheet could
        // not be decoded, its rows stay zero.
        if (!m_sheet.empty())
            for (int y = 0; y < m_sheetHeight; ++y)
                std::memcpy(&coverage[size_t(y) * size_t(m_width)], &m_sheet[size_t(y) * size_t(m_sheetWidth)],
                            size_t(m_sheetWidth));
        // The cache has the texture's own width, so it goes in as one block.
        std::memcpy(&coverage[size_t(m_sheetHeight) * size_t(m_width)], m_cache.data(), m_cache.size());
        return coverage;
    }

    // Gives whole slots with their borders, so that nothing of an earlier glyph stays in the
    // caller's copy. A slot filled several times since then comes once, as it is now; version 0
    // asks for all that are filled.
    std::vector<ZTPanelGlyphUpdate> updatesSince(uint64_t version) const
    {
        std::vector<ZTPanelGlyphUpdate> updates;
        if (version >= m_version) return updates;
        for (size_t i = 0; i < m_slots.size(); ++i) {
            if (m_slots[i].version <= version) continue;
            ZTPanelGlyphUpdate u;
            slotOrigin(int(i), u.x, u.y);
            u.w = m_slotWidth;
            u.h = m_slotHeight;
            u.coverage.resize(size_t(u.w) * size_t(u.h));
            // The cache starts at the row below the sheet, so the sheet's height comes off the
            // texture's row.
            for (int y = 0; y < u.h; ++y)
                std::memcpy(&u.coverage[size_t(y) * size_t(u.w)],
                            &m_cache[size_t(u.y - m_sheetHeight + y) * size_t(m_width) + size_t(u.x)], size_t(u.w));
            updates.push_back(std::move(u));
        }
        return updates;
    }

private:
    const ZTGlyph2* embedded(uint32_t ch) const
    {
        const ZTEmbeddedFont& font = g_PanelFont;
        if (ch < kTableEnd) return m_table[ch] >= 0 ? &font.glyphs[m_table[ch]].head : nullptr;
        const ZTEmbeddedGlyph* end = font.glyphs + font.glyphCount;
        // The search relies on the font's glyphs being sorted by character.
        const ZTEmbeddedGlyph* g = std::lower_bound(
            font.glyphs, end, ch, [](const ZTEmbeddedGlyph& e, uint32_t c) { return e.head.ch < c; });
        return g != end && g->head.ch == ch ? &g->head : nullptr;
    }

    static ZTPanelGlyph FromSheet(const ZTGlyph2& g) { return {g.x, g.y, g.w, g.h, g.offset, g.shift}; }
    ZTPanelGlyph mark() const { return m_mark != nullptr ? FromSheet(*m_mark) : ZTPanelGlyph{}; }

    // Slots run from left to right, then down. With 8 columns of 32 by 17 below a sheet of 200
    // rows, slot 10 lies at x = 64, y = 217.
    void slotOrigin(int slot, int& x, int& y) const
    {
        x = (slot % m_columns) * m_slotWidth;
        y = m_sheetHeight + (slot / m_columns) * m_slotHeight;
    }

    void use(Slot& slot)
    {
        // Counts a slot once a frame, however often its glyph is drawn. freeSlot() compares this
        // count with the number of slots.
        if (slot.lastFrame == m_frame) return;
        slot.lastFrame = m_frame;
        ++m_usedThisFrame;
    }

    // A slot never used, else the one used longest ago and not in this frame.
    int freeSlot() const
    {
        if (m_usedThisFrame >= m_slots.size()) return -1;
        int best = -1;
        for (int i = 0; i < int(m_slots.size()); ++i) {
            const Slot& s = m_slots[size_t(i)];
            if (!s.taken) return i;
            // Slots of this frame are left alone because glyphs already handed out point at their
            // pixels.
            if (s.lastFrame != m_frame && (best < 0 || s.lastFrame < m_slots[size_t(best)].lastFrame)) best = i;
        }
        return best;
    }

    // Places the image in the slot on the panels' baseline; whatever reaches
    // past the line or the slot's width is cut.
    void fill(int slot, const Rendered& r)
    {
        int sx = 0, sy = 0;
        slotOrigin(slot, sx, sy);
        // Clears the whole slot, border included, as the glyph before may have covered more of it.
        for (int y = 0; y < m_slotHeight; ++y)
            std::memset(&m_cache[size_t(sy - m_sheetHeight + y) * size_t(m_width) + size_t(sx)], 0,
                        size_t(m_slotWidth));
        const int columns = std::min(r.width, m_slotWidth - 2);
        // With a baseline of 12, an image whose top is -9 starts on row 3 of the line.
        const int top = m_baseline + r.top;
        for (int row = 0; row < r.rows; ++row) {
            const int y = top + row;
            if (y < 0 || y >= m_lineHeight) continue;
            uint8_t* to = &m_cache[size_t(sy + 1 + y - m_sheetHeight) * size_t(m_width) + size_t(sx + 1)];
            std::memcpy(to, &r.coverage[size_t(row) * size_t(r.width)], size_t(columns));
        }
        Slot& s = m_slots[size_t(slot)];
        // The height is the whole line's, since the image already stands at its place within the
        // slot; drawing needs no offset downwards. The position fits 16 bits, as a sheet of at
        // most 4096 rows makes a texture of at most 8192.
        s.glyph = {int16_t(sx + 1), int16_t(sy + 1), int16_t(columns), int16_t(m_lineHeight),
                   int16_t(std::clamp(r.offset, -m_lineHeight, m_lineHeight)),
                   int16_t(std::clamp(r.shift, 0, 4 * m_lineHeight))};
    }

    // The compiled-in sheet's coverage, decoded once for every panel to come.
    void decodeSheet()
    {
        // Set before decoding, so that an image that fails is not decoded again on each call.
        m_decoded = true;
        ztPNGFile png{};
        int w = 0, h = 0;
        const uint8_t* pixels =
            ReadPNGFileCustomContext(&png, g_PanelFont.image, uint32_t(g_PanelFont.imageLength), &w, &h, false);
        // The layout was computed from the header, so an image of another size can't be copied
        // into it.
        if (pixels != nullptr && w == m_sheetWidth && h == m_sheetHeight) {
            m_sheet.resize(size_t(w) * size_t(h));
            // The coverage is the fourth byte of each four-byte pixel.
            for (size_t i = 0; i < m_sheet.size(); ++i) m_sheet[i] = pixels[i * 4 + 3];
        }
        FreePNG(&png, true);
    }

    std::vector<int16_t> m_table;
    std::vector<ZTPanelGlyph> m_direct;
    // 1 where m_direct holds the final answer, even if that is an empty glyph.
    std::vector<uint8_t> m_known;
    const ZTGlyph2* m_mark = nullptr;
    int m_lineHeight = 1, m_baseline = 0;
    int m_sheetWidth = 1, m_sheetHeight = 1;
    int m_width = 1, m_height = 1;
    int m_slotWidth = 1, m_slotHeight = 1, m_columns = 1;
    std::vector<Slot> m_slots;
    bool m_decoded = false;
    std::vector<uint8_t> m_sheet;  // coverage of the compiled-in sheet
    std::vector<uint8_t> m_cache;  // coverage of the texture's rows below the sheet
    // Holds the taken slots and no others.
    std::unordered_map<uint32_t, int> m_index;  // a character's slot
    size_t m_cached = 0;
    size_t m_usedThisFrame = 0;  // slots whose glyphs the current frame has used
    // Starts at 1, so that a fresh slot, whose lastFrame is 0, does not pass for one already used.
    uint32_t m_frame = 1;
    uint64_t m_version = 0;
    InstalledFonts m_fonts;
};

// Built on the first call. The installed fonts are not looked for until a character needs them.
Glyphs& TheGlyphs()
{
    static Glyphs glyphs;
    return glyphs;
}

}  // namespace

// Reads one UTF-8 character and moves p past it: E2 82 AC gives U+20AC. A malformed sequence moves
// p by one byte and gives the replacement, so reading picks up at the next byte. A zero byte is
// stepped over as well, so the caller has to test for the end first.
uint32_t ZTPanelGlyphs_NextCodePoint(const char*& p)
{
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    const uint32_t lead = s[0];
    if (lead < 0x80) {
        ++p;
        return lead;
    }
    int extra = 0;
    uint32_t c = 0, least = 0;
    // C0 and C1 could only spell characters below 0x80 in too many bytes, and F5 and up would pass
    // 0x10FFFF. Those, and stray continuation bytes, fall to the last branch.
    if (lead >= 0xC2 && lead <= 0xDF)
        extra = 1, c = lead & 0x1F, least = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF)
        extra = 2, c = lead & 0x0F, least = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4)
        extra = 3, c = lead & 0x07, least = 0x10000;
    else {
        ++p;
        return ZT_PANEL_REPLACEMENT;
    }
    // A zero ends the text and is no continuation byte, so this stops there.
    for (int i = 1; i <= extra; ++i) {
        if ((s[i] & 0xC0) != 0x80) {
            ++p;
            return ZT_PANEL_REPLACEMENT;
        }
        c = c << 6 | (s[i] & 0x3F);
    }
    // Refuses overlong spellings, such as E0 80 80 for zero, and surrogates. ED A0 80 yields three
    // replacements, one for each byte.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
        ++p;
        return ZT_PANEL_REPLACEMENT;
    }
    p += extra + 1;
    return c;
}

ZTPanelGlyph ZTPanelGlyphs_Find(uint32_t ch) { return TheGlyphs().find(ch); }

// Adds up the advances; a line break adds nothing. Measuring a character outside the sheet fills a
// slot and marks it used in this frame, just as drawing does. The text must not be null.
int ZTPanelGlyphs_TextWidth(const char* text)
{
    Glyphs& glyphs = TheGlyphs();
    int width = 0;
    for (const char* p = text; *p != '\0';) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x80) {
            width += glyphs.asciiShift(c);
            ++p;
        } else {
            width += glyphs.find(ZTPanelGlyphs_NextCodePoint(p)).shift;
        }
    }
    return width;
}
int ZTPanelGlyphs_LineHeight() { return TheGlyphs().lineHeight(); }
void ZTPanelGlyphs_BeginFrame() { TheGlyphs().beginFrame(); }
int ZTPanelGlyphs_TextureWidth() { return TheGlyphs().width(); }
int ZTPanelGlyphs_TextureHeight() { return TheGlyphs().height(); }
std::vector<uint8_t> ZTPanelGlyphs_TextureImage() { return TheGlyphs().image(); }
uint64_t ZTPanelGlyphs_Version() { return TheGlyphs().version(); }
// A caller that notes the version together with a full image can later bring its texture up to
// date with just these pieces.
std::vector<ZTPanelGlyphUpdate> ZTPanelGlyphs_UpdatesSince(uint64_t version)
{
    return TheGlyphs().updatesSince(version);
}
size_t ZTPanelGlyphs_CachedCount() { return TheGlyphs().cached(); }
size_t ZTPanelGlyphs_CacheCapacity() { return TheGlyphs().capacity(); }
void ZTPanelGlyphs_ForgetFonts() { TheGlyphs().forgetFonts(); }

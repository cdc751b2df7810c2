// The font information built-ins over the grid font of the fixture (font 0).
#include <string>
#include <vector>

#include "Files/Function/Function_Graphics.h"
#include "builtins/builtins_fixture.h"
#include "fonts_fixture.h"

namespace {

// Calls the font built-ins directly through their handlers and compares results and reported
// errors with the known layout of font 0. CallHandler packs plain numbers into arguments and
// gathers result and errors into this struct; Member then follows a path through a returned struct
// and gives text to compare. Font 9 stands for a font that does not exist.
struct Called {
    RValue result;
    std::vector<std::string> errors;
};

Called CallHandler(TRoutine handler, std::vector<double> values)
{
    std::vector<RValue> args(values.size());
    for (size_t i = 0; i < values.size(); ++i) MakeReal(&args[i], values[i]);
    Called called;
    // Set beforehand so that a handler that writes no result reads as undefined and not as
    // leftover memory.
    SetUndefined(&called.result);
    // Must exist before the handler runs, and its messages are copied out before it goes out of
    // scope.
    ZTErrorCapture capture;
    handler(called.result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
    called.errors = capture.messages();
    return called;
}

// The text of a member reached through a path of struct member names.
std::string Member(const RValue& value, std::initializer_list<const char*> path)
{
    const RValue* at = &value;
    for (const char* name : path) {
        // The kind is masked before it is compared. A step through a value that is no struct ends
        // with text instead of a bad pointer, and an absent member gives "no " and its name, which
        // lets a test expect absence.
        if ((at->kind & MASK_KIND_RVALUE) != VALUE_OBJECT) return "no struct";
        at = at->pObj->FindValue(name);
        if (at == nullptr || (at->kind & MASK_KIND_RVALUE) == VALUE_UNSET) return std::string("no ") + name;
    }
    return builtins_test::Show(*at);
}

}  // namespace

TEST_F(FontData, MissingFontsAreReportedByTheTextureGetters)
{
    // The three share one argument list; 65 is the character for the glyph query.
    for (TRoutine handler : {F_FontGetTexture, F_FontGetBaseUV, F_FontCacheGlyph}) {
        Called called = CallHandler(handler, {9, 65});
        ASSERT_EQ(called.errors.size(), 1u);
        EXPECT_EQ(called.errors[0], "trying to get texture from non-existing font");
        EXPECT_EQ(builtins_test::Show(called.result), "undefined undefined");
    }
    // The information struct of a missing font is silently nothing.
    Called info = CallHandler(F_FontGetInfo, {9});
    EXPECT_TRUE(info.errors.empty());
    EXPECT_EQ(builtins_test::Show(info.result), "undefined undefined");
}

TEST_F(FontData, TextureHandleAndCoordinatesOfAFont)
{
    Called texture = CallHandler(F_FontGetTexture, {0});
    ASSERT_EQ(texture.result.kind, VALUE_PTR);
    EXPECT_EQ(texture.result.ptr, Font_Data(0)->GetTexture());
    Called uvs = CallHandler(F_FontGetBaseUV, {0, 0});
    // The corners 0,0 and 1,1 span the whole texture.
    EXPECT_EQ(builtins_test::Show(uvs.result), "array [ 0,0,1,1 ]");
    // The result is an array, which the test releases itself.
    FREE_RValue(&uvs.result);
}

TEST_F(FontData, GlyphPlacesOnlyForCharactersTheFontHas)
{
    Called a = CallHandler(F_FontCacheGlyph, {0, 'A'});
    EXPECT_TRUE(a.errors.empty());
    EXPECT_EQ(Member(a.result, {"x"}), "number 21");
    EXPECT_EQ(Member(a.result, {"y"}), "number 1");
    // Drawing falls back to the replacement box; the glyph query does not.
    Called missing = CallHandler(F_FontCacheGlyph, {0, 0x4E2D});
    // Unlike a missing font, a missing character is no error: the result is undefined and nothing
    // is reported.
    EXPECT_TRUE(missing.errors.empty());
    EXPECT_EQ(builtins_test::Show(missing.result), "undefined undefined");
}

TEST_F(FontData, InformationStructWithGlyphsAndKerning)
{
    Called info = CallHandler(F_FontGetInfo, {0});
    ASSERT_TRUE(info.errors.empty());
    // Without kerning the member is absent, not an empty array. For V the array holds the other
    // character's code, 65 for A, and then the amount, -3. The bytes E2 96 AF are UTF-8 for
    // U+25AF, which is 9647. The path lists are braced in place, so their elements live as long as
    // this array.
    const struct {
        std::initializer_list<const char*> path;
        const char* expected;
    } members[] = {
        {{"name"}, "string Grid"},
        {{"size"}, "number 12"},
        {{"spriteIndex"}, "number -1"},
        {{"bold"}, "bool 0"},
        {{"glyphs", "A", "char"}, "number 65"},
        {{"glyphs", "A", "x"}, "number 21"},
        {{"glyphs", "A", "w"}, "number 8"},
        {{"glyphs", "A", "shift"}, "number 10"},
        {{"glyphs", "A", "kerning"}, "no kerning"},
        {{"glyphs", "V", "kerning"}, "array [ 65,-3 ]"},
        {{"glyphs", "\xE2\x96\xAF", "char"}, "number 9647"},  // the replacement box, named in UTF-8
    };
    for (const auto& m : members) EXPECT_EQ(Member(info.result, m.path), m.expected) << *m.path.begin();
    // The texture is the page entry's texture, not a handle.
    EXPECT_EQ(Member(info.result, {"texture"}), "number " + std::to_string(Font_Data(0)->m_pTPE->textureId));
}

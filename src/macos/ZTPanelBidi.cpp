#include "macos/ZTPanelBidi.h"

#include <algorithm>
#include <utility>

#include "Files/Base/CodePoint.h"

namespace {

// The directions a character resolves by: left to right, right to left
// (Hebrew), Arabic letter, European and Arabic numbers, a separator inside a
// number, a combining mark, and a neutral (spaces, punctuation, symbols).
enum Class : uint8_t { kL, kR, kAL, kEN, kAN, kCS, kNSM, kON };

bool In(uint32_t c, uint32_t first, uint32_t last) { return c >= first && c <= last; }

// The code point table's bidi classes, numbered in the standard's order.
enum : int16_t { kTableL = 1, kTableR = 4, kTableAL = 5, kTableEN = 9, kTableAN = 12, kTableCS = 13, kTableNSM = 14 };

// A mark that combines with the character before it: it stays after its
// base, and an Arabic letter's joins pass over it.
bool IsMark(uint32_t c)
{
    const int16_t category = utf8proc_get_property(int(c))->category;
    return category == CP_CATEGORY_MN || category == CP_CATEGORY_ME;
}

Class Classify(uint32_t c)
{
    switch (utf8proc_get_property(int(c))->bidi_class) {
    case kTableL: return kL;
    case kTableR: return kR;
    case kTableAL: return kAL;
    case kTableEN: return kEN;
    case kTableAN: return kAN;
    case kTableCS: return kCS;
    case kTableNSM: return kNSM;
    // A code point not yet assigned reads as its block's script does.
    case 0: return ZTPanelBidi_Affects(c) ? kR : kL;
    default: return kON;
    }
}

uint32_t Mirrored(uint32_t c)
{
    static constexpr std::pair<uint32_t, uint32_t> kPairs[] = {
        {'(', ')'},       {'<', '>'},       {'[', ']'},       {'{', '}'},       {0xAB, 0xBB},
        {0x2039, 0x203A}, {0x2045, 0x2046}, {0x207D, 0x207E}, {0x208D, 0x208E}, {0x2264, 0x2265},
        {0x3008, 0x3009}, {0x300A, 0x300B}, {0x300C, 0x300D}, {0x300E, 0x300F}, {0x3010, 0x3011},
    };
    for (const auto& [open, close] : kPairs) {
        if (c == open) return close;
        if (c == close) return open;
    }
    return c;
}

// How an Arabic letter joins its neighbours: not at all, to the one before
// it only (right-joining), to both (dual-joining), as the joining tatweel
// does, or not in the way (a mark, transparent).
enum Joining : uint8_t { kNone, kRight, kDual, kCausing, kTransparent };

struct Letter {
    uint32_t isolated;  // its presentation forms follow: final, then initial and medial for a dual-joining one
    Joining joining;
};

// U+0621 to U+064A.
constexpr Letter kLetters[] = {
    {0xFE80, kNone},  {0xFE81, kRight}, {0xFE83, kRight}, {0xFE85, kRight}, {0xFE87, kRight}, {0xFE89, kDual},
    {0xFE8D, kRight}, {0xFE8F, kDual},  {0xFE93, kRight}, {0xFE95, kDual},  {0xFE99, kDual},  {0xFE9D, kDual},
    {0xFEA1, kDual},  {0xFEA5, kDual},  {0xFEA9, kRight}, {0xFEAB, kRight}, {0xFEAD, kRight}, {0xFEAF, kRight},
    {0xFEB1, kDual},  {0xFEB5, kDual},  {0xFEB9, kDual},  {0xFEBD, kDual},  {0xFEC1, kDual},  {0xFEC5, kDual},
    {0xFEC9, kDual},  {0xFECD, kDual},  {0, kNone},       {0, kNone},       {0, kNone},       {0, kNone},
    {0, kNone},       {0, kCausing},    {0xFED1, kDual},  {0xFED5, kDual},  {0xFED9, kDual},  {0xFEDD, kDual},
    {0xFEE1, kDual},  {0xFEE5, kDual},  {0xFEE9, kDual},  {0xFEED, kRight}, {0xFEEF, kRight}, {0xFEF1, kDual},
};

// The Persian and Urdu letters with forms of their own.
constexpr std::pair<uint32_t, Letter> kMoreLetters[] = {
    {0x0671, {0xFB50, kRight}}, {0x067E, {0xFB56, kDual}}, {0x0686, {0xFB7A, kDual}}, {0x0698, {0xFB8A, kRight}},
    {0x06A9, {0xFB8E, kDual}},  {0x06AF, {0xFB92, kDual}}, {0x06CC, {0xFBFC, kDual}},
};

Letter LetterOf(uint32_t c)
{
    if (In(c, 0x0621, 0x064A)) return kLetters[c - 0x0621];
    for (const auto& [code, letter] : kMoreLetters)
        if (c == code) return letter;
    if (IsMark(c)) return {0, kTransparent};
    return {0, kNone};
}

bool JoinsForward(Joining j) { return j == kDual || j == kCausing; }
bool JoinsBack(Joining j) { return j == kDual || j == kRight || j == kCausing; }

}  // namespace

bool ZTPanelBidi_Affects(uint32_t c)
{
    return In(c, 0x0590, 0x08FF) || In(c, 0xFB1D, 0xFDFF) || In(c, 0xFE70, 0xFEFE) || In(c, 0x10800, 0x10FFF) ||
           In(c, 0x1E800, 0x1EFFF) || c == 0x200F;
}

std::vector<uint32_t> ZTPanelBidi_Forms(const std::vector<uint32_t>& line)
{
    const size_t n = line.size();
    std::vector<uint32_t> forms(line);
    std::vector<Letter> letters(n);
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
        letters[i] = LetterOf(line[i]);
        any = any || letters[i].isolated != 0;
    }
    if (!any) return forms;
    // The letter before and after each, marks passed over.
    const auto neighbour = [&](size_t i, int step) -> Joining {
        for (size_t j = i + size_t(step); j < n; j += size_t(step))
            if (letters[j].joining != kTransparent) return letters[j].joining;
        return kNone;
    };
    for (size_t i = 0; i < n; ++i) {
        const Letter& l = letters[i];
        const bool back = JoinsBack(l.joining) && JoinsForward(neighbour(i, -1));
        // Lam and the alef right after it are one ligature, final when the lam joins back.
        if (line[i] == 0x0644 && i + 1 < n) {
            const uint32_t alef = line[i + 1];
            uint32_t ligature = 0;
            if (alef == 0x0622) ligature = 0xFEF5;
            if (alef == 0x0623) ligature = 0xFEF7;
            if (alef == 0x0625) ligature = 0xFEF9;
            if (alef == 0x0627) ligature = 0xFEFB;
            if (ligature != 0) {
                forms[i] = ligature + (back ? 1 : 0);
                forms[++i] = 0;
                continue;
            }
        }
        if (l.isolated == 0 || l.joining == kNone) continue;
        const bool forward = JoinsForward(l.joining) && JoinsBack(neighbour(i, 1));
        if (back && forward) forms[i] = l.isolated + 3;
        else if (forward) forms[i] = l.isolated + 2;
        else if (back) forms[i] = l.isolated + 1;
    }
    return forms;
}

void ZTPanelBidi_Shape(std::vector<uint32_t>& line)
{
    std::vector<uint32_t> forms = ZTPanelBidi_Forms(line);
    forms.erase(std::remove(forms.begin(), forms.end(), 0u), forms.end());
    line.swap(forms);
}

bool ZTPanelBidi_Reorder(std::vector<uint32_t>& line)
{
    const size_t n = line.size();
    std::vector<Class> types(n);
    Class paragraph = kL;
    bool found = false;
    for (size_t i = 0; i < n; ++i) {
        types[i] = Classify(line[i]);
        if (!found && (types[i] == kL || types[i] == kR || types[i] == kAL)) {
            paragraph = types[i] == kL ? kL : kR;
            found = true;
        }
    }
    const bool rightToLeft = paragraph == kR;
    // A mark takes the class of its base; a number after Arabic letters is
    // an Arabic number; Arabic letters are right to left.
    Class strong = paragraph;
    for (size_t i = 0; i < n; ++i) {
        if (types[i] == kNSM) types[i] = i > 0 ? types[i - 1] : paragraph;
        if (types[i] == kL || types[i] == kR || types[i] == kAL) strong = types[i];
        if (types[i] == kEN && strong == kAL) types[i] = kAN;
        if (types[i] == kAL) types[i] = kR;
    }
    // A separator between two numbers of one kind is part of them; other separators are neutral.
    for (size_t i = 0; i < n; ++i) {
        if (types[i] != kCS) continue;
        const bool inNumber =
            i > 0 && i + 1 < n && (types[i - 1] == kEN || types[i - 1] == kAN) && types[i + 1] == types[i - 1];
        types[i] = inNumber ? types[i - 1] : kON;
    }
    // A European number after left-to-right text reads as it does.
    strong = paragraph;
    for (size_t i = 0; i < n; ++i) {
        if (types[i] == kL || types[i] == kR) strong = types[i];
        if (types[i] == kEN && strong == kL) types[i] = kL;
    }
    // Neutrals between two of one direction take it, others the paragraph's;
    // numbers count as right to left.
    const auto direction = [](Class t) { return t == kL ? kL : kR; };
    for (size_t i = 0; i < n;) {
        if (types[i] != kON) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < n && types[end] == kON) ++end;
        const Class before = i > 0 ? direction(types[i - 1]) : paragraph;
        const Class after = end < n ? direction(types[end]) : paragraph;
        std::fill(types.begin() + long(i), types.begin() + long(end), before == after ? before : paragraph);
        i = end;
    }
    std::vector<uint8_t> levels(n);
    for (size_t i = 0; i < n; ++i) {
        const Class t = types[i];
        levels[i] = rightToLeft ? (t == kR ? 1 : 2) : (t == kL ? 0 : t == kR ? 1 : 2);
    }
    // Blanks that end the line are at the paragraph's level.
    for (size_t i = n; i-- > 0 && (line[i] == ' ' || line[i] == 0x3000);) levels[i] = rightToLeft ? 1 : 0;
    for (size_t i = 0; i < n; ++i)
        if (levels[i] % 2 == 1) line[i] = Mirrored(line[i]);

    // Units of a base and the marks after it, reversed from the highest
    // level down to the lowest odd one.
    struct Unit {
        size_t first, count;
        uint8_t level;
    };
    std::vector<Unit> units;
    uint8_t highest = 0, lowestOdd = 255;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && IsMark(line[i]) && !units.empty()) {
            ++units.back().count;
            continue;
        }
        units.push_back({i, 1, levels[i]});
        highest = std::max(highest, levels[i]);
        if (levels[i] % 2 == 1) lowestOdd = std::min(lowestOdd, levels[i]);
    }
    for (int level = highest; level >= int(lowestOdd) && level > 0; --level)
        for (size_t i = 0; i < units.size();) {
            if (units[i].level < level) {
                ++i;
                continue;
            }
            size_t end = i;
            while (end < units.size() && units[end].level >= level) ++end;
            std::reverse(units.begin() + long(i), units.begin() + long(end));
            i = end;
        }
    std::vector<uint32_t> visual;
    visual.reserve(n);
    for (const Unit& u : units)
        visual.insert(visual.end(), line.begin() + long(u.first), line.begin() + long(u.first + u.count));
    line.swap(visual);
    return rightToLeft;
}

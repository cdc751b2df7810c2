#include "macos/ZTPanelBidi.h"

#include <algorithm>
#include <utility>

namespace {

// The directions a character resolves by: left to right, right to left
// (Hebrew), Arabic letter, European and Arabic numbers, a separator inside a
// number, a combining mark, and a neutral (spaces, punctuation, symbols).
enum Class : uint8_t { kL, kR, kAL, kEN, kAN, kCS, kNSM, kON };

bool In(uint32_t c, uint32_t first, uint32_t last) { return c >= first && c <= last; }

bool IsMark(uint32_t c)
{
    return In(c, 0x0300, 0x036F) || In(c, 0x0483, 0x0489) || In(c, 0x0591, 0x05BD) || c == 0x05BF ||
           In(c, 0x05C1, 0x05C2) || In(c, 0x05C4, 0x05C5) || c == 0x05C7 || In(c, 0x0610, 0x061A) ||
           In(c, 0x064B, 0x065F) || c == 0x0670 || In(c, 0x06D6, 0x06DC) || In(c, 0x06DF, 0x06E4) ||
           In(c, 0x06E7, 0x06E8) || In(c, 0x06EA, 0x06ED) || c == 0x0711 || In(c, 0x0730, 0x074A) ||
           In(c, 0x07A6, 0x07B0) || In(c, 0x07EB, 0x07F3) || In(c, 0x0816, 0x082D) || In(c, 0x0859, 0x085B) ||
           In(c, 0x08D3, 0x08E1) || In(c, 0x08E3, 0x08FF) || In(c, 0x1AB0, 0x1AFF) || In(c, 0x1DC0, 0x1DFF) ||
           In(c, 0x20D0, 0x20FF) || c == 0xFB1E || In(c, 0xFE20, 0xFE2F);
}

Class Classify(uint32_t c)
{
    if (c < 0x80) {
        if (In(c, '0', '9')) return kEN;
        if (c == ',' || c == '.' || c == ':' || c == '/') return kCS;
        return In(c, 'A', 'Z') || In(c, 'a', 'z') ? kL : kON;
    }
    if (c < 0x100) {
        if (c == 0xB2 || c == 0xB3 || c == 0xB9) return kEN;
        if (c == 0xAA || c == 0xB5 || c == 0xBA) return kL;
        return c < 0xC0 || c == 0xD7 || c == 0xF7 ? kON : kL;
    }
    if (IsMark(c)) return kNSM;
    if (In(c, 0x0590, 0x05FF) || In(c, 0x07C0, 0x085F) || In(c, 0xFB1D, 0xFB4F) || In(c, 0x10800, 0x10FFF) ||
        In(c, 0x1E800, 0x1EFFF) || c == 0x200F)
        return kR;
    if (In(c, 0x0600, 0x06FF)) {
        if (In(c, 0x0660, 0x0669) || In(c, 0x066B, 0x066C) || In(c, 0x0600, 0x0605)) return kAN;
        if (In(c, 0x06F0, 0x06F9)) return kEN;
        if (c == 0x060C) return kCS;
        return kAL;
    }
    if (In(c, 0x0700, 0x07BF) || In(c, 0x0860, 0x08FF) || In(c, 0xFB50, 0xFDFF) || In(c, 0xFE70, 0xFEFE))
        return In(c, 0xFD3E, 0xFD3F) ? kON : kAL;
    if (c == 0x200E) return kL;
    if (In(c, 0x2070, 0x2079) || In(c, 0x2080, 0x2089) || In(c, 0xFF10, 0xFF19)) return kEN;
    if (In(c, 0x2000, 0x2BFF) || In(c, 0x3000, 0x303F) || In(c, 0xFE30, 0xFE6F) || In(c, 0xFF00, 0xFF0F) ||
        In(c, 0xFF1A, 0xFF20) || In(c, 0xFF3B, 0xFF40) || In(c, 0xFF5B, 0xFF65) || c == 0xFEFF)
        return kON;
    return kL;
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

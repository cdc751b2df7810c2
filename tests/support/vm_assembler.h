// A small assembler for interpreter bytecode, so tests and benchmarks state
// programs in a readable text form:
//
//     .args 1                 ; declared arguments (also .locals, .flags)
//     loop:                   ; a label
//       push.v local.i        ; read local i (scopes: self other all noone
//       push.i 10             ;   global builtin local localself stacktop
//                             ; (push.i @label pushes a label's offset)
//       cmp.i.v LT            ;   member chain outer outerarg notset arg
//       bf done               ;   static, a number, or * for a popped scope)
//       pop.v.v local.a[]     ; [] pops an index; @p sets the prepare flag;
//                             ; @g (a push that pops an index and may grow)
//       call.i fib 1          ; by name (resolved by the caller) or id
//       b loop                ; (pushenv label / popenv label: a with loop;
//                             ;  pushenv.struct, popenv.break)
//     done:
//       ret.v
//
// Type letters: d real, f float, i int32, l int64, b bool, v value,
// s string, e short, u undefined, x delete. Operators name the top entry's
// type first (add.d.v: a real on top of a value); conv names source, then
// destination. Anything else can be written as .word 0x...
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Runner/Runner_Form.h"

namespace test_support {

// The string constants of assembled programs, laid out as the game data's
// string table: each entry a length word, the text and a terminator.
class VMStringTable {
public:
    // The index is the order of first use, and equal texts share one: "a", "b", "a" give 0, 1, 0.
    // Entries are only appended, so an index already assembled into code stays valid.
    uint32_t Intern(const std::string& text)
    {
        for (size_t i = 0; i < m_texts.size(); ++i)
            if (m_texts[i] == text) return static_cast<uint32_t>(i);
        m_texts.push_back(text);
        return static_cast<uint32_t>(m_texts.size() - 1);
    }
    // Builds the image; offsets[i] is entry i's place in it.
    void Build(std::vector<uint8_t>& image, std::vector<uint32_t>& offsets) const
    {
        image.assign(4, 0);  // offset 0 names nothing
        offsets.clear();
        for (const std::string& text : m_texts) {
            // The offset names the length word, not the text. With "ab" first, the entry starts at
            // 4, the text at 8 and the terminator at 10; one padding byte brings the next entry to
            // 12, so length words stay aligned.
            offsets.push_back(static_cast<uint32_t>(image.size()));
            const auto length = static_cast<uint32_t>(text.size());
            for (int i = 0; i < 4; ++i) image.push_back(static_cast<uint8_t>(length >> (8 * i)));
            image.insert(image.end(), text.begin(), text.end());
            image.push_back(0);
            while (image.size() % 4 != 0) image.push_back(0);
        }
    }

private:
    std::vector<std::string> m_texts;
};

// What one Assemble call gives. The buffer is null when error is set, though the other fields may
// already be partly filled. Labels and entry are byte offsets from the start of the code, four per
// word.
struct VMAssembled {
    std::unique_ptr<VMWriteBuffer> buffer;
    int args = 0;
    int locals = 0;
    int flags = 0;
    int entry = 0;
    std::map<std::string, int> labels;
    std::string error;  // empty when the text assembled
};

// How the assembler turns names into numbers. Each member may be left empty: a named variable then
// gets slot 0, a named call is an error, and push.s reads its operand as a ready string index.
struct VMAssemblerNames {
    std::function<int(const std::string&)> variable;  // name -> slot id
    std::function<int(const std::string&)> function;  // name -> function id
    VMStringTable* strings = nullptr;
};

// Names as a loaded game binds them: variables by name (each made on first
// use), calls to the scripts of scripts (name -> script index, which the
// caller keeps) or else to the registry's built-ins, texts into strings.
inline VMAssemblerNames GameNames(const std::map<std::string, int>& scripts, VMStringTable& strings)
{
    VMAssemblerNames names;
    names.variable = [](const std::string& name) {
        return Code_Variable_FindAlloc_Slot_From_Name(nullptr, name.c_str());
    };
    // The map is captured by reference, so it must outlive the returned names. Scripts are looked
    // up first, so a script hides a built-in of the same name.
    names.function = [&scripts](const std::string& name) {
        if (auto it = scripts.find(name); it != scripts.end()) return FUNCTION_ID_SCRIPT_BASE + it->second;
        int id = -1;
        Code_Function_Find(name.c_str(), &id);
        return id;
    };
    names.strings = &strings;
    return names;
}

// A string table laid out and installed as the game data's, which the
// assembled pushes name; the layout lives as long as this object.
class VMGameStrings {
public:
    // Points the runner's globals into this object's vectors, so it must outlive any code that
    // reads strings through them. Install after assembling: texts interned later are not in the
    // image until the table is installed again, and that may move the storage.
    void Install(const VMStringTable& table)
    {
        table.Build(m_image, m_offsets);
        g_pWADBaseAddress = m_image.data();
        g_GameFileSize = static_cast<int32_t>(m_image.size());
        g_pWADEndAddress = g_pWADBaseAddress + g_GameFileSize;
        g_pStringOffsets = m_offsets.data();
        g_nStrings = static_cast<int32_t>(m_offsets.size());
    }

private:
    std::vector<uint8_t> m_image;
    std::vector<uint32_t> m_offsets;
};

// Turns program text into a runnable buffer by running the same tokens through Instruction twice.
// The first pass exists to learn where labels fall, since a branch may name one further down; its
// words are thrown away. That works only while an instruction's length never depends on a label's
// value.
class VMAssembler {
public:
    explicit VMAssembler(VMAssemblerNames names) : m_names(std::move(names)) {}

    VMAssembled Assemble(const std::string& text)
    {
        VMAssembled out;
        std::vector<std::vector<std::string>> lines = Tokenise(text);
        // Pass 1: label offsets; pass 2: words.
        for (int pass = 0; pass < 2 && out.error.empty(); ++pass) {
            // Offsets are counted from the words emitted so far, so both passes must start empty
            // to agree. The name callbacks run in both passes too and must give the same answer,
            // and the same kind of name, each time.
            m_words.clear();
            for (size_t n = 0; n < lines.size() && out.error.empty(); ++n) {
                std::vector<std::string>& t = lines[n];
                if (t.empty()) continue;
                // A label takes a whole line: whatever follows it on that line is ignored. It
                // emits nothing, so it names the offset of the next instruction.
                if (t[0].back() == ':') {
                    out.labels[t[0].substr(0, t[0].size() - 1)] = static_cast<int>(m_words.size() * 4);
                    continue;
                }
                m_labels = &out.labels;
                m_final = pass == 1;
                std::string error;
                // Blank and comment lines keep their empty entry in lines, so n + 1 is the line
                // number in the source text.
                if (!Instruction(t, out, error)) out.error = "line " + std::to_string(n + 1) + ": " + error;
            }
        }
        if (!out.error.empty()) return out;
        out.buffer = std::make_unique<VMWriteBuffer>(16);
        for (uint32_t word : m_words) out.buffer->Add(1, word);
        // The writer's size is its capacity; a runnable buffer's size is its code.
        out.buffer->m_size = out.buffer->Written();
        out.buffer->m_numLocals = static_cast<uint16_t>(out.locals);
        // The argument count has the low 13 bits and the flags the top three: 2 arguments with
        // flags 1 give 0x2002.
        out.buffer->m_argsAndFlags = static_cast<uint16_t>((out.args & 0x1FFF) | ((out.flags & 7) << 13));
        return out;
    }

private:
    // Splits each line at spaces, tabs and commas, up to a semicolon. A token that begins with a
    // quote runs to the next quote, so it may hold separators and semicolons, and it keeps its
    // quotes for push to strip. There are no escapes, so a text cannot contain a quote.
    static std::vector<std::vector<std::string>> Tokenise(const std::string& text)
    {
        std::vector<std::vector<std::string>> lines;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> tokens;
            for (size_t i = 0; i < line.size();) {
                const char c = line[i];
                if (c == ';') break;
                if (c == ' ' || c == '\t' || c == ',') {
                    ++i;
                } else if (c == '"') {
                    size_t end = line.find('"', i + 1);
                    if (end == std::string::npos) end = line.size();
                    tokens.push_back(line.substr(i, end - i + 1));
                    i = end + 1;
                } else {
                    size_t end = i;
                    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != ',' &&
                           line[end] != ';')
                        ++end;
                    tokens.push_back(line.substr(i, end - i));
                    i = end;
                }
            }
            lines.push_back(std::move(tokens));
        }
        return lines;
    }

    // Gives -1 for an unknown letter, which push reports as an error through its default case.
    static int TypeCode(const std::string& letter)
    {
        static const std::map<std::string, int> kTypes = {{"d", 0}, {"f", 1}, {"i", 2}, {"l", 3}, {"b", 4},
                                                          {"v", 5}, {"s", 6}, {"ps", 7}, {"x", 8}, {"u", 9},
                                                          {"e", 15}};
        const auto it = kTypes.find(letter);
        return it != kTypes.end() ? it->second : -1;
    }

    // Empty parts are kept, and there is at least one part even for an empty text. So ".args"
    // gives "" and "args", and the empty first part is what marks a directive in Instruction.
    static std::vector<std::string> Split(const std::string& text, char separator)
    {
        std::vector<std::string> parts;
        size_t start = 0;
        for (size_t i = 0; i <= text.size(); ++i)
            if (i == text.size() || text[i] == separator) {
                parts.push_back(text.substr(start, i - start));
                start = i + 1;
            }
        return parts;
    }

    // True only when the whole text is a number; base 0 also takes 0x10 as 16 and 010 as 8. Empty
    // text leaves out as it was, which lets callers that ignore the result use their initial 0 for
    // an omitted operand. Other text still overwrites out, so a name gives false and 0.
    static bool Number(const std::string& text, long long& out)
    {
        if (text.empty()) return false;
        char* end = nullptr;
        out = std::strtoll(text.c_str(), &end, 0);
        return end != nullptr && *end == '\0';
    }

    void Emit(uint32_t word) { m_words.push_back(word); }
    // The low word goes first: 1.0 is emitted as 0x00000000, then 0x3FF00000.
    void EmitDouble(double value)
    {
        uint64_t bits;
        std::memcpy(&bits, &value, 8);
        Emit(static_cast<uint32_t>(bits));
        Emit(static_cast<uint32_t>(bits >> 32));
    }

    // Packs the opcode into bits 24 to 31, the second type into 20 to 23, the first into 16 to 19
    // and low into the rest: add.d.v is 0x0C500000. Pass operand as true exactly when more words
    // are emitted after this one.
    static uint32_t Word(int opcode, int type1, int type2, uint32_t low, bool operand)
    {
        return (static_cast<uint32_t>(opcode) << 24) | (operand ? VM_OPERAND_BIT : 0u) |
               (static_cast<uint32_t>(type1 & 0xF) << 16) | (static_cast<uint32_t>(type2 & 0xF) << 20) | (low & 0xFFFF);
    }

    // A variable reference: the instruction's low bits and the reference word.
    bool Reference(const std::string& text, uint32_t& low, uint32_t& ref, std::string& error)
    {
        static const std::map<std::string, int> kScopes = {
            {"self", -1},     {"other", -2},   {"all", -3},     {"noone", -4},     {"global", -5},  {"builtin", -6},
            {"local", -7},    {"localself", -8}, {"stacktop", -9}, {"member", -10}, {"chain", -11}, {"outer", -12},
            {"outerarg", -13}, {"notset", -14}, {"arg", -15},    {"static", -16}};
        std::string body = text;
        bool prepare = false;
        bool grow = false;
        // The @ suffix is stripped before the brackets, so it must be written last, as in
        // local.a[]@p. Both suffixes set the prepare flag; @g also sets grow.
        if (body.size() > 2 && (body.compare(body.size() - 2, 2, "@p") == 0 || body.compare(body.size() - 2, 2, "@g") == 0)) {
            prepare = true;
            grow = body.back() == 'g';
            body.resize(body.size() - 2);
        }
        bool index = false;
        if (body.size() > 2 && body.compare(body.size() - 2, 2, "[]") == 0) {
            index = true;
            body.resize(body.size() - 2);
        }
        const size_t dot = body.find('.');
        if (dot == std::string::npos) {
            error = "variable without scope: " + text;
            return false;
        }
        const std::string scopeText = body.substr(0, dot);
        const std::string name = body.substr(dot + 1);
        long long scope = 0;
        bool onStack = false;
        if (scopeText == "*") {
            onStack = true;
        } else if (const auto it = kScopes.find(scopeText); it != kScopes.end()) {
            scope = it->second;
        } else if (!Number(scopeText, scope)) {
            error = "unknown scope " + scopeText;
            return false;
        }
        bool plus = false;
        // A scope number from 100000 up is stored less 100000, with a flag in the reference word
        // to tell it apart, because the low field has only 16 bits: 100003 becomes 3 plus the
        // flag.
        if (scope >= 100000) {
            plus = true;
            scope -= 100000;
        }
        long long slot = 0;
        // "#5" names slot 5 directly, without asking the resolver.
        if (name.size() > 1 && name[0] == '#') {
            Number(name.substr(1), slot);
        } else if (m_names.variable) {
            slot = m_names.variable(name);
        }
        low = static_cast<uint32_t>(scope) & 0xFFFF;
        // For local.i in slot 5, low is 0xFFF9 (-7) and the word is 0xA0000005. As local.i[] it is
        // 0x20000005, with @p after that 0x30000005, and with @g 0xB0000005: the top bit is clear
        // only for an indexed reference that does not grow. A popped scope leaves out 0x20000000.
        ref = (static_cast<uint32_t>(slot) & 0x7FFFFFF) | (prepare ? 0x10000000u : 0u) | (onStack ? 0u : 0x20000000u) |
              (plus ? 0x40000000u : 0u) | (index && !grow ? 0u : 0x80000000u);
        return true;
    }

    // In the first pass an unknown label may simply come later, so it gives 0, which lands in a
    // word that is discarded. In the final pass it sets error, which Instruction checks before it
    // returns.
    int Target(const std::string& label, std::string& error)
    {
        const auto it = m_labels->find(label);
        if (it == m_labels->end()) {
            if (m_final) error = "unknown label " + label;
            return 0;
        }
        return it->second;
    }

    // Assembles one line, appending its words or setting a field of out for a directive. False
    // means error is set; words may have been emitted by then, but Assemble drops them.
    bool Instruction(const std::vector<std::string>& t, VMAssembled& out, std::string& error)
    {
        const std::vector<std::string> parts = Split(t[0], '.');
        const std::string& op = parts[0];
        const int type1 = parts.size() > 1 ? TypeCode(parts[1]) : 0;
        const int type2 = parts.size() > 2 ? TypeCode(parts[2]) : 0;
        // A missing operand reads as empty text, so Number leaves its target at 0.
        auto arg = [&](size_t i) { return i < t.size() ? t[i] : std::string(); };
        long long value = 0;

        if (op.empty() && parts.size() > 1) {  // directives
            const std::string& d = parts[1];
            if (d == "word") {
                Number(arg(1), value);
                Emit(static_cast<uint32_t>(value));
            } else if (d == "args") {
                Number(arg(1), value);
                out.args = static_cast<int>(value);
            } else if (d == "locals") {
                Number(arg(1), value);
                out.locals = static_cast<int>(value);
            } else if (d == "flags") {
                Number(arg(1), value);
                out.flags = static_cast<int>(value);
            } else if (d == "entry") {
                out.entry = Target(arg(1), error);
            } else {
                error = "unknown directive " + t[0];
            }
            return error.empty();
        }

        static const std::map<std::string, int> kBinary = {{"mul", 8},  {"div", 9},  {"rem", 10}, {"mod", 11},
                                                           {"add", 12}, {"sub", 13}, {"and", 14}, {"or", 15},
                                                           {"xor", 16}, {"shl", 19}, {"shr", 20}};
        static const std::map<std::string, int> kCompare = {{"LT", 1}, {"LE", 2}, {"EQ", 3},
                                                            {"NE", 4}, {"GE", 5}, {"GT", 6}};
        if (const auto it = kBinary.find(op); it != kBinary.end()) {
            Number(arg(1), value);
            Emit(Word(it->second, type1, type2, static_cast<uint32_t>(value) << 8, false));
        } else if (op == "neg" || op == "not") {
            Number(arg(1), value);
            Emit(Word(op == "neg" ? 17 : 18, type1, 0, static_cast<uint32_t>(value) << 8, false));
        } else if (op == "cmp") {
            const auto it = kCompare.find(arg(1));
            if (it != kCompare.end()) value = it->second;
            else Number(arg(1), value);
            // The comparison sits in the second lowest byte, so cmp.i.v LT is 0x15520100. A plain
            // number is accepted in place of a name.
            Emit(Word(21, type1, type2, static_cast<uint32_t>(value) << 8, false));
        } else if (op == "conv") {
            Number(arg(1), value);
            Emit(Word(7, type1, type2, static_cast<uint32_t>(value) << 8, false));
        } else if (op == "push") {
            switch (type1) {
            case 0:
                Emit(Word(0, 0, 0, 0, true));
                EmitDouble(std::strtod(arg(1).c_str(), nullptr));
                break;
            case 1: {
                const float f = std::strtof(arg(1).c_str(), nullptr);
                uint32_t bits;
                std::memcpy(&bits, &f, 4);
                Emit(Word(0, 1, 0, 0, true));
                Emit(bits);
                break;
            }
            case 2: case 4:
                // @label pushes the label's byte offset (a try block's targets).
                if (!arg(1).empty() && arg(1)[0] == '@')
                    value = Target(arg(1).substr(1), error);
                else
                    Number(arg(1), value);
                Emit(Word(0, type1, 0, 0, true));
                Emit(static_cast<uint32_t>(value));
                break;
            case 3:
                Number(arg(1), value);
                Emit(Word(0, 3, 0, 0, true));
                Emit(static_cast<uint32_t>(value));
                Emit(static_cast<uint32_t>(static_cast<unsigned long long>(value) >> 32));
                break;
            case 6: case 7: {
                std::string text = arg(1);
                if (text.size() >= 2 && text.front() == '"') text = text.substr(1, text.size() - 2);
                // The code carries the text's index, not the text. Interning in both passes is
                // harmless, as the second finds the entry made by the first. For ps, or without a
                // table, the operand itself is the index.
                const uint32_t index = type1 == 6 && m_names.strings != nullptr ? m_names.strings->Intern(text)
                                                                                : static_cast<uint32_t>(std::atoi(text.c_str()));
                Emit(Word(0, type1, 0, 0, true));
                Emit(index);
                break;
            }
            case 15:
                Number(arg(1), value);
                // The number fits in the instruction, so no operand word follows and only its low
                // 16 bits are kept: push.e -1 is 0x000FFFFF.
                Emit(Word(0, 15, 0, static_cast<uint32_t>(value), false));
                break;
            case 5: {
                uint32_t low = 0, ref = 0;
                if (!Reference(arg(1), low, ref, error)) return false;
                Emit(Word(0, 5, 0, low, true));
                Emit(ref);
                break;
            }
            default:
                error = "push of unknown type";
                return false;
            }
        } else if (op == "pushloc" || op == "pushglb" || op == "pushbltn") {
            long long slot = 0;
            // Here a bare number is the slot and a name takes no scope prefix, unlike in push.v;
            // the word that follows is the slot alone, without reference flags.
            if (!Number(arg(1), slot) && m_names.variable) slot = m_names.variable(arg(1));
            Emit(Word(op == "pushloc" ? 1 : op == "pushglb" ? 2 : 3, 5, 0, 0, true));
            Emit(static_cast<uint32_t>(slot));
        } else if (op == "pushi") {
            Number(arg(1), value);
            Emit(Word(4, 15, 0, static_cast<uint32_t>(value), false));
        } else if (op == "pop") {
            // With first type e, pop takes a number held in the instruction instead of a variable,
            // so no reference word follows.
            if (type1 == 15) {
                Number(arg(1), value);
                Emit(Word(5, 15, type2, static_cast<uint32_t>(value), false));
            } else {
                uint32_t low = 0, ref = 0;
                if (!Reference(arg(1), low, ref, error)) return false;
                Emit(Word(5, type1, type2, low, true));
                Emit(ref);
            }
        } else if (op == "popz") {
            Emit(Word(30, type1, 0, 0, false));
        } else if (op == "dup") {
            Number(arg(1), value);
            long long swap = 0;
            // A second number, even 0, selects the swap form: bit 15 set, the first number in bits
            // 0 to 10 and the second in 11 to 14. So dup.v 1 2 is 0x06059001, while dup.v 1 is
            // 0x06050001.
            const bool isSwap = Number(arg(2), swap);
            const uint32_t low = isSwap ? (0x8000u | static_cast<uint32_t>(value & 0x7FF) |
                                           (static_cast<uint32_t>(swap & 0xF) << 11))
                                        : static_cast<uint32_t>(value & 0x7FFF);
            Emit((6u << 24) | (static_cast<uint32_t>(type1) << 16) | low);
        } else if (op == "popenv" && parts.size() > 1 && parts[1] == "break") {
            Emit((27u << 24) | 0x00F00000u);  // leaves the with loop where it stands
        } else if (op == "b" || op == "bt" || op == "bf" || op == "pushenv" || op == "popenv") {
            const int opcode = op == "b" ? 22 : op == "bt" ? 23 : op == "bf" ? 24 : op == "pushenv" ? 26 : 27;
            const int here = static_cast<int>(m_words.size() * 4);
            // Branches count words from the branch itself, not from the instruction after it. From
            // byte 40 back to a label at 16 is -6, stored in 23 bits as 0x7FFFFA; bit 23 stays
            // free for the struct form.
            const int words = (Target(arg(1), error) - here) / 4;
            // pushenv.struct visits the struct or instance on top of the stack.
            const uint32_t structForm = op == "pushenv" && parts.size() > 1 && parts[1] == "struct" ? 0x00800000u : 0u;
            Emit((static_cast<uint32_t>(opcode) << 24) | structForm | (static_cast<uint32_t>(words) & 0x7FFFFF));
        } else if (op == "call") {
            // call.v has no function operand: its one number goes into the low bits and no id word
            // follows. Other calls take a name or id first, then the number.
            if (type1 == 5) {
                Number(arg(1), value);
                Emit(Word(25, 5, 0, static_cast<uint32_t>(value), false));
            } else {
                long long id = 0;
                if (!Number(arg(1), id)) {
                    if (!m_names.function) {
                        error = "no function names";
                        return false;
                    }
                    id = m_names.function(arg(1));
                }
                Number(arg(2), value);
                Emit(Word(25, 2, 0, static_cast<uint32_t>(value), true));
                Emit(static_cast<uint32_t>(id));
            }
        } else if (op == "ret" || op == "exit") {
            Emit((static_cast<uint32_t>(op == "ret" ? 28 : 29) << 24) | (static_cast<uint32_t>(type1) << 16));
        } else if (op == "brk") {
            Number(arg(1), value);
            // Only the low 16 bits of the number are kept, under a fixed upper half: brk -5 is
            // 0xFFFFFFFB.
            Emit(0xFFFF0000u | (static_cast<uint32_t>(value) & 0xFFFF));
        } else {
            error = "unknown instruction " + t[0];
            return false;
        }
        // Catches an unknown label, which Target reports through error while still returning an
        // offset.
        return error.empty();
    }

    VMAssemblerNames m_names;
    std::vector<uint32_t> m_words;
    // Points at the label map of the result being built, so it means something only while Assemble
    // runs.
    std::map<std::string, int>* m_labels = nullptr;
    bool m_final = false;
};

}  // namespace test_support

// Bytecode for a writer-made game, written as calls: arguments are given last
// first, as the stack takes them, each call names its built-in through the
// function chunk and each instance variable through the variable chunk, so
// that the loader binds them as it binds any game's.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "gamedata/GameDataWriter.h"
#include "support/vm_assembler.h"

namespace test_support {

class BytecodeProgram {
public:
    explicit BytecodeProgram(gamedata::GameDataWriter& w) : m_writer(w) {}

    BytecodeProgram& Real(double v)
    {
        m_text += "push.d " + std::to_string(v) + "\n conv.d.v\n";
        return *this;
    }
    BytecodeProgram& Text(const std::string& text)
    {
        m_text += "push.s " + std::to_string(m_writer.InternString(text)) + "\n conv.s.v\n";
        return *this;
    }
    BytecodeProgram& Call(const std::string& name, int argc)
    {
        const std::string label = "c" + std::to_string(m_labels++);
        m_text += label + ":\n call.i 0 " + std::to_string(argc) + "\n";
        m_calls[name].push_back(label);
        return *this;
    }
    // Stores the value on top in the instance variable, or pushes it.
    BytecodeProgram& Set(const std::string& name) { return Variable("pop.v.v", name); }
    BytecodeProgram& Get(const std::string& name) { return Variable("push.v", name); }
    // Discards the value on top.
    BytecodeProgram& Drop()
    {
        m_text += " popz.v\n";
        return *this;
    }
    // Records the value on top under the tag, through the test's own built-in
    // "test_record"(tag, value).
    BytecodeProgram& Record(const std::string& tag)
    {
        Text(tag);
        return Call("test_record", 2).Drop();
    }

    // Adds the code entry (its index is the next one) and its references.
    int Finish(const std::string& name)
    {
        m_text += " exit.i\n";
        VMAssembler assembler({});
        const VMAssembled out = assembler.Assemble(m_text);
        EXPECT_EQ(out.error, "");
        const int index = static_cast<int>(m_writer.code.size());
        if (out.buffer == nullptr) return index;
        m_writer.code.push_back({name, {out.buffer->m_pCode, out.buffer->m_pCode + out.buffer->Written()}});
        const auto at = [&out, index](const std::string& label) {
            return gamedata::CodeRef{static_cast<uint32_t>(index), static_cast<uint32_t>(out.labels.at(label))};
        };
        for (const auto& [function, labels] : m_calls) {
            gamedata::Function* entry = FunctionEntry(function);
            for (const std::string& label : labels) entry->refs.push_back(at(label));
        }
        for (const auto& [variable, labels] : m_variables) {
            gamedata::Variable* entry = VariableEntry(variable);
            for (const std::string& label : labels) entry->refs.push_back(at(label));
        }
        return index;
    }

private:
    BytecodeProgram& Variable(const char* op, const std::string& name)
    {
        const std::string label = "v" + std::to_string(m_labels++);
        m_text += label + ":\n " + op + " self.#0\n";
        m_variables[name].push_back(label);
        return *this;
    }
    gamedata::Function* FunctionEntry(const std::string& name)
    {
        for (gamedata::Function& f : m_writer.functions)
            if (f.name == name) return &f;
        m_writer.functions.push_back({name, {}});
        return &m_writer.functions.back();
    }
    gamedata::Variable* VariableEntry(const std::string& name)
    {
        for (gamedata::Variable& v : m_writer.variables)
            if (v.name == name) return &v;
        m_writer.variables.push_back({name, -1, static_cast<int32_t>(m_writer.variables.size()), {}});
        return &m_writer.variables.back();
    }

    gamedata::GameDataWriter& m_writer;
    std::string m_text;
    int m_labels = 0;
    std::map<std::string, std::vector<std::string>> m_calls;
    std::map<std::string, std::vector<std::string>> m_variables;
};

}  // namespace test_support

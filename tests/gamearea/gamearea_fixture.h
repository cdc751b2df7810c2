// The game area's built-ins called by name over a writer-made room: results
// shown as short texts ("ref 100001", "real -4", "bool 1", "undefined") so
// that tests read as tables of calls and answers.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "builtins/builtins_fixture.h"
#include "collision/collision_fixture.h"
#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/Support_Data_Structures.h"

namespace gamearea_test {

using builtins_test::V;
using collision_test::kBox;
using rooms_test::At;

// The short text of a result.
inline std::string Shown(const RValue& v)
{
    char text[64];
    switch (v.kind & MASK_KIND_RVALUE) {
    case VALUE_REF: std::snprintf(text, sizeof text, "ref %d", int32_t(v.v64 & 0xFFFFFFFFu)); return text;
    case VALUE_REAL: std::snprintf(text, sizeof text, "real %.9g", v.val); return text;
    case VALUE_BOOL: std::snprintf(text, sizeof text, "bool %.0f", v.val); return text;
    case VALUE_UNDEFINED: return "undefined";
    default: std::snprintf(text, sizeof text, "kind %u", v.kind & MASK_KIND_RVALUE); return text;
    }
}

// One call and its answer.
struct Case {
    const char* name;
    std::initializer_list<V> args;
    std::string expected;
};

inline std::string Ref(int id) { return "ref " + std::to_string(id); }
constexpr const char* kNoone = "real -4";

class GameAreaTest : public collision_test::CollisionTest {
protected:
    void TearDown() override
    {
        g_nManagedObjectGuard = 0;
        CollisionTest::TearDown();
        FreeAllDataStructures();
    }

    // Calls the built-in as the bytecode machine does, errors suppressed and
    // recorded in m_errors; the result's short text.
    std::string Call(const char* name, std::initializer_list<V> arguments = {}, CInstance* self = nullptr,
                     CInstance* other = nullptr)
    {
        return Call(name, std::vector<V>(arguments), self, other);
    }

    std::string Call(const char* name, const std::vector<V>& arguments, CInstance* self, CInstance* other = nullptr)
    {
        std::vector<RValue> args;
        for (const V& a : arguments) args.push_back(a.Make());
        int id = -1;
        if (!Code_Function_Find(name, &id) || !Code_Function_IsBuiltin(id)) {
            ADD_FAILURE() << name << " is not registered";
            return "";
        }
        RValue result;
        SetUndefined(&result);
        {
            ZTErrorCapture capture;
            const char* saved = g_pFunction;
            g_pFunction = the_functions[id].f_name;
            the_functions[id].f_routine(result, self, other, static_cast<int>(args.size()), args.data());
            g_pFunction = saved;
            m_errors = capture.messages();
        }
        const std::string shown = Shown(result);
        FREE_RValue(&result);
        for (RValue& a : args) FREE_RValue(&a);
        return shown;
    }

    // A call that must report nothing.
    std::string Quiet(const char* name, std::initializer_list<V> arguments = {}, CInstance* self = nullptr)
    {
        const std::string shown = Call(name, arguments, self);
        EXPECT_TRUE(m_errors.empty()) << name << ": " << m_errors.front();
        return shown;
    }

    // A new script list holding one real, so that appends show after it.
    int ListWithMarker()
    {
        const std::string id = Quiet("ds_list_create");
        const int list = std::stoi(id.substr(5));
        Quiet("ds_list_add", {list, 7});
        return list;
    }

    // The list's entries as short texts.
    static std::vector<std::string> Entries(int list)
    {
        std::vector<std::string> shown;
        CDS_List* l = F_DsListGetCDS(list);
        for (int n = 0; l != nullptr && n < l->Size(); ++n) shown.push_back(Shown(*l->GetValue(n)));
        return shown;
    }

    static bool Live(int id)
    {
        const CInstance* instance = ById(id);
        return instance != nullptr && instance->IsVisitable();
    }

    std::vector<std::string> m_errors;
};

}  // namespace gamearea_test

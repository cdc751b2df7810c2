// Every area registered as the program registers them at start-up: the
// built-ins the calculator calls by name bind to this library's handlers and
// answer through the compiled-code call.
#include <vector>

#include "Files/Code/Code_LLVM.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Function/Function_Math.h"
#include "Files/Run/Run_Main.h"
#include "input_builtins_fixture.h"

using namespace builtins_test;

namespace {

class EveryArea : public InputBuiltinTest {
protected:
    void Register() override { InitHVLFunctions(); }

    // The call compiled code makes: by registry index, arguments as value pointers.
    std::string CallCompiled(const char* name, std::initializer_list<V> arguments)
    {
        int id = -1;
        if (!Code_Function_Find(name, &id)) return "not registered";
        std::vector<ZTRValue> values;
        values.reserve(arguments.size());
        for (const V& a : arguments) {
            values.emplace_back();
            RValue made = a.Make();
            static_cast<RValue&>(values.back()) = made;
        }
        std::vector<ZTRValue*> pointers;
        for (ZTRValue& v : values) pointers.push_back(&v);
        ZTRValue result;
        ZTHVL_CallLegacyFunction(nullptr, nullptr, result, static_cast<int>(pointers.size()), id, pointers.data());
        return Show(result);
    }
};

}  // namespace

TEST_F(EveryArea, CalculatorCallsAnswerThroughTheCompiledCall)
{
    input_test::ViewButton(1, true);
    IO_Start_Step();
    const Case cases[] = {
        {"string", {100}, "string 100"},
        {"string", {2.5}, "string 2.50"},
        {"string", {0.1}, "string 0.10"},
        {"lerp", {10, 20, 0.25}, "number 12.5"},
        {"clamp", {11, 0, 10}, "number 10"},
        {"frac", {2.75}, "number 0.75"},
        {"floor", {-0.5}, "number -1"},
        {"round", {2.5}, "number 2"},
        {"mean", {1, 2}, "number 1.5"},
        {"array_create", {2}, "array [ 0,0 ]"},
        {"mouse_check_button_pressed", {1}, "number 1"},
        {"mouse_check_button_released", {1}, "number 0"},
        {"keyboard_check_pressed", {1}, "number 0"},
    };
    for (const Case& c : cases) EXPECT_EQ(CallCompiled(c.name, c.args), c.expected) << c.name;

    // The drawing calls bind to their handlers, not to a name registered earlier.
    const struct {
        const char* name;
        TRoutine routine;
    } drawing[] = {
        {"draw_text", F_DrawText},
        {"draw_text_transformed", F_DrawTextTransformed},
        {"draw_line_width", F_DrawLineWidth},
    };
    for (const auto& d : drawing) {
        int id = -1;
        ASSERT_TRUE(Code_Function_Find(d.name, &id)) << d.name;
        EXPECT_EQ(the_functions[id].f_routine, d.routine) << d.name;
    }
}

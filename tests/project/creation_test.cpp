// The creation built-ins the calculator calls by name: a reference to the new
// instance, or the no-instance reference of each form, and their reports.
#include "calculator_fixture.h"

namespace calculator_test {
namespace {

// The id an instance reference names; NaN for any other value.
double RefId(const ZTRValue& value)
{
    // The low 32 bits are read as signed, so a no-instance id comes out as -1 or -4 whatever the
    // upper half holds. NaN equals nothing, so a result that is no reference fails the comparison
    // with either id.
    return value.kind == VALUE_REF ? static_cast<double>(static_cast<int32_t>(value.v64)) : std::nan("");
}

TEST_F(CalculatorTest, CreationGivesAReferenceOrTheNoInstanceIdOfItsForm)
{
    StartValues();
    const ZTRValue layerId(0), layerName = project::Text("Instances"), marker(project::obj_drug);
    struct Case {
        const char* what;
        const ZTVAR* func;
        std::vector<ZTRValue> args;
        // Independent of error: the fifth-argument case expects both a message and a new instance.
        bool made;
        double none;  // the id referenced when nothing was made
        const char* error;
    };
    // A layer given by number and one given by name both end in -4 when the room lacks it, but
    // only the name is reported; an unknown object gives -1 instead.
    const std::vector<Case> cases = {
        {"by depth", &g_FUNC_instance_create_depth, {ZTRValue(5), ZTRValue(6), ZTRValue(-1), marker}, true, 0, ""},
        {"on layer 0", &g_FUNC_instance_create_layer, {ZTRValue(5), ZTRValue(6), layerId, marker}, true, 0, ""},
        {"on the layer named", &g_FUNC_instance_create_layer, {ZTRValue(5), ZTRValue(6), layerName, marker}, true, 0, ""},
        {"on a layer the room lacks", &g_FUNC_instance_create_layer, {ZTRValue(5), ZTRValue(6), ZTRValue(7), marker},
         false, -4, ""},
        {"on a name the room lacks", &g_FUNC_instance_create_layer,
         {ZTRValue(5), ZTRValue(6), project::Text("Nowhere"), marker}, false, -4,
         "instance_create_layer :: specified layer \"Nowhere\" does not exist"},
        {"of no object", &g_FUNC_instance_create_depth, {ZTRValue(5), ZTRValue(6), ZTRValue(-1), ZTRValue(99)}, false,
         -1, "Creating instance for non-existing object: 99"},
        {"with a fifth that is no struct", &g_FUNC_instance_create_depth,
         {ZTRValue(5), ZTRValue(6), ZTRValue(-1), marker, ZTRValue(3)}, true, 0, "argument 5 needs to be a struct"},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case, in place before the call, keeps one case's messages out
        // of the next.
        ZTErrorCapture capture;
        ZTRValue result;
        std::vector<ZTRValue*> pointers;
        // The table is const while the call takes pointers to mutable values, so it works on a
        // copy, which must not be resized once its addresses are taken.
        std::vector<ZTRValue> args = c.args;
        for (ZTRValue& arg : args) pointers.push_back(&arg);
        ZTHVL_CallLegacyFunction(nullptr, nullptr, result, static_cast<int>(pointers.size()), c.func->id,
                                 pointers.data());
        // Only the first message is compared; no message counts as the empty string.
        const std::string error = capture.messages().empty() ? "" : capture.messages().front();
        EXPECT_EQ(error, c.error) << c.what;
        if (!c.made) {
            EXPECT_EQ(RefId(result), c.none) << c.what;
            continue;
        }
        // Looking the id up proves that the reference names an instance registered in the id
        // table.
        CInstance* made = CInstance::ms_ID2Instance.Find(static_cast<int>(RefId(result)));
        ASSERT_NE(made, nullptr) << c.what;
        EXPECT_EQ(made->m_ObjectIndex, project::obj_drug) << c.what;
        EXPECT_EQ(made->m_x, 5.0f) << c.what;
        EXPECT_EQ(made->m_y, 6.0f) << c.what;
    }
}

}  // namespace
}  // namespace calculator_test

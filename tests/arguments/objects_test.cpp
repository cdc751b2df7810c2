/*
 * Checks how the getters and the text rendering treat object values, here a struct and a script
 * method. The fixture makes one of each before a test and frees both after it, and the tests pass
 * them as ordinary arguments.
 */
#include <gtest/gtest.h>

#include <string>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Text.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Instance/ScriptRef.h"
#include "values.h"

namespace {

RValue ObjectValue(ZTObjectBase* object)
{
    RValue v = MakeValue(VALUE_OBJECT);
    v.pObj = object;
    return v;
}

class StructArguments : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_pFunction = "fn";
        m_struct = ZTObjectBase::Alloc(2, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        ZTSetScriptRef(&m_method);
    }
    void TearDown() override
    {
        ZTObjectBase::Free(m_struct, false);
        ZTObjectBase::Free(m_method.pObj, false);
        g_pFunction = nullptr;
    }
    ZTObjectBase* m_struct = nullptr;
    RValue m_method;
};

TEST_F(StructArguments, PointerGettersNameStructsAndMethods)
{
    // One capture collects the messages of all the calls below, so their order matters. ZTGetBool
    // accepts the struct and adds none, which leaves three messages for four calls.
    ZTErrorCapture capture;
    RValue args[2] = {ObjectValue(m_struct), m_method};
    EXPECT_TRUE(ZTGetBool(args, 0));
    EXPECT_EQ(ZTGetPtr(args, 0), nullptr);
    EXPECT_EQ(ZTGetPtr(args, 1), nullptr);
    EXPECT_EQ(ZTGetPtrOrInt(args, 0), -1);
    const std::vector<std::string> expected = {
        "fn argument 1 incorrect type (struct) expecting a Pointer",
        "fn argument 2 incorrect type (method) expecting a Pointer",
        "fn argument 1 incorrect type (struct) expecting a Number or Pointer",
    };
    EXPECT_EQ(capture.messages(), expected);
}

TEST_F(StructArguments, StructWithoutToStringRendersNothing)
{
    RValue value = ObjectValue(m_struct);
    int capacity = 16;
    char* start = static_cast<char*>(ZTAlloc(capacity));
    start[0] = '\0';
    char* cursor = start;
    // The buffer is passed by address because rendering may move it; start is therefore read and
    // freed only afterwards.
    STRING_RValue(&cursor, &start, &capacity, &value);
    EXPECT_STREQ(start, "");
    // Zero means no address was left in the visited list.
    EXPECT_EQ(g_stringVisitedCurrent, 0);
    ZTFree(start);

    RValue args[1] = {value};
    EXPECT_STREQ(ZTGetString(args, 0), "");
}

}  // namespace

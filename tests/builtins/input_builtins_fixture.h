// Built-in tests that read the input latch: the input unit starts afresh for
// each test and is shut down after it.
#pragma once

#include "builtins_fixture.h"
#include "input/input_fixture.h"

namespace builtins_test {

class InputBuiltinTest : public BuiltinTest {
protected:
    void SetUp() override
    {
        input_test::ResetInput();
        BuiltinTest::SetUp();
    }
    void TearDown() override
    {
        BuiltinTest::TearDown();
        IO_Quit();
    }
};

}  // namespace builtins_test

// What the resource tests share: freeing every script object a test made.
#pragma once

#include "builtins/builtins_fixture.h"

namespace resources_test {

// The collector never runs in these tests: every array and struct is freed here.
struct ObjectFreer : builtins_test::BuiltinTest {
    static void FreeAll() { FreeEveryObject(); }
};

}  // namespace resources_test

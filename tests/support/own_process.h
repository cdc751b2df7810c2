// Tests that start a game through the application's own loop run in a copy
// of their test program of their own: the runner starts one game per
// process, and a test program runs all its tests in one process.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/spawn.h"
#include "support/temp_folder.h"

namespace test_support {

// Names the one test the copy runs; set only in the copy.
inline constexpr const char* kOwnProcessVariable = "PELLARY_TEST_OWN_PROCESS";
// Longer than any test may take on a busy two-core machine.
inline constexpr std::chrono::seconds kOwnProcessBound{120};

// True in the copy that runs the current test: the test goes on. In the
// test program's own run it runs the test in the copy, reports the copy's
// failure (with its output) or skip as the current test's, and gives false:
// the test returns at once. The copy's environment also holds the variables
// that environment sets ("NAME=value").
inline bool InOwnProcess(const std::vector<std::string>& environment = {})
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    const char* running = std::getenv(kOwnProcessVariable);
    if (running != nullptr && name == running) return true;

    // The copy writes no result file of its own: the caller's counts the test.
    std::vector<std::string> set = environment;
    set.push_back(std::string(kOwnProcessVariable) + "=" + name);
    const std::vector<std::string> env = EnvironmentWith(set, {"GTEST_OUTPUT"});
    TempFolder folder;
    const pid_t child = SpawnWithOutput("/proc/self/exe", {"--gtest_filter=" + name}, env, folder / "output.txt");
    int status = -1;
    const bool ended = child != 0 && WaitForChild(child, &status, kOwnProcessBound, name + " in its own process");
    const std::string text = folder.Read("output.txt");

    const bool passed = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!passed) {
        ADD_FAILURE() << name << " failed in its own process (status " << status << "):\n" << text;
    } else if (text.find("[  SKIPPED ] " + name) != std::string::npos) {
        [&] { GTEST_SKIP() << "skipped in its own process:\n" << text; }();
    } else if (text.find("[       OK ] " + name) == std::string::npos) {
        ADD_FAILURE() << name << " did not run in its own process:\n" << text;
    }
    return false;
}

}  // namespace test_support

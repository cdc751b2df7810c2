// Other processes for tests: a built program, or a copy of the test program,
// started with an environment of the test's making and its output in a file.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace test_support {

// This process's environment less the variables named in drop ("NAME") and
// those that set ("NAME=value") gives, which it then adds.
inline std::vector<std::string> EnvironmentWith(const std::vector<std::string>& set,
                                                const std::vector<std::string>& drop = {})
{
    auto named = [](const std::string& entry, const std::string& name) {
        return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
    };
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool kept = true;
        for (const std::string& s : set) kept = kept && !named(entry, s.substr(0, s.find('=')));
        for (const std::string& d : drop) kept = kept && !named(entry, d);
        if (kept) env.push_back(entry);
    }
    env.insert(env.end(), set.begin(), set.end());
    return env;
}

// Starts the program with the arguments (after its own name) and the
// environment, its output and errors written to outputFile, in the folder
// named (this process's own when empty); 0 when it could not be started.
inline pid_t SpawnWithOutput(const std::string& program, const std::vector<std::string>& args,
                             std::vector<std::string> env, const std::string& outputFile,
                             const std::string& folder = "")
{
    std::string name = program;
    std::vector<std::string> copies = args;
    std::vector<char*> argv = {name.data()};
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t child = 0;
    if (posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) child = 0;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

// Waits for the child to end, at most bound, and gives true with its wait
// status. A child still running then is killed and reaped, and the test
// fails naming what it waited for: false.
inline bool WaitForChild(pid_t child, int* status, std::chrono::milliseconds bound, const std::string& what)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int ended = 0;
    for (;;) {
        const pid_t reaped = waitpid(child, &ended, WNOHANG);
        if (reaped == child) break;
        if (reaped < 0 && errno != EINTR) {
            ended = -1;  // not a child of this process, or reaped already
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(child, SIGKILL);
            waitpid(child, &ended, 0);
            ADD_FAILURE() << what << " still running after "
                          << std::chrono::duration_cast<std::chrono::seconds>(bound).count() << " s: killed";
            if (status != nullptr) *status = ended;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (status != nullptr) *status = ended;
    return true;
}

}  // namespace test_support

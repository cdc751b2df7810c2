// A recording stand-in for the sound calls of sequences: each call is logged
// as text, emitters are numbered from 1, and paused sounds are remembered.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace sequence_test {

struct AudioFake {
    std::vector<std::string> calls;
    std::set<int> paused;
    int nextEmitter = 1;
    // -1: Audio_CreateEmitter answers -1, as without the new audio system.
    bool noEmitters = false;

    void Reset() { *this = AudioFake{}; }
};

extern AudioFake g_audio;

}  // namespace sequence_test

// What the debugger tests share: the interpreter fixture with a debug server
// standing (so code runs on the debugging loop and breakpoints are taken),
// code entries with source lines, debug snippets as the debugger writes them,
// a connection whose replies the test reads back, and request packets.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Debug/Debug_Breakpoints.h"
#include "Files/Debug/Debugger.h"
#include "Files/Debug/Profiler.h"
#include "Files/Networking/ztSocket.h"
#include "Files/Run/Run_Global.h"
#include "Files/Runner/Runner_Form.h"
#include "vm/vm_fixture.h"

namespace debugger_test {

inline std::string Word(uint32_t w) { return std::string(reinterpret_cast<const char*>(&w), 4); }
inline std::string Text(const std::string& s) { return Word(uint32_t(s.size() + 1)) + s + std::string(1, '\0'); }

// A request packet: magic, 44, its size, the command, then body.
inline std::string Request(int command, const std::string& body = "")
{
    return Word(0xBE11C0DEu) + Word(44) + Word(uint32_t(16 + body.size())) + Word(uint32_t(command)) + body;
}

// A debug snippet: text, bytecode and fix-up groups as the debugger writes them.
struct SnippetParts {
    std::string code;
    std::vector<std::pair<std::string, std::vector<uint32_t>>> functions;
    std::vector<std::string> strings;
    std::vector<uint32_t> stringFixups;
};
inline std::string SnippetBytes(const SnippetParts& parts)
{
    std::string out = Text("expression") + Word(uint32_t(parts.code.size())) + parts.code + Word(0);
    out += Word(uint32_t(parts.functions.size()));
    for (const auto& [name, offsets] : parts.functions) {
        out += Text(name) + Word(uint32_t(offsets.size()));
        for (uint32_t offset : offsets) out += Word(offset);
    }
    out += Word(uint32_t(parts.strings.size()));
    for (const std::string& s : parts.strings) out += Text(s);
    out += Word(uint32_t(parts.stringFixups.size()));
    for (uint32_t offset : parts.stringFixups) out += Word(offset);
    return out;
}

// One end of a connected pair as the debugger's socket; the test reads the other.
class CapturedSocket {
public:
    CapturedSocket()
    {
        int ends[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
        m_peer = ends[1];
        m_socket = new DbgSocket(ends[0], eSocketType_tcp, true);
        m_socket->m_pDebugBuffer = new Buffer_Standard(4096, eBuffer_Format_Grow, 1);
    }
    ~CapturedSocket()
    {
        delete m_socket;
        close(m_peer);
    }
    CapturedSocket(const CapturedSocket&) = delete;
    CapturedSocket& operator=(const CapturedSocket&) = delete;

    // Hands one request to the debugger as the server would.
    void Serve(std::string request)
    {
        auto* reply = static_cast<Buffer_Standard*>(m_socket->m_pDebugBuffer);
        reply->Seek(eBuffer_Start, 0);
        ProcessDebugPacket(m_socket, reply, reinterpret_cast<SNetwork_Packet*>(request.data()), int(request.size()));
    }
    // Everything written so far.
    std::string Written()
    {
        std::string got;
        char buffer[65536];
        for (ssize_t n; (n = recv(m_peer, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) got.append(buffer, size_t(n));
        return got;
    }

private:
    DbgSocket* m_socket;
    int m_peer;
};

inline uint32_t WordAt(const std::string& bytes, size_t at)
{
    uint32_t w = 0;
    if (at + 4 <= bytes.size()) std::memcpy(&w, bytes.data() + at, 4);
    return w;
}

// The debugger's output mirror: what the consoles wrote since the last read.
inline std::string TakeMirror()
{
    Buffer_Standard out(64, eBuffer_Format_Grow, 1);
    Debug_WriteOutput(&out);
    const std::string bytes(reinterpret_cast<const char*>(out.GetData()), size_t(out.Tell()));
    return bytes.size() > 5 ? bytes.substr(4, bytes.size() - 5) : "";
}

class DebuggerTest : public vm_test::VMTest {
protected:
    void SetUp() override
    {
        VMTest::SetUp();
        VM::Init();
        m_server = new DbgServer(true);
        g_pServer = m_server;
        Run_Paused = false;
        Run_Exit = false;
        g_DebugStepType = -1;
        g_DebuggerRestartingGame = false;
        bDebug_GotBreakpoints = false;
    }
    void TearDown() override
    {
        VM::ClearBreakpointsFromMemory();
        VM::ResetBreakpoints();
        g_pServer = nullptr;
        delete m_server;
        Run_Paused = Run_Exit = false;
        g_DebugStepType = -1;
        g_isVarnel = false;
        g_bSendDebuggerOutput = false;
        VMTest::TearDown();
    }

    // Gives code a source text and ties each label to a character of it.
    void AddLines(CCode* code, const test_support::VMAssembled& program, const char* source,
                  const std::vector<std::pair<std::string, int>>& labelsToCharacters)
    {
        auto& pairs = m_pairs.emplace_back();
        for (const auto& [label, character] : labelsToCharacters) {
            pairs.push_back(uint32_t(program.labels.at(label)));
            pairs.push_back(uint32_t(character));
        }
        auto* info = new VMBuffer();
        info->m_pCode = reinterpret_cast<unsigned char*>(pairs.data());
        info->m_size = int32_t(pairs.size() * 4);
        code->m_pVMDebugInfo = info;
        code->m_pDebugText = source;
    }
    // A code entry over text whose labels mark source characters.
    CCode* LinedCode(const std::string& text, const char* source,
                     const std::vector<std::pair<std::string, int>>& labelsToCharacters)
    {
        test_support::VMAssembled program = Assemble(text);
        CCode* code = Code(text);
        AddLines(code, program, source, labelsToCharacters);
        return code;
    }
    static uint32_t* At(CCode* code, int offset) { return reinterpret_cast<uint32_t*>(code->m_pVM->m_pCode + offset); }

    DbgServer* m_server = nullptr;
    std::vector<std::vector<uint32_t>> m_pairs;
};

}  // namespace debugger_test

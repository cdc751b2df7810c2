// The rollback library's platform layer: settings, addresses, the routing of
// received datagrams, failed checks and the log file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "multiplayer/lib/network/address.h"
#include "multiplayer/lib/network/udp_relay_msg.h"
#include "rollback_fixtures.h"

namespace {

using namespace rollback_test;

TEST(RollbackPlatform, SettingsReadTheEnvironment)
{
    // Each row sets one text and gives what both readers make of it, so a text that suits one
    // reader also shows what the other falls back to.
    struct Case {
        const char* value;  // null: unset
        bool flag;
        int number;
    };
    // The flag follows the word "true" in either letter case, so "1" and "yes" leave it false. The
    // number takes leading digits and a sign: "250ms" gives 250, and a text with no digits gives
    // 0.
    const Case kCases[] = {
        {nullptr, false, 0}, {"true", true, 0}, {"TRUE", true, 0}, {"1", false, 1},
        {"yes", false, 0},   {"250ms", false, 250}, {"-40", false, -40}, {"", false, 0},
    };
    for (const Case& c : kCases) {
        if (c.value) {
            // The last argument, 1, overwrites the value left by the row before; with 0 every
            // later row would still read the first one.
            setenv("ROLLBACK_TEST_SETTING", c.value, 1);
        } else {
            unsetenv("ROLLBACK_TEST_SETTING");
        }
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(RollbackPlatform::GetConfigBool("ROLLBACK_TEST_SETTING"), c.flag);
        EXPECT_EQ(RollbackPlatform::GetConfigInt("ROLLBACK_TEST_SETTING"), c.number);
    }
    unsetenv("ROLLBACK_TEST_SETTING");
}

TEST(RollbackPlatform, ClockCountsFromItsFirstReading)
{
    // The monotonic clock had its first reading when the program loaded.
    const uint32_t first = RollbackPlatform::GetCurrentTimeMS();
    // An hour is a generous bound on how long the process has run. A count from some other origin,
    // such as the machine's start, could exceed it.
    EXPECT_LT(first, 3600u * 1000u);
    EXPECT_GE(RollbackPlatform::GetCurrentTimeMS(), first);

    // From here the test clock supplies the time, so the readings can be compared exactly: 1500,
    // then 1500 + 1500 = 3000.
    TestClock clock(1500);
    EXPECT_EQ(RollbackPlatform::GetCurrentTimeMS(), 1500u);
    clock.Advance(1500);
    EXPECT_EQ(RollbackPlatform::GetCurrentTimeMS(), 3000u);
}

TEST(RollbackPlatform, AddressesParseInBothForms)
{
    struct Case {
        const char* text;
        bool with_port;   // host-and-port form parses
        const char* ip;   // expected address of either form
        uint16_t port;
        bool host_only;   // host-only form parses
    };
    // A port beyond 16 bits is not refused: 70000 keeps its low bits, 70000 - 65536 = 4464, and
    // the twenty-digit one ends up as 65535. An empty host or an empty port fails in both forms.
    const Case kCases[] = {
        {"10.0.0.1:7000", true, "10.0.0.1", 7000, false},
        {"127.0.0.1:70000", true, "127.0.0.1", 4464, false},
        {"127.0.0.1:99999999999999999999", true, "127.0.0.1", 65535, false},
        {"10.0.0.1", false, "10.0.0.1", 0, true},
        {"localhost:80", true, "127.0.0.1", 80, false},
        {"localhost", false, "127.0.0.1", 0, true},
        {"10.0.0.1:", false, nullptr, 0, false},
        {":80", false, nullptr, 0, false},
        {"", false, nullptr, 0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        uint32_t address = 0;
        uint16_t port = 0;
        EXPECT_EQ(ParseAddress(c.text, address, port), c.with_port);
        if (c.with_port) {
            EXPECT_EQ(address, Ip(c.ip));
            EXPECT_EQ(port, c.port);
        }
        // Cleared so that the address found by the first form cannot pass for a result of the
        // second.
        address = 0;
        EXPECT_EQ(ParseAddress(c.text, address), c.host_only);
        if (c.host_only) {
            EXPECT_EQ(address, Ip(c.ip));
        }
    }
    uint32_t address = 0;
    uint16_t port = 0;
    EXPECT_TRUE(ParseAddress(L"127.0.0.1:9000", address, port));
    EXPECT_EQ(port, 9000);
    EXPECT_FALSE(ParseAddress(std::string(100000, 'a').c_str(), address)) << "refused before matching";
    // The four characters need one, two, three and four bytes of UTF-8, so each length of the
    // encoding is covered once.
    EXPECT_EQ(wide_to_string(L"h\u00e9\u20ac\U0001F600"), "h\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
}

TEST(RollbackTransport, RelayMagicRoutesToTheRelay)
{
    FakeNet net;
    Endpoint e(net, "10.0.0.1", 7000, "10.0.0.2", 7000);
    sockaddr_in from = Address("10.0.0.2", 7000);

    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        int relay;
        int peer;
    };
    // The magic is eight bytes long. The second row below drops its last byte, to show that a
    // prefix is not enough to reach the relay's handler.
    const std::vector<unsigned char> magic(kRelayMagic, kRelayMagic + 8);
    std::vector<unsigned char> keep_alive = Encode(UdpMsg(UdpMsg::KeepAlive));
    const Case kCases[] = {
        {"the bare magic", magic, 1, 0},
        {"seven bytes of it", std::vector<unsigned char>(magic.begin(), magic.begin() + 7), 0, 0},
        {"a keep alive", keep_alive, 0, 1},
        {"an input message cut short", std::vector<unsigned char>(40, 0x03), 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Both counters start again at zero for each row, so the expected values are per datagram
        // and not running totals.
        e.relay_messages = e.messages = 0;
        e.udp.Route(from, c.bytes.data(), int(c.bytes.size()));
        EXPECT_EQ(e.relay_messages, c.relay);
        EXPECT_EQ(e.messages, c.peer);
    }
}

TEST(RollbackTransport, OnePollTakesABoundedShareOfAFlood)
{
    FakeNet net;
    Endpoint e(net, "10.0.0.1", 7000, "10.0.0.2", 7000);
    // The endpoint takes ownership just below. The raw pointer stays for filling the inbox and is
    // usable only as long as the endpoint keeps this socket.
    auto* socket = new InboxSocket();
    e.udp.InitWithSocket(std::unique_ptr<UdpSocket>(socket), &e.poll, &e);
    const std::vector<unsigned char> keep_alive = Encode(UdpMsg(UdpMsg::KeepAlive));
    for (int i = 0; i < 50000; ++i) socket->inbox.push_back(Datagram{Address("10.0.0.2", 7000), {}, keep_alive});
    e.udp.OnLoopPoll();
    // With at most 4096 messages a poll, 50000 need at least 13 polls, since 12 * 4096 = 49152.
    // The loop below drains the rest, and the total shows that none was lost.
    EXPECT_LE(e.messages, 4096) << "one poll leaves the rest to the next";
    EXPECT_GT(e.messages, 0);
    while (!socket->inbox.empty()) e.udp.OnLoopPoll();
    EXPECT_EQ(e.messages, 50000);
}

TEST(RollbackTransport, RelayMessagesReadOnlyWholeFields)
{
    UdpRelayMsg sent(UdpRelayMsg::PlayerPrefs);
    sent.message_id = 7;
    sent.u.player_prefs.player = 2;
    // Larger than the 800-byte data array on purpose: the writer has to limit the bytes it copies
    // by the array and not by this field.
    sent.u.player_prefs.length = 1000;
    memset(sent.u.player_prefs.data, 0xAB, sizeof sent.u.player_prefs.data);
    uint8_t bytes[kRelayDatagramSize];
    Buffer out(bytes, sizeof bytes);
    sent.Write(out);
    EXPECT_EQ(out.GetPosition(), 16u + 12u + 800u) << "the length says 1000, 800 bytes follow";

    UdpRelayMsg got;
    Buffer in(static_cast<const uint8_t*>(bytes), out.GetPosition());
    got.Read(in);
    EXPECT_EQ(got.type, UdpRelayMsg::PlayerPrefs);
    EXPECT_EQ(got.u.player_prefs.length, 1000u);
    EXPECT_EQ(got.u.player_prefs.data[799], 0xAB);

    // Cut inside the sequence field: the length after it still fits and is read.
    UdpRelayMsg cut;
    // The header takes 16 bytes and the player 4, which leaves 2 bytes of the sequence.
    Buffer short_in(static_cast<const uint8_t*>(bytes), 16 + 4 + 2);
    cut.Read(short_in);
    EXPECT_EQ(cut.u.player_prefs.player, 2u);
    EXPECT_EQ(cut.u.player_prefs.sequence, 0u);
    // 16 + 4 = 20: the two leftover bytes are not consumed, and the sequence keeps its zero.
    EXPECT_EQ(short_in.GetPosition(), 20u);
}

TEST(RollbackPlatformDeathTest, FailedCheckAborts)
{
    // In this style the child runs the test binary afresh up to the death statement, instead of
    // carrying on from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The expected text is a regular expression, so the plus sign is escaped; the line number and
    // the process id vary and are matched as digits.
    EXPECT_DEATH(RB_ASSERT(1 + 1 == 3), "Assertion: 1 \\+ 1 == 3 @ .*multiplayer/platform_test:[0-9]+ \\(pid:[0-9]+\\)");
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened yields an empty string, the same as an empty file, so callers
    // compare with text they expect to find.
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The log's settings are read once per process, so each case runs in a
// process of its own, which makes and removes its own folder.
TEST(RollbackPlatformDeathTest, LogFileOpensInTheFolderAndNeverThroughALink)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [](bool with_link) {
        // A writable array, because mkdtemp replaces the X characters in place with the unique
        // name.
        char folder_template[] = "/tmp/rollback-log-XXXXXX";
        const std::string folder = mkdtemp(folder_template);
        const std::string target = folder + "/target.txt";
        { std::ofstream(target) << "keep"; }
        // Both variables and the folder must be in place before the first Log call, which is when
        // they take effect.
        setenv("ggpo_log", "true", 1);
        setenv("ggpo_log_file", "TRUE", 1);
        RollbackPlatform::SetLogFolder(folder.c_str());
        // The log's name holds the process id, so it is known before the file exists and a link
        // can be put there first.
        const std::string name = folder + "/log-" + std::to_string(getpid()) + ".log";
        if (with_link && symlink(target.c_str(), name.c_str()) != 0) _exit(2);
        Log("hello %d\n", 42);
        struct stat st;
        int code = 0;
        // lstat describes the link itself, where stat would follow it to the target. Exit codes 2
        // to 5 tell which step failed.
        if (lstat(name.c_str(), &st) != 0) {
            code = 3;
        } else if (with_link) {
            code = S_ISLNK(st.st_mode) && ReadFile(target) == "keep" ? 0 : 4;
        } else {
            code = ReadFile(name).find(" : hello 42\n") != std::string::npos ? 0 : 5;
        }
        std::filesystem::remove_all(folder);
        // Ends the child at once with the verdict as its exit status. The folder is removed before
        // this, since _exit runs no destructors or exit handlers.
        _exit(code);
    };
    EXPECT_EXIT(run(false), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(run(true), testing::ExitedWithCode(0), "");
}

}  // namespace

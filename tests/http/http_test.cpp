// HTTP requests of scripts against a server of the test's own on 127.0.0.1:
// what each built-in sends, what its event's map holds, the save-area file and
// the buffer that receive bodies, failures, progress while bytes arrive, and
// the header map that lives only while its event runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Run/Run_Async.h"
#include "Files/Support/Support_DS_Map.h"
#include "host/host_http.h"
#include "networking/tls_test_server.h"
#include "macos/Mac_RunnerAppDelegate.h"
#include "rooms/rooms_fixture.h"
#include "support/builtin_call.h"
#include "support/file_roots.h"
#include "support/http_pump.h"
#include "support/http_server.h"
#include "support/loopback_listener.h"
#include "support/script_struct.h"
#include "support/temp_folder.h"

namespace {

using namespace rooms_test;
using test_support::CallBuiltin;
using test_support::Str;
using test_support::TestHttpServer;

ZTRValue N(double d) { return ZTRValue(d); }
// For built-ins that answer with a number; the kind of the result is dropped, so string results
// are read through CallBuiltin and TextOf instead.
double Real(const char* name, std::vector<ZTRValue> args = {}) { return CallBuiltin(name, std::move(args)).val; }

// A map's entries, strings and numbers apart.
struct MapCopy {
    std::map<std::string, std::string> text;
    std::map<std::string, double> number;
};

// Takes a copy because the maps of an event are destroyed once it has run, while the tests look at
// them later. An id without a map gives an empty copy, not a failure.
MapCopy CopyOf(int id)
{
    MapCopy copy;
    CDS_Map* map = GetDsMap(id);
    if (map == nullptr) return copy;
    map->ForEach([&](MapStore* entry) {
        const std::string key = test_support::TextOf(entry->m_key);
        // The kind is masked before the comparison, as it can carry other bits. Whatever is not a
        // string is stored by its numeric field.
        if ((entry->m_value.kind & MASK_KIND_RVALUE) == VALUE_STRING) copy.text[key] = test_support::TextOf(entry->m_value);
        else copy.number[key] = entry->m_value.val;
    });
    return copy;
}

// One HTTP event as the instance saw it: async_load and its header map.
struct SEvent {
    MapCopy load;
    MapCopy headers;
    // Kept beside the copied entries so that a test can ask after the event whether the map itself
    // is gone; -1 when async_load named no header map.
    int headerMap = -1;
};

// Runs a one-room game whose listener records each HTTP event into m_events. A test calls a
// built-in, waits with Events or RunUntil, which pump the client and run frames, then compares the
// recorded copies with what m_server logged.
class HttpTest : public RoomsTest {
protected:
    void SetUp() override
    {
        RoomsTest::SetUp();
        ASSERT_TRUE(m_server.Running());
        std::filesystem::create_directories(m_folder / "save");
        std::filesystem::create_directories(m_folder / "game");
        macRunnerDelegate = &m_delegate;
        gamedata::GameDataWriter w;
        gamedata::Object listener;
        listener.name = "listener";
        // Subtype 62 is the HTTP event. Events of another kind, such as the 70 queued further
        // down, have no handler here and leave m_events alone.
        listener.events = {Ev(7, 62, 0)};
        w.objects = {listener};
        gamedata::Room room;
        room.name = "rm";
        // A single instance, so one event adds one entry and the size of m_events counts events.
        room.instances = {At(0, 100001)};
        w.rooms = {room};
        Load(w);
        Start();
        // Runs inside the event, the one time when g_HTTP_AsyncLoad and the header map it names
        // can both be read.
        g_action = [this](int, CInstance*) {
            SEvent e;
            e.load = CopyOf(g_HTTP_AsyncLoad);
            const auto headers = e.load.number.find("response_headers");
            if (headers != e.load.number.end()) {
                e.headerMap = int(headers->second);
                e.headers = CopyOf(e.headerMap);
            }
            m_events.push_back(e);
        };
    }

    // The order matters: held responses are released so that transfers can end, the frames run
    // until none is active, and one more stage delivers records that finished without being
    // handled. The recording action still writes to m_events during this, so it has to happen
    // while the fixture's members exist.
    void TearDown() override
    {
        // Whatever is still on its way is finished and delivered first.
        m_server.Release();
        RunUntil([] { return Host_Http_Active() == 0; });
        HandleAsyncEvents();
        macRunnerDelegate = nullptr;
        RoomsTest::TearDown();
    }

    // Pumps the client and runs frames until done() holds; false after ten seconds.
    template <typename Done> bool RunUntil(Done done)
    {
        return test_support::PumpHttpUntil(done, [this] { Frames(1); });
    }

    // Runs until n events have come.
    bool Events(size_t n)
    {
        // Counts from the last clear of m_events, so a test either clears it before a request or
        // asks for a growing total.
        return RunUntil([&] { return m_events.size() >= n; });
    }

    TestHttpServer m_server;
    Mac_RunnerAppDelegate m_delegate;
    TempFolder m_folder;
    // Built from m_folder, which therefore has to be declared above it.
    FileRoots m_roots{m_folder / "game", m_folder / "save"};
    std::vector<SEvent> m_events;
};

TEST_F(HttpTest, EachBuiltInSendsItsRequestAndReportsTheResponse)
{
    TestHttpServer::Response ok;
    ok.body = "hello";
    ok.headers = {{"X-Kind", "greeting"}};
    m_server.Route("/get", ok);
    m_server.Route("/post", ok);
    m_server.Route("/put", ok);
    const double headerMap = Real("ds_map_create");
    CallBuiltin("ds_map_add", {N(headerMap), Str("X-Token"), Str("abc")});
    // A number on purpose: it has to reach the server as the text "3".
    CallBuiltin("ds_map_add", {N(headerMap), Str("X-Count"), N(3)});

    struct Case {
        const char* what;
        // The lambdas capture nothing, so they convert to plain function pointers; the server and
        // the header map come in as arguments.
        ZTRValue (*call)(TestHttpServer&, double);
        const char* method;
        const char* target;
        const char* body;
        std::vector<std::pair<const char*, const char*>> sent;  // headers the server must see
    } const kCases[] = {
        {"http_get", [](TestHttpServer& s, double) { return CallBuiltin("http_get", {Str(s.Url("/get").c_str())}); },
         "GET", "/get", "", {}},
        {"http_post_string",
         [](TestHttpServer& s, double) {
             return CallBuiltin("http_post_string", {Str(s.Url("/post").c_str()), Str("a=1&b=2")});
         },
         "POST", "/post", "a=1&b=2", {{"Content-Type", "application/x-www-form-urlencoded"}}},
        {"http_request with a text body and a header map",
         [](TestHttpServer& s, double map) {
             return CallBuiltin("http_request", {Str(s.Url("/put").c_str()), Str("PUT"), N(map), Str("payload")});
         },
         "PUT", "/put", "payload", {{"X-Token", "abc"}, {"X-Count", "3"}}},
    };
    for (const Case& c : kCases) {
        m_events.clear();
        // The server's log only grows during the loop, so its size before the call is the index of
        // the request the call makes.
        const size_t before = m_server.Requests().size();
        const double id = c.call(m_server, headerMap).val;
        ASSERT_GE(id, 0) << c.what;
        ASSERT_TRUE(Events(1)) << c.what;
        const TestHttpServer::Request request = m_server.Requests().at(before);
        EXPECT_EQ(request.method, c.method) << c.what;
        EXPECT_EQ(request.target, c.target) << c.what;
        EXPECT_EQ(request.body, c.body) << c.what;
        for (const auto& [name, value] : c.sent) EXPECT_EQ(request.Header(name), value) << c.what << " " << name;
        const SEvent& e = m_events.at(0);
        EXPECT_EQ(e.load.number.at("id"), id) << c.what;
        // The status entry tells success (0) from failure (-1) and is separate from the server's
        // own code in http_status.
        EXPECT_EQ(e.load.number.at("status"), 0) << c.what;
        EXPECT_EQ(e.load.number.at("http_status"), 200) << c.what;
        EXPECT_EQ(e.load.text.at("result"), "hello") << c.what;
        EXPECT_EQ(e.load.text.at("url"), m_server.Url(c.target)) << c.what;
        EXPECT_EQ(e.headers.text.at("X-Kind"), "greeting") << c.what;
        EXPECT_EQ(GetDsMap(e.headerMap), nullptr) << c.what << ": the header map goes with its event";
    }
}

TEST_F(HttpTest, BodiesReachFilesAndBuffersAndBuffersAreSent)
{
    TestHttpServer::Response data;
    // The length is given because the fourth byte is zero; read as a C string the body would stop
    // after three bytes.
    data.body = std::string("\x01\x02\x03\x00\x05", 5);
    m_server.Route("/data", data);
    m_server.Route("/upload", TestHttpServer::Response{});

    // http_get_file: the body lands in the save area, in folders made for it.
    const double fileId = Real("http_get_file", {Str(m_server.Url("/data").c_str()), Str("dl/sub/x.bin")});
    ASSERT_TRUE(Events(1));
    EXPECT_EQ(m_folder.Read("save/dl/sub/x.bin"), data.body);
    EXPECT_EQ(m_events[0].load.number.at("id"), fileId);
    EXPECT_EQ(m_events[0].load.number.at("status"), 0);
    // For a download to a file the result is the full path of the file, not the body.
    EXPECT_EQ(m_events[0].load.text.at("result"), m_folder / "save/dl/sub/x.bin");

    // An empty buffer receives the body at its position.
    const double target = Real("buffer_create", {N(2), N(eBuffer_Format_Grow), N(1)});
    // The body has five bytes, so from position 1 it fills offsets 1 to 5 and leaves the position
    // at 6. That is more than the two bytes the buffer was made with, so it has to grow.
    CallBuiltin("buffer_seek", {N(target), N(eBuffer_Start), N(1)});
    // The -1 stands for no header map. The last argument is a buffer id here and a string in other
    // calls; as this buffer holds no data yet, it receives the body instead of being sent.
    Real("http_request", {Str(m_server.Url("/data").c_str()), Str("GET"), N(-1), N(target)});
    EXPECT_EQ(GetIBuffer(int(target))->m_UserCount, 1) << "in use while the request runs";
    ASSERT_TRUE(Events(2));
    IBuffer* buffer = GetIBuffer(int(target));
    // The count is back to zero by the time the event has been seen, so the request gives up its
    // hold on the buffer when it ends.
    EXPECT_EQ(buffer->m_UserCount, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer->GetData()) + 1, 5), data.body);
    EXPECT_EQ(buffer->Tell(), 6);
    const MapCopy& got = m_events[1].load;
    EXPECT_EQ(got.number.at("result"), 6) << "the offset where the body ends";
    EXPECT_EQ(got.number.at("contentLength"), 5);
    EXPECT_EQ(got.number.at("sizeDownloaded"), 5);
    EXPECT_EQ(got.number.at("status"), 0);

    // A buffer that holds data is the body; a Content-Length below its used
    // size sends that many bytes and says so.
    struct Case {
        // Null leaves the header map empty. The lower-case key shows that the name is matched
        // whatever its case, and 99 exceeds the six bytes held, so all six are sent and the header
        // says 6.
        const char* lengthKey;
        double length;
        std::string sent;
    } const kCases[] = {
        {nullptr, 0, "ABCDEF"}, {"Content-Length", 4, "ABCD"}, {"content-length", 2, "AB"}, {"Content-Length", 99, "ABCDEF"},
    };
    // One buffer serves the four cases, so a send has to leave its contents and used size as they
    // were; otherwise the later cases would send something else.
    const double source = Real("buffer_create", {N(0), N(eBuffer_Format_Grow), N(1)});
    for (char ch : std::string("ABCDEF")) CallBuiltin("buffer_write", {N(source), N(eBuffer_U8), N(ch)});
    for (const Case& c : kCases) {
        const double map = Real("ds_map_create");
        if (c.lengthKey != nullptr) CallBuiltin("ds_map_add", {N(map), Str(c.lengthKey), N(c.length)});
        const size_t before = m_server.Requests().size();
        const size_t events = m_events.size();
        Real("http_request", {Str(m_server.Url("/upload").c_str()), Str("POST"), N(map), N(source)});
        ASSERT_TRUE(Events(events + 1)) << c.length;
        const TestHttpServer::Request request = m_server.Requests().at(before);
        EXPECT_EQ(request.body, c.sent) << c.length;
        EXPECT_EQ(request.Header("Content-Length"), std::to_string(c.sent.size())) << c.length;
        // The script's entry and the length the client works out must end up as one header, not
        // two.
        EXPECT_EQ(request.Count("Content-Length"), 1) << c.length;
        CallBuiltin("ds_map_destroy", {N(map)});
    }
}

// The download is the one file its event names, and the script finds it by
// the name it asked for, wherever the save folder lies.
TEST_F(HttpTest, ADownloadedFileIsWhereItsEventSaysAndScriptsFindIt)
{
    m_server.Route("/got", TestHttpServer::Response{200, {}, "file-content", false, 0, false});
    struct Layout {
        const char* name;
        std::string game, save;
    };
    const Layout kLayouts[] = {
        {"apart", m_folder / "a/game", m_folder / "a/save"},
        {"the save folder inside the game's", m_folder / "b/game", m_folder / "b/game/data/id"},
        {"the game inside the save folder", m_folder / "c/save/game/assets", m_folder / "c/save"},
    };
    // The fixture's roots come back after the layouts' own.
    const std::string game = g_FilePathBuffer, save = g_SaveGamePathBuffer;
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        // Points the game and save roots at this layout for one round. In the second and third
        // layouts one root lies inside the other, where joining paths wrongly could repeat a part
        // of them.
        FileRoots roots(layout.game, layout.save);
        m_events.clear();
        Real("http_get_file", {Str(m_server.Url("/got").c_str()), Str("sub/got.txt")});
        ASSERT_TRUE(Events(1));
        const std::string where = layout.save + "/sub/got.txt";
        EXPECT_EQ(m_events[0].load.number.at("status"), 0);
        EXPECT_EQ(m_events[0].load.text.at("result"), where);
        // Read takes a name relative to the temporary folder, so that folder's path and the slash
        // after it are cut off, which leaves "a/save/sub/got.txt" in the first round.
        EXPECT_EQ(m_folder.Read(where.substr(m_folder.path().size() + 1)), "file-content");
        // From here on the script's side is tested: the same relative name it passed to
        // http_get_file has to find and open the file.
        EXPECT_EQ(CallBuiltin("file_exists", {Str("sub/got.txt")}).val, 1.0);
        const double file = Real("file_text_open_read", {Str("sub/got.txt")});
        ASSERT_GE(file, 0);
        EXPECT_EQ(test_support::TextOf(CallBuiltin("file_text_read_string", {N(file)})), "file-content");
        CallBuiltin("file_text_close", {N(file)});
        // The whole temporary folder is searched, so a second copy written under either root would
        // be counted too.
        size_t copies = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_folder.path()))
            copies += entry.path().filename() == "got.txt";
        EXPECT_EQ(copies, 1u) << "one file, at no doubled path";
        // The next round's count must not find this round's file. Folders that do not exist are no
        // error for remove_all.
        std::filesystem::remove_all(m_folder / "a");
        std::filesystem::remove_all(m_folder / "b");
        std::filesystem::remove_all(m_folder / "c");
    }
    // The loop replaced the contents of both global buffers, so they are filled again from the
    // strings copied out before it.
    std::snprintf(g_FilePathBuffer, sizeof g_FilePathBuffer, "%s", game.c_str());
    std::snprintf(g_SaveGamePathBuffer, sizeof g_SaveGamePathBuffer, "%s", save.c_str());
    g_InitFilePathBuffer = true;
}

TEST_F(HttpTest, ResponsesAreReadAsTheirBytesAndHeadersSay)
{
    TestHttpServer::Response nul, twice, empty, moved;
    // The zero byte ends the script's string, so "ab" is expected although five bytes arrive.
    nul.body = std::string("ab\0cd", 5);
    // A repeated name keeps its first value, and a value may itself contain a colon and a space,
    // since a line is split at the first such pair.
    twice.headers = {{"X-Dup", "first"}, {"X-Dup", "second"}, {"X-Colon", "a: b"}};
    twice.body = "x";
    empty.status = 200;
    moved.status = 302;
    moved.headers = {{"Location", "/final"}};
    TestHttpServer::Response arrived;
    arrived.body = "arrived";
    m_server.Route("/nul", nul);
    m_server.Route("/twice", twice);
    m_server.Route("/empty", empty);
    m_server.Route("/moved", moved);
    m_server.Route("/final", arrived);

    struct Case {
        const char* target;
        const char* result;
        double status;
        // The address that answered in the end: a request for /moved reports /final, the target of
        // its redirect.
        std::string url;
    } const kCases[] = {
        {"/nul", "ab", 0, m_server.Url("/nul")},
        {"/twice", "x", 0, m_server.Url("/twice")},
        {"/empty", "", -1, m_server.Url("/empty")},  // no body is a failure, whatever the HTTP status
        {"/moved", "arrived", 0, m_server.Url("/final")},
        {"/missing", "", -1, m_server.Url("/missing")},
    };
    for (const Case& c : kCases) {
        // Cleared at the start of a round and not at its end, so the event of /missing is still
        // there for the check after the loop.
        m_events.clear();
        Real("http_get", {Str(m_server.Url(c.target).c_str())});
        ASSERT_TRUE(Events(1)) << c.target;
        EXPECT_EQ(m_events[0].load.text.at("result"), c.result) << c.target;
        EXPECT_EQ(m_events[0].load.number.at("status"), c.status) << c.target;
        EXPECT_EQ(m_events[0].load.text.at("url"), c.url) << c.target;
    }
    // The 404 page has no body here: its status still says what happened.
    EXPECT_EQ(m_events[0].load.number.at("http_status"), 404);

    m_events.clear();
    Real("http_get", {Str(m_server.Url("/twice").c_str())});
    ASSERT_TRUE(Events(1));
    EXPECT_EQ(m_events[0].headers.text.at("X-Dup"), "first");
    EXPECT_EQ(m_events[0].headers.text.at("X-Colon"), "a: b");
}

TEST_F(HttpTest, FailedAndRefusedRequestsReportStatusMinusOne)
{
    TestHttpServer::Response hangUp;
    hangUp.hangUp = true;
    m_server.Route("/hangup", hangUp);
    m_server.Route("/data", TestHttpServer::Response{200, {}, "body", false, 0, false});

    // No request at all for a URL that is not http or https.
    for (const char* url : {"ftp://127.0.0.1/x", "HTTP://127.0.0.1/x", "file:///etc/passwd", ""}) {
        // Accepted requests take their ids from this counter. If it has not moved after the four
        // calls, none of them queued a record, so no event will follow either.
        const int before = g_HTTP_ID;
        EXPECT_EQ(Real("http_get", {Str(url)}), -1) << url;
        EXPECT_EQ(Real("http_get_file", {Str(url), Str("f.txt")}), -1) << url;
        EXPECT_EQ(Real("http_post_string", {Str(url), Str("x")}), -1) << url;
        EXPECT_EQ(Real("http_request", {Str(url), Str("GET"), N(-1), Str("")}), -1) << url;
        EXPECT_EQ(g_HTTP_ID, before) << url;
    }
    // Header lines cannot be injected through a header map.
    for (const auto& [key, value] : std::vector<std::pair<const char*, const char*>>{
             {"X-A", "1\r\nX-Injected: 2"}, {"X-B\nX-Injected", "2"}, {"X-C", "3\r"}}) {
        // The line breaks sit in a value, in a key and at the very end of a value. Each one makes
        // the call return -1 as a whole; the header is not dropped or trimmed.
        const double map = Real("ds_map_create");
        CallBuiltin("ds_map_add", {N(map), Str(key), Str(value)});
        EXPECT_EQ(Real("http_request", {Str(m_server.Url("/data").c_str()), Str("GET"), N(map), Str("")}), -1) << key;
        CallBuiltin("ds_map_destroy", {N(map)});
    }
    // Covers both loops above and has to stand before the cases below, which do contact the
    // server.
    EXPECT_TRUE(m_server.Requests().empty());

    // Unlike the refusals above, these calls return a valid id, and the failure arrives later as
    // an event carrying that id.
    struct Case {
        const char* what;
        ZTRValue (*call)(TestHttpServer&);
    } const kCases[] = {
        {"no response", [](TestHttpServer& s) { return CallBuiltin("http_get", {Str(s.Url("/hangup").c_str())}); }},
        {"no response to a file",
         [](TestHttpServer& s) {
             return CallBuiltin("http_get_file", {Str(s.Url("/hangup").c_str()), Str("never.txt")});
         }},
        {"a file name outside the save area",
         [](TestHttpServer& s) {
             return CallBuiltin("http_get_file",
                                {Str(s.Url("/data").c_str()), Str("../../pellary-http-escape/escaped.txt")});
         }},
        {"a closed port", [](TestHttpServer&) { return CallBuiltin("http_get", {Str("http://127.0.0.1:1/x")}); }},
    };
    for (const Case& c : kCases) {
        m_events.clear();
        const double id = c.call(m_server).val;
        ASSERT_GE(id, 0) << c.what;
        ASSERT_TRUE(Events(1)) << c.what;
        EXPECT_EQ(m_events[0].load.number.at("id"), id) << c.what;
        EXPECT_EQ(m_events[0].load.number.at("status"), -1) << c.what;
        // Zero means that no HTTP status is reported. That holds for the rejected file name too,
        // although its URL has a route that would answer 200.
        EXPECT_EQ(m_events[0].load.number.at("http_status"), 0) << c.what;
    }
    EXPECT_FALSE(std::filesystem::exists(m_folder / "save/never.txt"));
    // Two steps up from the save folder is the parent of the temporary folder, so that is where an
    // escaped file would have landed.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(m_folder.path()).parent_path() / "pellary-http-escape"));
}

// The header map whose key's toString deletes entries: its own, or every other.
int g_headerMap = -1;
// True deletes only the entry keyed by the struct being rendered; false deletes the others and
// keeps that one.
bool g_deleteOwnHeader = false;

// Serves as the struct key's toString, so it runs in the middle of the request's walk over the
// header map. The name is set first, so the caller gets "X-S" even when there is no map to edit.
void DeleteHeadersWhileRendered(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    ZTCreateString(&result, "X-S");
    CDS_Map* map = GetDsMap(g_headerMap);
    if (map == nullptr) return;
    // The keys are gathered first and deleted afterwards, so that ForEach does not walk a map that
    // is changing under it.
    std::vector<RValue> keys;
    map->ForEach([&](MapStore* store) { keys.push_back(store->m_key); });
    // The left side is true for the struct's own key only. With the flag false, "X-3" gives false
    // == false and is deleted, while the struct's key gives true == false and stays.
    for (RValue& key : keys)
        if ((key.kind == VALUE_OBJECT && key.pObj == reinterpret_cast<ZTObjectBase*>(self)) == g_deleteOwnHeader)
            map->Delete(&key);
}

// Rendering a header runs script code that may edit the header map: a
// header deleted before the walk reaches it is not sent, and the one being
// rendered is sent with its value.
TEST_F(HttpTest, AHeaderWalkSendsOnlyHeadersStillInTheMap)
{
    m_server.Route("/h", TestHttpServer::Response{200, {}, "ok", false, 0, false});
    for (bool own : {false, true}) {
        SCOPED_TRACE(own ? "deletes its own header" : "deletes every other header");
        g_headerMap = int(Real("ds_map_create"));
        for (int i = 0; i < 12; ++i)
            CallBuiltin("ds_map_add", {N(g_headerMap), Str(("X-" + std::to_string(i)).c_str()), N(i)});
        ZTRValue structKey;
        structKey.kind = VALUE_OBJECT;
        // A struct as key makes the request call script code to learn the header's name.
        structKey.pObj = test_support::StructWithMethod("toString", DeleteHeadersWhileRendered);
        CallBuiltin("ds_map_add", {N(g_headerMap), structKey, Str("s")});
        std::vector<std::string> expected;
        bool afterS = false;
        // The expectation follows the map's own walk order, whatever that is. When the others are
        // deleted, headers up to and including the struct's are sent and later ones are not: with
        // the struct fifth, four plain headers and X-S. When it deletes itself, all thirteen are
        // sent.
        GetDsMap(g_headerMap)->ForEach([&](MapStore* store) {
            const bool isS = store->m_key.kind == VALUE_OBJECT;
            // The struct key is named by hand, since rendering it would run the deletion before
            // the request is made. The flag is updated after the push, so the struct's own header
            // still counts as sent.
            if (!afterS || own) expected.push_back(isS ? "X-S" : test_support::TextOf(store->m_key));
            afterS = afterS || isS;
        });
        g_deleteOwnHeader = own;
        m_events.clear();
        const size_t before = m_server.Requests().size();
        ASSERT_GE(Real("http_request", {Str(m_server.Url("/h").c_str()), Str("GET"), N(g_headerMap), Str("")}), 0);
        ASSERT_TRUE(Events(1));
        const TestHttpServer::Request request = m_server.Requests().at(before);
        std::vector<std::string> sent;
        // The values are "0" to "11" and "s", none of them empty, so an empty lookup means the
        // header did not arrive.
        for (int i = 0; i < 12; ++i)
            if (!request.Header(("X-" + std::to_string(i)).c_str()).empty()) sent.push_back("X-" + std::to_string(i));
        if (!request.Header("X-S").empty()) sent.push_back("X-S");
        // One list is in the map's walk order and the other in numeric order, so both are sorted
        // before they are compared.
        std::sort(expected.begin(), expected.end());
        std::sort(sent.begin(), sent.end());
        EXPECT_EQ(sent, expected);
        EXPECT_EQ(request.Header("X-S"), "s");
        CallBuiltin("ds_map_destroy", {N(g_headerMap)});
        // The id may be given to another map later, which a late toString must not edit.
        g_headerMap = -1;
    }
}

TEST_F(HttpTest, StalledServersFailAndSecureRequestsStaySecure)
{
    // A server that takes the connection and never answers.
    int stalledPort = 0;
    const int stalled = test_support::ListenOnLoopback(4, &stalledPort);
    ASSERT_GE(stalled, 0);
    const int saved = g_HostHttpStallSeconds;
    // One second, so that the stalled request fails well within the ten seconds RunUntil allows.
    // The former limit is put back below, before the https cases run.
    g_HostHttpStallSeconds = 1;
    const std::string url = "http://127.0.0.1:" + std::to_string(stalledPort) + "/never";
    const double id = Real("http_get", {Str(url.c_str())});
    ASSERT_GE(id, 0);
    ASSERT_TRUE(Events(1)) << "a stalled request ends";
    EXPECT_EQ(m_events[0].load.number.at("id"), id);
    EXPECT_EQ(m_events[0].load.number.at("status"), -1);
    g_HostHttpStallSeconds = saved;
    close(stalled);

    // A request made over https follows redirects to https only.
    m_server.Route("/plain", TestHttpServer::Response{200, {}, "plain body", false, 0, false});
    struct Case {
        const char* what;
        // The raw bytes the TLS server answers with. The length 11 in the first reply is that of
        // "secure body"; the redirect has no body.
        std::string reply;
        double status;
    } const kCases[] = {
        {"an answer over https", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nsecure body", 0},
        {"a redirect to http", "HTTP/1.1 302 Found\r\nLocation: " + m_server.Url("/plain") + "\r\nContent-Length: 0\r\n\r\n",
         -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // The reply is fixed when the server is built, so each case starts its own server and
        // takes the port from it.
        tls_test::TlsEchoServer secure("localhost", true, 0, c.reply);
        m_events.clear();
        const std::string secureUrl = "https://localhost:" + std::to_string(secure.port()) + "/start";
        ASSERT_GE(Real("http_get", {Str(secureUrl.c_str())}), 0);
        ASSERT_TRUE(Events(1));
        EXPECT_EQ(m_events[0].load.number.at("status"), c.status) << m_events[0].load.text["result"];
    }
    // The route for /plain would have answered 200, so the empty log shows that the redirect was
    // not followed at all, not that following it failed.
    EXPECT_TRUE(m_server.Requests().empty()) << "nothing went to the plain server";
}

TEST_F(HttpTest, GetsReportProgressEveryStepWhileTheBodyArrives)
{
    // More than the record's block: the announced length must not size it.
    TestHttpServer::Response slow;
    // Larger than the 131072 bytes checked below as the record's capacity, so the body cannot fit
    // without growing.
    slow.body = std::string(200000, 'z');
    slow.hold = true;
    // The server sends the first 400 bytes and keeps the rest until Release, which gives the test
    // a steady state in which to count progress events.
    slow.partial = 400;
    m_server.Route("/slow", slow);
    const double id = Real("http_get", {Str(m_server.Url("/slow").c_str())});
    // Uses operator[] because an event without the entry should count as not there yet; at would
    // throw.
    ASSERT_TRUE(RunUntil([&] { return !m_events.empty() && m_events.back().load.number["sizeDownloaded"] == 400; }));
    ASSERT_NE(g_pHttpHead, nullptr);
    EXPECT_EQ(g_pHttpHead->m_state, HTTP_STATE_RECEIVING);
    // The announced 200000 bytes are recorded as the expected length, but the block keeps its size
    // while only 400 have come.
    EXPECT_EQ(g_pHttpHead->m_capacity, 131072);
    EXPECT_EQ(g_pHttpHead->m_expectedLength, 200000);
    // Held: every step raises progress, also when no new bytes came.
    m_events.clear();
    Frames(3);
    ASSERT_EQ(m_events.size(), 3u);
    for (const SEvent& e : m_events) {
        EXPECT_EQ(e.load.number.at("id"), id);
        // Status 1 marks a body still arriving, beside 0 for success and -1 for failure.
        EXPECT_EQ(e.load.number.at("status"), 1);
        EXPECT_EQ(e.load.number.at("contentLength"), 200000);
        EXPECT_EQ(e.load.number.at("sizeDownloaded"), 400);
        EXPECT_EQ(e.load.text.at("url"), m_server.Url("/slow"));
    }
    m_server.Release();
    // Skips over further progress events to the final one. Reading back() is allowed because
    // m_events already holds the three from above.
    ASSERT_TRUE(RunUntil([&] { return m_events.back().load.number.at("status") != 1; }));
    EXPECT_EQ(m_events.back().load.number.at("status"), 0);
    EXPECT_EQ(m_events.back().load.text.at("result"), slow.body);

    // http_request makes no progress events, even for a GET.
    m_events.clear();
    Real("http_request", {Str(m_server.Url("/slow").c_str()), Str("GET"), N(-1), Str("")});
    // Waits for the server to log this second request, so that the frames that follow run while it
    // is in progress and would show progress events if there were some.
    ASSERT_TRUE(RunUntil([&] { return m_server.Requests().size() == 2; }));
    Frames(3);
    EXPECT_TRUE(m_events.empty());
    // The route holds each response, so this request needs a release of its own.
    m_server.Release();
    ASSERT_TRUE(Events(1));
    EXPECT_EQ(m_events[0].load.number.at("status"), 0);
}

TEST_F(HttpTest, RequestIdsComeFromTheOneQueueCounter)
{
    m_server.Route("/a", TestHttpServer::Response{200, {}, "a", false, 0, false});
    const double first = Real("http_get", {Str(m_server.Url("/a").c_str())});
    const double second = Real("http_get", {Str(m_server.Url("/a").c_str())});
    EXPECT_EQ(second, first + 1);
    // An event without a request takes a number too: if the first request got 10, the second gets
    // 11, this event 12 and the next request 13.
    CreateAsynEventWithDSMap(CreateDsMap(0), 70);
    EXPECT_EQ(Real("http_get", {Str(m_server.Url("/a").c_str())}), second + 2) << "an event took an id between";
    // The queued event is of kind 70, which the listener does not handle, so only events of the
    // requests count here.
    EXPECT_TRUE(Events(3));
    // The kind is checked on its own, so that the comparison with empty text below is known to be
    // about a string.
    EXPECT_EQ(CallBuiltin("http_get_request_crossorigin").kind & MASK_KIND_RVALUE, unsigned(VALUE_STRING));
    EXPECT_EQ(test_support::TextOf(CallBuiltin("http_get_request_crossorigin")), "");
}

}  // namespace

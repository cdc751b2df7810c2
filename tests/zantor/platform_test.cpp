// Virtual keys, opening addresses, cloud saves and their results, the pause
// event, raw pointers and the platform queries.
#include <unistd.h>

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Run/Run_Async.h"
#include "Files/Run/Run_Global.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Time/Timing.h"
#include "macos/Mac_Services.h"
#include "support/console_copy.h"
#include "zantor_fixture.h"

namespace zantor_test {
namespace {

using Platform = ZantorTest;

// Handles are one-based: handle h stands for g_pVirtualKeys[h - 1]. The first add is expected to
// answer 1, so the test needs to start with an empty table.
TEST_F(Platform, VirtualKeyHandlesRunOneTo128ThenMinusOneAndAFreedHandleIsReused)
{
    // Filling the whole table matters for the reuse below: once handle 5 is freed, its slot is the
    // single free one and the next add has nowhere else to go.
    for (int i = 1; i <= IO_VIRTUAL_KEYS; ++i)
        ASSERT_EQ(Result("virtual_key_add", {10 * i, 20, 30, 40, 65}), "number " + std::to_string(i));
    EXPECT_EQ(Result("virtual_key_add", {0, 0, 1, 1, 66}), "number -1");

    // The third key was added with i = 3, so x is 10 * 3 = 30. The edges are derived: right = 30 +
    // 30 = 60 and bottom = 20 + 40 = 60.
    const SVirtualKeyDef& third = g_pVirtualKeys[2];
    EXPECT_EQ(third.m_flags, VIRTUAL_KEY_IN_USE) << "in use, not shown";
    EXPECT_EQ(third.m_x, 30);
    EXPECT_EQ(third.m_right, 60);
    EXPECT_EQ(third.m_bottom, 60);
    EXPECT_EQ(third.m_key, 65);

    Result("Zantor_DeleteVirtualKey", {5});
    EXPECT_EQ(g_pVirtualKeys[4].m_flags, 0);
    // The second name of the builtin works on the same table. The new key code 90 must replace the
    // 65 left in the slot by the deleted key.
    EXPECT_EQ(Result("Zantor_AddVirtualKey", {1, 2, 3, 4, 90}), "number 5");
    EXPECT_EQ(g_pVirtualKeys[4].m_key, 90);
}

TEST_F(Platform, AKeyReachingPastTheIntRangeEndsAtIt)
{
    // The right edge would be 2147483000 + 1000 = 2147484000, which is 353 past INT32_MAX, and the
    // bottom edge -2147484000, which is 352 below INT32_MIN. Both sums have to be limited, not
    // wrapped to the other sign.
    ASSERT_EQ(Result("virtual_key_add", {2147483000, -2147483000, 1000, -1000, 65}), "number 1");
    EXPECT_EQ(g_pVirtualKeys[0].m_right, INT32_MAX);
    EXPECT_EQ(g_pVirtualKeys[0].m_bottom, INT32_MIN);
    // Only the edge is limited; the width stays as it was given. For such a key m_right - m_x is
    // 647, not m_width, so neither value can be derived from the other.
    EXPECT_EQ(g_pVirtualKeys[0].m_width, 1000);
}

TEST_F(Platform, ShowingAFreedKeyTakesItsSlotAndBadHandlesAreFatal)
{
    ASSERT_EQ(Result("virtual_key_add", {0, 0, 10, 10, 32}), "number 1");
    Result("virtual_key_show", {2});  // never added
    // Showing sets the shown flag alone, without the in-use flag. The add that follows must still
    // pass over the slot, so a slot is free only when it has no flag at all.
    EXPECT_EQ(g_pVirtualKeys[1].m_flags, VIRTUAL_KEY_SHOWN);
    EXPECT_EQ(Result("virtual_key_add", {0, 0, 10, 10, 33}), "number 3") << "slot 2 counts as taken";
    // Showing and then hiding has to remove just the shown flag. If hiding cleared all flags, the
    // slot would count as free and a later add could hand out handle 1 twice.
    Result("virtual_key_show", {1});
    Result("virtual_key_hide", {1});
    EXPECT_EQ(g_pVirtualKeys[0].m_flags, VIRTUAL_KEY_IN_USE);

    // 0 and 129 lie directly outside the valid handles 1 to 128, and -3 stands for negative ones.
    // Each of the three builtins has to check its handle before it turns it into an index.
    for (const char* name : {"virtual_key_delete", "virtual_key_show", "virtual_key_hide"})
        for (int handle : {0, 129, -3}) {
            const builtins_test::Outcome outcome = Call(name, {handle});
            ASSERT_EQ(outcome.errors.size(), 1u) << name << " " << handle;
            EXPECT_EQ(outcome.errors[0], "Illegal virtual key handle");
        }
    // The refused calls must not have touched the one key that was legally added.
    EXPECT_EQ(g_pVirtualKeys[0].m_flags, VIRTUAL_KEY_IN_USE);
}

TEST_F(Platform, AddressesByKind)
{
    // The game directory is an absolute path, so its leading slash is dropped and put back by
    // "file:/". The expected address has one slash after the scheme: /tmp/g/help.html becomes
    // file:/tmp/g/help.html.
    const std::string bundleFile = "file:/" + (m_game / "help.html").substr(1);
    const std::string noProtocol =
        "Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or included file.";
    // Each row ends in one of three ways: the address is opened, a fatal error is raised, or both
    // strings are empty because the address is refused without an error. Schemes are compared
    // without regard to case, but the address is passed on as written. "c:help.html" shows that a
    // colon alone does not make a scheme.
    struct Case {
        const char* name;
        std::vector<V> args;
        std::string opened;  // "" for nothing opened
        std::string error;   // "" for none
    } cases[] = {
        {"url_open", {"https://example.org/a?b=c"}, "https://example.org/a?b=c", ""},
        {"url_open", {"HTTP://EXAMPLE.ORG"}, "HTTP://EXAMPLE.ORG", ""},
        {"url_open", {"mailto:someone@example.org"}, "mailto:someone@example.org", ""},
        {"url_open_ext", {"https://example.org/ext", "_blank"}, "https://example.org/ext", ""},
        {"url_open_full", {"https://example.org/full", "_self", "width=300"}, "https://example.org/full", ""},
        {"Zantor_OpenURL", {"help.html"}, bundleFile, ""},
        // Schemes outside the allow-list and saved (perhaps downloaded) files are refused with a notice.
        {"url_open", {"ftp://example.org/file"}, "", ""},
        {"url_open", {"javascript:alert(1)"}, "", ""},
        {"url_open", {"steam://run/1"}, "", ""},
        {"url_open", {"notes.html"}, "", ""},
        {"url_open", {"both.txt"}, "", ""},
        {"url_open", {"file:///etc/passwd"}, "", "file URI protocol not support."},
        {"url_open", {"FiLe:/etc/passwd"}, "", "file URI protocol not support."},
        {"url_open", {"missing.html"}, "", noProtocol},
        {"url_open", {"c:help.html"}, "", noProtocol},
        {"url_open", {}, "", "Illegal argument count"},
        {"url_open", {5}, "", "Illegal argument type"},
    };
    for (const Case& c : cases) {
        // The opener's list is shared by all calls, so it is emptied first; otherwise an address
        // opened by an earlier row would be counted for this one.
        RecordingOpener::Opened().clear();
        std::vector<RValue> args;
        for (const V& a : c.args) args.push_back(a.Make());
        const builtins_test::Outcome outcome = CallWith(c.name, args);
        const std::string what = std::string(c.name) + " " + (c.args.empty() ? "" : outcome.first);
        // The result is 0 whether the address was opened, refused or fatal. It tells a script
        // nothing, which is why the opener and the errors are looked at separately.
        EXPECT_EQ(outcome.result, "number 0") << what;
        if (c.opened.empty())
            EXPECT_TRUE(RecordingOpener::Opened().empty()) << what;
        else
            EXPECT_EQ(RecordingOpener::Opened(), std::vector<std::string>{c.opened}) << what;
        // Reading errors[0] in the message is allowed here because the streamed part is evaluated
        // only when the expectation fails, and then the list is not empty.
        if (c.error.empty())
            EXPECT_TRUE(outcome.errors.empty()) << what << ": " << outcome.errors[0];
        else
            EXPECT_EQ(outcome.errors, std::vector<std::string>{c.error}) << what;
    }
}

// An included file's name goes into its file URL percent-encoded: "#", "?"
// and "%" would otherwise start a fragment or a query or make an escape.
TEST_F(Platform, IncludedFileNamesArePercentEncodedInTheirURL)
{
    // A percent sign that is already part of the name is encoded again: "100%25.html" becomes
    // "100%2525.html", so decoding gives back the real name. The accented letter is two UTF-8
    // bytes, C3 and A9, and each gets its own escape. Letters, digits and "-", "_", ".", "~" stay
    // as they are.
    const struct {
        const char* name;
        const char* encoded;
    } cases[] = {
        {"notes#2.html", "notes%232.html"},
        {"what?.html", "what%3F.html"},
        {"100%25.html", "100%2525.html"},
        {"a-b_c.d~e.html", "a-b_c.d~e.html"},
        {"caf\xC3\xA9+[1].html", "caf%C3%A9%2B%5B1%5D.html"},
    };
    for (const auto& c : cases) {
        // The file has to exist among the game's files before the call, because a name without a
        // scheme that matches no file is a fatal error.
        m_game.Write(c.name, "<p>page</p>");
        RecordingOpener::Opened().clear();
        Result("url_open", {c.name});
        // Only the file name is expected in encoded form; the directory in front of it is compared
        // as it stands.
        EXPECT_EQ(RecordingOpener::Opened(),
                  std::vector<std::string>{"file:/" + m_game.path().substr(1) + "/" + c.encoded})
            << c.name;
    }
}

TEST_F(Platform, RefusedAddressesAreNamedOnTheConsole)
{
    // The copy has to exist before the two calls, since it is what collects their console output.
    ConsoleCopy console;
    Result("url_open", {"ftp://example.org/file"});
    Result("url_open", {"notes.html"});
    const std::string text = console.Text();
    EXPECT_NE(text.find("ftp://example.org/file"), std::string::npos) << text;
    EXPECT_NE(text.find("notes.html"), std::string::npos) << text;
}

// Every address url_open refuses without a fatal error is shown to the user
// with the reason it was refused and the address to copy; none is opened.
// Headless, the notice is written to standard error.
TEST_F(Platform, RefusedAddressesAreShownWithTheirReason)
{
    const std::string scheme = "only http, https and mailto addresses are opened";
    // The rows with a control character use https on purpose: an allowed scheme does not excuse
    // the character. 7F counts as a control character as well as the tab and the line break.
    struct Case {
        const char* text;
        std::string reason;
    } cases[] = {
        {"ftp://example.org/file", scheme},
        {"javascript:alert(1)", scheme},
        {"steam://run/1", scheme},
        {"notes.html", "it names a saved file, and only the game's own files are opened"},
        {"both.txt", "it names a saved file, and only the game's own files are opened"},
        {"https://example.invalid/\nx", "it holds a control character (a line break, a tab, ...)"},
        {"https://example.invalid/\tx", "it holds a control character (a line break, a tab, ...)"},
        {"https://example.invalid/\x7Fx", "it holds a control character (a line break, a tab, ...)"},
        {"", "it is empty"},
    };
    for (const Case& c : cases) {
        RecordingOpener::Opened().clear();
        // Only one capture of standard error can be active at a time, so each round must end its
        // capture before the next begins.
        testing::internal::CaptureStderr();
        const builtins_test::Outcome outcome = Call("url_open", {c.text});
        const std::string shown = testing::internal::GetCapturedStderr();
        EXPECT_EQ(outcome.result, "number 0") << c.text;
        EXPECT_TRUE(outcome.errors.empty()) << c.text;
        EXPECT_TRUE(RecordingOpener::Opened().empty()) << c.text;
        const std::string notice = "The address could not be opened: " + c.reason + ". You can copy it and open it yourself:";
        // An empty address has nothing to copy, so the notice then stands alone, without a blank
        // line after it.
        EXPECT_EQ(shown, c.text[0] == '\0' ? notice + "\n" : notice + "\n" + c.text + "\n") << c.text;
    }
}

// What url_open would stop the game for, in the words shown to a user whose
// setting holds it; null for everything else, refused or not.
TEST_F(Platform, FatalAddressesAreKnownBeforeUse)
{
    const char* noScheme = "it names no scheme (such as https:) and no file of the game";
    // A null reason means that url_open will not raise a fatal error, not that the address will be
    // opened: the ftp address, the saved file and the empty text are all refused later, yet give
    // null here.
    struct Case {
        const char* text;
        const char* reason;
    } cases[] = {
        {"missing.html", noScheme},
        {"c:help.html", noScheme},
        {"example.org/help", noScheme},
        {"file:///etc/passwd", "file addresses are not opened"},
        {"FiLe:/x", "file addresses are not opened"},
        {nullptr, "it is not a text"},
        {"https://example.org/", nullptr},
        {"ftp://example.org/", nullptr},
        {"help.html", nullptr},
        {"notes.html", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const char* reason = URL_FatalReason(c.text);
        // EXPECT_STREQ accepts two null pointers as equal and a null against a text as different,
        // so rows with and without a reason go through the same line.
        EXPECT_STREQ(reason, c.reason) << (c.text != nullptr ? c.text : "(null)");
        if (c.text == nullptr || c.reason != nullptr) continue;
        // Nothing the check lets through is fatal.
        testing::internal::CaptureStderr();
        // This ties the check to url_open itself: if one of them gets a new fatal case and the
        // other does not, the rows without a reason can reveal it. The capture around the call
        // takes the notices of refused addresses.
        EXPECT_TRUE(Call("url_open", {c.text}).errors.empty()) << c.text;
        testing::internal::GetCapturedStderr();
    }
}

// The cloud maps by status, as the asynchronous stage delivers them: the
// completion runs from the queue and its map is read before the stage destroys it.
struct CloudSeen {
    int kind = 0;
    int size = 0;
    std::string id, errorString, resultString, status, description;
};
// The completion is a plain function pointer and cannot hand its findings to the test directly, so
// they are left here. Each test resets the record before delivery, so that values of an earlier
// case cannot pass for a completion that never ran.
CloudSeen s_cloudSeen;

int ReadCloudMap(HTTP_REQ_CONTEXT* context, void* user, int* mapOut)
{
    // The real completion has to run first, because it supplies the map read below. Its return
    // value is passed on unchanged, so the asynchronous stage sees the same answer as without this
    // wrapper.
    s_cloudSeen.kind = CloudFuncAsync(context, user, mapOut);
    s_cloudSeen.size = MapSize(*mapOut);
    s_cloudSeen.id = MapValue(*mapOut, "id");
    s_cloudSeen.errorString = MapValue(*mapOut, "errorString");
    s_cloudSeen.resultString = MapValue(*mapOut, "resultString");
    s_cloudSeen.status = MapValue(*mapOut, "status");
    s_cloudSeen.description = MapValue(*mapOut, "description");
    return s_cloudSeen.kind;
}

TEST_F(Platform, CloudResultMapsFollowTheStatus)
{
    // The data holds two texts, "my-slot" in the bytes before the offset 7 and "saved-text" after
    // it. With a negative status the second text is the error, with 0 it is the result beside its
    // description, and with 200 only the description is given. A text that does not apply is the
    // number 0, not a missing key.
    struct Case {
        int status;
        const char* errorString;
        const char* resultString;
        const char* description;
    } cases[] = {
        {-1, "string saved-text", "number 0", "number 0"},
        {0, "number 0", "string saved-text", "string my-slot"},
        {200, "number 0", "number 0", "string my-slot"},
    };
    ConsoleCopy console;
    for (const Case& c : cases) {
        const char data[] = "my-slotsaved-text";
        // The size leaves out the terminator of the literal: 7 + 10 = 17 bytes. The completion
        // therefore cannot count on a zero byte inside the data it was given.
        auto* context = new HTTP_REQ_CONTEXT(nullptr, int(sizeof data - 1), ReadCloudMap, nullptr, nullptr, true);
        std::memcpy(context->m_pData, data, sizeof data - 1);
        context->m_length = int(sizeof data - 1);
        context->m_dataOffset = 7;
        context->m_httpStatus = c.status;
        // The id is copied now because the context is not to be used once HandleAsyncEvents has
        // delivered it.
        const int id = context->m_id;
        // The state is set last, when the data, the offset and the status that the completion
        // reads are in place.
        context->m_state = HTTP_STATE_COMPLETE;
        s_cloudSeen = CloudSeen();
        HandleAsyncEvents();
        EXPECT_EQ(s_cloudSeen.kind, 67);
        // The size of 5 together with the five values read proves that the map holds these keys
        // and no others, whatever the status.
        EXPECT_EQ(s_cloudSeen.size, 5);
        EXPECT_EQ(s_cloudSeen.id, "number " + std::to_string(id));
        EXPECT_EQ(s_cloudSeen.status, "number " + std::to_string(c.status));
        EXPECT_EQ(s_cloudSeen.errorString, c.errorString) << c.status;
        EXPECT_EQ(s_cloudSeen.resultString, c.resultString) << c.status;
        EXPECT_EQ(s_cloudSeen.description, c.description) << c.status;
    }
    // The console gets the extent of the data, never the user's data.
    const std::string text = console.Text();
    EXPECT_NE(text.find("CloudFuncAsync. nDownloadBufferSize: 17. nDownloadOffset: 7."), std::string::npos) << text;
    EXPECT_EQ(text.find("saved-text"), std::string::npos) << text;
}

TEST_F(Platform, CloudOffsetsOutsideTheDataStayInsideIt)
{
    // An offset of -5 is taken as 0, which leaves the description empty and gives all of "abcd" to
    // the result. An offset of 40 is taken as the end, 4, so the description gets everything and
    // nothing is left for the result, which becomes the number 0.
    for (int offset : {-5, 40}) {
        auto* context = new HTTP_REQ_CONTEXT(nullptr, 4, ReadCloudMap, nullptr, nullptr, true);
        std::memcpy(context->m_pData, "abcd", 4);
        // The stated length must be limited to the 4 bytes allocated; a completion that believed
        // 400 would read far beyond the block.
        context->m_length = 400;  // more than the block holds
        context->m_dataOffset = offset;
        context->m_httpStatus = 0;
        context->m_state = HTTP_STATE_COMPLETE;
        s_cloudSeen = CloudSeen();
        HandleAsyncEvents();
        EXPECT_EQ(s_cloudSeen.size, 5);
        EXPECT_EQ(s_cloudSeen.resultString, offset < 0 ? "string abcd" : "number 0") << offset;
        EXPECT_EQ(s_cloudSeen.description, offset < 0 ? "string " : "string abcd") << offset;
    }
}

TEST_F(Platform, CloudCallsWithoutACloudServiceAnswerMinusOne)
{
    ConsoleCopy console;
    // The answer separates two failures of cloud_file_save: -1 when the file is there but no
    // service takes it, and 0 when the file cannot be opened, which is also reported on the
    // console.
    const builtins_test::Case cases[] = {
        {"cloud_string_save", {"data", "slot"}, "number -1"},
        {"cloud_string_save", {5, "slot"}, "number -1"},  // one text is enough
        {"cloud_synchronise", {}, "number -1"},
        {"cloud_file_save", {"both.txt", "slot"}, "number -1"},
        {"cloud_file_save", {"help.html", "slot"}, "number -1"},
        {"cloud_file_save", {"missing.txt", "slot"}, "number 0"},
    };
    ExpectResults(cases);
    EXPECT_NE(console.Text().find("ERROR!!! :: Failed to open file: missing.txt"), std::string::npos);
    EXPECT_EQ(g_pHttpHead, nullptr) << "no request was queued";

    const std::pair<builtins_test::Outcome, const char*> errors[] = {
        {Call("cloud_string_save", {"only one"}), "Illegal argument count"},
        {Call("cloud_file_save", {1, 2}), "Illegal argument type"},
    };
    for (const auto& [outcome, message] : errors) {
        EXPECT_EQ(outcome.result, "number 0");
        EXPECT_EQ(outcome.errors, std::vector<std::string>{message});
    }
}

TEST_F(Platform, ThePauseEventIsReportedForExactlyOneStep)
{
    // Each step may raise or withdraw the event, then runs one update and asks for the state. The
    // raised flag is read by the update, which is why a raise taken back before it leaves no
    // trace, and the following update ends the report by itself.
    struct Step {
        void (*before)();
        const char* paused;
    } steps[] = {
        {[] { RaiseOSPauseEvent(); }, "number 1"},
        {nullptr, "number 0"},
        {nullptr, "number 0"},
        // A raise withdrawn before the next step is never reported.
        {[] {
             RaiseOSPauseEvent_Metro(true);
             g_OSPauseEventRaised = 0;
         },
         "number 0"},
        {[] { RaiseOSPauseEvent_Metro(true); }, "number 1"},
        {nullptr, "number 0"},
    };
    EXPECT_EQ(Result("os_is_paused"), "number 0");
    for (const Step& s : steps) {
        if (s.before != nullptr) s.before();
        UpdateZantorFunctions();
        EXPECT_EQ(Result("os_is_paused"), s.paused) << &s - steps;
    }

    // Clearing through the second form lets a paused game run on.
    RaiseOSPauseEvent();
    UpdateZantorFunctions();
    // The flag is set by hand to stand for a game that has paused. The clearing call has to undo
    // three things at once, without waiting for another update: the reported event, the paused run
    // and the raised flag.
    Run_Paused = true;
    RaiseOSPauseEvent_Metro(false);
    EXPECT_EQ(Result("os_is_paused"), "number 0");
    EXPECT_FALSE(Run_Paused);
    EXPECT_EQ(g_OSPauseEventRaised, 0);
}

TEST_F(Platform, RawPointersExistForTheLatchedDevicesOnly)
{
    // Each device and axis gets its own value, so a mixed-up index or axis shows: device 9 is 109
    // in x and 209 in y.
    for (int d = 0; d < IO_MOUSE_DEVICES; ++d) {
        g_MousePosX[d] = 100 + d;
        g_MousePosY[d] = 200 + d;
    }
    const builtins_test::Case cases[] = {
        {"device_mouse_raw_x", {0}, "number 100"},
        {"device_mouse_raw_y", {9}, "number 209"},
        {"Zantor_MouseXRaw", {9}, "number 109"},
        // The latch holds ten devices: an eleventh is read as none, never past the table.
        {"device_mouse_raw_x", {10}, "number 0"},
        {"device_mouse_raw_y", {10}, "number 0"},
        {"device_mouse_raw_x", {11}, "number 0"},
        {"Zantor_MouseYRaw", {-1}, "number 0"},
    };
    ExpectResults(cases);
    // The C++ functions are called directly too, because the limit has to hold for callers that do
    // not come through the builtins.
    EXPECT_EQ(GetRawMouseX(10), 0);
    EXPECT_EQ(GetRawMouseY(3), 203);
}

TEST_F(Platform, PlatformAndDeviceQueries)
{
    // The language and region depend on the machine, so those rows are compared with the runner's
    // own functions instead of fixed texts. The argument lists do not own their values; these last
    // as long as the array because the rows are built in place.
    struct Case {
        const char* name;
        std::initializer_list<V> args;
        std::string expected;
    } cases[] = {
        {"Zantor_GetPlatform", {}, "number 1"},
        {"Zantor_GetDevice", {}, "number -1"},
        {"Zantor_GetCPUDetails", {}, "number 0"},
        {"url_get_domain", {0}, "string localhost"},
        {"code_is_compiled", {}, "number 1"},
        {"window_has_focus", {}, "number 1"},
        {"os_request_permission", {"android.permission.CAMERA"}, "number 0"},
        {"os_check_permission", {"android.permission.CAMERA"}, "number 0"},
        {"device_get_tilt_x", {}, "number 0"},
        {"Zantor_GetTiltY", {}, "number 0"},
        {"device_get_tilt_z", {}, "number 0"},
        {"device_is_keypad_open", {}, "number 0"},
        {"os_get_language", {}, std::string("string ") + GetLanguageString()},
        {"os_get_region", {}, std::string("string ") + GetRegionString()},
        {"shop_leave_rating", {"a", "b", "c", "d"}, "undefined undefined"},
    };
    for (const Case& c : cases) EXPECT_EQ(Result(c.name, c.args), c.expected) << c.name;
    EXPECT_EQ(Zantor_GetPlatform_DoWork(), 1.0);

    // A value other than 1 shows that the answer is reduced to 0 or 1 and is not the raw setting.
    // The global is put back to 0 for the tests that follow.
    g_fKeypadOpen = 7;
    EXPECT_EQ(Result("Zantor_IsKeypadOpen"), "number 1");
    g_fKeypadOpen = 0;

    const std::string config = Result("os_get_config");
    // The name is "Default" when no configuration name is set, so the test holds for both kinds of
    // run.
    EXPECT_EQ(config, std::string("string ") + (g_pGameConfigName != nullptr ? g_pGameConfigName : "Default"));
    EXPECT_EQ(Result("Zantor_GetConfig"), config);
}

TEST_F(Platform, TheTimerCountsMicrosecondsFromTheTimingStart)
{
    Timing_Init();
    // The first 7 characters are the prefix "number ", which has to go before the value can be
    // parsed.
    const double first = std::stod(Result("get_timer").substr(7));
    usleep(20000);
    const double second = std::stod(Result("Zantor_GetTimer").substr(7));
    // The bounds also pin the unit. The sleep of 20 ms is at least 20000 microseconds; counted in
    // milliseconds it would give about 20 and fail here, and in nanoseconds at least 20000000 and
    // fail below. The wide upper bound leaves room for a busy machine.
    EXPECT_GE(second - first, 20000.0);
    EXPECT_LT(second - first, 20000000.0);
}

TEST_F(Platform, SystemInformationCarriesTheIdentifierWhenThereIsOne)
{
    const builtins_test::Outcome outcome = Call("os_get_info");
    // The test stops here on an error, because the next line parses the result as a number and
    // std::stoi throws when there is none.
    ASSERT_TRUE(outcome.errors.empty());
    const int map = std::stoi(outcome.result.substr(7));
    char* udid = nullptr;
    ZTUDID(&udid);
    // Whether a machine has an identifier is not known in advance. Without one the key must be
    // missing from the map, not filled with the "not supported" text, and the map is one entry
    // smaller.
    const bool known = std::strcmp(udid, UDID_NOT_SUPPORTED) != 0;
    EXPECT_EQ(MapValue(map, "is64bit"), "number 1");
    EXPECT_EQ(MapValue(map, "udid"), known ? std::string("string ") + udid : "absent");
    EXPECT_EQ(MapSize(map), known ? 5 : 4);
    EXPECT_NE(MapValue(map, "gl_vendor_string"), "absent");
    // Both the identifier text and the map belong to the caller and are released here.
    ZTFree(udid);
    DestroyDsMap(map);
}

}  // namespace
}  // namespace zantor_test

// A native extension library of our own, loaded by the extension tests and
// benchmarks from a bundle's resources. It reaches the runner only through
// what the runner hands it: the interface table and the registered callbacks.
#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Code/RValue.h"
#include "Files/Extension/Extension_Interface.h"

// Gives a caller functions whose results show exactly which arguments reached them, and records
// what the runner hands over. The ext_r_ and ext_sum functions pass their arguments to Weigh and
// return a number, the ext_t_ and ext_list ones pass them to Describe and return a text. The entry
// points for the interface table, the callbacks and the pre-graphics argument store what they get
// in file-wide variables, which small query functions read back. The two queue functions need the
// table or the callbacks to have been stored first. The macro's C linkage keeps the exported names
// unmangled, so they can be looked up by name.
#define ZT_TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The caller's table itself, not a copy: it has to outlive each use by ext_queue_event. Null until
// ZTExtensionInitialise has run.
const ZTRunnerInterface* g_interface = nullptr;
size_t g_interfaceSize = 0;
int g_initialiseCalls = 0;

// Slots in the order of ext_RegisterCallbacks: 0 queues an event, 1 creates a map, 2 adds a
// number, 3 adds a text. ext_callback and ext_queue_by_callbacks rely on these positions.
void* g_callbacks[4] = {};
int g_registerCalls = 0;

// Nothing in the library sets the counters back, so they add up for as long as it stays loaded.
int g_initCalls = 0;
int g_finalCalls = 0;

std::string g_preGraphicsArgument;
int g_preGraphicsCalls = 0;

// What a text argument weighs: its length above 1000, or 500 for none.
double Part(double value) { return value; }
// Null and empty text stay apart: null weighs 500, "" weighs 1000 and "abc" 1003. Only the length
// counts here; the letters themselves show in Describe.
double Part(const char* text) { return text != nullptr ? 1000.0 + static_cast<double>(std::strlen(text)) : 500.0; }

// 0.5 plus each argument's weight times its place (1, 2, ...): tells the
// arguments' order, kinds and values apart.
template <typename... A> double Weigh(A... args)
{
    // The half is there even without arguments, so a call that arrived returns 0.5 and not a plain
    // 0.
    double sum = 0.5;
    // Raised before each product, so the first argument has place 1. The fold over the comma runs
    // from left to right: (2.0, "abc") gives 0.5 + 1 * 2 + 2 * 1003 = 2008.5, while ("abc", 2.0)
    // gives 0.5 + 1003 + 4 = 1007.5.
    double place = 0.0;
    ((sum += (place += 1.0) * Part(args)), ...);
    return sum;
}

void Append(std::string& out, double value)
{
    // Room enough for the separator, the "d" and a number in %g form, which has six significant
    // digits: 1.5 becomes "d1.5" and 1234567 becomes "d1.23457e+06".
    char text[64];
    std::snprintf(text, sizeof text, "%sd%g", out.empty() ? "" : "|", value);
    out += text;
}
void Append(std::string& out, const char* text)
{
    // The bar depends on whether out already holds something, so the first argument goes without
    // one. An empty text leaves a bare "t", a null one "t-".
    out += out.empty() ? "t" : "|t";
    out += text != nullptr ? text : "-";
}

// The arguments as "d1.5|tabc|t-" (a double, a text, no text); "none" for none.
template <typename... A> const char* Describe(A... args)
{
    // Keeps the characters alive after the return. Each list of argument types has a buffer of its
    // own in each thread, so the returned pointer holds until the same form is called again on
    // that thread; a caller that needs the text longer has to copy it.
    static thread_local std::string text;
    text.clear();
    (Append(text, args), ...);
    // Reached only without arguments, since each Append adds at least its kind letter.
    if (text.empty()) text = "none";
    return text.c_str();
}

}  // namespace

// --- every mixed form: ext_r_<kinds> returns a double, ext_t_<kinds> a text
ZT_TEST_EXPORT double ext_r_void(void) { return Weigh(); }
// Returns "none", so a call without arguments differs from ext_no_text, which returns null.
ZT_TEST_EXPORT const char* ext_t_void(void) { return Describe(); }
ZT_TEST_EXPORT double ext_r_d(double a0) { return Weigh(a0); }
ZT_TEST_EXPORT const char* ext_t_d(double a0) { return Describe(a0); }
ZT_TEST_EXPORT double ext_r_t(const char* a0) { return Weigh(a0); }
ZT_TEST_EXPORT const char* ext_t_t(const char* a0) { return Describe(a0); }
// The place factor tells swapped numbers apart: (1, 2) gives 0.5 + 1 + 4 = 5.5 and (2, 1) gives
// 0.5 + 2 + 2 = 4.5.
ZT_TEST_EXPORT double ext_r_dd(double a0, double a1) { return Weigh(a0, a1); }
ZT_TEST_EXPORT const char* ext_t_dd(double a0, double a1) { return Describe(a0, a1); }
ZT_TEST_EXPORT double ext_r_dt(double a0, const char* a1) { return Weigh(a0, a1); }
ZT_TEST_EXPORT const char* ext_t_dt(double a0, const char* a1) { return Describe(a0, a1); }
// On the usual 64-bit calling conventions of Linux and macOS, doubles and pointers travel in
// separate registers, so this form and ext_r_dt receive the same values in the same registers. It
// is the place factor that makes their results differ.
ZT_TEST_EXPORT double ext_r_td(const char* a0, double a1) { return Weigh(a0, a1); }
ZT_TEST_EXPORT const char* ext_t_td(const char* a0, double a1) { return Describe(a0, a1); }
ZT_TEST_EXPORT double ext_r_tt(const char* a0, const char* a1) { return Weigh(a0, a1); }
ZT_TEST_EXPORT const char* ext_t_tt(const char* a0, const char* a1) { return Describe(a0, a1); }
ZT_TEST_EXPORT double ext_r_ddd(double a0, double a1, double a2) { return Weigh(a0, a1, a2); }
ZT_TEST_EXPORT const char* ext_t_ddd(double a0, double a1, double a2) { return Describe(a0, a1, a2); }
ZT_TEST_EXPORT double ext_r_ddt(double a0, double a1, const char* a2) { return Weigh(a0, a1, a2); }
ZT_TEST_EXPORT const char* ext_t_ddt(double a0, double a1, const char* a2) { return Describe(a0, a1, a2); }
ZT_TEST_EXPORT double ext_r_dtd(double a0, const char* a1, double a2) { return Weigh(a0, a1, a2); }
ZT_TEST_EXPORT const char* ext_t_dtd(double a0, const char* a1, double a2) { return Describe(a0, a1, a2); }
ZT_TEST_EXPORT double ext_r_dtt(double a0, const char* a1, const char* a2) { return Weigh(a0, a1, a2); }
// The list form shows kinds and values directly: (2, "abc", null) returns "d2|tabc|t-", where
// ext_r_dtt returns 0.5 + 2 + 2 * 1003 + 3 * 500 = 3508.5.
ZT_TEST_EXPORT const char* ext_t_dtt(double a0, const char* a1, const char* a2) { return Describe(a0, a1, a2); }
ZT_TEST_EXPORT double ext_r_tdd(const char* a0, double a1, double a2) { return Weigh(a0, a1, a2); }
ZT_TEST_EXPORT const char* ext_t_tdd(const char* a0, double a1, double a2) { return Describe(a0, a1, a2); }
ZT_TEST_EXPORT double ext_r_tdt(const char* a0, double a1, const char* a2) { return Weigh(a0, a1, a2); }
ZT_TEST_EXPORT const char* ext_t_tdt(const char* a0, double a1, const char* a2) { return Describe(a0, a1, a2); }
ZT_TEST_EXPORT double ext_r_ttd(const char* a0, const char* a1, double a2) { return Weigh(a0, a1, a2); }
ZT_TEST_EXPORT const char* ext_t_ttd(const char* a0, const char* a1, double a2) { return Describe(a0, a1, a2); }
ZT_TEST_EXPORT double ext_r_ttt(const char* a0, const char* a1, const char* a2) { return Weigh(a0, a1, a2); }
ZT_TEST_EXPORT const char* ext_t_ttt(const char* a0, const char* a1, const char* a2) { return Describe(a0, a1, a2); }
// From here to ext_t_tttt the 16 mixes of four arguments follow, each in both result kinds. The
// letters in a name have to match the parameter list, as they are all that tells a reader the
// signature.
ZT_TEST_EXPORT double ext_r_dddd(double a0, double a1, double a2, double a3) { return Weigh(a0, a1, a2, a3); }
ZT_TEST_EXPORT const char* ext_t_dddd(double a0, double a1, double a2, double a3) { return Describe(a0, a1, a2, a3); }
ZT_TEST_EXPORT double ext_r_dddt(double a0, double a1, double a2, const char* a3) { return Weigh(a0, a1, a2, a3); }
ZT_TEST_EXPORT const char* ext_t_dddt(double a0, double a1, double a2, const char* a3) { return Describe(a0, a1, a2, a3); }
// Moving the text by one place shows clearly: (1, 1, "", 1) gives 0.5 + 1 + 2 + 3000 + 4 = 3007.5,
// while ext_r_dddt with (1, 1, 1, "") gives 4006.5.
ZT_TEST_EXPORT double ext_r_ddtd(double a0, double a1, const char* a2, double a3) { return Weigh(a0, a1, a2, a3); }
ZT_TEST_EXPORT const char* ext_t_ddtd(double a0, double a1, const char* a2, double a3) { return Describe(a0, a1, a2, a3); }
ZT_TEST_EXPORT double ext_r_ddtt(double a0, double a1, const char* a2, const char* a3) { return Weigh(a0, a1, a2, a3); }
ZT_TEST_EXPORT const char* ext_t_ddtt(double a0, double a1, const char* a2, const char* a3) { return Describe(a0, a1, a2, a3); }
ZT_TEST_EXPORT double ext_r_dtdd(double a0, const char* a1, double a2, double a3) { return Weigh(a0, a1, a2, a3); }
ZT_TEST_EXPORT const char* ext_t_dtdd(double a0, const char* a1, double a2, double a3) { return Describe(a0, a1, a2, a3); }
ZT_TEST_EXPORT double ext_r_dtdt(double a0, const char* a1, double a2, const char* a3) { return Weigh(a0, a1, a2, a3); }
ZT_TEST_EXPORT const char* ext_t_dtdt(double a0, const char* a1, double a2, const char* a3) { return Describe(a0, a1, a2, a3); }
ZT_TEST_EXPORT double ext_r_dttd(double a0, const char* a1, const char* a2, double a3) { return Weigh(a0, a1, a2, a3); }
ZT_TEST_EXPORT const char* ext_t_dttd(double a0, const char* a1, const char* a2, double a3) { return Describe(a0, a1, a2, a3); }
ZT_TEST_EXPORT double ext_r_dttt(double a0, const char* a1, const char* a2, const char* a3) { return Weigh(a0, a1, a2, a3); }
ZT_TEST_EXPORT const char* ext_t_dttt(double a0, const char* a1, const char* a2, const char* a3) { return Describe(a0, a1, a2, a3); }
ZT_TEST_EXPORT double ext_r_tddd(const char* a0, double a1, double a2, double a3) { return Weigh(a0, a1, a2, a3); }
ZT_TEST_EXPORT const char* ext_t_tddd(const char* a0, double a1, double a2, double a3) { return Describe(a0, a1, a2, a3); }
ZT_TEST_EXPORT double ext_r_tddt(const char* a0, double a1, double a2, const char* a3) { return Weigh(a0, a1, a2, a3); }
ZT_TEST_EXPORT const char* ext_t_tddt(const char* a0, double a1, double a2, const char* a3) { return Describe(a0, a1, a2, a3); }
ZT_TEST_EXPORT double ext_r_tdtd(const char* a0, double a1, const char* a2, double a3) { return Weigh(a0, a1, a2, a3); }
ZT_TEST_EXPORT const char* ext_t_tdtd(const char* a0, double a1, const char* a2, double a3) { return Describe(a0, a1, a2, a3); }
ZT_TEST_EXPORT double ext_r_tdtt(const char* a0, double a1, const char* a2, const char* a3) { return Weigh(a0, a1, a2, a3); }
ZT_TEST_EXPORT const char* ext_t_tdtt(const char* a0, double a1, const char* a2, const char* a3) { return Describe(a0, a1, a2, a3); }
ZT_TEST_EXPORT double ext_r_ttdd(const char* a0, const char* a1, double a2, double a3) { return Weigh(a0, a1, a2, a3); }
ZT_TEST_EXPORT const char* ext_t_ttdd(const char* a0, const char* a1, double a2, double a3) { return Describe(a0, a1, a2, a3); }
ZT_TEST_EXPORT double ext_r_ttdt(const char* a0, const char* a1, double a2, const char* a3) { return Weigh(a0, a1, a2, a3); }
// A number 0 adds nothing to the sum of ext_r_ttdt, whatever its place, but is listed here as
// "d0".
ZT_TEST_EXPORT const char* ext_t_ttdt(const char* a0, const char* a1, double a2, const char* a3) { return Describe(a0, a1, a2, a3); }
ZT_TEST_EXPORT double ext_r_tttd(const char* a0, const char* a1, const char* a2, double a3) { return Weigh(a0, a1, a2, a3); }
ZT_TEST_EXPORT const char* ext_t_tttd(const char* a0, const char* a1, const char* a2, double a3) { return Describe(a0, a1, a2, a3); }
// Four null texts give 0.5 + 500 * (1 + 2 + 3 + 4) = 5000.5, and four empty ones twice the weight,
// 10000.5.
ZT_TEST_EXPORT double ext_r_tttt(const char* a0, const char* a1, const char* a2, const char* a3) { return Weigh(a0, a1, a2, a3); }
ZT_TEST_EXPORT const char* ext_t_tttt(const char* a0, const char* a1, const char* a2, const char* a3) { return Describe(a0, a1, a2, a3); }

// --- 5 to 16 doubles
ZT_TEST_EXPORT double ext_sum5(double a0, double a1, double a2, double a3, double a4) { return Weigh(a0, a1, a2, a3, a4); }
// Beyond four arguments the forms take doubles only. The values 1 to 5 come back as
// "d1|d2|d3|d4|d5".
ZT_TEST_EXPORT const char* ext_list5(double a0, double a1, double a2, double a3, double a4) { return Describe(a0, a1, a2, a3, a4); }
ZT_TEST_EXPORT double ext_sum6(double a0, double a1, double a2, double a3, double a4, double a5) { return Weigh(a0, a1, a2, a3, a4, a5); }
ZT_TEST_EXPORT const char* ext_list6(double a0, double a1, double a2, double a3, double a4, double a5) { return Describe(a0, a1, a2, a3, a4, a5); }
ZT_TEST_EXPORT double ext_sum7(double a0, double a1, double a2, double a3, double a4, double a5, double a6) { return Weigh(a0, a1, a2, a3, a4, a5, a6); }
ZT_TEST_EXPORT const char* ext_list7(double a0, double a1, double a2, double a3, double a4, double a5, double a6) { return Describe(a0, a1, a2, a3, a4, a5, a6); }
ZT_TEST_EXPORT double ext_sum8(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7) { return Weigh(a0, a1, a2, a3, a4, a5, a6, a7); }
ZT_TEST_EXPORT const char* ext_list8(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7) { return Describe(a0, a1, a2, a3, a4, a5, a6, a7); }
// The ninth double is the first that no longer fits the eight floating-point argument registers of
// the usual 64-bit conventions on Linux and macOS; it travels on the stack. From here on both ways
// of passing are covered in one call.
ZT_TEST_EXPORT double ext_sum9(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8) { return Weigh(a0, a1, a2, a3, a4, a5, a6, a7, a8); }
ZT_TEST_EXPORT const char* ext_list9(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8) { return Describe(a0, a1, a2, a3, a4, a5, a6, a7, a8); }
ZT_TEST_EXPORT double ext_sum10(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9) { return Weigh(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9); }
ZT_TEST_EXPORT const char* ext_list10(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9) { return Describe(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9); }
ZT_TEST_EXPORT double ext_sum11(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10) { return Weigh(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10); }
ZT_TEST_EXPORT const char* ext_list11(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10) { return Describe(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10); }
ZT_TEST_EXPORT double ext_sum12(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11) { return Weigh(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11); }
ZT_TEST_EXPORT const char* ext_list12(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11) { return Describe(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11); }
ZT_TEST_EXPORT double ext_sum13(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12) { return Weigh(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12); }
ZT_TEST_EXPORT const char* ext_list13(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12) { return Describe(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12); }
ZT_TEST_EXPORT double ext_sum14(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12, double a13) { return Weigh(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13); }
ZT_TEST_EXPORT const char* ext_list14(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12, double a13) { return Describe(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13); }
ZT_TEST_EXPORT double ext_sum15(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12, double a13, double a14) { return Weigh(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14); }
ZT_TEST_EXPORT const char* ext_list15(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12, double a13, double a14) { return Describe(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14); }
// The values 1 to 16 give 0.5 plus the sum of their squares, 1496.5. Swapping the last two makes
// 15 * 16 + 16 * 15 = 480 out of 225 + 256 = 481, so the result drops to 1495.5.
ZT_TEST_EXPORT double ext_sum16(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12, double a13, double a14, double a15) { return Weigh(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15); }
ZT_TEST_EXPORT const char* ext_list16(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12, double a13, double a14, double a15) { return Describe(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15); }

// --- a text result without text
ZT_TEST_EXPORT const char* ext_no_text(double) { return nullptr; }

// --- the value a pointer argument points at
ZT_TEST_EXPORT double ext_peek(const char* pointer)
{
    // Returned for a null pointer. Otherwise the caller has to provide at least sizeof(int)
    // readable bytes; they are copied with memcpy because a char pointer need not be aligned for
    // an int.
    int value = -1;
    if (pointer != nullptr) std::memcpy(&value, pointer, sizeof value);
    return value;
}

// --- the runner's callbacks, handed over once per definition
ZT_TEST_EXPORT void ext_RegisterCallbacks(void* createAsyncEvent, void* createDsMap, void* addReal, void* addText)
{
    // A later call overwrites all four slots, so the latest set is the one in use; the counter
    // below tells how often that happened.
    g_callbacks[0] = createAsyncEvent;
    g_callbacks[1] = createDsMap;
    g_callbacks[2] = addReal;
    g_callbacks[3] = addText;
    ++g_registerCalls;
}
ZT_TEST_EXPORT int ext_register_calls() { return g_registerCalls; }
// An index outside 0 to 3 gives null, the same as a slot that has not been filled yet.
ZT_TEST_EXPORT void* ext_callback(int i) { return i >= 0 && i < 4 ? g_callbacks[i] : nullptr; }

// Queues an asynchronous event through the callbacks: a map {"value", "text",
// "via" "callbacks"} of kind 70.
ZT_TEST_EXPORT double ext_queue_by_callbacks(double value, const char* text)
{
    // Slot 0 stands for all four, which are stored together; the other three are called without a
    // test of their own. With nothing registered, -1 is returned before any map is made.
    if (g_callbacks[0] == nullptr) return -1;
    // The slots hold plain void pointers, so each cast has to repeat the callback's real
    // signature, the variadic part included. A mismatch would not be caught by the compiler.
    auto create = reinterpret_cast<int (*)(int, ...)>(g_callbacks[1]);
    auto addReal = reinterpret_cast<bool (*)(int, const char*, double)>(g_callbacks[2]);
    auto addText = reinterpret_cast<bool (*)(int, const char*, const char*)>(g_callbacks[3]);
    // Only the 0 is passed here, so the entries come from the addReal and addText calls that
    // follow.
    const int map = create(0);
    addReal(map, "value", value);
    addText(map, "text", text != nullptr ? text : "");
    addText(map, "via", "callbacks");
    // Queued last, when the map has all its entries. The map is not destroyed here; its number
    // goes back to the caller for comparison with the event.
    reinterpret_cast<void (*)(int, int)>(g_callbacks[0])(map, 70);
    return map;
}

// --- a function with the runner's own signature: the argument count times
// 10 plus the first argument's number
void ext_native(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result.kind = VALUE_REAL;
    result.flags = 0;
    // Two arguments starting with the number 5 give 25, none give 0. The count is tested before
    // args[0] is read, and a first argument of another kind adds 0, so three starting with a text
    // give 30.
    result.val = argc * 10.0 + (argc > 0 && args[0].kind == VALUE_REAL ? args[0].val : 0.0);
}

// --- the initialisation entry and what uses its table
void ZTExtensionInitialise(const ZTRunnerInterface* table, size_t size)
{
    g_interface = table;
    // Kept as it was passed, without a check, for ext_interface to report.
    g_interfaceSize = size;
    ++g_initialiseCalls;
}
ZT_TEST_EXPORT const ZTRunnerInterface* ext_interface(size_t* size, int* calls)
{
    // Both out parameters may be null when the caller wants only the table.
    if (size != nullptr) *size = g_interfaceSize;
    if (calls != nullptr) *calls = g_initialiseCalls;
    return g_interface;
}

// Queues an asynchronous event through the table: a map {"value", "text",
// "via" "interface"} of kind 70 (entries 47 and 45).
ZT_TEST_EXPORT double ext_queue_event(double value, const char* text)
{
    if (g_interface == nullptr) return -1;
    // The 3 counts the groups of key, number and text that follow. The number entry passes a null
    // text and the text entries pass 0.0 as their number, so a null text is turned into "" to keep
    // it distinct from a number entry.
    const int map = g_interface->CreateDsMap(3, "value", value, nullptr, "text", 0.0, text != nullptr ? text : "",
                                             "via", 0.0, "interface");
    g_interface->CreateAsynEventWithDSMap(map, 70);
    return map;
}

// --- initialisation and finalisation functions of a package's file
ZT_TEST_EXPORT double ext_init() { return ++g_initCalls; }
// Counts first and then returns, so the first call gives 1. A caller sees from the result alone
// which call it was.
ZT_TEST_EXPORT double ext_final() { return ++g_finalCalls; }
// Reads the count without changing it, unlike ext_init, so it can be asked at any time, also
// before the first initialisation, when it gives 0.
ZT_TEST_EXPORT double ext_init_calls() { return g_initCalls; }
ZT_TEST_EXPORT double ext_final_calls() { return g_finalCalls; }

// --- the entry the options file names
ZT_TEST_EXPORT void PreGraphicsInitialisation(const char* argument)
{
    // Copied into a string of the library's own, so the caller's buffer may go after the call.
    // Null is stored as "(null)" to differ from an empty argument.
    g_preGraphicsArgument = argument != nullptr ? argument : "(null)";
    ++g_preGraphicsCalls;
}
ZT_TEST_EXPORT const char* ext_pre_graphics(int* calls)
{
    if (calls != nullptr) *calls = g_preGraphicsCalls;
    // Points into the stored string, so it holds only until PreGraphicsInitialisation runs again.
    // Before the first run it is an empty text, and the call count of 0 tells that apart from an
    // empty argument.
    return g_preGraphicsArgument.c_str();
}

// Numeric built-ins: random numbers, rounding, powers and logarithms,
// trigonometry with the maths epsilon, selection and interpolation, vectors;
// and the registration of the whole maths unit.
#include "Files/Function/Function_Math.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Code/RefString.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Time/Timing.h"

// Computes the numeric built-ins for two kinds of caller: ZT_BUILTIN handlers, which take an
// argument array, and ZTHVL_ forms, which take values directly. A typical handler checks its
// argument count, reads the arguments as reals, floats or integers, runs the arithmetic and stores
// a real in result. Helpers in the unnamed namespace are shared between both kinds, so a change to
// one usually shows in both. State that outlives a call is the random generator, this guard on
// reseeding it, and the maths epsilon, which F_MathSetEpsilon changes and the trigonometry reads.
// InitMathFunctions publishes the handlers by name, together with the type, array, string and
// weak-reference built-ins.
bool g_randomSeedGuard = false;

namespace {

// Double precision serves the handlers that read reals; the float twin below serves the direction
// helpers, which work in float throughout. Swapping one for the other would change the last digits
// of results.
constexpr double kPi = 3.141592653589793;
constexpr float kPiF = 3.1415927f;
// 2^63, the first double above the int64_t range. It is exact as a double, while the largest
// int64_t is not, so range tests compare against this with a strict less-than.
constexpr double kTwo63 = 9223372036854775808.0;

// Results whose magnitude is below the epsilon read as exact zeros.
inline double Snap(double value) { return std::fabs(value) < g_HVLMathEpsilon ? 0.0 : value; }

// c = d1 + (d2 & 0x7FFFFFFF) * 2^32: 63 random bits from two draws, the first the low word.
inline uint64_t WideDraw()
{
    // The two draws stand in separate statements so that the first is sure to become the low word;
    // inside one expression C++ would leave their order open and the same seed could give
    // different numbers.
    const uint64_t low = ZTRandom();
    // Clearing the top bit keeps the combined value below 2^63, so it stays non-negative when cast
    // to int64_t.
    const uint64_t high = ZTRandom() & 0x7FFFFFFFu;
    return low | (high << 32);
}

// sign(m) * (draw mod |m|) for m = n + 1 (n >= 0) or n - 1 (n < 0), without
// overflowing at the ends of the 64-bit range.
double IRandom(int64_t n)
{
    // The draw comes before the branch, so each call advances the generator by the same two steps
    // whatever n is.
    const uint64_t c = WideDraw();
    if (n >= 0) {
        // Adding 1 after the cast to unsigned lets the largest int64_t become 2^63 without
        // overflow. The bound is inclusive: n = 9 gives m = 10 and results 0 to 9.
        const uint64_t m = static_cast<uint64_t>(n) + 1;
        return static_cast<double>(c % m);
    }
    // Adding 1 before negating keeps the smallest int64_t representable. For n = -5 this is 4 + 2
    // = 6, so the picks 0 to 5 become 0 down to -5.
    const uint64_t m = static_cast<uint64_t>(-(n + 1)) + 2;
    // Integer negation: a draw of 0 gives 0, never -0.
    return static_cast<double>(-static_cast<int64_t>(c % m));
}

// Picks a whole number between a and b, both ends included and in either order. For 3 and 7 the
// span is 4, m is 5 and low is 3, so picks 0 to 4 give 3 to 7; passing 7 and 3 gives the same.
double IRandomRange(int64_t a, int64_t b)
{
    const uint64_t c = WideDraw();
    // The span is formed with wrapping arithmetic; an overflow shows as a
    // negative span and reverses the step.
    const auto span = static_cast<int64_t>(a < b ? static_cast<uint64_t>(b) - static_cast<uint64_t>(a)
                                                  : static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
    // The test is against -1, not 0, because the whole 64-bit range wraps to a span of exactly -1
    // and must keep the forward step; m then becomes 0.
    const int64_t s = span < -1 ? -1 : 1;
    const auto m = static_cast<int64_t>((static_cast<uint64_t>(span) + 1) * static_cast<uint64_t>(s));
    const int64_t low = a < b ? a : b;
    // m is 0 only for the whole 64-bit range, where every draw is in range.
    const uint64_t pick = m == 0 ? c : c % static_cast<uint64_t>(m);
    // The sum is formed in unsigned arithmetic, where wrapping is defined, and only then read back
    // as signed.
    return static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(low) + pick * static_cast<uint64_t>(s)));
}

// Rounds through a 64-bit integer, using the current floating-point mode, which by default sends
// halves to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Passing through an integer also turns
// -0.4 into plain 0 instead of -0.
double RoundHalfEven(double x)
{
    // The condition is written as a negated range test so that NaN, which fails every comparison,
    // lands here too. NaN and out-of-range values come back as -2^63, and llrint is never handed a
    // value it cannot represent.
    if (!(x >= -kTwo63 && x < kTwo63)) return static_cast<double>(std::numeric_limits<int64_t>::min());
    return static_cast<double>(std::llrint(x));
}

// Compares exactly, without the maths epsilon, so even a tiny positive value gives 1. NaN fails
// both tests and ends at -1.
double Sign(double x)
{
    if (x > 0.0) return 1.0;
    if (x == 0.0) return 0.0;
    return -1.0;
}

// The index of the argument whose real reading is smallest (max: largest);
// the first wins ties and a NaN is never replaced nor replaces.
template <typename ReadReal> int PickExtreme(int count, bool largest, ReadReal read)
{
    // Callers must ensure count is at least 1, since argument 0 is read unconditionally.
    int best = 0;
    double bestValue = read(0);
    for (int i = 1; i < count; ++i) {
        const double r = read(i);
        // Strict comparisons keep the earliest of equal values: for the largest of 3, 7, 7 the
        // index is 1. Each argument is read once, and its reading is kept in bestValue.
        if (largest ? r > bestValue : r < bestValue) {
            best = i;
            bestValue = r;
        }
    }
    return best;
}

// Releases what result holds before copying over it, so value must not point at result itself: its
// contents would be gone before the copy.
void CopyInto(RValue& result, const RValue* value)
{
    FREE_RValue(&result);
    COPY_RValue(&result, value);
}

// The first argument whose own real reading picks it: min and max.
void MinMax(RValue& result, int argc, RValue* args, bool largest)
{
    // No arguments give 0, which also meets PickExtreme's need for at least one.
    if (argc <= 0) {
        Result_SetReal(result, 0.0);
        return;
    }
    const int best = PickExtreme(argc, largest, [args](int i) { return ZTGetReal(args, i); });
    // The chosen argument is copied whole, not its real reading, so the winner keeps its own kind:
    // an integer argument that wins is returned as that integer.
    CopyInto(result, &args[best]);
}

// Same selection as MinMax for callers that pass an array of pointers; each value is therefore
// read as element 0 of its own one-element array.
ZTRValue& MinMaxFast(ZTRValue& result, int count, ZTRValue** values, bool largest)
{
    if (count <= 0 || values == nullptr) {
        Result_SetReal(result, 0.0);
        return result;
    }
    const int best = PickExtreme(count, largest, [values](int i) { return ZTGetReal(values[i], 0); });
    CopyInto(result, values[best]);
    return result;
}

// Comparison callback for qsort, used by F_Median. It returns the sign of the difference because a
// cast to int would truncate: 0.4 and 0.1 differ by 0.3, which would become 0 and count as equal.
int FUNC_double_sort(const void* a, const void* b)
{
    const double d = *static_cast<const double*>(a) - *static_cast<const double*>(b);
    if (d == 0.0) return 0;
    return d < 0.0 ? -1 : 1;
}

// A draw modulo count through a float, limited to the arguments given.
int ChooseIndex(int count)
{
    // A float holds whole numbers exactly only up to 2^24, so a large draw can round up to count
    // itself: with count 16777220, a draw of 16777219 becomes 16777220. The clamp below brings it
    // back to the last index.
    auto i = static_cast<int64_t>(static_cast<float>(ZTRandom(count)));
    if (i > count - 1) i = count - 1;
    if (i < 0) i = 0;
    return static_cast<int>(i);
}

// Angle in degrees from the first point to the second, with y growing downwards and angles running
// counter-clockwise: straight up is 90 and straight down is 270.
float PointDirection(float x1, float y1, float x2, float y2)
{
    const float dx = x2 - x1;
    const float dy = y2 - y1;
    // Vertical lines get exact answers without atan2, and two identical points give 0.
    if (dx == 0.0f) {
        if (dy > 0.0f) return 270.0f;
        if (dy < 0.0f) return 90.0f;
        return 0.0f;
    }
    // atan2 yields -180 to 180 with positive angles pointing down, so the sign is flipped. From
    // (0,0) to (1,1) it gives 45, returned as 315; to (1,-1) it gives -45, returned as 45.
    const float a = std::atan2(dy, dx) * 180.0f / kPiF;
    if (a > 0.0f || std::isnan(a)) return 360.0f - a;
    return -a;
}

// A product just past a whole number in magnitude falls back to it.
float SnapLengthDir(float p)
{
    // modf splits towards zero and gives both parts the sign of p, hence the fabs. Only values
    // slightly beyond a whole number snap: 5.00005 becomes 5, while 4.99999 stays as it is.
    float whole;
    const float fraction = std::modf(p, &whole);
    return std::fabs(fraction) < 9.9999997e-05f ? whole : p;
}

// Snapping removes float residue: a length of 10 at 90 degrees leaves a product very near 0, which
// becomes zero.
float LengthDirX(float length, float direction)
{
    return SnapLengthDir(std::cos(direction * kPiF / 180.0f) * length);
}

// The minus sign on pi matches the downward y axis of PointDirection: length 10 at 90 degrees
// gives -10, a step upwards.
float LengthDirY(float length, float direction)
{
    return SnapLengthDir(std::sin(direction * (-kPiF) / 180.0f) * length);
}

// The inverse sine or cosine over the domain widened by the epsilon.
void InverseTrig(RValue& result, double x, bool cosine, bool degrees)
{
    // Stores 0 first so that the error path below still leaves a real in result; later only val
    // needs writing.
    Result_SetReal(result, 0.0);
    const double e = g_HVLMathEpsilon;
    // Written as a negated range test so that NaN is reported as an error as well.
    if (!(x >= -1.0 - e && x <= 1.0 + e)) {
        ZTError(cosine ? "Error in function arccos()." : "Error in function arcsin().");
        return;
    }
    // Inputs accepted only thanks to the epsilon are pulled back to the true domain, where acos
    // and asin do not return NaN. With an epsilon of 0.00001, 1.000005 is treated as 1 and its
    // arccosine is 0.
    if (x < -1.0) x = -1.0;
    if (x > 1.0) x = 1.0;
    double r = cosine ? std::acos(x) : std::asin(x);
    if (degrees) r = r * 180.0 / kPi;
    // Snapping follows the conversion, so for the degree variants the epsilon is measured in
    // degrees.
    result.val = Snap(r);
}

// Raises the error when the guard is set. Callers ignore the return value: if ZTError comes back,
// they go on and reseed, so the guard blocks a reseed only when the error itself ends the call.
bool SeedIsWritable()
{
    if (!g_randomSeedGuard) return true;
    ZTError("The random number seed is set to be read-only");
    return true;  // with errors suppressed the call goes on
}

}  // namespace

// --- random numbers

ZT_BUILTIN(F_Random)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // One draw is scaled by the argument, so a negative argument gives results on the negative
    // side.
    Result_SetReal(result, ZTGetReal(args, 0) * fZTRandom(1.0));
}

ZT_BUILTIN(F_RandomRange)
{
    if (ZTTooFewArgs(argc, 2)) return;
    // Shares ZTHVL_random_range, so the bounds may come in either order.
    Result_SetReal(result, ZTHVL_random_range(ZTGetReal(args, 0), ZTGetReal(args, 1)));
}

ZT_BUILTIN(F_IRandom)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, IRandom(ZTGetInt64(args, 0)));
}

ZT_BUILTIN(F_IRandomRange)
{
    if (ZTTooFewArgs(argc, 2)) return;
    // Reading a into a local fixes the order of the two conversions, which C++ leaves open between
    // call arguments.
    const int64_t a = ZTGetInt64(args, 0);
    Result_SetReal(result, IRandomRange(a, ZTGetInt64(args, 1)));
}

ZT_BUILTIN(F_RandomSetSeed)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, 0.0);
    // The guard is consulted before InitRandom, so an error that ends the call leaves the
    // generator untouched.
    SeedIsWritable();
    InitRandom(ZTGetUint32(args, 0));
}

ZT_BUILTIN(F_RandomGetSeed) { Result_SetReal(result, static_cast<double>(g_nRandSeed)); }

ZT_BUILTIN(F_Randomize)
{
    Result_SetReal(result, 0.0);
    SeedIsWritable();
    // Adding g_TimingStart to the timer reading makes the seed depend on both values.
    const auto t = static_cast<uint64_t>(Timing_Time() + g_TimingStart);
    const auto low = static_cast<uint32_t>(t);
    // Folds 64 bits into 32: the two halves are added, then XORed with the low half with its
    // 16-bit halves swapped, so the low bits also affect the upper half of the seed. For t =
    // 0x0000000100020003 the sum is 0x00020004, the swapped half 0x00030002, and the seed
    // 0x00010006.
    const uint32_t seed = (static_cast<uint32_t>(t >> 32) + low) ^ ((low << 16) | (low >> 16));
    InitRandom(seed);
    // Returns the seed used; a 32-bit value is exact in a double, so a script can store it and
    // pass it to random_set_seed.
    result.val = static_cast<double>(seed);
}

// --- rounding, roots, powers and logarithms

ZT_BUILTIN(F_Abs)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, std::fabs(ZTGetReal(args, 0)));
}

ZT_BUILTIN(F_Round)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, RoundHalfEven(ZTGetReal(args, 0)));
}

ZT_BUILTIN(F_Floor)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, std::floor(ZTGetReal(args, 0)));
}

ZT_BUILTIN(F_Ceil)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, std::ceil(ZTGetReal(args, 0)));
}

ZT_BUILTIN(F_Sign)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, Sign(ZTGetReal(args, 0)));
}

ZT_BUILTIN(F_Frac)
{
    if (ZTTooFewArgs(argc, 1)) return;
    double whole;
    // The fraction keeps the sign of the argument: -2.75 gives -0.75, not 0.25.
    Result_SetReal(result, std::modf(ZTGetReal(args, 0), &whole));
}

ZT_BUILTIN(F_Sqrt)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, 0.0);
    const double x = ZTGetReal(args, 0);
    // NaN needs its own test because x < 0.0 is false for it. Both error paths leave the 0 stored
    // above.
    if (std::isnan(x)) {
        ZTError("Cannot apply sqrt to NaN");
        return;
    }
    // No epsilon applies here: even the slightest negative value is an error, unlike the widened
    // domain of InverseTrig.
    if (x < 0.0) {
        ZTError("Cannot apply sqrt to negative number.");
        return;
    }
    result.val = std::sqrt(x);
}

ZT_BUILTIN(F_Sqr)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const double x = ZTGetReal(args, 0);
    Result_SetReal(result, x * x);
}

ZT_BUILTIN(F_Exp)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, std::exp(ZTGetReal(args, 0)));
}

ZT_BUILTIN(F_Ln)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // There is no domain check, so the library's own results pass through: minus infinity for 0
    // and NaN for a negative number.
    Result_SetReal(result, std::log(ZTGetReal(args, 0)));
}

ZT_BUILTIN(F_Log2)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Changes base by dividing by ln 2. std::log2 may round differently in the last digit, so
    // using it instead could alter results.
    Result_SetReal(result, std::log(ZTGetReal(args, 0)) / 0.6931471805599453);
}

ZT_BUILTIN(F_Log10)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, std::log10(ZTGetReal(args, 0)));
}

ZT_BUILTIN(F_Logn)
{
    if (ZTTooFewArgs(argc, 2)) return;
    // The base is the first argument, the number the second: logn(2, 8) is ln 8 / ln 2, about 3. A
    // base of 1 makes the divisor 0.
    const double n = ZTGetReal(args, 0);
    Result_SetReal(result, std::log(ZTGetReal(args, 1)) / std::log(n));
}

ZT_BUILTIN(F_Power)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const double x = ZTGetReal(args, 0);
    Result_SetReal(result, std::pow(x, ZTGetReal(args, 1)));
}

// --- trigonometry

ZT_BUILTIN(F_Sin)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Without Snap, sin of the double nearest pi would give about 1.2e-16; with an epsilon such as
    // 1e-11 it reads as exactly 0.
    Result_SetReal(result, Snap(std::sin(ZTGetReal(args, 0))));
}

ZT_BUILTIN(F_Cos)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, Snap(std::cos(ZTGetReal(args, 0))));
}

ZT_BUILTIN(F_Tan)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Snap only affects results near zero. Close to a quarter turn the tangent stays a very large
    // finite number.
    Result_SetReal(result, Snap(std::tan(ZTGetReal(args, 0))));
}

ZT_BUILTIN(F_DSin)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, Snap(std::sin(ZTGetReal(args, 0) * kPi / 180.0)));
}

ZT_BUILTIN(F_DCos)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, Snap(std::cos(ZTGetReal(args, 0) * kPi / 180.0)));
}

ZT_BUILTIN(F_DTan)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, Snap(std::tan(ZTGetReal(args, 0) * kPi / 180.0)));
}

// arcsin alone reads its argument as a float.
ZT_BUILTIN(F_ArcSin)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The float reading is widened before the domain check, so a value such as 1.00000001 has
    // already become 1.
    InverseTrig(result, static_cast<double>(ZTGetFloat(args, 0)), false, false);
}

ZT_BUILTIN(F_DArcSin)
{
    if (ZTTooFewArgs(argc, 1)) return;
    InverseTrig(result, ZTGetReal(args, 0), false, true);
}

ZT_BUILTIN(F_ArcCos)
{
    if (ZTTooFewArgs(argc, 1)) return;
    InverseTrig(result, ZTGetReal(args, 0), true, false);
}

ZT_BUILTIN(F_DArcCos)
{
    if (ZTTooFewArgs(argc, 1)) return;
    InverseTrig(result, ZTGetReal(args, 0), true, true);
}

ZT_BUILTIN(F_ArcTan)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, Snap(std::atan(ZTGetReal(args, 0))));
}

ZT_BUILTIN(F_DArcTan)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, Snap(std::atan(ZTGetReal(args, 0)) * 180.0 / kPi));
}

ZT_BUILTIN(F_ArcTan2)
{
    if (ZTTooFewArgs(argc, 2)) return;
    // y is the first argument, as in std::atan2, and it is read first.
    const double y = ZTGetReal(args, 0);
    Result_SetReal(result, Snap(std::atan2(y, ZTGetReal(args, 1))));
}

ZT_BUILTIN(F_DArcTan2)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const double y = ZTGetReal(args, 0);
    // Converted to degrees before snapping, so the epsilon is compared with degrees here and with
    // radians in F_ArcTan2.
    Result_SetReal(result, Snap(std::atan2(y, ZTGetReal(args, 1)) * 180.0 / kPi));
}

ZT_BUILTIN(F_DegToRad)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The plain conversions are not snapped, so very small angles survive.
    Result_SetReal(result, ZTGetReal(args, 0) * kPi / 180.0);
}

ZT_BUILTIN(F_RadToDeg)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, ZTGetReal(args, 0) * 180.0 / kPi);
}

// --- selection and interpolation

ZT_BUILTIN(F_Min) { MinMax(result, argc, args, false); }
ZT_BUILTIN(F_Max) { MinMax(result, argc, args, true); }

// Averages the real readings of the arguments; with none the result is 0 and nothing is divided.
ZT_BUILTIN(F_Mean)
{
    double sum = 0.0;
    for (int i = 0; i < argc; ++i) sum += ZTGetReal(args, i);
    Result_SetReal(result, argc > 0 ? sum / argc : 0.0);
}

// Sorts a copy of the readings, so the caller's arguments keep their order.
ZT_BUILTIN(F_Median)
{
    Result_SetReal(result, 0.0);
    if (argc <= 0) return;
    constexpr int kOnStack = 64;
    double onStack[kOnStack];
    // Up to 64 values use the stack buffer; larger calls allocate. If the allocation fails, the
    // function ends with the 0 stored at the start.
    double* values = argc <= kOnStack ? onStack : static_cast<double*>(ZTAlloc(sizeof(double) * argc));
    if (values == nullptr) return;
    for (int i = 0; i < argc; ++i) values[i] = ZTGetReal(args, i);
    std::qsort(values, static_cast<size_t>(argc), sizeof(double), FUNC_double_sort);
    // For an even count this takes the upper of the two middle values, without averaging: 1, 2, 3,
    // 4 has index 2 and gives 3.
    result.val = values[argc / 2];
    // Only the heap block is freed, which is why the pointer is compared with the stack buffer.
    if (values != onStack) ZTFree(values);
}

ZT_BUILTIN(F_Choose)
{
    if (argc <= 0) {
        Result_SetReal(result, 0.0);
        return;
    }
    CopyInto(result, &args[ChooseIndex(argc)]);
}

ZT_BUILTIN(F_Clamp)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const double x = ZTGetReal(args, 0);
    const double lo = ZTGetReal(args, 1);
    const double hi = ZTGetReal(args, 2);
    // The lower bound is applied first and the upper last, so the upper wins when the bounds are
    // crossed: clamp(5, 10, 0) raises 5 to 10, then returns 0. A NaN x passes both comparisons
    // unchanged.
    const double t = lo > x ? lo : x;
    Result_SetReal(result, hi < t ? hi : t);
}

ZT_BUILTIN(F_Lerp)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const double a = ZTGetReal(args, 0);
    const double b = ZTGetReal(args, 1);
    // The factor is not limited to 0 to 1, so values outside extrapolate: lerp(10, 20, 1.5) gives
    // 25.
    const double t = ZTGetReal(args, 2);
    const double difference = b - a;
    const double scaled = difference * t;
    Result_SetReal(result, scaled + a);
}

// --- vectors and angles

ZT_BUILTIN(F_PointDistance)
{
    if (ZTTooFewArgs(argc, 4)) return;
    // Coordinates are narrowed to float before subtracting, so distances carry float precision
    // only, although the result is stored as a real.
    const float x1 = ZTGetFloat(args, 0), y1 = ZTGetFloat(args, 1);
    const float x2 = ZTGetFloat(args, 2), y2 = ZTGetFloat(args, 3);
    const float dx = x2 - x1, dy = y2 - y1;
    Result_SetReal(result, std::sqrt(dx * dx + dy * dy));
}

ZT_BUILTIN(F_PointDistance_3D)
{
    if (ZTTooFewArgs(argc, 6)) return;
    const float x1 = ZTGetFloat(args, 0), y1 = ZTGetFloat(args, 1), z1 = ZTGetFloat(args, 2);
    const float x2 = ZTGetFloat(args, 3), y2 = ZTGetFloat(args, 4), z2 = ZTGetFloat(args, 5);
    const float dx = x2 - x1, dy = y2 - y1, dz = z2 - z1;
    Result_SetReal(result, std::sqrt(dx * dx + dy * dy + dz * dz));
}

ZT_BUILTIN(F_DotProduct)
{
    if (ZTTooFewArgs(argc, 4)) return;
    // The plain dot products work in double, while the normalised ones below use float.
    const double x1 = ZTGetReal(args, 0), y1 = ZTGetReal(args, 1);
    const double x2 = ZTGetReal(args, 2), y2 = ZTGetReal(args, 3);
    Result_SetReal(result, x1 * x2 + y1 * y2);
}

ZT_BUILTIN(F_DotProduct_3D)
{
    if (ZTTooFewArgs(argc, 6)) return;
    const double x1 = ZTGetReal(args, 0), y1 = ZTGetReal(args, 1), z1 = ZTGetReal(args, 2);
    const double x2 = ZTGetReal(args, 3), y2 = ZTGetReal(args, 4), z2 = ZTGetReal(args, 5);
    Result_SetReal(result, x1 * x2 + y1 * y2 + z1 * z2);
}

ZT_BUILTIN(F_DotProduct_Normalised)
{
    if (ZTTooFewArgs(argc, 4)) return;
    const float x1 = ZTGetFloat(args, 0), y1 = ZTGetFloat(args, 1);
    const float x2 = ZTGetFloat(args, 2), y2 = ZTGetFloat(args, 3);
    // Dividing by both lengths leaves the cosine of the angle between the vectors: (3,4) and (4,3)
    // give 24 / 25 = 0.96. If either vector is zero, the division is 0 / 0 and yields NaN.
    const float lengths = std::sqrt(x2 * x2 + y2 * y2) * std::sqrt(x1 * x1 + y1 * y1);
    Result_SetReal(result, (x1 * x2 + y1 * y2) / lengths);
}

ZT_BUILTIN(F_DotProduct_3D_Normalised)
{
    if (ZTTooFewArgs(argc, 6)) return;
    const float x1 = ZTGetFloat(args, 0), y1 = ZTGetFloat(args, 1), z1 = ZTGetFloat(args, 2);
    const float x2 = ZTGetFloat(args, 3), y2 = ZTGetFloat(args, 4), z2 = ZTGetFloat(args, 5);
    const float lengths = std::sqrt(x2 * x2 + y2 * y2 + z2 * z2) * std::sqrt(x1 * x1 + y1 * y1 + z1 * z1);
    Result_SetReal(result, (x1 * x2 + y1 * y2 + z1 * z2) / lengths);
}

ZT_BUILTIN(F_PointDirection)
{
    if (ZTTooFewArgs(argc, 4)) return;
    const float x1 = ZTGetFloat(args, 0), y1 = ZTGetFloat(args, 1);
    const float x2 = ZTGetFloat(args, 2), y2 = ZTGetFloat(args, 3);
    Result_SetReal(result, PointDirection(x1, y1, x2, y2));
}

ZT_BUILTIN(F_LengthDirX)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const float length = ZTGetFloat(args, 0);
    Result_SetReal(result, LengthDirX(length, ZTGetFloat(args, 1)));
}

ZT_BUILTIN(F_LengthDirY)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const float length = ZTGetFloat(args, 0);
    Result_SetReal(result, LengthDirY(length, ZTGetFloat(args, 1)));
}

ZT_BUILTIN(F_MathAngleDifference)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const float a = ZTGetFloat(args, 0);
    const float b = ZTGetFloat(args, 1);
    // The first fmod leaves a value strictly between -360 and 360. Adding 540 makes it positive,
    // so the second fmod lands in 0 to 360, and subtracting 180 gives a signed turn from -180 up
    // to but not including 180. For a = 10, b = 350: -340, then 200, then 20. An exact half turn
    // comes out as -180.
    float d = std::fmod(a - b, 360.0f);
    d = std::fmod(d + 540.0f, 360.0f);
    Result_SetReal(result, d - 180.0f);
}

ZT_BUILTIN(F_MathSetEpsilon)
{
    if (ZTTooFewArgs(argc, 1)) return;
    double e = ZTGetReal(args, 0);
    // Values outside 0 to just under 1, and NaN, are ignored without an error, and the previous
    // epsilon stays in force.
    if (!(e >= 0.0 && e < 1.0)) return;
    // Zero is replaced by a tiny positive value: Snap tests for strictly less, so with an epsilon
    // of 0 it would never remove a residue.
    if (e == 0.0) e = 1e-11;
    g_HVLMathEpsilon = e;
    // When the hook is set, compiled code receives the same adjusted value. The pointer refers to
    // a local, so it is valid only during this call.
    if (g_pSetCompiledVar != nullptr) g_pSetCompiledVar(1, &e);
}

ZT_BUILTIN(F_MathGetEpsilon) { Result_SetReal(result, g_HVLMathEpsilon); }

// --- fast paths of compiled code

double ZTHVL_random(double n) { return n * fZTRandom(1.0); }

// Orders the bounds, then maps one draw onto the span, so (10, 5) and (5, 10) give the same number
// for the same draw. Equal bounds still use up a draw.
double ZTHVL_random_range(double a, double b)
{
    const double lo = a < b ? a : b;
    const double hi = a < b ? b : a;
    return fZTRandom(1.0) * (hi - lo) + lo;
}

double ZTHVL_irandom(int64_t n)
{
    // n ± 1 in doubles, as compiled code forms it.
    const double m = n >= 0 ? static_cast<double>(n) + 1.0 : static_cast<double>(n) - 1.0;
    // Drawn after m is formed but whatever its value, so the generator advances by two steps, as
    // in IRandom.
    const uint64_t c = WideDraw();
    const double magnitude = std::fabs(m);
    // Forming m in doubles can lose the added 1: for n = 2^53 the modulus stays 2^53, where
    // IRandom uses 2^53 + 1. The bound test keeps the cast to uint64_t within range.
    const uint64_t modulus = magnitude >= 18446744073709551616.0 ? 0 : static_cast<uint64_t>(magnitude);
    const auto pick = static_cast<int64_t>(modulus == 0 ? c : c % modulus);
    // Negating the integer rather than the double makes a pick of 0 return 0 and not -0.
    return static_cast<double>(m < 0 ? -pick : pick);
}

double ZTHVL_irandom_range(int64_t a, int64_t b) { return IRandomRange(a, b); }

// Unlike the irandom family, n itself is excluded: n = 5 gives 0 to 4, and n = -5 gives 0 down to
// -4.
int64_t iScript_Random(int64_t n)
{
    // Drawn before the zero test, so a call with n = 0 still advances the generator.
    const uint64_t c = WideDraw();
    // A modulus of 0 has no range to draw from.
    if (n == 0) return 0;
    // Adding 1 before negating and again after the cast gives the magnitude even for the smallest
    // int64_t, whose plain negation would overflow.
    const uint64_t magnitude = n < 0 ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n);
    const auto pick = static_cast<int64_t>(c % magnitude);
    return n < 0 ? -pick : pick;
}

double ZTHVL_abs(double x) { return std::fabs(x); }
double ZTHVL_sign(double x) { return Sign(x); }
// Applies the same Snap as the sin built-in, so compiled code and handlers agree near zero.
double ZTHVL_sins(double x) { return Snap(std::sin(x)); }
double ZTHVL_cos(double x) { return Snap(std::cos(x)); }
double ZTHVL_degtorad(double x) { return x * kPi / 180.0; }

ZTRValue& ZTHVL_min(ZTRValue& result, int count, ZTRValue** values)
{
    return MinMaxFast(result, count, values, false);
}

ZTRValue& ZTHVL_max(ZTRValue& result, int count, ZTRValue** values)
{
    return MinMaxFast(result, count, values, true);
}

// Returns a copy of one value picked by the same index rule as F_Choose, and 0 when there is
// nothing to pick from.
ZTRValue& ZTHVL_choose(ZTRValue& result, int count, ZTRValue** values)
{
    if (count <= 0 || values == nullptr) {
        Result_SetReal(result, 0.0);
        return result;
    }
    CopyInto(result, values[ChooseIndex(count)]);
    return result;
}

// These three forward to the helpers the built-ins use, so direction conventions and snapping stay
// identical.
float ZTHVL_point_direction(float x1, float y1, float x2, float y2) { return PointDirection(x1, y1, x2, y2); }
float ZTHVL_lengthdir_x(float length, float direction) { return LengthDirX(length, direction); }
float ZTHVL_lengthdir_y(float length, float direction) { return LengthDirY(length, direction); }

// ---------------------------------------------------------------------------
// Registration: the rows' order fixes their built-in indices.

void InitMathFunctions()
{
    // Every method object made from now on takes the shared method prototype.
    g_ZTScriptRefHooks.methodPrototype = GetMethodPrototype;
    // Each row holds the script name, the handler and the argument count; -1 marks handlers such
    // as min and mean that work from argc. Alternative spellings share a handler but occupy rows
    // of their own, so removing one shifts the index of every row after it.
    static const FunctionRow kRows[] = {
        {"is_bool", F_IsBool, 1},
        {"is_real", F_IsReal, 1},
        {"is_numeric", F_IsNumeric, 1},
        {"is_string", F_IsString, 1},
        {"is_array", F_IsArray, 1},
        {"is_undefined", F_IsUndefined, 1},
        {"is_int32", F_IsInt32, 1},
        {"is_int64", F_IsInt64, 1},
        {"is_ptr", F_IsPtr, 1},
        {"is_vec3", F_IsVec3, 1},
        {"is_vec4", F_IsVec4, 1},
        {"is_matrix", F_IsMatrix, 1},
        {"is_struct", F_IsStruct, 1},
        {"ztAsm", F_ZTAsm, 1},
        {"method", F_Method, 2},
        {"method_get_index", F_MethodGetIndex, 1},
        {"method_get_self", F_MethodGetObject, 1},
        {"is_method", F_IsMethod, 1},
        {"is_nan", F_IsNaN, 1},
        {"is_infinity", F_IsInf, 1},
        {"typeof", F_Typeof, 1},
        {"instanceof", F_Instanceof, 1},
        {"array_length", F_ArrayLength1D, 1},
        {"array_length_1d", F_ArrayLength1D, 1},
        {"array_length_2d", F_ArrayLength2D, 2},
        {"array_height_2d", F_ArrayHeight2D, 1},
        {"array_get", F_ArrayGet, 2},
        {"array_set", F_ArraySet, 3},
        {"array_set_pre", F_ArraySetPre, 3},
        {"array_set_post", F_ArraySetPost, 3},
        {"array_get_2D", F_ArrayGet2D, 3},
        {"array_set_2D", F_ArraySet2D, 4},
        {"array_set_2D_pre", F_ArraySet2DPre, 4},
        {"array_set_2D_post", F_ArraySet2DPost, 4},
        {"array_equals", F_ArrayEquals, 2},
        {"array_create", F_ArrayCreate, -1},
        {"array_copy", F_ArrayCopy, 5},
        {"array_resize", F_ArrayResize, 2},
        {"array_push", F_ArrayPush, -1},
        {"array_pop", F_ArrayPop, 1},
        {"array_insert", F_ArrayInsert, -1},
        {"array_delete", F_ArrayDelete, 3},
        {"array_sort", F_ArraySort, 2},
        {"array_first", F_ArrayFirst, 1},
        {"array_last", F_ArrayLast, 1},
        {"array_create_ext", F_ArrayCreateExt, 2},
        {"array_find_index", F_ArrayFindIndex, -1},
        {"array_any", F_ArrayAny, -1},
        {"array_all", F_ArrayAll, -1},
        {"array_foreach", F_ArrayForEach, -1},
        {"array_reduce", F_ArrayReduce, -1},
        {"array_filter", F_ArrayFilter, -1},
        {"array_filter_ext", F_ArrayFilterExt, -1},
        {"array_map", F_ArrayMap, -1},
        {"array_map_ext", F_ArrayMapExt, -1},
        {"array_copy_while", F_ArrayCopyWhile, -1},
        {"array_unique", F_ArrayUnique, -1},
        {"array_unique_ext", F_ArrayUniqueExt, -1},
        {"array_reverse", F_ArrayReverse, -1},
        {"array_reverse_ext", F_ArrayReverseExt, -1},
        {"array_concat", F_ArrayConcat, -1},
        {"array_union", F_ArrayUnion, -1},
        {"array_intersection", F_ArrayIntersection, -1},
        {"@@array_set_owner@@", F_ArraySetOwner, 1},
        {"random", F_Random, 1},
        {"random_range", F_RandomRange, 2},
        {"irandom", F_IRandom, 1},
        {"irandom_range", F_IRandomRange, 2},
        {"random_set_seed", F_RandomSetSeed, 1},
        {"random_get_seed", F_RandomGetSeed, 0},
        {"randomize", F_Randomize, 0},
        {"randomise", F_Randomize, 0},
        {"abs", F_Abs, 1},
        {"round", F_Round, 1},
        {"floor", F_Floor, 1},
        {"ceil", F_Ceil, 1},
        {"sign", F_Sign, 1},
        {"frac", F_Frac, 1},
        {"sqrt", F_Sqrt, 1},
        {"sqr", F_Sqr, 1},
        {"exp", F_Exp, 1},
        {"ln", F_Ln, 1},
        {"log2", F_Log2, 1},
        {"log10", F_Log10, 1},
        {"sin", F_Sin, 1},
        {"cos", F_Cos, 1},
        {"tan", F_Tan, 1},
        {"arcsin", F_ArcSin, 1},
        {"arccos", F_ArcCos, 1},
        {"arctan", F_ArcTan, 1},
        {"arctan2", F_ArcTan2, 2},
        {"dsin", F_DSin, 1},
        {"dcos", F_DCos, 1},
        {"dtan", F_DTan, 1},
        {"darcsin", F_DArcSin, 1},
        {"darccos", F_DArcCos, 1},
        {"darctan", F_DArcTan, 1},
        {"darctan2", F_DArcTan2, 2},
        {"degtorad", F_DegToRad, 1},
        {"radtodeg", F_RadToDeg, 1},
        {"power", F_Power, 2},
        {"logn", F_Logn, 2},
        {"min", F_Min, -1},
        {"max", F_Max, -1},
        {"mean", F_Mean, -1},
        {"median", F_Median, -1},
        {"choose", F_Choose, -1},
        {"clamp", F_Clamp, 3},
        {"lerp", F_Lerp, 3},
        {"real", F_Real, 1},
        {"bool", F_Bool, 1},
        {"string", F_String, -1},
        {"int64", F_Int64, 1},
        {"ptr", F_Ptr, 1},
        {"string_format", F_StringFormat, 3},
        {"chr", F_Chr, 1},
        {"ansi_char", F_AnsiChar, 1},
        {"ord", F_Ord, 1},
        {"string_length", F_StringLength, 1},
        {"string_pos", F_StringPos, 2},
        {"string_pos_ext", F_StringPosExt, 3},
        {"string_last_pos", F_StringLastPos, 2},
        {"string_last_pos_ext", F_StringLastPosExt, 3},
        {"string_copy", F_StringCopy, 3},
        {"string_char_at", F_StringCharAt, 2},
        {"string_ord_at", F_StringOrdAt, 2},
        {"string_byte_length", F_StringByteLength, 1},
        {"string_byte_at", F_StringByteAt, 2},
        {"string_set_byte_at", F_StringSetByteAt, 3},
        {"string_delete", F_StringDelete, 3},
        {"string_insert", F_StringInsert, 3},
        {"string_lower", F_StringLower, 1},
        {"string_upper", F_StringUpper, 1},
        {"string_repeat", F_StringRepeat, 2},
        {"string_letters", F_StringLetters, 1},
        {"string_digits", F_StringDigits, 1},
        {"string_lettersdigits", F_StringLettersDigits, 1},
        {"string_replace", F_StringReplace, 3},
        {"string_replace_all", F_StringReplaceAll, 3},
        {"string_count", F_StringCount, 2},
        {"string_hash_to_newline", F_StringHashToNewline, 1},
        {"string_ext", F_StringExt, 2},
        {"string_trim_start", F_StringTrimStart, 1},
        {"string_trim_end", F_StringTrimEnd, 1},
        {"string_trim", F_StringTrim, 1},
        {"string_starts_with", F_StringStartsWith, 2},
        {"string_ends_with", F_StringEndsWith, 2},
        {"string_split", F_StringSplit, -1},
        {"string_split_ext", F_StringSplitExt, -1},
        {"string_join", F_StringJoin, -1},
        {"string_join_ext", F_StringJoinExt, -1},
        {"string_concat", F_StringConcat, -1},
        {"string_concat_ext", F_StringConcatExt, -1},
        {"string_foreach", F_StringForEach, -1},
        {"point_distance", F_PointDistance, 4},
        {"point_direction", F_PointDirection, 4},
        {"lengthdir_x", F_LengthDirX, 2},
        {"lengthdir_y", F_LengthDirY, 2},
        {"point_distance_3d", F_PointDistance_3D, 6},
        {"dot_product", F_DotProduct, 4},
        {"dot_product_normalised", F_DotProduct_Normalised, 4},
        {"dot_product_normalized", F_DotProduct_Normalised, 4},
        {"dot_product_3d", F_DotProduct_3D, 6},
        {"dot_product_3d_normalised", F_DotProduct_3D_Normalised, 6},
        {"dot_product_3d_normalized", F_DotProduct_3D_Normalised, 6},
        {"math_set_epsilon", F_MathSetEpsilon, 1},
        {"math_get_epsilon", F_MathGetEpsilon, 0},
        {"angle_difference", F_MathAngleDifference, 2},
        {"weak_ref_create", F_WeakRefCreate, 1},
        {"weak_ref_alive", F_WeakRefAlive, 1},
        {"weak_ref_any_alive", F_WeakRefAnyAlive, -1},
    };
    // Adding or removing a row stops the build until this count is updated. It cannot notice two
    // rows that have changed places, which would also change their indices.
    static_assert(sizeof(kRows) / sizeof(kRows[0]) == 171, "the maths unit registers 171 built-ins");
    RegisterBuiltins(kRows);
}

// The fixed signatures native functions are called through: every mix of
// 0 to 4 double and text arguments with a double or text result (62 forms),
// and 5 to 16 doubles with either result (24 forms). Each form is a plain
// call of a function pointer of exactly that type, picked from a table.
#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Extension/Support_DLL.h"
#include "Files/Run/Run_Main.h"

namespace {

using Text = const char*;
using Caller = void (*)(void* function, const double* reals, char* const* texts, RValue& result);

template <typename R> void Store(R value, RValue& result)
{
    if constexpr (std::is_same_v<R, double>) {
        result.val = value;
    } else if (value != nullptr) {
        ZTCreateString(&result, value);
    } else {
        // A text result without text: a string that holds none.
        result.kind = VALUE_STRING;
        result.flags = 0;
        result.pRefString = nullptr;
    }
}

template <bool IsText> auto Argument(const double* reals, char* const* texts, size_t i)
{
    if constexpr (IsText) return static_cast<Text>(texts[i]);
    else return reals[i];
}

template <unsigned Mask, size_t I> constexpr bool kIsText = ((Mask >> I) & 1u) != 0;

// Argument i is a text when bit i of Mask is set.
template <typename R, unsigned Mask, size_t... I>
R InvokeMixed(void* function, [[maybe_unused]] const double* reals, [[maybe_unused]] char* const* texts,
              std::index_sequence<I...>)
{
    using F = R (*)(std::conditional_t<kIsText<Mask, I>, Text, double>...);
    return reinterpret_cast<F>(function)(Argument<kIsText<Mask, I>>(reals, texts, I)...);
}

template <size_t> using Real = double;

template <typename R, size_t... I> R InvokeReals(void* function, const double* reals, std::index_sequence<I...>)
{
    using F = R (*)(Real<I>...);
    return reinterpret_cast<F>(function)(reals[I]...);
}

template <typename R, size_t N, unsigned Mask>
void CallMixed(void* function, const double* reals, char* const* texts, RValue& result)
{
    Store<R>(InvokeMixed<R, Mask>(function, reals, texts, std::make_index_sequence<N>{}), result);
}

template <typename R, size_t N> void CallReals(void* function, const double* reals, char* const*, RValue& result)
{
    Store<R>(InvokeReals<R>(function, reals, std::make_index_sequence<N>{}), result);
}

// Mixed forms in the order of their argument count, then of the text mask:
// form k has n = floor(log2(k + 1)) arguments and mask k + 1 - 2^n.
constexpr size_t kMixedForms = (1u << (DLL_MAX_MIXED_ARGUMENTS + 1)) - 1;

constexpr size_t FormCount(size_t k)
{
    size_t n = 0;
    while ((size_t{2} << n) <= k + 1) ++n;
    return n;
}
constexpr unsigned FormMask(size_t k) { return static_cast<unsigned>(k + 1 - (size_t{1} << FormCount(k))); }

template <typename R, size_t... K> constexpr auto MixedTable(std::index_sequence<K...>)
{
    return std::array<Caller, sizeof...(K)>{&CallMixed<R, FormCount(K), FormMask(K)>...};
}

template <typename R, size_t... N> constexpr auto RealTable(std::index_sequence<N...>)
{
    return std::array<Caller, sizeof...(N)>{&CallReals<R, N + DLL_MAX_MIXED_ARGUMENTS + 1>...};
}

constexpr size_t kRealForms = DLL_MAX_ARGUMENTS - DLL_MAX_MIXED_ARGUMENTS;
// [0] double result, [1] text result.
constexpr std::array<Caller, kMixedForms> kMixed[2] = {MixedTable<double>(std::make_index_sequence<kMixedForms>{}),
                                                       MixedTable<Text>(std::make_index_sequence<kMixedForms>{})};
constexpr std::array<Caller, kRealForms> kReals[2] = {RealTable<double>(std::make_index_sequence<kRealForms>{}),
                                                      RealTable<Text>(std::make_index_sequence<kRealForms>{})};
static_assert(kMixedForms * 2 == 62);

// The record to call, or null when none may be called; the result starts as
// the real 0 and takes a text result's kind once the call returns.
const DLL_RFunction* Prepare(int n, RValue& result)
{
    FREE_RValue(&result);
    result.kind = VALUE_REAL;
    result.flags = 0;
    result.val = 0.0;
    if (ExtDisabled) return nullptr;
    const DLL_RFunction* record = DLL_GetFunc(n);
    if (record == nullptr || record->m_pLibrary == nullptr) return nullptr;
    return record;
}

void NormalCall(int n, const double* reals, char* const* texts, RValue& result)
{
    const DLL_RFunction* record = Prepare(n, result);
    if (record == nullptr || record->m_argCount < 0 || record->m_argCount > DLL_MAX_MIXED_ARGUMENTS) return;
    unsigned mask = 0;
    for (int i = 0; i < record->m_argCount; ++i)
        if (record->m_argTypes[i] != 0) mask |= 1u << i;
    const size_t form = (size_t{1} << record->m_argCount) - 1 + mask;
    kMixed[record->m_resultType != 0 ? 1 : 0][form](record->m_pFunction, reals, texts, result);
}

void RealCall(int n, const double* reals, RValue& result)
{
    const DLL_RFunction* record = Prepare(n, result);
    if (record == nullptr || record->m_argCount <= DLL_MAX_MIXED_ARGUMENTS || record->m_argCount > DLL_MAX_ARGUMENTS)
        return;
    const size_t form = static_cast<size_t>(record->m_argCount - DLL_MAX_MIXED_ARGUMENTS - 1);
    kReals[record->m_resultType != 0 ? 1 : 0][form](record->m_pFunction, reals, nullptr, result);
}

}  // namespace

void Call_Normal(int n, const double* reals, char* const* texts, RValue& result) { NormalCall(n, reals, texts, result); }
void Call_Normal_std(int n, const double* reals, char* const* texts, RValue& result)
{
    NormalCall(n, reals, texts, result);
}
void Call_Real(int n, const double* reals, RValue& result) { RealCall(n, reals, result); }
void Call_Real_std(int n, const double* reals, RValue& result) { RealCall(n, reals, result); }

// The interpreter's stack pages as runs take them: a page taken for the first
// time holds what carving its pool into a chain left in it.
#include <cstdint>
#include <vector>

#include "Platform/MemoryManager.h"
#include "vm_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

extern CBucket<32768, 1048576, false> stackPages;

namespace vm_test {
namespace {

constexpr int kStackPageBytes = 32768;
constexpr size_t kStackPoolBytes = 1048576 + 32768 + 16;

// What a run found in its stack page when it called the built-in.
struct SeenStackPage {
    const unsigned char* page;
    const void* link;
    int firstNotFiller;   // -1 when every byte looked at is filler
};

std::vector<SeenStackPage> s_seenStackPages;
size_t s_stackNestDepth = 0;
CCode* s_stackNestCode = nullptr;

// Reads a byte that the sanitizer build may keep poisoned.
uint8_t PeekStackByte(const unsigned char* at)
{
#if defined(__SANITIZE_ADDRESS__)
    const bool poisoned = __asan_address_is_poisoned(at) != 0;
    ASAN_UNPOISON_MEMORY_REGION(at, 1);
    const uint8_t value = *at;
    if (poisoned) ASAN_POISON_MEMORY_REGION(at, 1);
    return value;
#else
    return *at;
#endif
}

// "vm_nest_pages": records the stack page of the run that calls it (its link
// word, and whether the bytes a small run leaves alone are filler) and, until
// the wanted depth is reached, runs the same code nested.
void F_VmNestPages(RValue& result, CInstance* self, CInstance* other, int, RValue*)
{
    const unsigned char* page = g_pCurrentExec->pStack;
    SeenStackPage seen{page, *reinterpret_cast<void* const*>(page), -1};
    // The bottom of the usable part (the stack grows down from its top) and the poisoned rest.
    for (int i = int(sizeof(void*)); i < kStackPageBytes && seen.firstNotFiller < 0; ++i) {
        if (i == 8192) i = 16384;
        if (PeekStackByte(page + i) != 0x78) seen.firstNotFiller = i;
    }
    s_seenStackPages.push_back(seen);
    if (s_seenStackPages.size() < s_stackNestDepth) {
        RValue out = Undefined();
        VM::Exec(s_stackNestCode, reinterpret_cast<ZTObjectBase*>(self), reinterpret_cast<ZTObjectBase*>(other), &out,
                 nullptr, 0, nullptr);
    }
    result = Undefined();
}

// The lowest page of the pool that holds the page.
const unsigned char* LowestPageOfItsPool(const unsigned char* page)
{
    for (auto* pool = static_cast<const unsigned char*>(stackPages.m_pPages); pool != nullptr;
         pool = *reinterpret_cast<const unsigned char* const*>(pool)) {
        if (page >= pool + 16 && page < pool + kStackPoolBytes) {
            const auto start = reinterpret_cast<uintptr_t>(pool) + 17;
            return reinterpret_cast<const unsigned char*>((start + kStackPageBytes - 1) &
                                                          ~uintptr_t(kStackPageBytes - 1));
        }
    }
    return nullptr;
}

class StackPages : public VMTest {};

TEST_F(StackPages, PagesTakenForTheFirstTimeHoldTheirLinkAndFiller)
{
    static const bool registered = [] {
        Function_Add("vm_nest_pages", F_VmNestPages, 0, false);
        return true;
    }();
    (void)registered;
    RValue warm = Run(Code("push.d 1\n ret.d"));   // the pool exists
    EXPECT_DOUBLE_EQ(warm.val, 1);
    size_t givenBack = 0;
    for (void* p = stackPages.m_pFreeList; p != nullptr; p = *static_cast<void**>(p)) ++givenBack;
    ASSERT_GE(givenBack, 1u);

    // The runs past the pages given back take never-used ones, the highest first.
    s_stackNestDepth = givenBack + 3;
    s_seenStackPages.clear();
    s_stackNestCode = Code("call.i vm_nest_pages 0\n popz.v\n push.d 1\n ret.d");
    RValue done = Run(s_stackNestCode);
    EXPECT_DOUBLE_EQ(done.val, 1);
    ASSERT_EQ(s_seenStackPages.size(), s_stackNestDepth);
    for (size_t i = givenBack; i < s_seenStackPages.size(); ++i) {
        SCOPED_TRACE(i);
        const SeenStackPage& seen = s_seenStackPages[i];
        EXPECT_EQ(reinterpret_cast<uintptr_t>(seen.page) % kStackPageBytes, 0u);
        const unsigned char* lowest = LowestPageOfItsPool(seen.page);
        ASSERT_NE(lowest, nullptr) << "a page of the pool";
        const unsigned char* below = seen.page == lowest ? nullptr : seen.page - kStackPageBytes;
        EXPECT_EQ(seen.link, below) << "a page links to the one below it, its pool's lowest to nothing";
        if (below != nullptr && i + 1 < s_seenStackPages.size()) {
            EXPECT_EQ(s_seenStackPages[i + 1].page, below);
        }
        EXPECT_EQ(seen.firstNotFiller, -1) << "filler after the link";
    }
    s_seenStackPages.clear();
}

}  // namespace
}  // namespace vm_test

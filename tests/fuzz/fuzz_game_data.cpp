// Loads arbitrary bytes as a game data file: the pre-read, then the full
// load, as the start-up runs them, then the object lists the game start
// builds; afterwards the units are finalised in the shut-down's own order
// and collected, while the image they point into still exists, so that every
// input starts from the same state and what a run reports is what the program would do.
// Nothing may read or write outside the image; a bad file must end in a
// failed load or the "end the program" path.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Language/Language_Main.h"
#include "Files/Object/Object_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Form.h"

namespace {

struct Ended {};

void EndByThrowing(int) { throw Ended{}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    g_fInhibitDefaultOutput = true;  // the consoles stay quiet: a long run would write gigabytes
    ZTErrorCapture capture;          // errors are recorded, never shown
    g_pZTEndProgram = EndByThrowing;
    // The loader patches the image in place, as it does the file it read.
    std::vector<uint8_t> image(data, data + size);
    uint8_t* bytes = image.empty() ? nullptr : image.data();
    const uint32_t length = static_cast<uint32_t>(image.size());
    try {
        if (GetResolution(bytes, length) && LoadGameData(bytes, length)) Create_Object_Lists();
    } catch (const Ended&) {
    }
    // The pre-read registers the built-ins again for every input.
    FinaliseUnits();
    // The finalisers hand what their tables held (sequences, curves, a
    // sprite's sequence) to the collector, as at shut-down; without the
    // shut-down's collection they stay in the slot table for the whole run.
    DoFullGC();
    Option_Quit();
    CLangMan::Clear();
    return 0;
}

// The maker-prefixed area registered alone, with the desktop's opener
// replaced by one that records the addresses it is given (no opener runs),
// the input tables in place and a game folder and a save folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Zantor_Functions.h"
#include "Files/IO/IO_Main.h"
#include "Files/Support/Support_DS_Map.h"
#include "builtins/builtins_fixture.h"
#include "host/host_url.h"
#include "support/file_roots.h"
#include "support/temp_folder.h"
#include "support/value_makers.h"

namespace zantor_test {

using builtins_test::V;

// The addresses handed to the opener while it is in place.
class RecordingOpener {
public:
    RecordingOpener() : m_previous(Host_SetURLOpener(&Record)) { Opened().clear(); }
    ~RecordingOpener() { Host_SetURLOpener(m_previous); }
    RecordingOpener(const RecordingOpener&) = delete;
    RecordingOpener& operator=(const RecordingOpener&) = delete;

    static std::vector<std::string>& Opened()
    {
        static std::vector<std::string> opened;
        return opened;
    }

private:
    static int Record(const char* address)
    {
        Opened().emplace_back(address);
        return 0;
    }
    HostURLOpener m_previous;
};

// A map value shown as builtins_test::Show shows values; "absent" when the key is not there.
inline std::string MapValue(int map, const char* key)
{
    CDS_Map* m = GetDsMap(map);
    if (m == nullptr) return "no map";
    RValue k = String(key);
    MapStore* store = m->Find(&k);
    FREE_RValue(&k);
    return store != nullptr ? builtins_test::Show(store->m_value) : "absent";
}

inline int MapSize(int map)
{
    CDS_Map* m = GetDsMap(map);
    return m != nullptr ? m->Size() : -1;
}

class ZantorTest : public builtins_test::BuiltinTest {
protected:
    void Register() override { InitZantorFunctions(); }

    void SetUp() override
    {
        BuiltinTest::SetUp();
        IO_Init();
        m_game.Write("help.html", "<p>help</p>");
        m_game.Write("both.txt", "included");
        m_save.Write("notes.html", "<p>saved</p>");
        m_save.Write("both.txt", "saved");
    }

    void TearDown() override
    {
        IO_Quit();
        BuiltinTest::TearDown();
    }

    TempFolder m_game;
    TempFolder m_save;
    FileRoots m_roots{m_game.path(), m_save.path()};
    RecordingOpener m_opener;
};

}  // namespace zantor_test

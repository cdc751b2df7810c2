// Reads arbitrary bytes as the instance part of a rollback snapshot, both
// into detached instances (as diffs and logs do) and into a small running
// room of managed instances (as a rollback load does, with the id list of a
// real save). A load may fail; nothing may read past the bytes or crash.
// With FUZZ_ROLLBACK_SEEDS naming a folder, start-up first writes snapshots
// of the states made here into it (tools/fuzz.sh seeds the corpus that way).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RefString.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Room.h"
#include "multiplayer/Rollback_Runtime.h"
#include "multiplayer/Rollback_Snapshot.h"
#include "support/collector.h"

namespace {

// Drops the room, its instances and, as the collector would (it is off
// here), every struct, array and method that nothing holds any more, so that
// the leak check sees only what a read really lost.
void Reset()
{
    Run_Room_Set(nullptr);
    Run_Room_Resize(0);
    Run_Room_Resize(1);
    FINALIZE_Instance_Class();
    test_support::FreeLeftoverObjectsAndValues();
    Current_Room = 0;
    New_Room = -1;
}

// Three managed instances holding numbers, texts, a shared struct, an array
// and references to each other.
void MakeState()
{
    auto* room = new CRoom();
    Run_Room_List[0] = room;
    Run_Room_Set(room);
    ZTObjectBase* shared = Rollback::AllocateGenericObject();
    shared->Add("n", 1.0, 0);
    for (int i = 0; i < 3; ++i) {
        CInstance* instance = CInstance::Alloc(float(i), 0.0f, 100001 + i, g_DummyObjectIndex, false);
        instance->m_instFlags |= INSTANCE_FLAG_MANAGED;
        room->InsertInstanceByDepth(instance);
        CInstance::ms_ID2Instance.Insert(instance->m_ID, instance);
        instance->Add("a", double(i), 0);
        instance->Add("b", "text", 0);
        instance->Add("c", shared, 0);
        RValue ref;
        MakeInstanceRef(&ref, 100001 + (i + 1) % 3);
        instance->Add("r", ref, 0);
        if (i == 2) instance->PathAndTimeline();
    }
}

std::vector<unsigned char> Snapshot(std::vector<unsigned char>& ids)
{
    Buffer_Standard buf(256, eBuffer_Format_Grow, 1);
    unsigned char* list = nullptr;
    int listBytes = 0, count = 0;
    Rollback::SaveManagedInstances(&buf, list, listBytes, count);
    ids.assign(list, list + listBytes);
    delete[] list;
    return std::vector<unsigned char>(buf.GetData(), buf.GetData() + buf.Tell());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_fInhibitDefaultOutput = true;
    g_fGarbageCollection = false;
    CreateDummyObject();
    Reset();
    if (const char* folder = std::getenv("FUZZ_ROLLBACK_SEEDS")) {
        MakeState();
        std::vector<unsigned char> ids;
        const std::vector<unsigned char> bytes = Snapshot(ids);
        if (std::FILE* f = std::fopen((std::string(folder) + "/snapshot.bin").c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        Reset();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > (1u << 20)) return 0;
    ZTErrorCapture capture;  // errors are recorded, never shown
    std::vector<unsigned char> bytes(data, data + size);
    {
        Buffer_Standard buf(bytes.data(), int(bytes.size()), eBuffer_Format_Fixed, 1, false);
        std::vector<CInstance*> detached;
        Rollback::DeserializeInstances(&buf, detached);
        Rollback::DestroyDetached(detached);
    }
    Reset();
    MakeState();
    std::vector<unsigned char> ids;
    Snapshot(ids);
    {
        Buffer_Standard buf(bytes.data(), int(bytes.size()), eBuffer_Format_Fixed, 1, false);
        Rollback::LoadManagedInstances(&buf, ids.data(), int(ids.size()));
    }
    Reset();
    return 0;
}

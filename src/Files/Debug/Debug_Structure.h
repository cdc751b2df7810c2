// The game-structure reply and the debug-data reply the debugger asks for on connecting.
#pragma once

class Buffer_Standard;
class DbgSocket;

void Debug_SendGameStructure(DbgSocket* socket, Buffer_Standard* reply);
void Debug_SendZTDebug(DbgSocket* socket, Buffer_Standard* reply);
// The sections of the structure reply, each after its tag.
void AddVMCodeBuffers(Buffer_Standard* out);
void TraverseObjects(Buffer_Standard* out);
void AddScripts(Buffer_Standard* out);
void AddFunctionNames(Buffer_Standard* out);
void AddCreationCode(Buffer_Standard* out);
void AddTimelineCode(Buffer_Standard* out);
bool DebuggerNeedsGlobalName();

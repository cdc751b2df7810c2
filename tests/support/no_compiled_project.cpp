// Linked into the test programs, benchmarks and fuzz targets that run games
// without a compiled project: the project's hand-over gives the loader nothing,
// so the loader's record stays empty and the games run their bytecode. A program
// that links a compiled project (or hands over one of its own) leaves this out.
#include "Files/Code/Code_LLVM.h"

void InitLLVM(SLLVMVars*) {}

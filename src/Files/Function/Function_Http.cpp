// The HTTP built-ins, registered with the file functions.
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Support.h"
#include "Files/IO/IO_Http.h"

class CInstance;

ZT_BUILTIN(F_HttpGet)
{
    // A short call leaves before result is written, and the other handlers here that take
    // arguments do the same.
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, Http_Get(ZTGetString(args, 0)));
}

ZT_BUILTIN(F_HttpPostString)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const char* url = ZTGetString(args, 0);
    Result_SetReal(result, Http_PostString(url, ZTGetString(args, 1)));
}

ZT_BUILTIN(F_HttpGetFile)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const char* url = ZTGetString(args, 0);
    Result_SetReal(result, Http_GetFile(url, ZTGetString(args, 1)));
}

ZT_BUILTIN(F_HttpRequest)
{
    if (ZTTooFewArgs(argc, 4)) return;
    const char* url = ZTGetString(args, 0);
    const char* method = ZTGetString(args, 1);
    const int headerMap = ZTGetInt32(args, 2);
    // A string that holds text is the body; anything else names a buffer.
    const RValue& body = args[3];
    // The pointer is borrowed from the script string, so nothing here frees it. A string whose
    // pRefString is null gives no text and falls to the buffer case.
    const char* text = (body.kind & MASK_KIND_RVALUE) == VALUE_STRING && body.pRefString != nullptr
                           ? body.pRefString->get()
                           : nullptr;
    // A body "abc" goes out as the text with buffer -1; a body of 3 goes out as null text with
    // buffer 3.
    Result_SetReal(result, Http_Request(url, method, headerMap, text, text != nullptr ? -1 : ZTGetInt32(args, 3)));
}

ZT_BUILTIN(F_HttpGetRequestCrossOrigin) { Result_SetString(result, ""); }

// Takes its argument and keeps nothing, so the getter's answer never depends on it.
ZT_BUILTIN(F_HttpSetRequestCrossOrigin) {}

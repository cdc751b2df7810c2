#include "macos/Mac_Services.h"

#include "host/host_url.h"

double OpenURL(const char* address)
{
    Host_OpenURL(address);
    return 0.0;
}

// The system's game controllers as the built-in four-pad gamepad back end
// reads them: each controller in connection order, with its controls laid out
// as that back end's extended profile (26 buttons, 4 axes).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int HOST_CONTROLLER_BUTTONS = 26;
constexpr int HOST_CONTROLLER_AXES = 4;

// Starts (counted) and stops the controller service.
bool Host_Controllers_Start();
void Host_Controllers_Stop();
// Polls the devices: new controllers join the end of the list, unplugged ones
// leave it. The number listed afterwards. While none is listed, new devices
// are looked for at most every 100 ms. Each poll shows one change of each
// button since the last: a tap between two polls is down in the next and up
// in the one after.
int Host_Controllers_Poll();
// The monotonic clock in milliseconds that times those looks (nullptr: the
// system's); the next poll looks.
void Host_Controllers_SetScanClock(uint64_t (*clock)());
// Controller i's values and product name; false when there is no controller i.
bool Host_Controller_Read(int i, float* buttons, float* axes, char* name, size_t nameSize);

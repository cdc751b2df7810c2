// The application bundle the program runs from: "<name>.app/Contents/MacOS/
// <executable>" with the information keys of "Contents/Info.plist" (an XML
// property list; string and boolean values are kept, booleans as "true" or
// "false").
#pragma once

// Reads the bundle of the executable at the path. A program outside a bundle
// layout, or one without a readable Info.plist, has no information keys.
void Host_Bundle_Load(const char* executablePath);
// The information value of a key, or null.
const char* Host_Bundle_InfoString(const char* key);
bool Host_Bundle_HasInfoKey(const char* key);
// "CFBundleIdentifier", or null.
const char* Host_Bundle_Identifier();
// The executable's path as loaded, and the bundle's folder ("" outside a bundle).
const char* Host_Bundle_ExecutablePath();
const char* Host_Bundle_Path();
// The path of the running executable.
const char* Host_ExecutablePath();

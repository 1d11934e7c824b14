// The engine's resource lookup: texts by string id. The engine's own table is
// built in; an optional library in the program folder may supply texts that
// replace it.
#pragma once

#include <win/types.h>

// Opens the engine resources under a library name ("zteerc.dll"), loaded
// with LoadLibrary (the program folder first, also as "zteerc.so"). Without
// that library the built-in table serves alone, so this never fails.
HMODULE ZtLoadEngineResources(const char* pszName);
void ZtFreeEngineResources(HMODULE hModule);
// True when a library file was loaded for the module (not only the built-in
// table).
BOOL ZtResourceHasLibrary(HMODULE hModule);

// Copies the text of a string id into the buffer, cut to cchBuffer - 1
// characters and terminated; returns the number of characters copied, 0 when
// the module is nullptr or has no text for the id (the buffer then holds "").
int ZtLoadString(HMODULE hModule, UINT nId, char* pszBuffer, int cchBuffer);

// Name of the exported function an override library provides:
//   extern "C" const char* ZtResourceString(unsigned int id);
// returning nullptr for the ids it does not replace.
#define ZT_RESOURCE_STRING_EXPORT "ZtResourceString"

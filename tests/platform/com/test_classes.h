// Built-in classes of the tests.
#pragma once

#include <atomic>

#include "server/testwidget.h"

// {6A1E2F40-3B7C-4D1A-9E55-0C8B7D2A1F10}
DEFINE_GUID(CLSID_BuiltInWidget, 0x6A1E2F40, 0x3B7C, 0x4D1A, 0x9E, 0x55, 0x0C, 0x8B, 0x7D, 0x2A, 0x1F, 0x10);
// {6A1E2F40-3B7C-4D1A-9E55-0C8B7D2A1F11}: aggregatable
DEFINE_GUID(CLSID_InnerWidget, 0x6A1E2F40, 0x3B7C, 0x4D1A, 0x9E, 0x55, 0x0C, 0x8B, 0x7D, 0x2A, 0x1F, 0x11);

// A declaration only, so exactly one source file must define the counter; being atomic, it can be
// changed from several threads without a lock.
extern std::atomic<int> g_liveWidgets;
void RegisterTestClasses();

// The interface of the test classes (built-in and in the test server).
#pragma once

#include <com/com.h>

// {6A1E2F40-3B7C-4D1A-9E55-0C8B7D2A1F01}
DEFINE_GUID(IID_ITestWidget, 0x6A1E2F40, 0x3B7C, 0x4D1A, 0x9E, 0x55, 0x0C, 0x8B, 0x7D, 0x2A, 0x1F, 0x01);
// {6A1E2F40-3B7C-4D1A-9E55-0C8B7D2A1F02}: the class of the test server
DEFINE_GUID(CLSID_ServerWidget, 0x6A1E2F40, 0x3B7C, 0x4D1A, 0x9E, 0x55, 0x0C, 0x8B, 0x7D, 0x2A, 0x1F, 0x02);

struct ITestWidget : IUnknown {
  virtual int STDMETHODCALLTYPE Add(int a, int b) = 0;
};
ZT_DEFINE_IID_TRAIT(ITestWidget, IID_ITestWidget);

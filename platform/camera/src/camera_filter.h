// The camera source filters and their device list (inside the layer).
#pragma once

#include <dshow/registry.h>

#include <vector>

namespace camera {
// The video input devices: the test camera first (only with
// QUENDRIK_TEST_DEVICES=1, while plugged), then the V4L2 cameras.
std::vector<DsDeviceInfo> ListVideoInputDevices();

HRESULT CreateVideoDump(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateColorSpaceConverter(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateCaptureGraphBuilder(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateCameraPropertyPage(IUnknown* outer, REFIID iid, void** object);
}  // namespace camera

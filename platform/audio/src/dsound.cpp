/*
 * Reports the capture devices through a callback: first a primary entry with a null GUID, then one
 * call per device with a GUID derived from its name. A callback that returns false ends the
 * listing, which still counts as success, and with no devices it is not called.
 */
#include <audio/dsound.h>

#include "alsa_devices.h"

#include <cstring>

namespace {

// A stable GUID from the device's PCM name (FNV-1a over the name, twice).
GUID DeviceGuid(const std::string& name) {
  // The GUID depends on the name alone, so a device keeps it between runs while its name stays.
  GUID g{};
  unsigned long long h1 = 1469598103934665603ULL, h2 = 1099511628211ULL;
  for (unsigned char c : name) {
    h1 = (h1 ^ c) * 1099511628211ULL;
    h2 = (h2 ^ c) * 1469598103934665603ULL + 1;
  }
  std::memcpy(&g, &h1, 8);
  std::memcpy(reinterpret_cast<char*>(&g) + 8, &h2, 8);
  return g;
}

}  // namespace

HRESULT DirectSoundCaptureEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context) {
  if (!callback) return static_cast<HRESULT>(0x80070057);  // E_INVALIDARG
  const auto devices = ztaudio::CaptureDevices();
  if (devices.empty()) return 0;
  if (!callback(nullptr, "Primary Sound Capture Driver", "", context)) return 0;
  for (const auto& d : devices) {
    GUID g = DeviceGuid(d.testTone ? std::string("zt-test-microphone") : d.pcm);
    if (!callback(&g, d.description.c_str(), d.pcm.c_str(), context)) break;
  }
  return 0;
}

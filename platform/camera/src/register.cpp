// Registration of the camera layer's classes and its device category.
#include <camera/camera.h>

#include <dshow/registry.h>

#include <mutex>

#include "camera_filter.h"

// Fills the built-in class table with the camera layer's creation functions and adds the video
// input device provider; call_once makes repeated or concurrent calls harmless, so callers can
// invoke it before each use.
void ZtCameraRegisterFilters() {
  static std::once_flag once;
  std::call_once(once, [] {
    ZtRegisterBuiltInClass(CLSID_CaptureGraphBuilder, camera::CreateCaptureGraphBuilder);
    ZtRegisterBuiltInClass(CLSID_ZTVideoDump, camera::CreateVideoDump);
    ZtRegisterBuiltInClass(CLSID_ZTColorSpaceConverter, camera::CreateColorSpaceConverter);
    ZtRegisterBuiltInClass(CLSID_ZtCameraPropertyPage, camera::CreateCameraPropertyPage);
    DsRegisterDeviceProvider(CLSID_VideoInputDeviceCategory, camera::ListVideoInputDevices);
  });
}

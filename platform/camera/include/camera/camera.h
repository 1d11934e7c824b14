// The camera layer: video capture devices of the system device enumerator's
// video-input category (V4L2 cameras through libv4l2, and a test-pattern
// camera when QUENDRIK_TEST_DEVICES=1), their stream configuration and
// controls, the first-version capture graph builder, and the two filters that
// carry camera pictures to the program: the colour-space converter and the
// video-dump renderer with its frame callback.
#pragma once

#include <dshow/streams.h>

#ifndef VFW_E_NO_CAPTURE_HARDWARE
#define VFW_E_NO_CAPTURE_HARDWARE static_cast<HRESULT>(0x80040218u)
#endif
#ifndef E_PROP_ID_UNSUPPORTED
#define E_PROP_ID_UNSUPPORTED static_cast<HRESULT>(0x80070490u)
#endif

class QDialog;
class QWidget;

// ---- identifiers ----
DEFINE_GUID(IID_IAMVideoProcAmp, 0xC6E13360, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
DEFINE_GUID(IID_IAMCameraControl, 0xC6E13370, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
DEFINE_GUID(IID_ICaptureGraphBuilder, 0xBF87B6E0, 0x8C27, 0x11D0, 0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5);
DEFINE_GUID(PIN_CATEGORY_CAPTURE, 0xFB6C4281, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
DEFINE_GUID(PIN_CATEGORY_PREVIEW, 0xFB6C4282, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
// The outside filters of the camera graph and the camera's property page.
DEFINE_GUID(CLSID_ZTVideoDump, 0xD33328EC, 0x77EB, 0x40F7, 0x77, 0x5D, 0xEB, 0xC7, 0x77, 0xD8, 0x4B, 0x90);
DEFINE_GUID(IID_IZTVideoDump, 0x833353B1, 0x97DE, 0x77DC, 0x8A, 0x77, 0x62, 0x82, 0xA4, 0xBC, 0x15, 0x27);
DEFINE_GUID(CLSID_ZTColorSpaceConverter, 0x747F0221, 0x0571, 0x4555, 0x97, 0x41, 0xBB, 0x2F, 0x2D, 0x64, 0xD2, 0xA0);
DEFINE_GUID(CLSID_ZtCameraPropertyPage, 0x5A1C3E07, 0x2B9D, 0x4C61, 0x9E, 0x3A, 0x71, 0x0D, 0x42, 0x8B, 0x6C, 0x15);
DEFINE_GUID(CLSID_ZtV4l2Camera, 0x5A1C3E08, 0x2B9D, 0x4C61, 0x9E, 0x3A, 0x71, 0x0D, 0x42, 0x8B, 0x6C, 0x15);
DEFINE_GUID(CLSID_ZtTestCamera, 0x5A1C3E09, 0x2B9D, 0x4C61, 0x9E, 0x3A, 0x71, 0x0D, 0x42, 0x8B, 0x6C, 0x15);


// ---- stream configuration ----
struct VIDEO_STREAM_CONFIG_CAPS {
  GUID guid;
  ULONG VideoStandard;
  SIZE InputSize;
  SIZE MinCroppingSize;
  SIZE MaxCroppingSize;
  int CropGranularityX;
  int CropGranularityY;
  int CropAlignX;
  int CropAlignY;
  SIZE MinOutputSize;
  SIZE MaxOutputSize;
  int OutputGranularityX;
  int OutputGranularityY;
  int StretchTapsX;
  int StretchTapsY;
  int ShrinkTapsX;
  int ShrinkTapsY;
  LONGLONG MinFrameInterval;
  LONGLONG MaxFrameInterval;
  LONG MinBitsPerSecond;
  LONG MaxBitsPerSecond;
};
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128);

// IAMStreamConfig is the media-graph layer's (dshow/interfaces.h).

// ---- camera controls ----
enum VideoProcAmpProperty {
  VideoProcAmp_Brightness = 0,
  VideoProcAmp_Contrast,
  VideoProcAmp_Hue,
  VideoProcAmp_Saturation,
  VideoProcAmp_Sharpness,
  VideoProcAmp_Gamma,
  VideoProcAmp_ColorEnable,
  VideoProcAmp_WhiteBalance,
  VideoProcAmp_BacklightCompensation,
  VideoProcAmp_Gain
};
enum VideoProcAmpFlags { VideoProcAmp_Flags_Auto = 1, VideoProcAmp_Flags_Manual = 2 };
struct IAMVideoProcAmp : IUnknown {
  virtual HRESULT GetRange(LONG Property, LONG* pMin, LONG* pMax, LONG* pSteppingDelta, LONG* pDefault,
                           LONG* pCapsFlags) = 0;
  virtual HRESULT Set(LONG Property, LONG lValue, LONG Flags) = 0;
  virtual HRESULT Get(LONG Property, LONG* lValue, LONG* Flags) = 0;
};
ZT_DEFINE_IID_TRAIT(IAMVideoProcAmp, IID_IAMVideoProcAmp);

enum CameraControlProperty {
  CameraControl_Pan = 0,
  CameraControl_Tilt,
  CameraControl_Roll,
  CameraControl_Zoom,
  CameraControl_Exposure,
  CameraControl_Iris,
  CameraControl_Focus
};
enum CameraControlFlags { CameraControl_Flags_Auto = 1, CameraControl_Flags_Manual = 2 };
struct IAMCameraControl : IUnknown {
  virtual HRESULT GetRange(LONG Property, LONG* pMin, LONG* pMax, LONG* pSteppingDelta, LONG* pDefault,
                           LONG* pCapsFlags) = 0;
  virtual HRESULT Set(LONG Property, LONG lValue, LONG Flags) = 0;
  virtual HRESULT Get(LONG Property, LONG* lValue, LONG* Flags) = 0;
};
ZT_DEFINE_IID_TRAIT(IAMCameraControl, IID_IAMCameraControl);

// ---- capture graph builder (first version) ----
struct IAMCopyCaptureFileProgress;
struct ICaptureGraphBuilder : IUnknown {
  virtual HRESULT SetFiltergraph(IGraphBuilder* pfg) = 0;
  virtual HRESULT GetFiltergraph(IGraphBuilder** ppfg) = 0;
  virtual HRESULT SetOutputFileName(const GUID* pType, LPCOLESTR lpstrFile, IBaseFilter** ppf,
                                    IFileSinkFilter** ppSink) = 0;
  virtual HRESULT FindInterface(const GUID* pCategory, IBaseFilter* pf, REFIID riid, void** ppint) = 0;
  virtual HRESULT RenderStream(const GUID* pCategory, IUnknown* pSource, IBaseFilter* pfCompressor,
                               IBaseFilter* pfRenderer) = 0;
  virtual HRESULT ControlStream(const GUID* pCategory, IBaseFilter* pFilter, REFERENCE_TIME* pstart,
                                REFERENCE_TIME* pstop, WORD wStartCookie, WORD wStopCookie) = 0;
  virtual HRESULT AllocCapFile(LPCOLESTR lpstr, DWORDLONG dwlSize) = 0;
  virtual HRESULT CopyCaptureFile(LPOLESTR lpwstrOld, LPOLESTR lpwstrNew, int fAllowEscAbort,
                                  IAMCopyCaptureFileProgress* pCallback) = 0;
};
ZT_DEFINE_IID_TRAIT(ICaptureGraphBuilder, IID_ICaptureGraphBuilder);

// ---- the video-dump renderer's control interface ----
// The frame callback: (context, format, pixel bytes, size in bytes) -> 1 when
// the frame was taken, 0 when it was dropped. Runs on the streaming thread.
using CameraFrameCallbackFn = int (*)(void* context, BITMAPINFOHEADER* format, BYTE* pixels, DWORD* size);

// Dump modes and states: mode 5 hands every delivered frame to the callback
// (other modes deliver nothing); state 0 stops the hand-over (no callback
// starts after it returns; one that runs finishes), state 1 resumes it. A new
// connection starts in state 1.
enum { ZT_DUMP_MODE_CALLBACK = 5 };
struct IZTVideoDump : IUnknown {
  virtual HRESULT SetFrameCallback(void* context, CameraFrameCallbackFn callback) = 0;
  virtual HRESULT GetFrameCount(LONG* count) = 0;            // frames handed to the callback
  virtual HRESULT GetCurrentFormat(BITMAPINFOHEADER* format) = 0;  // of the connection
  virtual HRESULT SetDumpMode(int mode) = 0;
  virtual HRESULT SetDumpState(int state) = 0;
  virtual HRESULT GetDumpState(int* state) = 0;
  // The window gets `message` (posted) when the first frame of a connection
  // arrives and whenever the frame format changes.
  virtual HRESULT SetNotifyWindow(HWND window, UINT message) = 0;
};
ZT_DEFINE_IID_TRAIT(IZTVideoDump, IID_IZTVideoDump);

// Makes the camera layer's classes creatable and lists its devices with the
// system device enumerator. Idempotent.
void ZtCameraRegisterFilters();

// The property frame (OleCreatePropertyFrame) shows the camera's page, one
// slider per control of the object's IAMVideoProcAmp and IAMCameraControl.
// The frame over that page for one object, not yet shown (for tests and for
// callers that show it themselves). Moving a slider sets the control at once;
// Cancel puts back the values the page started with.
QDialog* ZtCreateCameraPropertyDialog(QWidget* owner, IUnknown* object);

// ---- the test-pattern camera (listed only with QUENDRIK_TEST_DEVICES=1) ----
// Unplugging makes it stop delivering frames and vanish from the device list;
// plugging it back brings both back.
void ZtTestCameraSetPlugged(bool plugged);
bool ZtTestCameraPlugged();
// Frames the test camera has produced since the program started.
LONG ZtTestCameraFrameCount();

// The camera graph: the chosen video capture device, the colour-space
// converter and the video-dump renderer that hands every frame to the
// program's callback. One instance lives as long as the program.
#pragma once

#include <camera/camera.h>

#include <string>
#include <vector>

// One entry of the capture-size table.
struct CaptureSizeEntry {
  bool valid = false;
  int width = 0;
  int height = 0;
  char text[20] = " 0*0";
};
constexpr int kCaptureSizeSlots = 20;

// The table from the device's capabilities: fixed sizes (capability 0 has
// equal minimum and maximum cropping) list the standard sizes among each
// capability's minimum and maximum output size; a range lists every standard
// size within the maximum cropping size on the cropping grid (a granularity of
// 0 or less admits every size). Sorted by width, then height.
void FillCaptureSizes(const std::vector<VIDEO_STREAM_CONFIG_CAPS>& caps, CaptureSizeEntry table[kCaptureSizeSlots]);
// The listed size for a request: an equal one, else the first with at least as
// many pixels, else the last listed one; 640x480 with an empty table.
void ChooseCaptureSize(const CaptureSizeEntry table[kCaptureSizeSlots], int* width, int* height);

class CCaptureGraph {
 public:
  CCaptureGraph();
  virtual ~CCaptureGraph();
  CCaptureGraph(const CCaptureGraph&) = delete;
  CCaptureGraph& operator=(const CCaptureGraph&) = delete;

  // Friendly names of the video input devices, in the enumerator's order.
  static int EnumDevices(std::vector<std::string>& names);

  BOOL Init(HWND owner, HWND notify, int device);
  BOOL SelectCaptureSize(int* width, int* height);
  BOOL DoPreview();
  BOOL Run();
  BOOL Stop();
  BOOL TearDown();
  void ReleaseAll();
  void Deinit();
  BOOL ShowDeviceProperties();

  void SetFrameCallback(void* context, CameraFrameCallbackFn callback);
  BOOL SetDumpMode(int mode);
  void SetDumpState(int state);
  void SetNotifyWindow(HWND window);

  BOOL IsInitialised() const { return m_bInitialised; }
  BOOL IsRunning() const { return m_bRunning; }
  BOOL IsPreviewing() const { return m_bPreviewing; }
  int DeviceIndex() const { return m_nDevice; }
  const CaptureSizeEntry* Sizes() const { return m_sizes; }
  IBaseFilter* Device() const { return m_pDevice; }

 private:
  BOOL MakeGraphBuilder();
  BOOL MakeCaptureBuilder();
  BOOL MakeVideoDevice(int device);
  void SetPreferredFormat();
  BOOL TrySetFormat(AM_MEDIA_TYPE* pmt, const GUID& subtype, WORD bits, DWORD compression);
  BOOL ListCaptureSizes();
  BOOL SetFormatSize(int* width, int* height);
  BOOL BuildGraph();
  void RemoveDownstream(IBaseFilter* filter);
  void RemoveGraphFilters();
  IZTVideoDump* DumpControl();

  ICaptureGraphBuilder* m_pBuilder = nullptr;
  IGraphBuilder* m_pGraph = nullptr;
  IMediaControl* m_pControl = nullptr;
  IMediaEvent* m_pEvent = nullptr;
  IBaseFilter* m_pDevice = nullptr;
  IBaseFilter* m_pConverter = nullptr;
  IBaseFilter* m_pDump = nullptr;
  IAMStreamConfig* m_pStreamConfig = nullptr;
  BOOL m_bVideo = FALSE;
  HWND m_hwndOwner = nullptr;
  HWND m_hwndNotify = nullptr;
  BOOL m_bPreviewing = FALSE;
  BOOL m_bRunning = FALSE;
  int m_nDevice = -1;
  BOOL m_bInitialised = FALSE;
  CaptureSizeEntry m_sizes[kCaptureSizeSlots];
  // The frame callback, given again to every dump filter a rebuild makes.
  void* m_callbackContext = nullptr;
  CameraFrameCallbackFn m_callback = nullptr;
};

// The pin helpers of the graph (the n-th pin of a direction, counted from 0).
IPin* GetPin(IBaseFilter* filter, PIN_DIRECTION dir, int n);
inline IPin* GetInPin(IBaseFilter* f, int n) { return GetPin(f, PINDIR_INPUT, n); }
inline IPin* GetOutPin(IBaseFilter* f, int n) { return GetPin(f, PINDIR_OUTPUT, n); }
// Index among the first ten pins of the direction whose name begins with the
// first two characters of name; -1 when none.
int FindPinByName(IBaseFilter* filter, PIN_DIRECTION dir, const wchar_t* name);

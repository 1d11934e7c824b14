// Which controls the main window enables and disables when it unlocks and
// locks itself: pure rules over the window's state, applied in order.
#pragma once

#include <resources/ResourceIds.h>

#include <vector>

struct ZtControlFlags {
  bool cameraOn = false;
  bool stillImage = false;
  bool autoCaptureRunning = false;
  bool brightnessOn = true;
  bool contrastOn = false;
};

struct ZtControlChange {
  int id;
  bool enable;
  bool operator==(const ZtControlChange&) const = default;
};

// Id of the timeline window in these lists.
constexpr int kTimelineControlId = -1;
// The main window's frame-rate list.
constexpr int kFrameRateListId = IDC_FRAME_RATE;

// The changes of unlocking, in order. The updaters of the rotoscope,
// chroma-key and narration controls run between steps 9 and 11 (their place
// is marked by an entry with id 0).
std::vector<ZtControlChange> ZtEnableControlsPlan(const ZtControlFlags& flags);
// The changes of locking, in order.
std::vector<ZtControlChange> ZtDisableControlsPlan(const ZtControlFlags& flags);

// Chroma-key controls: enabled with the chroma key on and a picture source.
struct ZtChromaKeyState {
  bool chromaKeyOn = false;
  bool cameraOn = false;
  bool stillImage = false;
  bool sButton = false;
};
struct ZtChromaKeyPlan {
  bool enable;         // 20097, 20110, 20109, 20111, 20247
  int sButtonState;    // 20224 (only set when enabled)
  int chromaKeyState;  // 20216
};
ZtChromaKeyPlan ZtChromaKeyControls(const ZtChromaKeyState& s);


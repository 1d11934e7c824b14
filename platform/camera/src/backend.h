// What a capture back end gives the camera filter: its sizes, frames as packed
// top-down B, G, R pictures, and its controls by V4L2 control id.
#pragma once

#include <win/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace camera {

// A size the device offers: discrete (min == max, step 0) or a stepwise range.
struct SizeRange {
  int minWidth = 0, minHeight = 0;
  int maxWidth = 0, maxHeight = 0;
  int stepWidth = 0, stepHeight = 0;
  bool Discrete() const { return minWidth == maxWidth && minHeight == maxHeight; }
  bool Admits(int w, int h) const;
};

struct ControlRange {
  long min = 0, max = 0, step = 1, def = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::vector<SizeRange> Sizes() = 0;
  // Starts streaming at (about) the size; the size actually delivered comes back.
  virtual bool Start(int width, int height, int* actualWidth, int* actualHeight) = 0;
  // Waits up to timeoutMs for the next frame and writes it (actual size,
  // top-down BGR) into frame. False when no frame came.
  virtual bool ReadFrame(std::vector<BYTE>& frame, int timeoutMs) = 0;
  virtual void StopStreaming() = 0;
  virtual bool QueryControl(uint32_t id, ControlRange* range) = 0;
  virtual bool GetControl(uint32_t id, long* value) = 0;
  virtual bool SetControl(uint32_t id, long value) = 0;
};

// The V4L2 device at path (for example "/dev/video0"), through libv4l2.
std::unique_ptr<Backend> OpenV4l2Backend(const std::string& path);
// The test-pattern camera.
std::unique_ptr<Backend> OpenTestBackend();

// V4L2 devices that can capture video: (path, card name, bus info).
struct V4l2DeviceInfo {
  std::string path, name, bus;
};
std::vector<V4l2DeviceInfo> ListV4l2Devices();

}  // namespace camera

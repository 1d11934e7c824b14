// The shutter sound (the program's WAVE resource 10284, 8-bit mono 11025 Hz),
// made by the program itself and played asynchronously through the sound layer:
// Play never waits for the sound device.
#pragma once

#include <cstdint>
#include <vector>

constexpr unsigned IDR_WAVE_SHUTTER = 10284;

// The WAVE file bytes of resource 10284: a short mechanical click.
const std::vector<uint8_t>& ShutterWave();

class CShutterSound {
 public:
  // Starts the sound (ending one that still plays); returns at once.
  void Play();
  int PlayCount() const { return m_plays; }

 private:
  int m_plays = 0;
};

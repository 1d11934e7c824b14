// The shutter sound (the program's WAVE resource 10284, 8-bit mono 11025 Hz),
// made by the program itself and played asynchronously: Play never waits for
// the sound device.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

constexpr unsigned IDR_WAVE_SHUTTER = 10284;

// The WAVE file bytes of resource 10284: a short mechanical click.
const std::vector<uint8_t>& ShutterWave();

class CShutterSound {
 public:
  CShutterSound() = default;
  ~CShutterSound();
  CShutterSound(const CShutterSound&) = delete;
  CShutterSound& operator=(const CShutterSound&) = delete;
  // Starts the sound unless one still plays; returns at once.
  void Play();
  int PlayCount() const { return m_plays; }

 private:
  std::thread m_thread;
  std::atomic<bool> m_playing{false};
  std::atomic<int> m_plays{0};
};

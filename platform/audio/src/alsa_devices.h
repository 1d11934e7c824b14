// The ALSA side of the wave layer: the device table and opening PCMs.
#pragma once

#include <win/types.h>

#include <alsa/asoundlib.h>

#include <string>
#include <vector>

namespace ztaudio {

struct CaptureDevice {
  std::string pcm;          // ALSA PCM name
  std::string description;  // first line of its hint, or the name
  bool testTone = false;    // the generated-tone test microphone
};

// True when QUENDRIK_TEST_DEVICES=1.
bool TestDevicesEnabled();

// The capture devices: the test microphone first (test mode only), then the
// capture PCMs of the ALSA configuration's name hints.
std::vector<CaptureDevice> CaptureDevices();

// The device WAVE_MAPPER stands for.
CaptureDevice MapperDevice();

// Opens a capture PCM in the PCM format (blocking mode, about 100 ms of
// buffering). A negative ALSA error on failure.
int OpenCapture(const CaptureDevice& device, const WAVEFORMATEX& format, snd_pcm_t** pcm);
// Opens the default output in the PCM format.
int OpenPlayback(const WAVEFORMATEX& format, snd_pcm_t** pcm);

// The test microphone's tone: a sine on each channel (440 Hz left, 660 Hz
// right), 400 of 32767 at 16 bits, continuous from frame 0.
int TestToneSample(long long frame, int channel, int rate);

}  // namespace ztaudio

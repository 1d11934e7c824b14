/*
 * Builds the table of capture devices and opens ALSA PCMs for recording and playback. A caller
 * picks a table entry or the mapper's entry and passes it to the capture opener, which opens the
 * named PCM or, for the test entry, a private file PCM fed from a generated tone file. Both
 * openers check the format first, then open, then set the parameters, and close the PCM again if
 * the parameters are refused. A PCM that is handed out belongs to the caller, who must close it.
 */
#include "alsa_devices.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <unistd.h>

namespace ztaudio {
namespace {

constexpr unsigned kLatencyUs = 100000;
// At 44100 Hz, 16-bit stereo, this makes a file of 5,292,000 bytes.
constexpr int kToneSeconds = 30;

// ALSA reports to stderr by default; failures come back as results here.
void QuietErrors(const char*, int, const char*, int, const char*, ...) {}

void InitAlsa() {
  // Several threads can open devices at once, so the process-wide handler is installed under a
  // once flag.
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(QuietErrors); });
}

// Eight-bit WAVE samples are unsigned with silence at 128, sixteen-bit ones signed and
// little-endian. Other widths give UNKNOWN, which the openers turn into -EINVAL.
snd_pcm_format_t PcmFormat(const WAVEFORMATEX& f) {
  if (f.wBitsPerSample == 8) return SND_PCM_FORMAT_U8;
  if (f.wBitsPerSample == 16) return SND_PCM_FORMAT_S16_LE;
  return SND_PCM_FORMAT_UNKNOWN;
}

int SetParams(snd_pcm_t* pcm, const WAVEFORMATEX& f) {
  // The 1 lets ALSA resample in software, so a rate the hardware lacks can still be accepted.
  return snd_pcm_set_params(pcm, PcmFormat(f), SND_PCM_ACCESS_RW_INTERLEAVED, f.nChannels,
                            f.nSamplesPerSec, 1, kLatencyUs);
}

// Writes the tone in the format to a fresh temporary file; empty on failure.
std::string WriteToneFile(const WAVEFORMATEX& f) {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/zt-testmic-XXXXXX";
  // mkstemp replaces the X's in place, so path holds the real file name from here on.
  int fd = mkstemp(path.data());
  if (fd < 0) return {};
  FILE* out = fdopen(fd, "wb");
  if (!out) {
    // A failed fdopen does not take over the descriptor, so it is closed by hand.
    close(fd);
    unlink(path.c_str());
    return {};
  }
  const long long frames = static_cast<long long>(f.nSamplesPerSec) * kToneSeconds;
  std::vector<unsigned char> block;
  block.reserve(4096 * 4);
  bool ok = true;
  for (long long i = 0; i < frames && ok; ++i) {
    for (int c = 0; c < f.nChannels; ++c) {
      int s = TestToneSample(i, c, static_cast<int>(f.nSamplesPerSec));
      if (f.wBitsPerSample == 8) {
        // s stays within -400..400 and the division truncates toward zero, so the 8-bit tone only
        // takes the values 127, 128 and 129.
        block.push_back(static_cast<unsigned char>(128 + s / 256));
      } else {
        // Low byte first, to match S16_LE: -400 is 0xFE70 and is written as 0x70, 0xFE.
        block.push_back(static_cast<unsigned char>(s & 0xff));
        block.push_back(static_cast<unsigned char>((s >> 8) & 0xff));
      }
    }
    // Flushes shortly before the reserved 16384 bytes are used up, and after the last frame. With
    // two channels a frame adds at most 4 bytes, so the block never has to grow.
    if (block.size() >= 4096 * 4 - 8 || i + 1 == frames) {
      ok = std::fwrite(block.data(), 1, block.size(), out) == block.size();
      block.clear();
    }
  }
  // fclose writes out what stdio still buffers, so a full disk may show up only here.
  if (std::fclose(out) != 0) ok = false;
  if (!ok) {
    unlink(path.c_str());
    return {};
  }
  return path;
}

// Escapes a string for an ALSA configuration text.
std::string Quoted(const std::string& s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

// The test microphone: ALSA's file PCM over a null slave, reading the tone
// file as its input. The file is unlinked once the PCM holds it open.
int OpenTestMicrophone(const WAVEFORMATEX& f, snd_pcm_t** pcm) {
  std::string tone = WriteToneFile(f);
  if (tone.empty()) return -EIO;
  std::string text = "pcm.zt_test_microphone { type file slave.pcm { type null } file \"/dev/null\" "
                     "infile " + Quoted(tone) + " format \"raw\" }";
  snd_config_t* config = nullptr;
  snd_input_t* input = nullptr;
  int err = snd_config_top(&config);
  if (err >= 0) err = snd_input_buffer_open(&input, text.data(), static_cast<ssize_t>(text.size()));
  if (err >= 0) {
    err = snd_config_load(config, input);
    snd_input_close(input);
  }
  // The PCM name is looked up in this private configuration, so the global one needs no such
  // entry.
  if (err >= 0) err = snd_pcm_open_lconf(pcm, "zt_test_microphone", SND_PCM_STREAM_CAPTURE, 0, config);
  if (config) snd_config_delete(config);
  unlink(tone.c_str());
  return err;
}

}  // namespace

int TestToneSample(long long frame, int channel, int rate) {
  const double hz = channel == 0 ? 440.0 : 660.0;
  // Reducing the frame to one second keeps the phase small and exact however long recording runs.
  // Both tones make whole cycles per second, so nothing jumps: at 8000 Hz, frame 8000 gives the
  // same sample as frame 0. The rate must not be zero.
  const double phase = 2.0 * M_PI * hz * static_cast<double>(frame % rate) / rate;
  return static_cast<int>(std::lround(400.0 * std::sin(phase)));
}

bool TestDevicesEnabled() {
  const char* v = std::getenv("QUENDRIK_TEST_DEVICES");
  return v && std::strcmp(v, "1") == 0;
}

std::vector<CaptureDevice> CaptureDevices() {
  InitAlsa();
  std::vector<CaptureDevice> devices;
  if (TestDevicesEnabled()) devices.push_back({"", "Test microphone (tone)", true});
  void** hints = nullptr;
  // If the hints cannot be read, the list still holds the test microphone in test mode.
  if (snd_device_name_hint(-1, "pcm", &hints) < 0) return devices;
  for (void** h = hints; *h; ++h) {
    char* name = snd_device_name_get_hint(*h, "NAME");
    char* desc = snd_device_name_get_hint(*h, "DESC");
    char* io = snd_device_name_get_hint(*h, "IOID");
    // A hint without IOID describes a PCM that works in both directions, so it counts as a capture
    // device.
    bool capture = !io || std::strcmp(io, "Input") == 0;
    if (name && capture && std::strcmp(name, "null") != 0) {
      std::string d = desc ? desc : name;
      // Without a newline find returns npos, and substr then keeps the whole text.
      d = d.substr(0, d.find('\n'));
      devices.push_back({name, d, false});
    }
    // Each hint string is a separate heap copy owned by this loop; free accepts the null ones.
    std::free(name);
    std::free(desc);
    std::free(io);
  }
  snd_device_name_free_hint(hints);
  return devices;
}

CaptureDevice MapperDevice() {
  if (TestDevicesEnabled()) return {"", "Test microphone (tone)", true};
  return {"default", "default", false};
}

int OpenCapture(const CaptureDevice& device, const WAVEFORMATEX& format, snd_pcm_t** pcm) {
  InitAlsa();
  *pcm = nullptr;
  // Checked before opening, so a bad format neither touches a device nor writes a tone file.
  if (PcmFormat(format) == SND_PCM_FORMAT_UNKNOWN || format.nChannels < 1 || format.nChannels > 2 ||
      format.nSamplesPerSec == 0)
    return -EINVAL;
  int err = device.testTone ? OpenTestMicrophone(format, pcm)
                            : snd_pcm_open(pcm, device.pcm.c_str(), SND_PCM_STREAM_CAPTURE, 0);
  if (err < 0) return err;
  err = SetParams(*pcm, format);
  if (err < 0) {
    snd_pcm_close(*pcm);
    *pcm = nullptr;
  }
  return err;
}

int OpenPlayback(const WAVEFORMATEX& format, snd_pcm_t** pcm) {
  InitAlsa();
  *pcm = nullptr;
  if (PcmFormat(format) == SND_PCM_FORMAT_UNKNOWN || format.nChannels < 1 || format.nChannels > 2 ||
      format.nSamplesPerSec == 0)
    return -EINVAL;
  int err = snd_pcm_open(pcm, "default", SND_PCM_STREAM_PLAYBACK, 0);
  if (err < 0) return err;
  err = SetParams(*pcm, format);
  if (err < 0) {
    snd_pcm_close(*pcm);
    *pcm = nullptr;
  }
  return err;
}

}  // namespace ztaudio

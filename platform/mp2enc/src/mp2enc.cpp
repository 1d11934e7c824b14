#include <mp2enc/mp2enc.h>

#include <twolame.h>

#include <mutex>
#include <vector>

namespace {

constexpr DWORD kFrameSamples = 1152;
// Largest layer II frame: 144 * 384000 / 32000 + 1 padding slot, with room
// for the encoder's ancillary bits.
constexpr DWORD kOutputBufferSize = 4096;

struct Encoder {
  twolame_options* options = nullptr;
  int channels = 0;
};

std::mutex g_lock;
std::vector<Encoder> g_encoders;

bool ValidRate(DWORD rate) { return rate == 32000 || rate == 44100 || rate == 48000; }

bool ValidBitRate(DWORD kbit) {
  static const DWORD rates[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
  for (DWORD r : rates)
    if (r == kbit) return true;
  return false;
}

Encoder* Find(int handle) {
  if (handle < 0 || static_cast<size_t>(handle) >= g_encoders.size()) return nullptr;
  Encoder* e = &g_encoders[static_cast<size_t>(handle)];
  return e->options ? e : nullptr;
}

}  // namespace

int zt_MP2EncOpen(const MP2ENC_CONFIG* config, DWORD* samplesPerFrame, DWORD* outputBufferSize,
                  int* handle) {
  if (!config || !samplesPerFrame || !outputBufferSize || !handle) return -1;
  if (!ValidRate(config->sampleRate) || !ValidBitRate(config->bitRate) || config->mode > 3)
    return -2;

  static const TWOLAME_MPEG_mode modes[] = {TWOLAME_STEREO, TWOLAME_JOINT_STEREO,
                                            TWOLAME_DUAL_CHANNEL, TWOLAME_MONO};
  const int channels = config->mode == 3 ? 1 : 2;
  twolame_options* opts = twolame_init();
  if (!opts) return -3;
  twolame_set_verbosity(opts, 0);
  twolame_set_num_channels(opts, channels);
  twolame_set_in_samplerate(opts, static_cast<int>(config->sampleRate));
  twolame_set_out_samplerate(opts, static_cast<int>(config->sampleRate));
  twolame_set_mode(opts, modes[config->mode]);
  twolame_set_bitrate(opts, static_cast<int>(config->bitRate));
  if (twolame_init_params(opts) != 0) {
    twolame_close(&opts);
    return -4;
  }

  std::lock_guard<std::mutex> guard(g_lock);
  size_t slot = 0;
  while (slot < g_encoders.size() && g_encoders[slot].options) ++slot;
  if (slot == g_encoders.size()) g_encoders.emplace_back();
  g_encoders[slot].options = opts;
  g_encoders[slot].channels = channels;
  *samplesPerFrame = kFrameSamples * static_cast<DWORD>(channels);
  *outputBufferSize = kOutputBufferSize;
  *handle = static_cast<int>(slot);
  return 0;
}

int zt_MP2EncEncodeFrame(int handle, DWORD samples, const short* pcm, BYTE* output,
                         DWORD* bytesWritten) {
  if (bytesWritten) *bytesWritten = 0;
  twolame_options* opts = nullptr;
  int channels = 0;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    Encoder* e = Find(handle);
    if (!e) return -1;
    opts = e->options;
    channels = e->channels;
  }
  if (!pcm || !output || !bytesWritten) return -1;
  // One call is one frame: any other count would be buffered or overrun the
  // one-frame output buffer.
  if (samples != kFrameSamples * static_cast<DWORD>(channels)) return -3;
  const int perChannel = static_cast<int>(kFrameSamples);
  const int n = twolame_encode_buffer_interleaved(opts, pcm, perChannel, output,
                                                  static_cast<int>(kOutputBufferSize));
  if (n < 0) return -2;
  *bytesWritten = static_cast<DWORD>(n);
  return 0;
}

int zt_MP2EncClose(int handle) {
  std::lock_guard<std::mutex> guard(g_lock);
  Encoder* e = Find(handle);
  if (!e) return -1;
  twolame_close(&e->options);
  e->options = nullptr;
  return 0;
}

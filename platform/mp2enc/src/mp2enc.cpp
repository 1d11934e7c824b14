#include <mp2enc/mp2enc.h>

#include <twolame.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

namespace {

constexpr DWORD kFrameSamples = 1152;
// Largest layer II frame: 144 * 384000 / 32000 + 1 padding slot, with room
// for the encoder's ancillary bits.
constexpr DWORD kOutputBufferSize = 4096;

// Silent frames after this many silent frames in a row come from a copy:
// by then nothing of earlier sound is left in the encoder, and coding more
// silence leaves it as it is. The copy is kept only if the last two coded
// silent frames agree.
constexpr int kSilenceSettled = 4;

struct Encoder {
  twolame_options* options = nullptr;
  int channels = 0;
  // Frames are of one length only where no padding slot is ever added.
  bool fixedLength = false;
  int silentRun = 0;             // silent frames in a row coded so far
  std::vector<BYTE> lastSilent;   // the silent frame coded before the settled one
  std::vector<BYTE> silentFrame;  // the settled silent frame, once known
};

bool IsSilent(const short* pcm, size_t n) {
  return std::all_of(pcm, pcm + n, [](short v) { return v == 0; });
}

std::mutex g_lock;
// A deque: an encoder stays where it is while others are opened.
std::deque<Encoder> g_encoders;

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
  g_encoders[slot] = Encoder{};
  g_encoders[slot].options = opts;
  g_encoders[slot].channels = channels;
  g_encoders[slot].fixedLength = config->sampleRate != 44100;
  *samplesPerFrame = kFrameSamples * static_cast<DWORD>(channels);
  *outputBufferSize = kOutputBufferSize;
  *handle = static_cast<int>(slot);
  return 0;
}

int zt_MP2EncEncodeFrame(int handle, DWORD samples, const short* pcm, BYTE* output,
                         DWORD* bytesWritten) {
  if (bytesWritten) *bytesWritten = 0;
  Encoder* e = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    e = Find(handle);
    if (!e) return -1;
  }
  if (!pcm || !output || !bytesWritten) return -1;
  // One call is one frame: any other count would be buffered or overrun the
  // one-frame output buffer.
  if (samples != kFrameSamples * static_cast<DWORD>(e->channels)) return -3;
  const bool silent = e->fixedLength && IsSilent(pcm, samples);
  if (silent && !e->silentFrame.empty()) {
    std::copy(e->silentFrame.begin(), e->silentFrame.end(), output);
    *bytesWritten = static_cast<DWORD>(e->silentFrame.size());
    return 0;
  }
  const int perChannel = static_cast<int>(kFrameSamples);
  const int n = twolame_encode_buffer_interleaved(e->options, pcm, perChannel, output,
                                                  static_cast<int>(kOutputBufferSize));
  if (n < 0) return -2;
  *bytesWritten = static_cast<DWORD>(n);
  e->silentRun = silent ? e->silentRun + 1 : 0;
  if (!silent) e->silentFrame.clear();
  if (e->silentRun == kSilenceSettled - 1) e->lastSilent.assign(output, output + n);
  if (e->silentRun == kSilenceSettled && std::equal(e->lastSilent.begin(), e->lastSilent.end(), output, output + n))
    e->silentFrame = std::move(e->lastSilent);
  return 0;
}

int zt_MP2EncClose(int handle) {
  std::lock_guard<std::mutex> guard(g_lock);
  Encoder* e = Find(handle);
  if (!e) return -1;
  twolame_close(&e->options);
  *e = Encoder{};
  return 0;
}

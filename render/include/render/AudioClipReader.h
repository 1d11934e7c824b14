// The sound of one audio clip for a render: the clip's part of its media file
// decoded through the media graph, converted to the render's PCM format and
// handed out in blocks of 1152 sample frames by source time.
#pragma once

#include <win/types.h>
#include <win/winerror.h>

#include <cstdint>
#include <string>
#include <vector>

class ZtAudioClipReader {
 public:
  // Decodes pszPath from llIn to llOut (source times, 100-ns units) into
  // 16-bit PCM of the given format; Ok() tells whether the file played.
  ZtAudioClipReader(const char* pszPath, std::int64_t llIn, std::int64_t llOut, const WAVEFORMATEX& output);
  ZtAudioClipReader(const ZtAudioClipReader&) = delete;
  ZtAudioClipReader& operator=(const ZtAudioClipReader&) = delete;

  bool Ok() const { return m_hr >= 0; }
  HRESULT Result() const { return m_hr; }
  // One block of 1152 sample frames starting at source time llTime: the
  // decoded sound where it covers the block, silence elsewhere. Valid until
  // the next call.
  void* Block(std::int64_t llTime, int* pnSize);
  // Sample frames decoded (after conversion).
  std::size_t Frames() const { return m_pcm.size() / m_nChannels; }

  static constexpr int kBlockFrames = 1152;

 private:
  HRESULT Decode(const char* pszPath, const WAVEFORMATEX& output);

  std::int64_t m_llIn;
  std::int64_t m_llOut;
  int m_nRate;
  int m_nChannels;
  HRESULT m_hr = S_OK;
  std::vector<std::int16_t> m_pcm;  // interleaved, from the in point on
  std::vector<BYTE> m_block;
  std::int64_t m_nNext = -1;  // the frame after the last block, for contiguity
};

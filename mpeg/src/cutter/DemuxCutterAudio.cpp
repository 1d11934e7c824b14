// Program-stream cutter: the audio aligner. Cuts stream C0 into MPEG audio
// frames, writes those whose middle falls into the time of the video the
// same cut wrote, and carries the difference from cut to cut, filling a
// shortfall with silent frames.
#include <mpeg/DemuxCutter.h>

#include "../common/MpegJob.h"

#include <mp2enc/mp2enc.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// kbit/s by layer code (3 Layer I, 2 Layer II, 1 Layer III) and index.
const int kBitRates[4][16] = {
    {0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
};
const double kFrequencies[4] = {44.1, 48.0, 32.0, 0.0};  // kHz

// Tests only the header's fields. The sync bits are matched beforehand by the state machine in
// AlignAudio. Rate index 0 (free format) and 15 have no usable entry in kBitRates, and frequency
// index 3 would give a rate of zero.
bool ValidHeader(const BYTE* h) {
  const int layer = (h[1] >> 1) & 3;
  const int rate = h[2] >> 4;
  const int freq = (h[2] >> 2) & 3;
  return layer != 0 && rate != 0 && rate != 15 && freq != 3;
}

// Frame length in bytes (without padding) and seconds of one frame.
void FrameShape(int layer, int rateIndex, int freqIndex, int* length, double* seconds) {
  const double kbit = kBitRates[layer & 3][rateIndex & 15];
  const double khz = kFrequencies[freqIndex & 3];
  // Layer I frames hold 384 samples in 4-byte slots, the others 1152.
  const double factor = layer == 3 ? 48.0 : 144.0;
  const double samples = layer == 3 ? 384.0 : 1152.0;
  // kbit / khz is bits per sample, so the factor is samples / 8. Layer II at 192 kbit/s and 44.1
  // kHz gives 626.94, rounded below to 627, and 1152 / 44100 = 0.0261 seconds.
  const double exact = khz > 0 ? kbit / khz * factor : 0.0;
  double whole = std::trunc(exact);
  if (exact - whole >= 0.5) whole += 1.0;
  *length = static_cast<int>(whole);
  *seconds = khz > 0 ? samples / (khz * 1000.0) : 0.0;
}

}  // namespace

void ZtMpegDemuxCutter::WriteAudio(const BYTE* data, int length) {
  if (m_bOutputsOpen)
    WriteOutput(data, length, kAudioStream);
  else
    WriteHandle(m_hOwnAudio, data, length);
}

// Takes stream C0 byte by byte and returns 0 while more is wanted, -1 once the range is over or
// the input is flushed. A byte is collected before the sync test, so when a header completes, its
// four bytes are also the last four in the unit.
int ZtMpegDemuxCutter::AlignAudio(BYTE b, bool flush) {
  if (flush) {
    // The last frame has no following header to end it, so whatever is collected counts as that
    // frame unless it is under ten bytes.
    if (m_unit.m_nCount < 10) return -1;
    int result = 0;
    CompleteAudioFrame(m_unit.m_nCount, true, &result);
    return -1;
  }
  BYTE* w = m_audioWindow;
  w[0] = w[1];
  w[1] = w[2];
  w[2] = w[3];
  w[3] = b;
  if (m_bAudioCollecting) *m_unit.Next() = b;
  switch (m_nSyncState) {
    case 0:
      if (b == 0xFF) {
        // Frame data may contain FF too, so it is ignored until about a whole frame is collected.
        // The count already includes this FF. One byte of slack is left for rounding: with a
        // length of 627, an unpadded frame of 626 bytes still ends here.
        const bool insideFrame = !m_bFirstAudioHeaderPending && m_bAudioCollecting &&
                                 m_unit.m_nCount - 1 < m_nFrameLength - 1;
        if (!insideFrame) m_nSyncState = 1;
      }
      return 0;
    case 1:
      if ((b & 0xF8) == 0xF8) {
        if (m_bFirstAudioHeaderPending || ((b >> 1) & 3) == m_nAudioLayer) {
          m_nSyncState = 2;
        } else {
          mpegjob::Log(m_pJoblist, "bad audio stream: FF %02X found", b);
          // A second FF may itself be the first byte of a header, so the search goes on from it.
          m_nSyncState = b == 0xFF ? 1 : 0;
        }
      } else {
        m_nSyncState = 0;
      }
      return 0;
    case 2:
      m_nSyncState = 3;
      return 0;
    default:
      break;
  }
  // A complete frame header in the window.
  m_nSyncState = 0;
  if (!m_bAudioCollecting) {
    m_bAudioCollecting = 1;
    // Collecting was off while these four bytes arrived, so they are copied from the window.
    for (int i = 0; i < 4; ++i) *m_unit.Next() = w[i];
  }
  if (m_bFirstAudioHeaderPending || m_bAudioAfterSeek) {
    HandleAudioHeader();
    return 0;
  }
  if (!ValidHeader(w)) return 0;  // not a boundary: the bytes stay collected
  // The next frame's header is already in the unit and does not belong to this frame.
  const int size = m_unit.m_nCount - 4;
  if (size < m_nFrameLength - 1) return 0;
  int result = 0;
  CompleteAudioFrame(size, false, &result);
  return result;
}

// Sets the audio clock at the first header or the first one after a seek. After a seek the origin,
// frame shape and range are kept, and only the time is read anew. The video range must be finished
// before, since its first and last written frames give the audio range.
void ZtMpegDemuxCutter::HandleAudioHeader() {
  const BYTE* h = m_audioWindow;
  if (!ValidHeader(h) || (m_bAudioAfterSeek && ((h[1] >> 1) & 3) != m_nAudioLayer)) {
    // Free format or reserved fields: not taken as the stream's first frame.
    m_bAudioCollecting = 0;
    m_unit.m_nCount = 0;
    return;
  }
  const bool afterSeek = m_bAudioAfterSeek;
  m_bFirstAudioHeaderPending = false;
  if (!afterSeek) {
    // Audio time is measured from the video origin of the same cut, so that a
    // source whose audio starts later or earlier than its video stays in step.
    m_dAudioOrigin = m_bVideoOriginKnown ? m_dVideoOrigin : m_dCurrentPts;
    m_nAudioLayer = (h[1] >> 1) & 3;
    m_nAudioBitRateIndex = h[2] >> 4;
    m_nAudioFrequencyIndex = (h[2] >> 2) & 3;
    m_nAudioMode = h[3] >> 6;
    FrameShape(m_nAudioLayer, m_nAudioBitRateIndex, m_nAudioFrequencyIndex, &m_nFrameLength,
               &m_dSecondsPerFrame);
    m_nFirstFrameLength = m_nFrameLength;
  }
  m_dAudioTime = m_dCurrentPts - m_dAudioOrigin;
  m_dLastPtsUsed = m_dCurrentPts;
  if (!afterSeek) {
    const double fps = FrameRate(m_nFrameRateCode);
    double start = fps > 0 ? m_dwFirstWritten / fps : 0.0;
    // The last frame is shown for its full duration, hence the + 1: frames 50 to 99 at 25 fps give
    // 2.0 to 4.0 seconds.
    const double end = fps > 0 ? (static_cast<double>(m_dwLastWritten) + 1.0) / fps : 0.0;
    if (static_cast<long long>(m_dwLastWritten) + 1 == m_dwFirstWritten) start = end;
    mpegjob::Log(m_pJoblist, " FR(%.3f) Video(%d,%d)=> Audio(%.3f,%.3f) ", fps,
                 static_cast<int>(m_dwFirstWritten), static_cast<int>(m_dwLastWritten), start,
                 end);
    if (m_dAudioErrorSum != 0.0) {
      mpegjob::Log(m_pJoblist, "Audio ErrorSum = %.3f", m_dAudioErrorSum);
      // A positive sum is sound still owed by earlier cuts, so this cut starts earlier by that
      // much; a negative one starts it later. With start 0.004 and 0.010 owed, the start becomes 0
      // and 0.006 stays owed.
      start -= m_dAudioErrorSum;
      m_dAudioErrorSum = 0.0;
      if (start < 0.0) {
        mpegjob::Log(m_pJoblist, "Left boundary over %.3f", start);
        m_dAudioErrorSum = -start;
        start = 0.0;
      }
    }
    m_dAudioRangeStart = start;
    m_dAudioRangeEnd = end;
    m_bAudioRangeSet = true;
  }
  m_bAudioAfterSeek = false;
}

void ZtMpegDemuxCutter::CompleteAudioFrame(int size, bool flush, int* result) {
  const BYTE* d = m_unitBuffer.m_pData;
  const double duration =
      m_nFrameLength > 0 ? size * m_dSecondsPerFrame / m_nFrameLength : m_dSecondsPerFrame;
  m_dPrevAudioTime = m_dAudioTime;
  // m_dAudioTime becomes the start of the next frame. A newer PTS replaces the running sum, so
  // that rounding does not build up; otherwise the duration is added.
  if (m_dCurrentPts > m_dLastPtsUsed) {
    m_dLastPtsUsed = m_dCurrentPts;
    m_dAudioTime = m_dCurrentPts - m_dAudioOrigin;
  } else {
    m_dAudioTime += duration;
  }
  const double mid = m_dPrevAudioTime + duration / 2.0;
  const double start = m_dAudioRangeStart, end = m_dAudioRangeEnd;
  if (start <= mid && mid < end) {
    if (m_bAudioFirstFramePending) {
      // The gap between the range start and the first frame taken joins the debt.
      m_dAudioErrorSum = m_dPrevAudioTime - start + m_dAudioErrorSum;
      const double half = m_dSecondsPerFrame / 2.0;
      if (m_dAudioErrorSum > half) {
        mpegjob::Log(m_pJoblist, "Audio error = %.3f,SecPerFrame = %.3f", m_dAudioErrorSum,
                     m_dSecondsPerFrame);
        int added = 0;
        // Stops within half a frame, the closest whole frames can get. With 0.0261 seconds per
        // frame, a debt of 0.060 takes two silent frames and leaves 0.008.
        while (m_dAudioErrorSum > half) {
          if (!m_bSilentTried) MakeSilentFrame();
          WriteAudio(m_pSilentFrame, m_nSilentFrameLength);
          if (m_nSilentFrameLength > 0) ++m_nSilentFrames;
          m_dAudioErrorSum -= m_dSecondsPerFrame;
          ++added;
        }
        mpegjob::Log(m_pJoblist, "%d frame of dummy sound added", added);
      }
      m_bAudioFirstFramePending = false;
    }
    // Overwritten by each frame taken, so EndAudioRange sees the gap after the last one. It is
    // negative when that frame runs past the end.
    m_dAudioTailGap = end - (m_dPrevAudioTime + duration);
    WriteAudio(d, size);
  } else if (mid >= end) {
    EndAudioRange();
    m_bRangeOpen = false;
    m_nSyncState = 0;
    *result = -1;
    return;
  }
  m_unit.m_nCount = 0;
  if (flush) return;
  const BYTE* h = m_audioWindow;
  // Clearing the unit also removed the next frame's header, so it is put back as that frame's
  // start.
  for (int i = 0; i < 4; ++i) *m_unit.Next() = h[i];
  const int rateIndex = h[2] >> 4;
  const int freqIndex = (h[2] >> 2) & 3;
  FrameShape(m_nAudioLayer, rateIndex, freqIndex, &m_nFrameLength, &m_dSecondsPerFrame);
  if (rateIndex != m_nAudioBitRateIndex || freqIndex != m_nAudioFrequencyIndex)
    mpegjob::Log(m_pJoblist, "Audio info changed ! : bitRate = %d,freq = %f",
                 kBitRates[m_nAudioLayer & 3][rateIndex], kFrequencies[freqIndex]);
  m_nSyncState = 0;
}

// Books what the cut leaves owed and arms the first-frame step for the next cut. Clearing
// m_bAudioRangeSet keeps a repeated call from adding the same range twice.
void ZtMpegDemuxCutter::EndAudioRange() {
  if (!m_bAudioFirstFramePending) {
    m_dAudioErrorSum += m_dAudioTailGap;
    m_bAudioFirstFramePending = true;
  } else if (m_bAudioRangeSet) {
    // No frame was taken: the whole (adjusted) range is still owed.
    m_dAudioErrorSum += m_dAudioRangeEnd - m_dAudioRangeStart;
  }
  m_bAudioRangeSet = false;
}

void ZtMpegDemuxCutter::MakeSilentFrame() {
  // Set before any attempt, so that a failure is not retried for each frame owed. The length then
  // stays 0.
  m_bSilentTried = true;
  std::free(m_pSilentFrame);
  m_pSilentFrame = nullptr;
  m_nSilentFrameLength = 0;
  if (m_nAudioLayer != 2) {
    // The encoder makes Layer II frames only; they would not fit this stream.
    mpegjob::Log(m_pJoblist, "Demux : no silent frames for layer %d audio", 4 - m_nAudioLayer);
    return;
  }
  static const DWORD kHz[3] = {44100, 48000, 32000};
  MP2ENC_CONFIG config;
  std::memset(&config, 0, sizeof config);
  config.version = 1;
  config.size = 128;
  // Same order as kFrequencies. Rate, frequency and mode come from the stream's first frame.
  config.sampleRate = kHz[m_nAudioFrequencyIndex % 3];
  config.mode = static_cast<DWORD>(m_nAudioMode);
  config.bitRate = static_cast<DWORD>(kBitRates[2][m_nAudioBitRateIndex & 15]);
  config.oneFrame = 1;
  DWORD samples = 0, bufferSize = 0;
  int handle = -1;
  if (zt_MP2EncOpen(&config, &samples, &bufferSize, &handle) != 0 || samples == 0 ||
      bufferSize == 0) {
    mpegjob::Log(m_pJoblist, "Demux : the audio encoder does not open for silent frames");
    return;
  }
  // Zeroed samples are the silence to encode.
  short* pcm = static_cast<short*>(std::calloc(samples, sizeof(short)));
  BYTE* frame = static_cast<BYTE*>(std::calloc(bufferSize, 1));
  DWORD written = 0;
  if (pcm && frame && zt_MP2EncEncodeFrame(handle, samples, pcm, frame, &written) == 0 &&
      written > 0 && written <= bufferSize) {
    // The member now owns the buffer, and the next call frees it.
    m_pSilentFrame = frame;
    m_nSilentFrameLength = static_cast<int>(written);
  } else {
    std::free(frame);
    mpegjob::Log(m_pJoblist, "Demux : the audio encoder made no silent frame");
  }
  zt_MP2EncClose(handle);
  std::free(pcm);
}

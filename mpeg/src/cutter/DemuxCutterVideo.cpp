// Program-stream cutter: the video range writer. Collects stream E0 into the
// unit buffer, numbers its GOPs by display frame from the PTS values and
// writes the GOPs of the wanted range.
#include <mpeg/DemuxCutter.h>

#include "../common/MpegJob.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

inline bool StartCodeAt(const BYTE* d, int i, BYTE code) {
  return d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == code;
}

inline int TemporalReferenceAt(const BYTE* d, int offset) {
  return d[offset + 4] * 4 + (d[offset + 5] >> 6);
}

int CountPictures(const BYTE* d, int end) {
  int n = 0;
  for (int i = 0; i + 3 < end; ++i)
    if (StartCodeAt(d, i, 0x00)) ++n;
  return n;
}

// Temporal reference of the first picture start code before `end`, or -1.
int FirstPictureTr(const BYTE* d, int end) {
  for (int i = 0; i + 5 < end; ++i)
    if (StartCodeAt(d, i, 0x00)) return TemporalReferenceAt(d, i);
  return -1;
}

// 25-bit GOP time code of a frame count: drop flag 0, hours, minutes,
// marker 1, seconds, pictures.
DWORD MakeTimeCode(DWORD frames, double fps) {
  const DWORD rate = static_cast<DWORD>(fps + 0.5);
  if (rate == 0) return 1u << 12;
  const DWORD pictures = frames % rate;
  const DWORD seconds = frames / rate;
  return (((seconds / 3600) % 24) << 19) | (((seconds / 60) % 60) << 13) | (1u << 12) |
         ((seconds % 60) << 6) | pictures;
}

}  // namespace

int ZtMpegDemuxCutter::WriteVideo(BYTE b) {
  BYTE* w = m_videoWindow;
  w[0] = w[1];
  w[1] = w[2];
  w[2] = w[3];
  w[3] = b;
  if (w[0] == 0 && w[1] == 0 && w[2] == 1) {
    m_nBytesSinceStartCode = -1;
    if (!m_bCollecting) {
      if (b == 0xB3) {
        for (BYTE c : {BYTE(0), BYTE(0), BYTE(1), BYTE(0xB3)}) *m_unit.Next() = c;
        m_bCollecting = 1;
        m_bGopHeaderSeen = 0;
        m_nPictureIndex = 0;
        m_nLargestTr = 0;
      }
      return 0;
    }
    *m_unit.Next() = b;
    if (b == 0x00) {
      if (m_bGopHeaderSeen) {
        m_nPictureIndex = 1;
        m_bGopHeaderSeen = 0;
      } else if (m_nPictureIndex > 0) {
        ++m_nPictureIndex;
      }
      m_nBytesSinceStartCode = 0;
    } else if (b == 0xB7) {
      // Sequence end codes of the source are not carried over.
      m_unit.m_nCount = m_unit.m_nCount >= 4 ? m_unit.m_nCount - 4 : 0;
      if (m_nGopHeaderOffset > m_unit.m_nCount) m_nGopHeaderOffset = m_unit.m_nCount;
    } else if (b == 0xB8) {
      m_bGopHeaderSeen = 1;
      m_nGopHeaderOffset = m_unit.m_nCount - 4;
    }
    return 0;
  }
  if (!m_bCollecting) return 0;
  *m_unit.Next() = b;
  if (m_nBytesSinceStartCode < 0 || ++m_nBytesSinceStartCode != 2) return 0;

  const int tr = w[2] * 4 + (w[3] >> 6);
  // The latest PTS belongs to the first picture that starts after it.
  if (++m_nPicturesSincePts == 1) m_nPtsTr = tr;
  if (m_nPictureIndex != 1) {
    m_nLastTr = tr;
    if (tr > m_nLargestTr) m_nLargestTr = tr;
    return 0;
  }

  // The first picture after a GOP header: a GOP boundary.
  if (m_bFirstSequencePending) {
    m_bFirstSequencePending = false;
    ParseSequenceHeader();
    m_nGopLead = tr;
    m_nLastTr = tr;
    if (tr > m_nLargestTr) m_nLargestTr = tr;
    m_dVideoOrigin = m_dCurrentPts;
    m_bVideoOriginKnown = true;
    m_bInFirstGop = 1;
    return m_bFailed ? -1 : 0;
  }
  m_dwPrevGopFrame = m_dwGopFrame;
  m_bInFirstGop = 0;
  const double t = (m_dCurrentPts - m_dVideoOrigin) * FrameRate(m_nFrameRateCode);
  long long f = static_cast<long long>(std::trunc(t));
  if (t >= 0 && std::fmod(t, 1.0) >= 0.5) ++f;
  // A PTS of a picture of the completed GOP: count on from that GOP's start.
  if (m_nPicturesSincePts > 1) f += (tr - m_nPtsTr) + m_nLargestTr + 1;
  if (f < 0) f = 0;
  m_dwGopFrame = static_cast<DWORD>(f);
  m_nLastTr = tr;
  m_nLargestTr = tr;

  bool finish = false;
  const DWORD s = m_dwPrevGopFrame;
  const int lead = m_nGopLead;
  m_nGopLead = tr;
  if (RangeWants(s, m_dwGopFrame, lead, &finish)) {
    if (m_bFirstGopPending) {
      m_bFirstGopPending = false;
      m_dwFirstWritten = s;
      if (s > 0)
        WriteFirstGop(false);
      else
        WriteGop(false);
    } else {
      WriteGop(false);
    }
    KeepTail();
  } else if (finish) {
    // Frames the completed GOP shows before its first coded picture are
    // not part of the output.
    FinishVideoRange(s - 1 - static_cast<DWORD>(FirstTemporalReference()));
    return -1;
  } else {
    KeepTail();
  }
  return m_bFailed ? -1 : 0;
}

// The GOP numbered s shows frames from s - lead (the B pictures before its
// first coded picture, stored in it) up to before the next GOP's number n
// less that GOP's own leading pictures.
bool ZtMpegDemuxCutter::RangeWants(DWORD s, DWORD n, int lead, bool* finish) const {
  const DWORD first = m_dwRangeFirst, last = m_dwRangeLast;
  if (m_nMatchMode == kMatchOverlap) {
    // A GOP is written from the first frame it shows; one whose number is
    // past the start is written as well when the next GOP's leading
    // pictures, which need its last reference, show wanted frames.
    const DWORD shown = s - std::min(static_cast<DWORD>(lead < 0 ? 0 : lead), s);
    *finish = last < shown;
    return first < n && shown <= last;
  }
  *finish = last < n;
  return (first == 0 && s == 0) || (first < s && n <= last);
}

void ZtMpegDemuxCutter::ParseSequenceHeader() {
  const BYTE* d = m_unitBuffer.m_pData;
  if (m_unit.m_nCount < 12) {
    Fail("short sequence header");
    return;
  }
  m_nHorizontalSize = (d[4] << 4) | (d[5] >> 4);
  m_nVerticalSize = ((d[5] & 0x0F) << 8) | d[6];
  m_nFrameRateCode = d[7] & 0x0F;
  m_dwBitRate = ((static_cast<DWORD>(d[8]) << 10) | (d[9] << 2) | (d[10] >> 6)) * 400u;
  m_dwGopFrame = 0;
  if (FrameRate(m_nFrameRateCode) <= 0.0) {
    Fail("unsupported frame rate code %d", m_nFrameRateCode);
    return;
  }
  const int end = m_nGopHeaderOffset;
  if (m_bSourceMpeg2) {
    m_nSourceKind = 2;
    for (int i = 4; i + 5 < end; ++i) {
      if (StartCodeAt(d, i, 0xB5)) {
        m_nProfile = d[i + 4] & 0x0F;
        m_nLevel = d[i + 5] >> 4;
        break;
      }
    }
  } else {
    const bool vcdSize = m_nHorizontalSize == 352 &&
                         ((m_nVerticalSize == 240 && m_nFrameRateCode == 4) ||
                          (m_nVerticalSize == 288 && m_nFrameRateCode == 3));
    m_nSourceKind = m_dwBitRate == 1150000 && vcdSize ? 1 : 0;
  }
  if (!m_bOutputsOpen) {
    m_nOutputFrameBase = 0;
    WriteHandle(m_hOwnVideo, d, end);
  } else if (m_bFirstClip) {
    WriteOutput(d, end, kVideoStream);
  }
  KeepTail();
}

void ZtMpegDemuxCutter::StampTimeCode() {
  BYTE* d = m_unitBuffer.m_pData;
  const int count = m_unit.m_nCount;
  if (count < 8 || !StartCodeAt(d, 0, 0xB8)) return;
  int at = 4;
  while (at + 8 <= count && StartCodeAt(d, at, 0xB8)) at += 4;
  if (at + 4 > count) return;
  // Each GOP carries the output position of its first coded picture.
  const DWORD frames = static_cast<DWORD>(m_nOutputFrameBase + m_nCutPictures);
  const DWORD word = (MakeTimeCode(frames, FrameRate(m_nFrameRateCode)) << 7) | (d[at + 3] & 0x7Fu);
  d[at] = static_cast<BYTE>(word >> 24);
  d[at + 1] = static_cast<BYTE>(word >> 16);
  d[at + 2] = static_cast<BYTE>(word >> 8);
  d[at + 3] = static_cast<BYTE>(word);
}

void ZtMpegDemuxCutter::WriteGop(bool all) {
  StampTimeCode();
  const int end = all ? m_unit.m_nCount : m_nGopHeaderOffset;
  const BYTE* d = m_unitBuffer.m_pData;
  const HANDLE out = PassVideoOutput();
  if (m_bOutputsOpen)
    WriteOutput(d, end, kVideoStream);
  else
    WriteHandle(out, d, end);
  const int pictures = CountPictures(d, end);
  ++m_nGopCount;
  m_nPictureCount += pictures;
  m_nCutPictures += pictures;
}

void ZtMpegDemuxCutter::WriteFirstGop(bool all) {
  BYTE* d = m_unitBuffer.m_pData;
  const int end = all ? m_unit.m_nCount : m_nGopHeaderOffset;
  // Picture starts of this GOP, up to the next GOP or sequence header.
  std::vector<int> pictures;
  int stop = end;
  for (int i = 0; i + 3 < end; ++i) {
    if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) continue;
    const BYTE code = d[i + 3];
    if (code == 0x00) {
      pictures.push_back(i);
    } else if ((code == 0xB8 || code == 0xB3) && !pictures.empty()) {
      stop = i;
      break;
    }
  }
  if (pictures.empty()) {
    WriteGop(all);
    return;
  }
  // Leading B pictures after the first one are dropped: they show frames of
  // the GOP before, which is not written.
  std::vector<bool> keep(pictures.size(), true);
  for (size_t j = 1; j < pictures.size(); ++j) {
    const int p = pictures[j];
    if (p + 5 >= m_unit.m_nCount || ((d[p + 5] >> 3) & 7) != 3) break;
    keep[j] = false;
    ++m_nDroppedB;
    mpegjob::Log(m_pJoblist, "Skip B");
  }
  StampTimeCode();
  if (m_nDroppedB > 0 && m_unit.m_nCount >= 8 && StartCodeAt(d, 0, 0xB8)) {
    int at = 4;
    while (at + 8 <= m_unit.m_nCount && StartCodeAt(d, at, 0xB8)) at += 4;
    if (at + 4 <= m_unit.m_nCount) d[at + 3] |= 0x40;  // closed_gop
  }
  auto put = [&](int from, int to) {
    if (m_bOutputsOpen)
      WriteOutput(d + from, to - from, kVideoStream);
    else
      WriteHandle(m_hOwnVideo, d + from, to - from);
  };
  put(0, pictures[0]);
  int written = 0;
  for (size_t j = 0; j < pictures.size(); ++j) {
    if (!keep[j]) continue;
    const int from = pictures[j];
    const int to = j + 1 < pictures.size() ? pictures[j + 1] : stop;
    ShiftTemporalReference(from);
    put(from, to);
    ++written;
  }
  put(stop, end);
  ++m_nGopCount;
  m_nPictureCount += written;
  m_nCutPictures += written;
}

void ZtMpegDemuxCutter::ShiftTemporalReference(int offset) {
  if (m_nDroppedB <= 0 || offset + 5 >= m_unit.m_nCount) return;
  BYTE* d = m_unitBuffer.m_pData;
  int tr = TemporalReferenceAt(d, offset) - m_nDroppedB;
  if (tr < 0) tr = 0;
  d[offset + 4] = static_cast<BYTE>(tr >> 2);
  d[offset + 5] = static_cast<BYTE>(((tr & 3) << 6) | (d[offset + 5] & 0x3F));
}

int ZtMpegDemuxCutter::FirstTemporalReference() const {
  const int tr = FirstPictureTr(m_unitBuffer.m_pData, m_nGopHeaderOffset);
  return tr < 0 ? 0 : tr;
}

bool ZtMpegDemuxCutter::DropIncompletePicture() {
  // Only a picture after the first of the GOP being collected: the GOP
  // boundary has been handled and the pictures before it are whole.
  if (!m_bCollecting || m_bFirstSequencePending || m_nPictureIndex < 2) return false;
  const BYTE* d = m_unitBuffer.m_pData;
  for (int i = m_unit.m_nCount - 4; i > m_nGopHeaderOffset; --i) {
    if (StartCodeAt(d, i, 0x00)) {
      m_unit.m_nCount = i;
      --m_nPictureIndex;
      m_nBytesSinceStartCode = -1;
      return true;
    }
  }
  return false;
}

void ZtMpegDemuxCutter::KeepTail() {
  int from = m_nGopHeaderOffset;
  if (from > m_unit.m_nCount) from = m_unit.m_nCount;
  if (from > 0) {
    std::memmove(m_unitBuffer.m_pData, m_unitBuffer.m_pData + from,
                 static_cast<size_t>(m_unit.m_nCount - from));
    m_unit.m_nCount -= from;
  }
  m_nGopHeaderOffset = 0;
}

void ZtMpegDemuxCutter::WriteSequenceEnd() {
  static const BYTE kEnd[4] = {0, 0, 1, 0xB7};
  WriteHandle(m_hOwnVideo, kEnd, 4);
}

void ZtMpegDemuxCutter::FinishVideoRange(DWORD lastFrame) {
  if (m_bFirstGopPending) {
    // No GOP written: an empty range at the wanted start.
    m_dwFirstWritten = m_dwRangeFirst;
    m_dwLastWritten = m_dwRangeFirst - 1;
    mpegjob::Log(m_pJoblist, "Demux : no GOP in frames %u..%u", m_dwRangeFirst, m_dwRangeLast);
  } else {
    m_dwLastWritten = lastFrame;
  }
  m_bRangeOpen = false;
  const long long frames =
      static_cast<long long>(m_dwLastWritten) - static_cast<long long>(m_dwFirstWritten) + 1;
  if (frames > 0) m_nOutputFrameBase += static_cast<int>(frames);
  if (m_bOutputsOpen) {
    if (IsMainProfileMainLevel()) TrimTrailingSequenceHeader(m_hVideoOutput);
  } else {
    if (IsMainProfileMainLevel()) TrimTrailingSequenceHeader(m_hOwnVideo);
    if (m_bLastClip) WriteSequenceEnd();
  }
}

void ZtMpegDemuxCutter::FlushVideoAtEnd() {
  if (m_bFirstSequencePending || m_nPictureIndex <= 0) {
    FinishVideoRange(m_dwFirstWritten - 1);
    return;
  }
  // The last GOP of the file: frames s .. s + pictures - 1 in coded count,
  // shown from s minus its leading pictures.
  m_dwPrevGopFrame = m_dwGopFrame;
  const DWORD s = m_dwGopFrame;
  const DWORD n = s + static_cast<DWORD>(m_nPictureIndex);
  int lead = FirstPictureTr(m_unitBuffer.m_pData, m_unit.m_nCount);
  if (lead < 0) lead = 0;
  bool finish = false;
  if (RangeWants(s, n - std::min(static_cast<DWORD>(lead), n), lead, &finish)) {
    if (m_bFirstGopPending) {
      m_bFirstGopPending = false;
      m_dwFirstWritten = s;
      if (s > 0)
        WriteFirstGop(true);
      else
        WriteGop(true);
    } else {
      WriteGop(true);
    }
    FinishVideoRange(n - 1 - static_cast<DWORD>(lead));
  } else {
    FinishVideoRange(s - 1 - static_cast<DWORD>(lead));
  }
  // The file ended before the wanted frames: the range lies past its end.
  if (m_bFirstGopPending && m_dwRangeFirst >= n - std::min(static_cast<DWORD>(lead), n))
    Fail("frames %u..%u lie past the end of the video", m_dwRangeFirst, m_dwRangeLast);
  m_unit.m_nCount = 0;
}

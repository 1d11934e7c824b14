// MPEG header analysis over a block reader of its own.
#include <engine/ZtMpegAnalyzer.h>

#include <cstring>

#include <mpeg2hdr/mpeg2hdr.h>

namespace {

bool IsStartCode(const BYTE* w, BYTE code) {
  return w[0] == 0 && w[1] == 0 && w[2] == 1 && w[3] == code;
}

void Shift(BYTE* w, BYTE b) {
  w[0] = w[1];
  w[1] = w[2];
  w[2] = w[3];
  w[3] = b;
}

}  // namespace

ZtMpegAnalyzer::ZtMpegAnalyzer() : m_buffer(kBlockSize), m_collected(100000) {
  m_collector.m_pBuffer = &m_collected;
}

ZtMpegAnalyzer::~ZtMpegAnalyzer() { CloseFile(); }

// The end flag is set before anything can fail, so after a failed open reads give zeros and the
// loops that test it stop. An empty file also returns FALSE.
BOOL ZtMpegAnalyzer::OpenFile(const char* pszPath) {
  CloseFile();
  m_nIndex = 0;
  m_nBitsLeft = 8;
  m_nInBuffer = 0;
  m_bEnd = 1;
  if (pszPath == nullptr) return FALSE;
  m_hFile = CreateFileA(pszPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (m_hFile == INVALID_HANDLE_VALUE) return FALSE;
  Fill();
  m_bEnd = m_nInBuffer == 0 ? 1 : 0;
  return m_nInBuffer != 0;
}

void ZtMpegAnalyzer::CloseFile() {
  if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
  m_hFile = INVALID_HANDLE_VALUE;
}

void ZtMpegAnalyzer::Fill() {
  DWORD got = 0;
  if (m_hFile == INVALID_HANDLE_VALUE ||
      !ReadFile(m_hFile, m_buffer.data(), kBlockSize, &got, nullptr))
    got = 0;
  m_nInBuffer = got;
}

// Takes the rest of the current byte; moves to the next one, reading the next
// block when this one is used up, and sets the end flag after the last byte.
BYTE ZtMpegAnalyzer::TakeByte() {
  if (m_bEnd) return 0;
  const BYTE b = m_buffer[m_nIndex];
  m_nBitsLeft = 8;
  if (++m_nIndex >= m_nInBuffer) {
    m_nIndex = 0;
    // A block that came back short is the last one, so the end is known without another read.
    // After a full block the next read may return nothing, which also means the end.
    if (m_nInBuffer == kBlockSize) {
      Fill();
      if (m_nInBuffer == 0) m_bEnd = 1;
    } else {
      m_bEnd = 1;
    }
  }
  return b;
}

// Reads most significant bit first, at most 32 bits; bits past the end come back as 0. With the
// byte 0xA5, GetBits(2) gives 2 and a following GetBits(6) gives 37.
unsigned ZtMpegAnalyzer::GetBits(int n) {
  if (n < 1) return 0;
  if (n > 32) n = 32;
  unsigned v = 0;
  if ((n == 8 || n == 32) && m_nBitsLeft == 8) {
    for (int i = 0; i < n / 8; ++i) v = (v << 8) | TakeByte();
    return v;
  }
  for (int i = 0; i < n; ++i) {
    unsigned bit = 0;
    if (!m_bEnd) {
      bit = (m_buffer[m_nIndex] >> (m_nBitsLeft - 1)) & 1;
      if (--m_nBitsLeft == 0) TakeByte();
    }
    v = (v << 1) | bit;
  }
  return v;
}

// Returns the next bits without moving on. When fewer than n bits are left it returns 0, which
// looks like real zero bits, so callers that loop on it test the end flag too.
unsigned ZtMpegAnalyzer::PeekBits(int n) {
  if (n < 1 || m_bEnd) return 0;
  if (n > 32) n = 32;
  // Bytes needed from the current one on, and what the buffer still holds.
  const unsigned need = static_cast<unsigned>((n - m_nBitsLeft + 7) / 8 + 1);
  // Five bytes are enough: 32 bits starting at the last bit of a byte give need = (32 - 1 + 7) / 8
  // + 1 = 5. The current byte is in the buffer, so at most four come from the file.
  BYTE bytes[5] = {};
  unsigned have = 0;
  while (have < need && m_nIndex + have < m_nInBuffer) {
    bytes[have] = m_buffer[m_nIndex + have];
    ++have;
  }
  if (have < need) {
    // Only a full block can be followed by more data: look ahead in the file
    // and put the file position back.
    if (m_nInBuffer != kBlockSize || m_hFile == INVALID_HANDLE_VALUE) return 0;
    BYTE ahead[4] = {};
    DWORD got = 0;
    if (!ReadFile(m_hFile, ahead, 4, &got, nullptr)) return 0;
    LARGE_INTEGER back;
    back.QuadPart = -static_cast<LONGLONG>(got);
    // The file must stand right after the buffered block again, or the next Fill would skip these
    // bytes.
    if (got > 0 && !SetFilePointerEx(m_hFile, back, nullptr, FILE_CURRENT)) return 0;
    for (DWORD i = 0; i < got && have < need; ++i) bytes[have++] = ahead[i];
    if (have < need) return 0;
  }
  unsigned v = 0;
  unsigned byte = 0;
  int left = m_nBitsLeft;
  for (int i = 0; i < n; ++i) {
    v = (v << 1) | ((bytes[byte] >> (left - 1)) & 1);
    if (--left == 0) {
      left = 8;
      ++byte;
    }
  }
  return v;
}

void ZtMpegAnalyzer::Collect(BYTE b) {
  if (m_collector.m_nCount >= kCollectorLimit) return;
  *m_collector.Next() = b;
}

BYTE ZtMpegAnalyzer::CollectedByte(int i) const {
  return i >= 0 && i < m_collector.m_nCount ? m_collected.m_pData[i] : 0;
}

// State 0 looks for a sequence header, state 1 collects it up to the next group of pictures, and
// state 2 just counts groups. Window and state last between calls, so a start code split over two
// packets is still found.
void ZtMpegAnalyzer::VideoByte(BYTE b, bool bElementary) {
  Shift(m_videoWindow, b);
  switch (m_nVideoState) {
    case 0:
      if (IsStartCode(m_videoWindow, 0xB3)) {
        // The start code itself is collected too, which puts the header fields at offset 4.
        for (BYTE c : m_videoWindow) Collect(c);
        m_nVideoState = 1;
      } else if (IsStartCode(m_videoWindow, 0xB8)) {
        ++m_nGopCount;
      }
      break;
    case 1:
      Collect(b);
      if (IsStartCode(m_videoWindow, 0xB8)) {
        ++m_nGopCount;
        m_nVideoState = 2;
        // Parsing waits for the group start code because a sequence extension, if there is one,
        // comes between the header and it.
        if (bElementary) ParseElementarySequenceHeader();
        else ParseSequenceHeader();
      }
      break;
    default:
      if (IsStartCode(m_videoWindow, 0xB8)) ++m_nGopCount;
      break;
  }
}

// Looks for 0xFF, then a byte with its upper four bits set, then two more bytes. In state 3 the
// window holds those four: FF FD A4 00 gives layer code 2, bit rate index 10, sample rate index 1
// and mode 0.
int ZtMpegAnalyzer::SyncAudioHeader(BYTE b) {
  Shift(m_audioWindow, b);
  switch (m_nAudioState) {
    case 0:
      m_nAudioState = b == 0xFF ? 1 : 0;
      break;
    case 1:
      m_nAudioState = (b & 0xF0) == 0xF0 ? 2 : 0;
      break;
    case 2:
      m_nAudioState = 3;
      break;
    case 3:
      m_nAudioLayer = (m_audioWindow[1] >> 1) & 3;
      m_nAudioBitRateIndex = m_audioWindow[2] >> 4;
      m_nSampleRateIndex = (m_audioWindow[2] >> 2) & 3;
      m_nAudioMode = m_audioWindow[3] >> 6;
      m_nAudioState = 4;
      break;
    default:
      break;
  }
  return 0;
}

void ZtMpegAnalyzer::Ac3Byte(BYTE b) {
  Shift(m_audioWindow, b);
  switch (m_nAudioState) {
    case 0:
      m_nAudioState = b == 0x0B ? 1 : 0;
      break;
    case 1:
      m_nAudioState = b == 0x77 ? 2 : 0;
      break;
    case 2:
    case 3:
      ++m_nAudioState;
      break;
    case 4: {
      // The top two bits number the rates 48, 44.1 and 32 kHz, while the stored index uses the
      // order 44.1, 48, 32. Two size codes share one bit rate: 0x1E gives sample rate index 1 and
      // bit rate index 30 / 2 = 15. The cap keeps that index at 18 or less.
      const int rate = b >> 6;
      m_nSampleRateIndex = rate == 0 ? 1 : rate == 1 ? 0 : 2;
      int size = b & 0x3F;
      if (size > 37) size = 37;
      m_nAudioBitRateIndex = size / 2;
      m_nAudioLayer = 4;
      m_nAudioMode = 0;
      m_nAudioState = 5;
      break;
    }
    case 5:  // bit-stream id and mode
      m_nAudioState = 6;
      break;
    case 6: {
      // The channel coding: 1/0 is a single channel.
      if (b >> 5 == 1) m_nAudioMode = 3;
      m_nAudioState = 7;
      break;
    }
    default:
      break;
  }
}

void ZtMpegAnalyzer::LpcmHeader(BYTE flags, BYTE format) {
  (void)flags;
  if (m_nAudioState >= 4) return;
  // Quantisation (2 bits), sample rate (2 bits: 48 or 96 kHz), channels - 1.
  m_nSampleRateIndex = (format >> 4 & 3) == 0 ? 1 : 3;
  m_nAudioMode = (format & 7) == 0 ? 3 : 0;
  m_nAudioLayer = 0;
  m_nAudioBitRateIndex = 0;
  // State 7 makes Ac3Byte ignore the sample data that Analyze passes on afterwards.
  m_nAudioState = 7;
}

void ZtMpegAnalyzer::ParseHeaderCommon(bool bElementary) {
  auto word = [this](int at) {
    return (static_cast<unsigned>(CollectedByte(at)) << 24) |
           (static_cast<unsigned>(CollectedByte(at + 1)) << 16) |
           (static_cast<unsigned>(CollectedByte(at + 2)) << 8) | CollectedByte(at + 3);
  };
  // Twelve bits of width, twelve of height, four of aspect ratio and four of frame rate code: 2D
  // 01 E0 24 is 720 by 480, aspect 2, code 4.
  const unsigned w = word(4);
  m_nHorizontalSize = static_cast<int>(w >> 20);
  m_nVerticalSize = static_cast<int>((w >> 8) & 0xFFF);
  m_nAspectRatio = static_cast<int>((w >> 4) & 15);
  m_nFrameRateCode = static_cast<int>(w & 15);
  m_nBitRate = (word(8) >> 14) * 400;

  int ext = -1;
  // The bound keeps the two bytes after the start code, read below for profile and level, inside
  // the collected data.
  for (int i = 0; i < m_collector.m_nCount - 5; ++i)
    if (CollectedByte(i) == 0 && CollectedByte(i + 1) == 0 && CollectedByte(i + 2) == 1 &&
        CollectedByte(i + 3) == 0xB5) {
      ext = i;
      break;
    }
  if (bElementary && ext >= 0) m_bMpeg2 = 1;
  const int wd = m_nHorizontalSize, ht = m_nVerticalSize, code = m_nFrameRateCode;
  // A bare video stream is MPEG-2 if it has the extension; for a program stream Analyze has
  // already decided it from the first pack header.
  if (bElementary ? ext >= 0 : m_bMpeg2 != 0) {
    m_nSubtype = 2;
    if ((wd == 480 && ht == 480 && code == 4) || (wd == 480 && ht == 576 && code == 3))
      m_nSubtype = 3;
    if ((wd == 720 && ht == 480 && code == 4) || (wd == 720 && ht == 576 && code == 3))
      m_nSubtype = 4;
    if (ext >= 0) {
      m_nProfile = CollectedByte(ext + 4) & 15;
      m_nLevel = CollectedByte(ext + 5) >> 4;
    }
  } else {
    m_nSubtype = 0;
    if (m_nBitRate / 10000 == 115 &&
        ((wd == 352 && ht == 240 && code == 4) || (wd == 352 && ht == 288 && code == 3)))
      m_nSubtype = 1;
  }
  m_bVbr = 0;
  // A rate of 0, or one with all 18 bits set (262143 * 400 = 104857200), counts as variable. The
  // estimate scales 1,150,000 by the picture area relative to 352 by 240 and rounds down to a
  // multiple of 400: 720 by 480 gives 4704400.
  if (m_nBitRate == 0 || m_nBitRate >= 104857200u) {
    m_bVbr = 1;
    const double estimate =
        wd * 0.002840909090909091 * (ht * 0.004166666666666667) * 1150000.0;
    const unsigned rate = static_cast<unsigned>(estimate);
    m_nBitRate = rate - rate % 400;
  }
}

void ZtMpegAnalyzer::ParseSequenceHeader() { ParseHeaderCommon(false); }

void ZtMpegAnalyzer::ParseElementarySequenceHeader() { ParseHeaderCommon(true); }

// Walks the start codes of a program stream, strips pack and packet headers, and feeds payload
// bytes to the video and audio state machines. If it meets packet-like codes but no packs, it
// reads the file again as a bare video stream.
void ZtMpegAnalyzer::Analyze(const char* pszPath, int* pbHasVideo, int* pbHasAudio) {
  *pbHasVideo = 0;
  *pbHasAudio = 0;
  m_nVideoState = 0;
  m_nAudioState = 0;
  std::memset(m_videoWindow, 0, sizeof(m_videoWindow));
  std::memset(m_audioWindow, 0, sizeof(m_audioWindow));
  m_collector.m_nCount = 0;
  m_strPath = pszPath != nullptr ? pszPath : "";
  bool bFirstPack = true;
  bool bMpeg2Pes = false;
  int nPacks = 0, nSystemHeaders = 0, nStrays = 0;
  bool bElementary = false;
  OpenFile(pszPath);

  // Bytes of a payload; a negative count is none.
  auto skipBytes = [this](long n) {
    for (long i = 0; i < n && !m_bEnd; ++i) GetBits(8);
  };

  for (;;) {
    while (PeekBits(24) != 1 && !m_bEnd) GetBits(8);
    if (m_bEnd) break;
    const unsigned code = GetBits(32);
    if (code == 0x1B9) break;
    if (code == 0x1BA) {
      ++nPacks;
      if (bFirstPack) {
        // Bits 01 after the code mark an MPEG-2 pack. They are peeked at because they belong to
        // the header fields read next.
        bMpeg2Pes = PeekBits(2) == 1;
        bFirstPack = false;
      }
      if (bMpeg2Pes) {
        m_bMpeg2 = 1;
        GetBits(32), GetBits(32), GetBits(13);
        skipBytes(GetBits(3));
      } else {
        GetBits(32), GetBits(32);
      }
    } else if (code == 0x1BB) {
      ++nSystemHeaders;
      GetBits(32), GetBits(32);
      while (PeekBits(1) == 1 && !m_bEnd) GetBits(24);
    } else {
      const BYTE id = static_cast<BYTE>(code & 0xFF);
      const long length = static_cast<long>(GetBits(16));
      if (id == 0xBC || id == 0xBE || id == 0xBF || id == 0xF0 || id == 0xF1 || id == 0xF2 ||
          id == 0xF8 || id == 0xFF) {
        skipBytes(length);
      } else if (nPacks == 0 && nSystemHeaders == 0 && id != 0xE0) {
        // The headers and slices of a bare video stream have start codes that look like packets.
        // Ten of them before a pack or system header settle the matter.
        if (++nStrays >= 10) {
          bElementary = true;
          break;
        }
      } else {
        long payload = 0;
        bool bFirstTaken = false;
        BYTE first = 0;
        if (!bMpeg2Pes) {
          // h counts the header bytes read, stuffing included, because the packet length covers
          // them: a length of 100 with just a five-byte time stamp leaves 95 payload bytes.
          long h = 0;
          while (PeekBits(8) == 0xFF && !m_bEnd) GetBits(8), ++h;
          if (PeekBits(2) == 1) GetBits(16), h += 2;
          const unsigned four = PeekBits(4);
          if (four == 2) {
            GetBits(32), GetBits(8);
            h += 5;
          } else if (four == 3) {
            GetBits(32), GetBits(32), GetBits(16);
            h += 10;
          } else {
            GetBits(8);
            h += 1;
          }
          payload = length - h;
        } else {
          GetBits(2), GetBits(2), GetBits(4);
          const unsigned ptsDts = GetBits(2);
          const unsigned escr = GetBits(1), esRate = GetBits(1), trick = GetBits(1),
                         copy = GetBits(1), crc = GetBits(1), extension = GetBits(1);
          // The optional fields must be read in the order of the flags above. h counts their bytes
          // so that the stuffing up to headerLength can be skipped after them.
          const long headerLength = static_cast<long>(GetBits(8));
          long h = 0;
          bool bStop = false;
          if (ptsDts >= 2) GetBits(32), GetBits(8), h = 5;
          if (ptsDts == 3) GetBits(32), GetBits(8), h += 5;
          if (escr) GetBits(32), GetBits(16), h += 6;
          if (esRate) GetBits(24), h += 3;
          if (trick) GetBits(8), h += 1;
          if (copy) GetBits(8), h += 1;
          if (crc) GetBits(16), h += 2;
          if (extension) {
            const unsigned priv = GetBits(1), packField = GetBits(1), counter = GetBits(1),
                           pstd = GetBits(1);
            GetBits(3);
            const unsigned ext2 = GetBits(1);
            h += 1;
            if (priv) skipBytes(16), h += 16;
            // A packet with a pack header field ends the whole scan; what was found before it is
            // still reported.
            if (packField) bStop = true;
            if (!bStop) {
              if (counter) GetBits(16), h += 2;
              if (pstd) GetBits(16), h += 2;
              if (ext2) {
                GetBits(1);
                const long n = static_cast<long>(GetBits(7));
                h += 1;
                skipBytes(n);
                h += n;
              }
            }
          }
          if (bStop) break;
          if (headerLength - h > 0) skipBytes(headerLength - h);
          // Taken early because in stream 0xBD this byte tells the kind of sound. payload still
          // counts it, but not the two flag bytes and the length byte: length 100 with
          // headerLength 5 leaves 92.
          first = static_cast<BYTE>(GetBits(8));
          bFirstTaken = true;
          payload = length - headerLength - 3;
        }
        if (id == 0xE0) {
          if (bFirstTaken) VideoByte(first, false);
          for (long i = bFirstTaken ? 1 : 0; i < payload && !m_bEnd; ++i)
            VideoByte(static_cast<BYTE>(GetBits(8)), false);
        } else if (id == 0xC0) {
          if (bFirstTaken) SyncAudioHeader(first);
          for (long i = bFirstTaken ? 1 : 0; i < payload && !m_bEnd; ++i)
            SyncAudioHeader(static_cast<BYTE>(GetBits(8)));
        } else if (id == 0xBD && bMpeg2Pes) {
          if (first >= 0x80 && first <= 0x87) {
            skipBytes(3);
          } else if (first >= 0xA0 && first <= 0xA7 && payload >= 7) {
            // DVD LPCM: frame count, first access unit, then its audio header.
            skipBytes(3);
            const BYTE flags = static_cast<BYTE>(GetBits(8));
            LpcmHeader(flags, static_cast<BYTE>(GetBits(8)));
            payload -= 5;
          } else if ((first >= 0x88 && first <= 0x8F) || (first >= 0xA0 && first <= 0xAF) ||
                     (first >= 0x20 && first <= 0x3F)) {
            skipBytes(1);
          } else {
            Ac3Byte(first);
            for (int i = 0; i < 3; ++i) Ac3Byte(static_cast<BYTE>(GetBits(8)));
          }
          for (long i = 0; i < payload - 4 && !m_bEnd; ++i) Ac3Byte(static_cast<BYTE>(GetBits(8)));
        } else {
          skipBytes(bFirstTaken ? payload - 1 : payload);
        }
      }
    }
    // Enough is known once the video header is parsed and an MPEG audio header is complete. Twenty
    // groups bound the scan when one of them does not turn up.
    if (m_bEnd || (m_nVideoState == 2 && m_nAudioState == 4) || m_nGopCount >= 20) break;
  }
  CloseFile();

  if (bElementary) {
    OpenFile(pszPath);
    while (m_nVideoState != 2 && !m_bEnd && m_nGopCount < 20)
      VideoByte(static_cast<BYTE>(GetBits(8)), true);
    CloseFile();
    m_bMultiplexed = 0;
    *pbHasVideo = m_nVideoState == 2 ? 1 : 0;
    return;
  }
  *pbHasVideo = m_nVideoState == 2 ? 1 : 0;
  *pbHasAudio = m_nAudioState >= 4 ? 1 : 0;
}

// Frees nothing, so it is for a record that holds nothing yet. Run it before Open, since Close
// relies on null pointers to know what there is to free.
void ZtMpegDecoderInfo::Reset() {
  pPicture[0] = pPicture[1] = nullptr;
  hLibrary = nullptr;
  lMinusOne[0] = lMinusOne[1] = -1;
  bIntra = bNonIntra = 0;
  bLibMpeg2 = 0;
  dwZero = 0;
}

BOOL ZtMpegDecoderInfo::Open(const char* pszPath) {
  int width = 0, height = 0;
  hLibrary = openMpeg2(pszPath, &width, &height, this);
  if (hLibrary == nullptr) return FALSE;
  // The record keeps its own copies of the matrices. A null pointer leaves the flag at 0, and
  // LoadMatrices then uses the default.
  if (getIntraQuantas(hLibrary) != nullptr) {
    bIntra = 1;
    std::memcpy(intra, getIntraQuantas(hLibrary), 64);
  }
  if (getInterQuantas(hLibrary) != nullptr) {
    bNonIntra = 1;
    std::memcpy(nonIntra, getInterQuantas(hLibrary), 64);
  }
  nWidth = width;
  nHeight = height;
  bLibMpeg2 = isMPEG2(hLibrary) ? 1 : 0;
  std::memset(&bmi, 0, sizeof(bmi));
  bmi.biSize = 40;
  bmi.biWidth = width;
  bmi.biHeight = height;
  bmi.biPlanes = 1;
  bmi.biBitCount = 24;
  const int size = getImageSpaceB2(hLibrary);
  pPicture[0] = new BYTE[size > 0 ? size : 1];
  pPicture[1] = new BYTE[size > 0 ? size : 1];
  return TRUE;
}

void ZtMpegDecoderInfo::Close() {
  if (pPicture[0] != nullptr) {
    delete[] pPicture[0];
    delete[] pPicture[1];
    pPicture[0] = pPicture[1] = nullptr;
  }
  if (hLibrary != nullptr) closeMpeg2(hLibrary);
  hLibrary = nullptr;
}

// AVI and DV-AVI media files: stream headers and formats through AVIFile.
#include <engine/ZtAviFile.h>

#include <cstdlib>
#include <cstring>

#include <engine/ZtParams.h>
#include <win/windows.h>

namespace {

// Reads an AVI's stream headers and formats through AVIFile and answers questions about its kind.
// Probe walks the streams once, fills the video and audio headers, formats and handler codes, and
// then hands over to ZtFile::Probe for the duration and the probed mark. IsDv, IsDvType1,
// IsCompatibleWith and GetInfo call Probe first, so they work in any order. The raw format blocks
// belong to the object, which frees them in its destructor.
const int kDvSizes[4][2][2] = {  // [index][PAL 0 / NTSC 1] = width, height
    {{720, 576}, {720, 480}},
    {{360, 288}, {360, 240}},
    {{180, 144}, {180, 120}},
    {{88, 72}, {88, 66}},
};

// Takes the lowest byte first, the order in which the characters of a code lie in memory:
// 0x64737664 gives "dvsd". The result has four characters even when some bytes are zero.
std::string FourCCText(DWORD v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

bool SameCode(const std::string& a, const char* b) { return _stricmp(a.c_str(), b) == 0; }

// The stream's whole format as a new zero-filled block; NULL for none.
BYTE* ReadFormatBlock(PAVISTREAM s, DWORD* pcb) {
  *pcb = 0;
  LONG size = 0;
  const LONG start = AVIStreamStart(s);
  // The first call passes no buffer and only asks for the size; the second fills a block of that
  // size. The caller owns the block and must release it with std::free, as it comes from calloc.
  if (AVIStreamReadFormat(s, start, nullptr, &size) != AVIERR_OK || size <= 0) return nullptr;
  BYTE* block = static_cast<BYTE*>(std::calloc(static_cast<size_t>(size), 1));
  if (block == nullptr) return nullptr;
  if (AVIStreamReadFormat(s, start, block, &size) != AVIERR_OK) {
    std::free(block);
    return nullptr;
  }
  *pcb = static_cast<DWORD>(size);
  return block;
}

}  // namespace

ZtAviFile::~ZtAviFile() {
  std::free(m_pAudioFormatBlock);
  std::free(m_pVideoFormatBlock);
}

// Index 0 to 3 runs from full size down to the smallest; index 1 with bNtsc set gives 360 x 240.
// On a bad index the outputs stay untouched.
BOOL ZtAviFile::DvFrameSize(int nIndex, BOOL bNtsc, int* pnWidth, int* pnHeight) {
  if (nIndex < 0 || nIndex > 3) return FALSE;
  *pnWidth = kDvSizes[nIndex][bNtsc ? 1 : 0][0];
  *pnHeight = kDvSizes[nIndex][bNtsc ? 1 : 0][1];
  return TRUE;
}

BOOL ZtAviFile::IsDv() {
  Probe();
  for (const char* code : {"dvsd", "dvhd", "dvsl", "dsvd"})
    if (SameCode(m_strVideoHandler, code)) return TRUE;
  return FALSE;
}

BOOL ZtAviFile::IsDvType1() {
  Probe();
  return m_bDvType1;
}

// Needs an exact match of width and height with a table row; without one the outputs are not
// written.
BOOL ZtAviFile::GetDvSize(int* pnIndex, int* pbNtsc) {
  if (!IsDv()) return FALSE;
  for (int i = 0; i < 4; ++i)
    for (int ntsc = 1; ntsc >= 0; --ntsc)
      if (m_videoFormat.biWidth == kDvSizes[i][ntsc][0] &&
          m_videoFormat.biHeight == kDvSizes[i][ntsc][1]) {
        *pnIndex = i;
        *pbNtsc = ntsc;
        return TRUE;
      }
  return FALSE;
}

BOOL ZtAviFile::Probe() {
  if (m_bProbed) return TRUE;
  if (m_strPath.find("://") != std::string::npos) m_bUrl = 1;
  if (m_bUrl) return TRUE;

  PAVIFILE pFile = nullptr;
  if (AVIFileOpenA(&pFile, m_strPath.c_str(), OF_READ, nullptr) != AVIERR_OK) return FALSE;
  PAVISTREAM pStream = nullptr;
  // Type 0 counts streams of every type, so the loop ends at the first index that has no stream.
  // Each stream is released at the bottom of the loop, before the next one overwrites the pointer.
  for (LONG i = 0; AVIFileGetStream(pFile, &pStream, 0, i) == AVIERR_OK; ++i) {
    AVISTREAMINFOA info{};
    AVIStreamInfoA(pStream, &info, sizeof(info));
    const std::string type = FourCCText(info.fccType);
    // Only the first video stream counts; later ones match no branch and are just released.
    if (!m_bHasVideo && SameCode(type, "vids")) {
      m_bHasVideo = 1;
      m_strVideoType = type;
      m_videoHeader = info;
      m_strVideoHandler = FourCCText(info.fccHandler);
      // The rate is a fraction: 30000 over 1001 gives about 29.97. A zero scale gives 0 instead of
      // a division by zero.
      m_dFrameRate = info.dwScale != 0 ? static_cast<double>(info.dwRate) / info.dwScale : 0.0;
      std::free(m_pVideoFormatBlock);
      m_pVideoFormatBlock = ReadFormatBlock(pStream, &m_cbVideoFormatBlock);
      if (m_pVideoFormatBlock != nullptr) {
        // A block shorter than a bitmap header keeps zeros for the rest.
        m_videoFormat = BITMAPINFOHEADER{};
        std::memcpy(&m_videoFormat, m_pVideoFormatBlock,
                    m_cbVideoFormatBlock < sizeof(BITMAPINFOHEADER) ? m_cbVideoFormatBlock
                                                                    : sizeof(BITMAPINFOHEADER));
        // The compression code in the format takes precedence over the handler in the stream
        // header, so IsDv and the codec lookup by m_videoHeader both see this code.
        if (m_videoFormat.biCompression != 0) {
          m_videoHeader.fccHandler = m_videoFormat.biCompression;
          m_strVideoHandler = FourCCText(m_videoFormat.biCompression);
        }
      } else {
        m_videoFormat = BITMAPINFOHEADER{};
        m_videoFormat.biSize = sizeof(BITMAPINFOHEADER);
        // Without a readable format, the frame rectangle stands in as a 24-bit picture: 720 x 576
        // gives an image size of 1244160 bytes.
        m_videoFormat.biWidth = std::abs(info.rcFrame.right - info.rcFrame.left);
        m_videoFormat.biHeight = std::abs(info.rcFrame.bottom - info.rcFrame.top);
        m_videoFormat.biPlanes = 1;
        m_videoFormat.biBitCount = 24;
        m_videoFormat.biSizeImage =
            static_cast<DWORD>(m_videoFormat.biWidth) * static_cast<DWORD>(m_videoFormat.biHeight) * 3;
      }
    } else if (SameCode(type, "iavs")) {
      // An interleaved DV stream carries both picture and sound. m_bHasVideo is not set here, so
      // that MeasureDvType1 can still take the decoded formats.
      m_bDvType1 = 1;
      m_strVideoType = type;
      m_videoHeader = info;
      m_strVideoHandler = FourCCText(info.fccHandler);
      // This branch has no first-only test, so the block of an earlier stream must go before the
      // new one is stored.
      std::free(m_pVideoFormatBlock);
      m_pVideoFormatBlock = ReadFormatBlock(pStream, &m_cbVideoFormatBlock);
    } else if (!m_bHasAudio && SameCode(type, "auds")) {
      m_bHasAudio = 1;
      m_strAudioType = type;
      m_audioHeader = info;
      m_strAudioHandler = FourCCText(info.fccHandler);
      std::free(m_pAudioFormatBlock);
      m_pAudioFormatBlock = ReadFormatBlock(pStream, &m_cbAudioFormatBlock);
      // Cleared first because a plain PCM format may be only 16 bytes long, which leaves cbSize at
      // zero.
      m_audioFormat = WAVEFORMATEX{};
      if (m_pAudioFormatBlock != nullptr)
        std::memcpy(&m_audioFormat, m_pAudioFormatBlock,
                    m_cbAudioFormatBlock < sizeof(WAVEFORMATEX) ? m_cbAudioFormatBlock
                                                                : sizeof(WAVEFORMATEX));
    }
    AVIStreamRelease(pStream);
  }
  AVIFileRelease(pFile);

  // MeasureDvType1 sets m_bAudioNot48k itself from the decoded sound, so the test below is skipped
  // when it succeeds.
  if (m_bDvType1 && MeasureDvType1()) return ZtFile::Probe();
  if (m_bHasAudio) m_bAudioNot48k = m_audioFormat.nSamplesPerSec != 48000 ? 1 : 0;
  return ZtFile::Probe();
}

HWND ZtAviFile::ShowProperties(HWND hParent, HWND hOpenWindow) {
  return ZtCallPropertiesHook(1, this, hParent, hOpenWindow);
}

BOOL ZtAviFile::IsCompatibleWith(ZtFile* pOther, BOOL bVideo, BOOL bAudio) {
  if (pOther == nullptr || !pOther->IsKindOf(ZT_RUNTIME_CLASS(ZtAviFile))) return FALSE;
  ZtAviFile* other = static_cast<ZtAviFile*>(pOther);
  if (!Probe() || !other->Probe()) return FALSE;
  if (IsDv() != other->IsDv() || IsDvType1() != other->IsDvType1()) return FALSE;
  if (bVideo) {
    if (!m_bHasVideo || !other->m_bHasVideo) return FALSE;
    // The rates must be equal to the last bit: 30000/1001 and 2997/100 count as different.
    if (other->GetFrameRate() != m_dFrameRate) return FALSE;
    const BITMAPINFOHEADER& a = m_videoFormat;
    const BITMAPINFOHEADER& b = other->m_videoFormat;
    if (a.biCompression != b.biCompression || a.biWidth != b.biWidth || a.biHeight != b.biHeight ||
        a.biBitCount != b.biBitCount)
      return FALSE;
  }
  if (bAudio) {
    if (!m_bHasAudio || !other->m_bHasAudio) return FALSE;
    const WAVEFORMATEX& a = m_audioFormat;
    const WAVEFORMATEX& b = other->m_audioFormat;
    if (a.wFormatTag != b.wFormatTag || a.nSamplesPerSec != b.nSamplesPerSec ||
        a.wBitsPerSample != b.wBitsPerSample || a.nChannels != b.nChannels)
      return FALSE;
  }
  return TRUE;
}

std::string* ZtAviFile::GetInfo(std::string* pOut, const char* pszKey) {
  if (pszKey != nullptr) return LookupInfo(pOut, pszKey);
  if (m_strInfo.empty()) {
    std::string base;
    // The base call probes the file and stores its own text in m_strInfo; the assignment below
    // replaces that with the text that also has the type entries.
    ZtFile::GetInfo(&base, nullptr);
    if (IsDv())
      base += IsDvType1() ? "TYPE=DVAVI;SUBTYPE=TYPE1;" : "TYPE=DVAVI;SUBTYPE=TYPE2;";
    else
      base += "TYPE=AVI;";
    m_strInfo = ZtUpper(base);
  }
  *pOut = m_strInfo;
  return pOut;
}

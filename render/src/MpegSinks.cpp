/*
 * Encodes uncompressed pictures or sound arriving from a filter graph into MPEG files. The shared
 * sink owns a filter and one input pin, which hand it the media type, the samples, the end of
 * stream and the stop; the video and audio sinks do the encoding. SetParameters just stores the
 * settings and the first sample opens the encoder, so they must be set before the graph runs.
 * Samples, finishing and closing are serialized by the receive lock, which is taken after the
 * filter lock where both are needed.
 */
#include <render/MpegSinks.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <engine/ZtMpegFile.h>
#include <mp2enc/mp2enc.h>
#include <mpeg/MpvEnc.h>

#include <new>

// ---- The sink as a filter -----------------------------------------------------

CMpegSink::CMpegSink(LPCSTR pName, IUnknown* pUnk, HRESULT* phr) : CUnknown(pName, pUnk, phr) {
  HRESULT hr = S_OK;
  m_pFilter = new (std::nothrow) CMpegSinkFilter(this, &m_filterLock, &hr);
  if (m_pFilter != nullptr) m_pPin = new (std::nothrow) CMpegSinkPin(this, m_pFilter, &m_filterLock, &hr);
  if ((m_pFilter == nullptr || m_pPin == nullptr) && phr != nullptr) *phr = E_OUTOFMEMORY;
}

// The pin goes first, since it was built with a pointer to the filter.
CMpegSink::~CMpegSink() {
  delete m_pPin;
  delete m_pFilter;
}

IBaseFilter* CMpegSink::GetFilter() { return m_pFilter; }

// The filter interfaces are answered by the inner filter, the position interfaces by whatever lies
// upstream of the pin, and the rest by the sink itself.
HRESULT CMpegSink::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  CAutoLock lock(&m_filterLock);
  if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist)
    return m_pFilter != nullptr ? m_pFilter->NonDelegatingQueryInterface(riid, ppv) : E_NOINTERFACE;
  if (IsPositionInterface(riid)) return QueryUpstreamPosition("MPEG sink position", GetOwner(), m_pPin, riid, ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CMpegSink::OnReceive(IMediaSample* pSample) {
  CAutoLock lock(&m_receiveLock);
  // After end of stream the file is complete; nothing more goes in.
  if (m_bEnded) return S_FALSE;
  // Zero is what remains when a sample carries no times.
  REFERENCE_TIME start = 0, stop = 0;
  pSample->GetTime(&start, &stop);
  BYTE* data = nullptr;
  const HRESULT hr = pSample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  return EncodeUnit(start, stop, data, pSample->GetActualDataLength()) ? S_OK : E_FAIL;
}

// Finishes the file once, however often the end is announced. The flag is set before finishing, so
// that OnReceive turns later samples away even if finishing fails.
void CMpegSink::OnEndOfStream() {
  CAutoLock lock(&m_receiveLock);
  if (m_bEnded) return;
  m_bEnded = true;
  m_bCompleted = FinishStream();
}

void CMpegSink::OnStop() {
  // Waits for a sample that is still being encoded, so that the encoder is not closed underneath
  // it.
  CAutoLock lock(&m_receiveLock);
  CloseStream();
}

// The filter shares the sink's owner and so belongs to the same COM object: references to it are
// counted there, and the sink deletes it directly instead of releasing it.
CMpegSinkFilter::CMpegSinkFilter(CMpegSink* pSink, CCritSec* pLock, HRESULT* phr)
    : CBaseFilter("MPEG sink", pSink->GetOwner(), pLock, GUID_NULL, phr), m_pSink(pSink) {}

CBasePin* CMpegSinkFilter::GetPin(int n) { return n == 0 ? m_pSink->m_pPin : nullptr; }

HRESULT CMpegSinkFilter::Stop() {
  CAutoLock lock(m_pLock);
  m_pSink->OnStop();
  return CBaseFilter::Stop();
}

HRESULT CMpegSinkFilter::Pause() {
  CAutoLock lock(m_pLock);
  return CBaseFilter::Pause();
}

HRESULT CMpegSinkFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(m_pLock);
  return CBaseFilter::Run(tStart);
}

CMpegSinkPin::CMpegSinkPin(CMpegSink* pSink, CMpegSinkFilter* pFilter, CCritSec* pLock, HRESULT* phr)
    : CSinkInputPin("MPEG sink input", pFilter, pLock, phr, L"Input", pSink), m_pMpegSink(pSink) {}

HRESULT CMpegSinkPin::SetMediaType(const CMediaType* pmt) {
  const HRESULT hr = CSinkInputPin::SetMediaType(pmt);
  // The sink takes over the format just after the base class has accepted it.
  if (SUCCEEDED(hr)) m_pMpegSink->TakeInputType(pmt);
  return hr;
}

HRESULT CMpegSinkPin::EndOfStream() {
  // A pin that is stopped or flushing must not complete the file.
  const HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  m_pMpegSink->OnEndOfStream();
  // Outside the receive lock: the base takes the filter lock, which comes
  // first.
  return CSinkInputPin::EndOfStream();
}

// ---- Video ------------------------------------------------------------------

CMpegVideoSink::CMpegVideoSink(IUnknown* pUnk, HRESULT* phr) : CMpegSink("MPEG video sink", pUnk, phr) {}

CMpegVideoSink::~CMpegVideoSink() {
  // The encoder is closed while its context still exists.
  CloseEncoder();
  if (m_pContext != nullptr) MpvEnc_DestroyContext(m_pContext);
}

// The size test lets TakeInputType read the bitmap header without checking again.
HRESULT CMpegVideoSink::CheckInputType(const CMediaType* pmt) {
  return pmt->formattype == FORMAT_VideoInfo && pmt->majortype == MEDIATYPE_Video &&
                 pmt->subtype == MEDIASUBTYPE_RGB24 && pmt->pbFormat != nullptr &&
                 pmt->cbFormat >= sizeof(VIDEOINFOHEADER)
             ? S_OK
             : E_INVALIDARG;
}

void CMpegVideoSink::TakeInputType(const CMediaType* pmt) {
  m_input = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->pbFormat)->bmiHeader;
}

void CMpegVideoSink::SetParameters(const char* pszPath, int nWidth, int nHeight, int nMuxType,
                                   int nFrameRateCode, int nBitRate, int nAspect, int nProfile,
                                   int nLevel, int bVbr, int nSearch, const BYTE* pIntra,
                                   const BYTE* pNonIntra, int bInterlaced, int nTopFirst,
                                   int bDeinterlace, int nFrameCount) {
  m_strPath = pszPath;
  m_nWidth = nWidth;
  m_nHeight = nHeight;
  m_nMuxType = nMuxType;
  m_nFrameRateCode = nFrameRateCode;
  m_nBitRate = nBitRate;
  m_nAspect = nAspect;
  m_nProfile = nProfile;
  m_nLevel = nLevel;
  m_bVbr = bVbr;
  // The scale is turned round: 0 becomes 2, 1 stays 1, and anything else becomes 0.
  m_nSearch = nSearch == 0 ? 2 : nSearch == 1 ? 1 : 0;
  // The matrices are copied, 64 bytes each, so the caller's tables need not outlive the call. A
  // null pointer means that none is handed to the encoder.
  m_bIntra = pIntra != nullptr;
  if (pIntra) std::memcpy(m_intra, pIntra, 64);
  m_bNonIntra = pNonIntra != nullptr;
  if (pNonIntra) std::memcpy(m_nonIntra, pNonIntra, 64);
  m_bInterlaced = bInterlaced;
  m_nTopFirst = nTopFirst;
  m_bDeinterlace = bDeinterlace;
  m_nFrameCount = nFrameCount;
}

// Forces the values that the chosen format prescribes. It may run just once per sink, because the
// last line turns the bit rate from bits into thousands of bits; m_bNeedsOpen in EncodeSample sees
// to that.
void CMpegVideoSink::ApplyBitrateRules() {
  switch (m_nMuxType) {
    case MPVENC_MPEG1: m_nVbv = 20; break;
    case MPVENC_VCD: m_nBitRate = 1150000; m_nVbv = 20; break;
    case MPVENC_MPEG2: case MPVENC_DVD: m_nVbv = 112; break;
    case MPVENC_SVCD: m_nBitRate = std::min(m_nBitRate, 2600000); m_nVbv = 112; break;
    default: break;
  }
  const int code = m_nFrameRateCode;
  if (code == 1 || code == 4 || code == 5 || code == 2 || code == 3) {
    // Row 0 is codes 1, 4 and 5, row 1 is code 2 (24) and row 2 is code 3 (25). VCD at code 4
    // therefore becomes 352x240, and at code 3 352x288, whatever size was asked for.
    const int row = code == 3 ? 2 : code == 2 ? 1 : 0;
    m_nVideoFormat = row == 0 ? 2 : row == 1 ? 0 : 1;
    switch (m_nMuxType) {
      case MPVENC_MPEG1: m_nAspect = 0; break;
      case MPVENC_VCD:
        if (row == 0) m_nWidth = 352, m_nHeight = 240, m_nAspect = 11;
        else if (row == 2) m_nWidth = 352, m_nHeight = 288, m_nAspect = 7;
        else m_nAspect = 0;
        break;
      case MPVENC_SVCD:
        if (row == 0) m_nWidth = 480, m_nHeight = 480;
        else if (row == 2) m_nWidth = 480, m_nHeight = 576;
        m_nAspect = 1;
        break;
      case MPVENC_DVD:
        if (row == 0) m_nWidth = 720, m_nHeight = 480;
        else if (row == 2) m_nWidth = 720, m_nHeight = 576;
        m_nAspect = 1;
        break;
      default: m_nAspect = 1; break;
    }
  }
  if (m_nBitRate <= 0 || m_nBitRate >= 104857200) {
    // Scales 1150000 by the area relative to 352x240 and cuts it to a multiple of 400: 320x240
    // gives 1045454, then 1045200, and 1045 after the division below.
    const double rate = m_nWidth / 352.0 * m_nHeight / 240.0 * 1150000.0;
    m_nBitRate = static_cast<int>(rate) / 400 * 400;
  }
  m_nBitRate /= 1000;
}

bool CMpegVideoSink::OpenEncoder() {
  // The context is kept when the encoder is opened a second time after the field order is found.
  if (m_pContext == nullptr) m_pContext = MpvEnc_CreateContext();
  if (m_pContext == nullptr) {
    m_strError = "the video encoder has no memory";
    return false;
  }
  if (MpvEnc_Open(m_pContext, m_strPath.c_str(), m_nMuxType, m_nProfile, m_nLevel, 12, 3,
                  m_bVbr ? 0 : 1, m_nBitRate, m_nVbv, m_nSearch, m_nWidth, m_nHeight,
                  m_nVideoFormat, m_nFrameRateCode - 1, m_nAspect, m_nFrameCount,
                  m_bIntra ? 1 : 0, m_bIntra ? m_intra : nullptr, m_bNonIntra ? 1 : 0,
                  m_bNonIntra ? m_nonIntra : nullptr, 0, m_bInterlaced, m_nTopFirst, "") < 0) {
    const char* reason = MpvEnc_GetError(m_pContext);
    m_strError = std::string("the video encoder cannot open ") + m_strPath +
                 (reason && *reason ? std::string(": ") + reason : std::string());
    return false;
  }
  // The encoder is open here just so that Convert can use its context. m_bOpen stays false, and
  // that tells EncodeSample, Finish and CloseEncoder that no frame has been coded yet.
  if (m_bInterlaced && m_nTopFirst == -1) return true;  // detecting the field order
  m_bOpen = true;
  return true;
}

// Needs an opened context, which supplies the frame size. It does not deinterlace, since the field
// detection needs both fields as they came.
bool CMpegVideoSink::Convert(const BYTE* pData, std::vector<BYTE>& frame) {
  frame.assign(static_cast<size_t>(MpvEnc_FrameBytes(m_pContext)), 0);
  if (frame.empty()) return false;
  MpvEnc_ConvertDib(m_pContext, &m_input, pData, frame.data(), 0);
  return true;
}

// Returns the data as it is when it is long enough for padded rows, a spread copy when it holds
// just the bare rows, and null when it is shorter still. At 350x240 a row has 1050 bytes and a
// padded one 1052, so 252000 bytes become 252480. The copy lives in m_padded and lasts until the
// next call.
const BYTE* CMpegVideoSink::BitmapRows(const BYTE* pData, int nLength) {
  // The converter reads bitmap rows padded to 4 bytes; the editor's rows are
  // width x 3 bytes, so they are spread out when the two differ.
  const size_t row = static_cast<size_t>(std::max<LONG>(m_input.biWidth, 0)) * m_input.biBitCount / 8;
  const size_t padded = (row + 3) & ~static_cast<size_t>(3);
  const size_t rows = static_cast<size_t>(std::abs(m_input.biHeight));
  const size_t length = nLength > 0 ? static_cast<size_t>(nLength) : 0;
  if (length >= padded * rows) return pData;
  if (length < row * rows) return nullptr;
  m_padded.resize(padded * rows);
  for (size_t y = 0; y < rows; ++y) std::memcpy(&m_padded[y * padded], pData + y * row, row);
  return m_padded.data();
}

int CMpegVideoSink::DetectTopFirst(const BYTE* pF0, const BYTE* pF1, int nWidth, int nHeight, int nStride) {
  // Top first, the fields follow each other as T0 B0 T1 B1; bottom first as
  // B0 T0 B1 T1. Both orders share the pairs inside a frame; they differ in
  // the pair across the frames: B0 then T1, or T0 then B1. The order whose
  // neighbours in time match better is the material's. A bottom line is
  // compared with the mean of the top lines above and below it.
  auto line = [nStride](const BYTE* f, int y) { return f + static_cast<size_t>(y) * static_cast<size_t>(nStride); };
  std::int64_t dTop = 0, dBottom = 0;
  // Takes the odd lines, which are the bottom field, and stops early enough that a top line lies
  // below each.
  for (int y = 1; y + 1 < nHeight; y += 2) {
    const BYTE* b0 = line(pF0, y);
    const BYTE* b1 = line(pF1, y);
    const BYTE* t0a = line(pF0, y - 1);
    const BYTE* t0b = line(pF0, y + 1);
    const BYTE* t1a = line(pF1, y - 1);
    const BYTE* t1b = line(pF1, y + 1);
    for (int x = 0; x < nWidth; ++x) {
      // The bottom value is doubled instead of halving the sum of its neighbours, which keeps
      // whole numbers: 100 against 100 and 102 gives 2.
      dTop += std::abs(2 * b0[x] - t1a[x] - t1b[x]);
      dBottom += std::abs(2 * b1[x] - t0a[x] - t0b[x]);
    }
  }
  // Equal sums, as in a still picture, count as top first.
  return dTop <= dBottom ? 1 : 0;
}

bool CMpegVideoSink::EncodeSample(std::int64_t, std::int64_t llStop, const BYTE* pSample, int nLength) {
  // Opened with the first sample, when the input format is known as well as the settings.
  if (m_bNeedsOpen) {
    m_bNeedsOpen = false;
    ApplyBitrateRules();
    if (!OpenEncoder()) {
      m_bFailed = true;
      return false;
    }
  }
  // A failed open refuses every frame instead of dropping them silently.
  if (m_bFailed) return false;
  const BYTE* pData = BitmapRows(pSample, nLength);
  if (pData == nullptr) {
    m_strError = "a picture is shorter than its format";
    return false;
  }
  // While the field order is unknown the first two frames are held back, because comparing them is
  // what decides it.
  if (m_bInterlaced && m_nTopFirst == -1 && m_nFrameIndex < 2) {
    std::vector<BYTE>& held = m_held[m_nFrameIndex];
    // The field lines are the luma lines of the converted picture.
    Convert(pData, held);
    if (m_nFrameIndex == 1) {
      // Luma lines of the converted picture are whole macroblocks wide.
      m_nTopFirst = DetectTopFirst(m_held[0].data(), m_held[1].data(), m_nWidth, m_nHeight, (m_nWidth + 15) / 16 * 16);
      // The order is handed over when the encoder opens, so it is closed and opened again with the
      // answer. This time OpenEncoder sets m_bOpen, and the next frames take the normal path.
      DWORD summary[93], count = 0;
      MpvEnc_Close(m_pContext, summary, &count);
      if (!OpenEncoder()) {
        m_bFailed = true;
        return false;
      }
      // Both held frames are always coded.
      MpvEnc_EncodeFrame(m_pContext, m_held[0].data(), 0, 0);
      MpvEnc_EncodeFrame(m_pContext, m_held[1].data(), 0, 0);
      m_held[0].clear();
      m_held[1].clear();
    }
    ++m_nFrameIndex;
    if (m_pProgress) *m_pProgress = llStop;
    return true;
  }
  if (!m_bOpen) return false;
  // Frames past the announced count would only be dropped by the encoder.
  if (m_nFrameCount > 0 && m_nFrameIndex >= m_nFrameCount) return true;
  // Converted straight into the encoder's own frame store.
  BYTE* frame = MpvEnc_NextFrame(m_pContext);
  if (frame == nullptr) return false;
  MpvEnc_ConvertDib(m_pContext, &m_input, pData, frame, m_bDeinterlace);
  MpvEnc_EncodeFrame(m_pContext, frame, 0, 0);
  ++m_nFrameIndex;
  if (m_pProgress) *m_pProgress = llStop;
  return true;
}

bool CMpegVideoSink::Finish() {
  // An error text set earlier is kept, as it names the actual cause.
  if (m_bFailed || m_nFrameIndex == 0) {
    CloseEncoder();
    if (m_strError.empty()) m_strError = "no picture reached the video encoder";
    return false;
  }
  if (m_bInterlaced && !m_bOpen && !m_held[0].empty()) {
    // A one-frame movie never reached the second detection frame.
    m_nTopFirst = 1;
    DWORD summary[93], count = 0;
    MpvEnc_Close(m_pContext, summary, &count);
    if (!OpenEncoder()) {
      m_bFailed = true;
      CloseEncoder();
      return false;
    }
    MpvEnc_EncodeFrame(m_pContext, m_held[0].data(), 0, 0);
  }
  // Frames the encoder still holds must be written before it is closed.
  if (m_bOpen) MpvEnc_Flush(m_pContext);
  CloseEncoder();
  return true;
}

void CMpegVideoSink::CloseEncoder() {
  m_held[0].clear();
  m_held[1].clear();
  // The second condition also covers an encoder that was opened for detecting the field order,
  // where m_bOpen is still false.
  if (m_pContext != nullptr && (m_bOpen || !m_bNeedsOpen)) {
    DWORD summary[93], count = 0;
    MpvEnc_Close(m_pContext, summary, &count);
  }
  m_bOpen = false;
}

// ---- Audio ------------------------------------------------------------------

CMpegAudioSink::CMpegAudioSink(IUnknown* pUnk, HRESULT* phr) : CMpegSink("MPEG audio sink", pUnk, phr) {}

CMpegAudioSink::~CMpegAudioSink() { Close(); }

HRESULT CMpegAudioSink::CheckInputType(const CMediaType* pmt) {
  // 16 bytes is a PCM format without the trailing cbSize field; TakeInputType then leaves that
  // field at zero.
  if (pmt->formattype != FORMAT_WaveFormatEx || pmt->pbFormat == nullptr || pmt->cbFormat < 16)
    return E_INVALIDARG;
  return pmt->majortype == MEDIATYPE_Audio && pmt->subtype == MEDIASUBTYPE_PCM ? S_OK : E_FAIL;
}

void CMpegAudioSink::TakeInputType(const CMediaType* pmt) {
  m_input = WAVEFORMATEX{};
  std::memcpy(&m_input, pmt->pbFormat, std::min<size_t>(pmt->cbFormat, sizeof(WAVEFORMATEX)));
}

void CMpegAudioSink::SetParameters(const char* pszPath, int nBitRateIndex, int nMode,
                                   int nSampleRateIndex, int nLayer) {
  m_strPath = pszPath;
  m_nBitRateIndex = nBitRateIndex;
  m_nMode = nMode;
  m_nSampleRateIndex = nSampleRateIndex;
  m_nLayer = nLayer;
}

bool CMpegAudioSink::Open() {
  MP2ENC_CONFIG config{};
  config.version = 1;
  config.size = sizeof(config);
  config.sampleRate = static_cast<DWORD>(ZtMpegFile::SampleRateFromIndex(m_nSampleRateIndex));
  config.mode = static_cast<DWORD>(m_nMode);
  config.bitRate = static_cast<DWORD>(ZtMpegFile::AudioBitRateFromIndex(m_nLayer, m_nBitRateIndex));
  config.oneFrame = 1;
  // Mode 3 is the one with a single channel.
  const WORD channels = m_nMode == 3 ? 1 : 2;
  // Nothing here resamples or mixes, so the input must already have the rate, channels and 16 bits
  // the encoder is set up for.
  if (m_input.wFormatTag != WAVE_FORMAT_PCM || m_input.wBitsPerSample != 16 ||
      m_input.nChannels != channels || m_input.nSamplesPerSec != config.sampleRate) {
    m_strError = "the audio input does not match the MPEG audio settings";
    return false;
  }
  DWORD outputBytes = 0;
  if (zt_MP2EncOpen(&config, &m_nFrameSamples, &outputBytes, &m_hEncoder) != 0) {
    // A negative handle means that there is no encoder, and Close goes by it.
    m_hEncoder = -1;
    m_strError = "the MPEG audio encoder refuses its settings";
    return false;
  }
  m_output.resize(outputBytes);
  m_pFile = std::fopen(m_strPath.c_str(), "wb");
  if (m_pFile == nullptr) {
    m_strError = "cannot create " + m_strPath;
    return false;
  }
  return true;
}

// Encodes whole frames and leaves the rest for the next call; with bPad the rest is filled up with
// silence and encoded too. With 2304 values to a frame and 5000 pending, two frames go out and 392
// values stay, or 1912 zeros are added for a third.
bool CMpegAudioSink::EncodePending(bool bPad) {
  size_t used = 0;
  while (m_pending.size() - used >= m_nFrameSamples || (bPad && m_pending.size() > used)) {
    if (m_pending.size() - used < m_nFrameSamples) m_pending.resize(used + m_nFrameSamples, 0);
    DWORD written = 0;
    if (zt_MP2EncEncodeFrame(m_hEncoder, m_nFrameSamples, m_pending.data() + used, m_output.data(),
                             &written) != 0) {
      m_strError = "the MPEG audio encoder failed";
      return false;
    }
    if (std::fwrite(m_output.data(), 1, written, m_pFile) != written) {
      m_strError = "cannot write " + m_strPath;
      return false;
    }
    used += m_nFrameSamples;
  }
  // What was used is removed once at the end, not after each frame, which would move the rest of
  // the buffer each time.
  m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(used));
  return true;
}

bool CMpegAudioSink::EncodeSample(std::int64_t llStop, const BYTE* pData, int nLength) {
  if (!m_bOpened) {
    // Set before trying, so a failed open is not repeated with each sample; m_bFailed then refuses
    // the rest.
    m_bOpened = true;
    if (!Open()) m_bFailed = true;
  }
  if (m_bFailed) return false;
  const size_t samples = static_cast<size_t>(nLength) / 2;
  const size_t at = m_pending.size();
  m_pending.resize(at + samples);
  std::memcpy(m_pending.data() + at, pData, samples * 2);
  if (!EncodePending(false)) {
    m_bFailed = true;
    return false;
  }
  if (m_pProgress) *m_pProgress = llStop;
  return true;
}

bool CMpegAudioSink::Finish() {
  bool ok = m_bOpened && !m_bFailed && EncodePending(true);
  // Closing writes out what is still buffered, so a full disk may show up just here and must count
  // as a failure.
  if (m_pFile != nullptr && std::fclose(m_pFile) != 0 && ok) {
    m_strError = "cannot write " + m_strPath;
    ok = false;
  }
  // Cleared so that Close does not close the file a second time.
  m_pFile = nullptr;
  Close();
  if (!m_bOpened && m_strError.empty()) m_strError = "no sound reached the audio encoder";
  return ok;
}

// Can be called repeatedly, as Finish and the destructor both do, because the handle and the file
// are reset.
void CMpegAudioSink::Close() {
  if (m_hEncoder >= 0) zt_MP2EncClose(m_hEncoder);
  m_hEncoder = -1;
  if (m_pFile != nullptr) std::fclose(m_pFile);
  m_pFile = nullptr;
}

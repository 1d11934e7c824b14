// The MPEG sinks of an export: RGB24 frames into a video elementary stream
// through the video encoder, 16-bit PCM into a layer II audio stream.
//
// Each sink is also a renderer filter of the media graph: an outer object
// that owns its filter and the filter's one input pin "Input". Frames and
// blocks are coded on the thread that delivers them; end of stream codes what
// the coders still hold and completes the file.
#pragma once

#include <win/types.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <dshow/streams.h>

struct MpvEncContext;
class CMpegSinkFilter;
class CMpegSinkPin;

// What the two sinks share: the filter, the pin, the filter and receive
// locks, and the end-of-stream bookkeeping.
class CMpegSink : public CUnknown, public CBaseSink {
 public:
  CMpegSink(LPCSTR pName, IUnknown* pUnk, HRESULT* phr);
  ~CMpegSink() override;
  CMpegSink(const CMpegSink&) = delete;
  CMpegSink& operator=(const CMpegSink&) = delete;

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  IBaseFilter* GetFilter();
  // TRUE once end of stream completed the file without an error.
  bool Completed() const { return m_bCompleted; }
  virtual const std::string& GetError() const = 0;
  // Where the stop time of every unit handled goes (progress).
  std::atomic<std::int64_t>* m_pProgress = nullptr;

 protected:
  friend class CMpegSinkFilter;
  friend class CMpegSinkPin;
  // Each sample: coded unless the stream has ended.
  HRESULT OnReceive(IMediaSample* pSample) override;
  virtual void TakeInputType(const CMediaType* pmt) = 0;
  virtual bool EncodeUnit(std::int64_t llStart, std::int64_t llStop, const BYTE* pData, int nLength) = 0;
  virtual bool FinishStream() = 0;
  virtual void CloseStream() = 0;
  // End of stream: the file is completed once.
  void OnEndOfStream();
  // Stop: the coder ends without completing what is held.
  void OnStop();

  CCritSec m_filterLock;
  CCritSec m_receiveLock;
  CMpegSinkFilter* m_pFilter = nullptr;
  CMpegSinkPin* m_pPin = nullptr;
  bool m_bEnded = false;
  bool m_bCompleted = false;
};

class CMpegSinkFilter final : public CBaseFilter {
 public:
  CMpegSinkFilter(CMpegSink* pSink, CCritSec* pLock, HRESULT* phr);
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME tStart) override;

 private:
  CMpegSink* m_pSink;
};

class CMpegSinkPin final : public CSinkInputPin<> {
 public:
  CMpegSinkPin(CMpegSink* pSink, CMpegSinkFilter* pFilter, CCritSec* pLock, HRESULT* phr);
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT EndOfStream() override;
  HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }
  HRESULT ReceiveCanBlock() override { return S_FALSE; }

 private:
  CMpegSink* m_pMpegSink;
};

class CMpegVideoSink final : public CMpegSink {
 public:
  explicit CMpegVideoSink(IUnknown* pUnk = nullptr, HRESULT* phr = nullptr);
  ~CMpegVideoSink() override;

  void SetParameters(const char* pszPath, int nWidth, int nHeight, int nMuxType,
                     int nFrameRateCode, int nBitRate, int nAspect, int nProfile, int nLevel,
                     int bVbr, int nSearch, const BYTE* pIntra, const BYTE* pNonIntra,
                     int bInterlaced, int nTopFirst, int bDeinterlace, int nFrameCount);
  // The input frames: bottom-up RGB24 with rows of width x 3 bytes.
  void SetInputFormat(const BITMAPINFOHEADER& format) { m_input = format; }
  // Encodes one frame; false when the encoder cannot open or the frame is
  // shorter than the input format (the reason is in GetError).
  bool EncodeSample(std::int64_t llStart, std::int64_t llStop, const BYTE* pData, int nLength);
  // Codes every frame still held in the encoder and closes the stream.
  bool Finish();
  void CloseEncoder();
  const std::string& GetError() const override { return m_strError; }
  int GetFrameIndex() const { return m_nFrameIndex; }
  int GetTopFirst() const { return m_nTopFirst; }

  // Field order of two converted frames (luma lines of width bytes, nStride
  // apart): 1 top first.
  static int DetectTopFirst(const BYTE* pF0, const BYTE* pF1, int nWidth, int nHeight, int nStride);

 private:
  HRESULT CheckInputType(const CMediaType* pmt) override;
  void TakeInputType(const CMediaType* pmt) override;
  bool EncodeUnit(std::int64_t llStart, std::int64_t llStop, const BYTE* pData, int nLength) override {
    return EncodeSample(llStart, llStop, pData, nLength);
  }
  bool FinishStream() override { return Finish(); }
  void CloseStream() override { CloseEncoder(); }
  void ApplyBitrateRules();
  bool OpenEncoder();
  bool Convert(const BYTE* pData, std::vector<BYTE>& frame);
  // The frame with its rows padded as a bitmap's; none when it is shorter
  // than the input format.
  const BYTE* BitmapRows(const BYTE* pData, int nLength);

  MpvEncContext* m_pContext = nullptr;
  BITMAPINFOHEADER m_input{};
  bool m_bOpen = false;
  bool m_bNeedsOpen = true;
  bool m_bFailed = false;
  std::vector<BYTE> m_held[2];
  std::vector<BYTE> m_padded;
  std::string m_strPath;
  int m_nWidth = 0, m_nHeight = 0, m_nMuxType = 0, m_nFrameRateCode = 0, m_nBitRate = 0;
  int m_nAspect = 0, m_nProfile = 4, m_nLevel = 8, m_bVbr = 0, m_nSearch = 0;
  BYTE m_intra[64]{}, m_nonIntra[64]{};
  bool m_bIntra = false, m_bNonIntra = false;
  int m_bInterlaced = 0, m_nTopFirst = -1, m_bDeinterlace = 0, m_nFrameCount = 0;
  int m_nVideoFormat = 0, m_nVbv = 112;
  int m_nFrameIndex = 0;
  std::string m_strError;
};

class CMpegAudioSink final : public CMpegSink {
 public:
  explicit CMpegAudioSink(IUnknown* pUnk = nullptr, HRESULT* phr = nullptr);
  ~CMpegAudioSink() override;

  // Bit-rate index of layer II, channel mode, sample-rate index, layer.
  void SetParameters(const char* pszPath, int nBitRateIndex, int nMode, int nSampleRateIndex,
                     int nLayer);
  // The PCM that will arrive; it must match the configuration.
  void SetInputFormat(const WAVEFORMATEX& format) { m_input = format; }
  bool EncodeSample(std::int64_t llStop, const BYTE* pData, int nLength);
  // Pads what is left (less than one frame) with silence, encodes it and
  // closes the file.
  bool Finish();
  const std::string& GetError() const override { return m_strError; }

 private:
  HRESULT CheckInputType(const CMediaType* pmt) override;
  void TakeInputType(const CMediaType* pmt) override;
  bool EncodeUnit(std::int64_t, std::int64_t llStop, const BYTE* pData, int nLength) override {
    return EncodeSample(llStop, pData, nLength);
  }
  bool FinishStream() override { return Finish(); }
  void CloseStream() override { Close(); }
  bool Open();
  bool EncodePending(bool bPad);
  void Close();

  WAVEFORMATEX m_input{};
  std::string m_strPath;
  int m_nBitRateIndex = 0, m_nMode = 0, m_nSampleRateIndex = 0, m_nLayer = 2;
  int m_hEncoder = -1;
  bool m_bOpened = false;
  bool m_bFailed = false;
  std::FILE* m_pFile = nullptr;
  DWORD m_nFrameSamples = 0;
  std::vector<short> m_pending;
  std::vector<BYTE> m_output;
  std::string m_strError;
};

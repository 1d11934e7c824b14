// One full render of an export target: composes every output frame and audio
// block from the track instances and feeds the output chain of the type.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <engine/ZtTargetInst.h>

class ZtDShowEditTarget;
class ZtTrackInst;
class ZtClipInst;
class ZtFilter;
struct IGraphBuilder;
struct IMediaSeeking;
struct IBaseFilter;
struct IPin;
class CMpegVideoSink;
class CMpegAudioSink;
class CEditorInputPin;

class ZtDShowEncodingInst : public ZtTargetInst {
  ZT_DECLARE_RUNTIME_CLASS(ZtDShowEncodingInst, ZtTargetInst)

 public:
  ZtDShowEncodingInst(ZtDShowEditTarget* pTarget, void* pGraph);
  ~ZtDShowEncodingInst() override;

  // Renders the whole range into pszPath; TRUE when the file is complete.
  BOOL RenderTo(const char* pszPath);
  // Fills the instance's preview graph with the two editors and their
  // renderers; the editors take over the instance (self is this instance).
  BOOL BuildPreviewGraph(std::unique_ptr<ZtDShowEncodingInst> self);
  // After an edit of a preview's timeline: the range is the edit's again,
  // and the editors take its new length.
  void ResetPositions();
  // An edit of a clip ends while this instance lives (the clip-edit lock of
  // the kind still held): the track instances take the added, moved or
  // removed clip, and a preview takes the edit's new length.
  BOOL UnlockClips(int nKind, CObject* pObject, int nEvent) override;
  BOOL UnlockFilters(int nKind, CObject* pObject, int nEvent) override;
  // Renders the range dStart..dEnd (seconds) of the edit into pieces that a
  // smart target joins: for MPEG a video and an audio elementary stream,
  // either of them left out when its path is null.
  BOOL RenderPiece(double dStart, double dEnd, const char* pszVideo, const char* pszAudio,
                   BOOL bVideoFromFile);
  // An AVI or DV-AVI movie of the pictures pVideoSource delivers and the
  // edit's sound from dStart to dEnd.
  BOOL RenderJoined(double dStart, double dEnd, IBaseFilter* pVideoSource, const char* pszOutput);
  // The clip's sample at a source time from the editor input pin its
  // source is connected to, connecting the source on the clip's first use;
  // null when the clip has no source that plays.
  void* FetchClipSample(ZtClipInst* pInst, std::int64_t llSourceTime, int* pnSize) override;
  // Samples of the clip come from the editor input pin its source is
  // connected to (none: the pin is no longer the clip's).
  void MapClipPin(ZtClipInst* pInst, CEditorInputPin* pPin);
  CEditorInputPin* FindPinOfClip(ZtClipInst* pInst);
  // Adds the clip's file to the graph (m_pGraph) and connects its pictures
  // (RGB24) or its sound (the render's PCM format) to the next input pin of
  // the editor of the clip's kind; bOnDemand: the composer wants it now, for
  // source time t. A source that fails is told once; it is tried again after
  // an edit of the clip. Pictures that fail make an export fail.
  HRESULT ConnectSourceFile(ZtClipInst* pInst, BOOL bOnDemand, std::int64_t t);
  // Connects the source of every file clip of each kind that has an editor
  // (only Windows Media files with bAsfOnly), before the graph runs.
  void ConnectSources(BOOL bAsfOnly);
  // The source time of the composer's first fetch of the clip, walking the
  // range from llOrigin (a timeline time; the range's start by default).
  std::int64_t FirstFetchTime(ZtClipInst* pInst) const { return FirstFetchTime(pInst, m_llStart); }
  std::int64_t FirstFetchTime(ZtClipInst* pInst, std::int64_t llOrigin) const;
  // Where to seek the clip's sound source to continue from source time
  // llFrom: resampled sound goes to the last time on the grid of both rates
  // at or before it, so that its samples land where a resampling of the
  // whole file puts them (the pin cuts what comes before llFrom).
  std::int64_t SourceSeekTime(ZtClipInst* pInst, std::int64_t llFrom) const;
  // Stops both editors ahead of the graph, so that a source being connected
  // while the render stops finds the graph free.
  void StopEditors();
  // Number of output frames of the range: round(range x frame rate).
  int GetFrameCount() const;

  // One output unit (kind 0 video frame, 1 audio block) for timeline time t.
  // 0 when an export's picture is not whole: a clip's source gave no frame
  // (PictureFault tells which).
  int ComposeOutput(int nKind, std::int64_t t, void* pOut);
  // The first picture an export could not produce, as an error text; empty
  // when there was none.
  std::string PictureFault();
  void RenderClipInto(int nKind, void** ppBuffer, ZtClipInst* pClip, std::int64_t t);
  void ApplyEffect(ZtFilter* pFilter, void* pBuffer, std::int64_t t0, std::int64_t t1);
  void ApplyTransition(int nKind, ZtFilter* pFilter, void* pFirst, void* pSecond, void* pOut,
                       std::int64_t t0, std::int64_t t1);
  void MixLayers(int nKind, const void* pLower, const void* pUpper, void* pOut);
  void BlankBuffer(int nKind, void* pBuffer);
  void CopyToBuffer(int nKind, void** ppDst, const void* pSrc);
  void* AllocWorkBuffer(int nKind);
  void FreeWorkBuffers(int nKind);
  int UnitBytes(int nKind) const { return nKind == 0 ? GetFrameBytes() : GetAudioBlockBytes(); }
  std::int64_t UnitDuration(int nKind) const;

  std::vector<ZtTrackInst*> m_videoTracks;  // owned
  std::vector<ZtTrackInst*> m_audioTracks;  // owned
  // Instances of removed clips: a composer or an editor input pin may still
  // hold them, so they go with this instance.
  std::vector<ZtClipInst*> m_retired;  // owned
  ZtDShowEditTarget* m_pEditTarget;
  std::int64_t m_llStart = 0;
  std::int64_t m_llStop = 0;

  // ---- Graph renders: AVI, DV-AVI, WMV and WAV (OutputChains.cpp) ----
  // Runs the composed streams through the output chain of the type; a piece
  // may leave out either stream, or take its video from an AVI file or from
  // a source filter.
  BOOL RenderGraph(const char* pszPath, bool bVideo = true, bool bAudio = true,
                   const char* pszVideoSource = nullptr, IBaseFilter* pVideoSource = nullptr);
  // The output chains: TRUE when the writing end of the graph is built. Each
  // hands back the IMediaSeeking of its writer as the progress source.
  BOOL BuildAviChain(IGraphBuilder* pGraph, BOOL bPreview, IMediaSeeking** ppSeeking,
                     const char* pszPath, BOOL bVideo, BOOL bAudio);
  BOOL BuildAviVideoChain(IGraphBuilder* pGraph, IMediaSeeking** ppSeeking, const char* pszSource,
                          const char* pszPath);
  // The same with the pictures of a source filter not yet in the graph.
  BOOL BuildAviVideoChain(IGraphBuilder* pGraph, IMediaSeeking** ppSeeking, IBaseFilter* pSource,
                          const char* pszPath);
  BOOL BuildDvAviChain(IGraphBuilder* pGraph, BOOL bPreview, IMediaSeeking** ppSeeking,
                       const char* pszPath, BOOL bVideo, BOOL bAudio);
  BOOL BuildWmvChain(IGraphBuilder* pGraph, BOOL bPreview, IMediaSeeking** ppSeeking, const char* pszPath);
  BOOL BuildWavChain(IGraphBuilder* pGraph, IMediaSeeking** ppSeeking, const char* pszPath);
  // Error texts of an HRESULT to the joblist as errors.
  void LogDShowErrorText(HRESULT hr);
  void LogHResultText(HRESULT hr);
  // TRUE when the composed stream of the kind runs 0.5 s or more ahead of
  // the other one (which then holds it back).
  BOOL IsStreamAhead(int nKind, std::int64_t t);
  void SetStreamPosition(int nKind, std::int64_t t, bool bDone);

  IBaseFilter* m_pVideoEditor = nullptr;  // the graph holds their references
  IBaseFilter* m_pAudioEditor = nullptr;
  // Where the writer or the sinks have got to, from the start of the range.
  std::atomic<std::int64_t> m_llVideoPosition{0};
  std::atomic<std::int64_t> m_llAudioPosition{0};
  // A clip's pictures could not be connected: the export fails.
  std::atomic<bool> m_bSourceFailed{false};

 private:
  // The AVI video chain from a file's source (pszFile) or from pFilter.
  BOOL BuildAviVideoChain(IGraphBuilder* pGraph, IMediaSeeking** ppSeeking, const char* pszFile, IBaseFilter* pFilter,
                          const char* pszPath);
  // The source pin into the first free input of the sink, through the
  // compressor when there is one (added to the graph under that name); an
  // audio compressor's output pin takes the stored sound format before it
  // connects onwards. Logs the failure and returns FALSE when one fails.
  BOOL ConnectToSink(IGraphBuilder* pGraph, IPin* pSource, IBaseFilter* pCompressor, const wchar_t* pszName,
                     IBaseFilter* pSink, bool bAudio);
  // The composed streams: 24-bit RGB pictures of the render size and 16-bit
  // PCM sound of that rate and channel count, both from the range's start.
  void SetComposedFormats(DWORD nRate, WORD nChannels);
  // The "Video Editor" and "Audio Editor" wanted, added to the graph.
  BOOL AddEditors(IGraphBuilder* pGraph, bool bVideo, bool bAudio);
  // Runs the built graph to its end, a cancel or a failure, reporting
  // progress from the writer's position (or the sinks'); TRUE when complete.
  BOOL RunGraph(IGraphBuilder* pGraph, IMediaSeeking* pProgress);
  void TearDownGraph(IGraphBuilder* pGraph);
  // The MPEG chain: each editor into its encoder sink, the pictures with a
  // preview branch when bPreview is set.
  BOOL BuildMpegChain(IGraphBuilder* pGraph, BOOL bPreview, const char* pszVideo, const char* pszAudio);
  BOOL RenderMpeg(const char* pszPath);
  BOOL EncodeMpeg(const char* pszVideo, const char* pszAudio);
  bool m_bPiece = false;
  CMpegVideoSink* m_pVideoSink = nullptr;  // one reference each during an MPEG render
  CMpegAudioSink* m_pAudioSink = nullptr;
  bool Continue();
  std::vector<std::vector<BYTE>*> m_work[2];
  std::vector<BYTE> m_scratch[2];
  std::vector<BYTE> m_zero[2];
  std::atomic<std::int64_t> m_llStreamAt[2]{};
  std::atomic<bool> m_bStreamDone[2]{};
  std::mutex m_pinMapLock;
  std::map<ZtClipInst*, CEditorInputPin*> m_clipPins;
  std::mutex m_connectLock;  // one source connection at a time
  std::set<ZtClipInst*> m_failedSources;
  std::set<ZtClipInst*> m_announced;  // under m_pinMapLock
  int m_nSourceNotices = 0;
  int m_nSources = 0;
  std::mutex m_faultLock;
  std::string m_strPictureFault;
};

// The steps the output chains share: pin searches, the preview branch,
// compressors named by moniker, a compressor's audio format, the AVI file end
// and its multiplexer settings.
#pragma once

#include <string>
#include <vector>

#include <com/comptr.h>
#include <dshow/dshow.h>
#include <media/writers.h>
#include <wmf/wmsdk.h>

class ZtJoblist;

// A job property that is on unless it is set and reads as 0 ("ProgressView",
// "VideoPreview", "AudioPreview"); on without a joblist.
bool JobPropertyOn(ZtJoblist* pJoblist, const char* pszName);
// UTF-8 text (a path, a filter name) as the graph's UTF-16.
std::wstring Wide(const char* text);
// The filter's first pin of that direction.
ComPtr<IPin> FindFirstPin(IBaseFilter* pFilter, PIN_DIRECTION dir);
// The first unconnected pin of that direction: kind 0 any, kind 1 one named
// as a video input ("Video", "Input 01", "Input 02", "Video Input 01/02"),
// kind 2 as an audio input; names compare without regard to case.
ComPtr<IPin> FindPinByName(IBaseFilter* pFilter, PIN_DIRECTION dir, int nKind);
// A Smart Tee and a Video Renderer on the source pin; the tee's "Capture"
// pin, or the source pin when there is no Smart Tee.
ComPtr<IPin> AddPreviewBranch(IGraphBuilder* pGraph, IPin* pSource);
// The filter a moniker display name binds to; none for an empty name or one
// that does not parse or bind.
ComPtr<IBaseFilter> BindFilterMoniker(const std::string& strName);
// Sets the stored WAVEFORMATEX (padded to 18 bytes) on a compressor's output
// pin when its current format is a WAVEFORMATEX one.
void ApplyAudioFormatBlob(IAMStreamConfig* pConfig, const std::vector<BYTE>& block);
// An AVI Mux and a File Writer for the path, in overwrite mode; the mux, its
// IMediaSeeking through ppSeeking and the builder that made them.
ComPtr<IBaseFilter> OpenAviFileSink(IGraphBuilder* pGraph, const char* pszPath, IMediaSeeking** ppSeeking,
                                    ComPtr<ICaptureGraphBuilder2>* pBuilder);
// Full interleaving; the AVI 1.0 index by the version setting (10: on, other
// values above 0: off, 0: the mux's default).
void ConfigureAviMux(IBaseFilter* pFilter, int nAviVersion);
// The graph's control and event interfaces, with the graph's clock taken
// away so that it streams as fast as its filters go.
void UnclockedGraphControls(IGraphBuilder* pGraph, ComPtr<IMediaControl>* pControl, ComPtr<IMediaEvent>* pEvents);
// Takes every filter out of the graph, so that the graph and its filters can
// be released in any order.
void RemoveAllFilters(IGraphBuilder* pGraph);
// The Windows Media profile manager (our own, linked in).
HRESULT LoadWmProfileManager(IWMProfileManager** ppManager);

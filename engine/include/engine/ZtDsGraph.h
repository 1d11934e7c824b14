// Helpers that wire the engine's media graphs: the media-type classification
// table, the source-to-target connection through parsers, decoders and
// converters, and small walks over connected filters.
#pragma once

#include <dshow/dshow.h>

#include <string>

// Class identifiers of the classification table (besides the system's own).
extern const GUID CLSID_Yuy2FilterMarker;      // build the engine's Yuy2Filter
extern const GUID CLSID_Mpeg2Splitter;         // the ztmpeg2splitter filter
extern const GUID CLSID_Mpeg2VideoDecoder;
extern const GUID IID_IMpeg2VideoDecoderControl;
extern const GUID CLSID_Mpeg2AudioDecoder;
extern const GUID CLSID_Ac3AudioDecoder;
extern const GUID CLSID_LpcmAudioDecoder;
extern const GUID CLSID_AsfVideoStreamHandler;
extern const GUID CLSID_AsfAudioStreamHandler;
extern const GUID MEDIATYPE_AsfStream;         // the streams those two handlers take
extern const GUID ASF_Video_Media;
extern const GUID ASF_Audio_Media;
extern const GUID FORMAT_Tagged;               // content for the decrypt/tag filter

// The display name of the system's decrypt/tag filter.
extern const char* const g_szDecryptTagDisplayName;

// The control interface of the MPEG-2 video decoder: three settings, each
// taking one value.
struct IMpeg2VideoDecoderControl : IUnknown {
  virtual HRESULT SetMode(DWORD value) = 0;
  virtual HRESULT SetOutputLevel(DWORD value) = 0;
  virtual HRESULT SetFastDecoding(BYTE value) = 0;
};
ZT_DEFINE_IID_TRAIT(IMpeg2VideoDecoderControl, IID_IMpeg2VideoDecoderControl);

// The class to use for a pin offering `type`: a filter, &GUID_NULL when the
// type is final, CLSID_Yuy2FilterMarker, or nullptr. Some rows store a filter
// display name in *displayName (left untouched otherwise).
const GUID* DsGraph_FindFilterClsid(const AM_MEDIA_TYPE* type, BOOL video, std::string* displayName,
                                    BOOL windowsMediaSource);
// The index-th registered filter of merit MERIT_PREFERRED or more for the
// exact major type and subtype: its moniker display name; 1 when found.
int DsGraph_FindPreferredFilter(const AM_MEDIA_TYPE* type, std::string* displayName, int index);
// Builds the chain from source to the input pin target.
HRESULT DsGraph_Connect(IGraphBuilder* graph, IBaseFilter* source, IPin* target, BOOL video, BOOL decoderOption,
                        const char* extraFilterName, IStream* extraFilterState);
// The index-th output pin of a filter, with a reference; E_FAIL when none.
HRESULT DsGraph_FindPin(IBaseFilter* filter, int index, IPin** pin);
// A free output pin with a decodable type, searched from pin towards the source.
HRESULT DsGraph_FindDecodablePin(IPin* pin, BOOL video, IPin** found);
// 0 stop, 1 pause, 2 run (any other value stops) every filter from the filter
// upstream of pin back to the source, nearest first.
HRESULT DsGraph_SetStateDownstream(IPin* pin, int state);

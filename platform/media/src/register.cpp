// Registration of the media layer's classes with COM and the filter mapper,
// and the choice of source filter for files the async reader cannot type.
#include <media/media.h>
#include <media/writers.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <win/windows.h>

#include "filters.h"

namespace media {
namespace {

// The class factories' entries: none of these classes can be aggregated.
template <HRESULT (*Create)(REFIID, void**)>
HRESULT New(IUnknown* outer, REFIID riid, void** ppv) {
  // The creators take no outer object, so a request to aggregate is refused before anything is
  // built.
  if (outer) return CLASS_E_NOAGGREGATION;
  return Create(riid, ppv);
}
// Binds the kind at compile time. The result is a plain function with the signature New expects,
// so no kind has to be stored beside the factory entry.
template <DemuxKind K>
HRESULT CreateDemuxOf(REFIID riid, void** ppv) {
  return CreateDemux(K, riid, ppv);
}
template <DecoderKind K>
HRESULT CreateDecoderOf(REFIID riid, void** ppv) {
  return CreateDecoder(K, riid, ppv);
}
// The class id is a reference parameter, so one Renderer class can serve several ids: the two
// audio registrations below differ only in it and in their merit.
template <bool Video, const CLSID& Clsid>
HRESULT CreateRendererOf(REFIID riid, void** ppv) {
  return CreateRenderer(Video, Clsid, riid, ppv);
}
// The finished factory entry for one kind: New refuses aggregation, then CreateDemuxOf supplies
// the kind.
template <DemuxKind K>
constexpr auto NewDemux = New<CreateDemuxOf<K>>;
template <DecoderKind K>
constexpr auto NewDecoder = New<CreateDecoderOf<K>>;

// One filter's mapper record: an input pin of the given types and an output pin.
void Register(REFCLSID clsid, const wchar_t* name, DWORD merit, const REGPINTYPES* types,
              UINT count, bool rendered, ZtCreateInstanceFunction create) {
  // GUID_NULL stands for any type, so the output pin promises nothing specific; the real type is
  // settled when the pins connect.
  static const REGPINTYPES kAnyOut[] = {{&GUID_NULL, &GUID_NULL}};
  REGFILTERPINS2 pins[2] = {};
  pins[0].dwFlags = rendered ? REG_PINFLAG_B_RENDERER : 0;
  pins[0].cInstances = 1;
  pins[0].nMediaTypes = count;
  pins[0].lpMediaType = types;
  pins[1].dwFlags = REG_PINFLAG_B_OUTPUT;
  pins[1].cInstances = 1;
  pins[1].nMediaTypes = 1;
  pins[1].lpMediaType = kAnyOut;
  REGFILTER2 rf2{};
  // Version 2 selects the REGFILTERPINS2 form of the pin list, which is what rgPins2 points to.
  rf2.dwVersion = 2;
  rf2.dwMerit = merit;
  // A renderer has no output, so only pins[0] is counted; pins[1] is filled in but stays outside
  // the record.
  rf2.cPins2 = rendered ? 1 : 2;
  rf2.rgPins2 = pins;
  DsRegisterBuiltinFilter(clsid, name, &rf2, create);
}

// Files the async reader cannot type: Windows Media files go to the ASF
// reader, MPEG audio and raw DV files to the generic file source.
HRESULT ResolveSource(LPCWSTR path, CLSID* clsid) {
  // S_FALSE means that this function has no answer for the file. The class id is written only
  // together with S_OK.
  if (path == nullptr) return S_FALSE;
  std::string name;
  // With -1 the length counts the terminator: "clip.mp3" gives 9, and the string is cut back to 8
  // after the conversion.
  const int n = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return S_FALSE;
  name.resize(static_cast<size_t>(n));
  WideCharToMultiByte(CP_UTF8, 0, path, -1, name.data(), n, nullptr, nullptr);
  name.resize(static_cast<size_t>(n - 1));
  FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) return S_FALSE;
  // MPEG audio may follow a run of zero bytes (padding some writers leave).
  std::vector<BYTE> head(64 * 1024);
  // Shrinking to what was read keeps the tests below inside the data of a short file; an empty
  // file leaves head empty and fails each length test.
  head.resize(std::fread(head.data(), 1, head.size(), f));
  std::fclose(f);
  // If the whole block is zero, zeros equals the size and s points just past the end, so the ID3
  // and sync tests must check the length before they read.
  size_t zeros = 0;
  while (zeros < head.size() && head[zeros] == 0) ++zeros;
  const BYTE* b = head.data();
  const size_t got = head.size();
  static const BYTE kAsf[8] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11};
  // The ASF signature counts only at the very start of the file, never after zero bytes.
  if (got >= 8 && std::memcmp(b, kAsf, 8) == 0) {
    *clsid = CLSID_WMAsfReader;
    return S_OK;
  }
  const BYTE* s = b + zeros;
  const bool id3 = zeros + 3 <= got && std::memcmp(s, "ID3", 3) == 0;
  // At the start of the file eleven set bits are enough. After zero bytes the header must also be
  // plausible, with a layer, a bit rate index other than 15 and a sample rate index other than 3.
  // FF FB 90 passes both ways; FF E0 00 passes only at the start, because its layer bits are 0.
  const bool sync = zeros + 4 <= got && s[0] == 0xFF && (s[1] & 0xE0) == 0xE0 &&
                    (zeros == 0 || ((s[1] & 0x06) != 0 && (s[2] & 0xF0) != 0xF0 && (s[2] & 0x0C) != 0x0C));
  // Compared with the first bytes of the file, so zero padding is not skipped for DV.
  const bool dv = got >= 3 && b[0] == 0x1F && b[1] == 0x07 && b[2] == 0x00;
  if (id3 || sync || dv) {
    *clsid = CLSID_ZtMediaFileSource;
    return S_OK;
  }
  return S_FALSE;
}

void RegisterAll() {
  ZtRegisterBuiltInClass(CLSID_MediaDet, New<CreateMediaDet>);
  // These two get a class entry but no mapper record; ResolveSource names them by class id, so
  // both must be creatable that way.
  ZtRegisterBuiltInClass(CLSID_WMAsfReader, NewDemux<DemuxKind::AsfReader>);
  ZtRegisterBuiltInClass(CLSID_ZtMediaFileSource, NewDemux<DemuxKind::FileSource>);
  // The writers are created by class only, never picked by intelligent connect.
  ZtRegisterBuiltInClass(CLSID_AviDest, New<CreateAviMux>);
  ZtRegisterBuiltInClass(CLSID_FileWriter, New<CreateFileWriter>);
  ZtRegisterBuiltInClass(CLSID_WavDest, New<CreateWavDest>);
  ZtRegisterBuiltInClass(CLSID_DVMux, New<CreateDvMux>);
  ZtRegisterBuiltInClass(CLSID_SmartTee, New<CreateSmartTee>);
  ZtRegisterBuiltInClass(CLSID_CaptureGraphBuilder2, New<CreateCaptureBuilder2>);

  // The count given to Register with each of these tables is written by hand and must follow the
  // table. kMpeg1 has four entries and is passed with 4; a smaller count would hide the last
  // types, a larger one would read past the array.
  static const REGPINTYPES kAvi[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_Avi}};
  static const REGPINTYPES kMpeg1[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1System},
                                       {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1VideoCD},
                                       {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1Video},
                                       {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1Audio}};
  static const REGPINTYPES kWave[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_WAVE},
                                      {&MEDIATYPE_Stream, &MEDIASUBTYPE_AU},
                                      {&MEDIATYPE_Stream, &MEDIASUBTYPE_AIFF}};
  static const REGPINTYPES kQt[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_QTMovie}};
  static const REGPINTYPES kPs[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_PROGRAM}};
  // The splitter takes DV as an interleaved stream, while the DV decoder further down lists the
  // same three subtypes under the video major type.
  static const REGPINTYPES kDv[] = {{&MEDIATYPE_Interleaved, &MEDIASUBTYPE_dvsd},
                                    {&MEDIATYPE_Interleaved, &MEDIASUBTYPE_dvhd},
                                    {&MEDIATYPE_Interleaved, &MEDIASUBTYPE_dvsl}};
  Register(CLSID_AviSplitter, L"AVI Splitter", MERIT_NORMAL, kAvi, 1, false,
           NewDemux<DemuxKind::Avi>);
  Register(CLSID_MPEG1Splitter, L"MPEG-I Stream Splitter", MERIT_NORMAL, kMpeg1, 4, false,
           NewDemux<DemuxKind::Mpeg1>);
  Register(CLSID_WAVEParser, L"Wave Parser", MERIT_NORMAL, kWave, 3, false,
           NewDemux<DemuxKind::Wave>);
  Register(CLSID_QuickTimeParser, L"QuickTime Movie Parser", MERIT_NORMAL, kQt, 1, false,
           NewDemux<DemuxKind::QuickTime>);
  Register(CLSID_MPEG2Demultiplexer, L"MPEG-2 Demultiplexer", MERIT_NORMAL, kPs, 1, false,
           NewDemux<DemuxKind::Mpeg2>);
  Register(CLSID_DVSplitter, L"DV Splitter", MERIT_NORMAL, kDv, 3, false, New<CreateDvSplitter>);

  static const REGPINTYPES kMpeg1Video[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Payload},
                                            {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Packet}};
  // MPEG1Payload and MPEG1Packet also appear in the video table; only the major type tells the two
  // decoders apart.
  static const REGPINTYPES kMpeg1Audio[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload},
                                            {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Payload},
                                            {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Packet}};
  static const REGPINTYPES kMpeg2Video[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO}};
  static const REGPINTYPES kMpeg2Audio[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO}};
  static const REGPINTYPES kAc3[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_DOLBY_AC3}};
  static const REGPINTYPES kLpcm[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_DVD_LPCM_AUDIO}};
  static const REGPINTYPES kDvVideo[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_dvsd},
                                         {&MEDIATYPE_Video, &MEDIASUBTYPE_dvhd},
                                         {&MEDIATYPE_Video, &MEDIASUBTYPE_dvsl}};
  // A null subtype matches any subtype of the major type, which makes these the entries of the
  // general decoders.
  static const REGPINTYPES kAnyVideo[] = {{&MEDIATYPE_Video, &GUID_NULL}};
  static const REGPINTYPES kAnyAudio[] = {{&MEDIATYPE_Audio, &GUID_NULL}};
  Register(CLSID_CMpegVideoCodec, L"MPEG Video Decoder", MERIT_NORMAL, kMpeg1Video, 2, false,
           NewDecoder<DecoderKind::Mpeg1Video>);
  Register(CLSID_CMpegAudioCodec, L"MPEG Audio Decoder", MERIT_NORMAL, kMpeg1Audio, 3, false,
           NewDecoder<DecoderKind::Mpeg1Audio>);
  Register(CLSID_ZtMpeg2VideoDecoder, L"MPEG-2 Video Decoder", MERIT_NORMAL, kMpeg2Video, 1, false,
           NewDecoder<DecoderKind::Mpeg2Video>);
  Register(CLSID_ZtMpeg2AudioDecoder, L"MPEG-2 Audio Decoder", MERIT_NORMAL, kMpeg2Audio, 1, false,
           NewDecoder<DecoderKind::Mpeg2Audio>);
  Register(CLSID_ZtAc3Decoder, L"AC-3 Decoder", MERIT_NORMAL, kAc3, 1, false,
           NewDecoder<DecoderKind::Ac3>);
  Register(CLSID_ZtLpcmDecoder, L"LPCM Audio Decoder", MERIT_NORMAL, kLpcm, 1, false,
           NewDecoder<DecoderKind::Lpcm>);
  Register(CLSID_DVVideoCodec, L"DV Video Decoder", MERIT_NORMAL, kDvVideo, 3, false,
           NewDecoder<DecoderKind::DvVideo>);
  // One below normal, because the mapper offers higher merit first. A dvsd video stream matches
  // both kDvVideo and kAnyVideo, and this order lets the DV decoder be tried before the general
  // one.
  Register(CLSID_AVIDec, L"AVI Decompressor", MERIT_NORMAL - 1, kAnyVideo, 1, false,
           NewDecoder<DecoderKind::AviDec>);
  Register(CLSID_ACMWrapper, L"ACM Wrapper", MERIT_NORMAL - 1, kAnyAudio, 1, false,
           NewDecoder<DecoderKind::AcmWrapper>);

  // The record admits any video subtype; the renderer's CheckInputType narrows the choice when a
  // pin connects.
  static const REGPINTYPES kVideoOut[] = {{&MEDIATYPE_Video, &GUID_NULL}};
  static const REGPINTYPES kAudioOut[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
  Register(CLSID_VideoRenderer, L"Video Renderer", MERIT_NORMAL, kVideoOut, 1, true,
           New<CreateRendererOf<true, CLSID_VideoRenderer>>);
  Register(CLSID_DSoundRender, L"Default DirectSound Device", MERIT_NORMAL, kAudioOut, 1, true,
           New<CreateRendererOf<false, CLSID_DSoundRender>>);
  // Takes the same PCM input as the DirectSound entry, but this merit keeps it out of automatic
  // graph building; it can still be created by its class id.
  Register(CLSID_AudioRender, L"Default WaveOut Device", MERIT_DO_NOT_USE, kAudioOut, 1, true,
           New<CreateRendererOf<false, CLSID_AudioRender>>);

  DsRegisterSourceResolver(ResolveSource);
}

}  // namespace
}  // namespace media

void ZtMediaRegisterFilters() {
  // Repeated calls register nothing again, and a thread that arrives during the first call waits
  // until the registration is complete.
  static std::once_flag once;
  std::call_once(once, media::RegisterAll);
}

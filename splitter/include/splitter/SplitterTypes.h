// Types shared by the splitter's parser, its IFO reader and its filter.
#pragma once

#include <win/windows.h>

#include <cstdint>
#include <vector>

// Result codes of the media-graph layer that the parser returns. The layer's
// own header defines the same values; these guards keep one definition.
#ifndef VFW_E_TYPE_NOT_ACCEPTED
#define VFW_E_TYPE_NOT_ACCEPTED static_cast<HRESULT>(0x8004022Au)
#endif
#ifndef VFW_E_UNKNOWN_FILE_TYPE
#define VFW_E_UNKNOWN_FILE_TYPE static_cast<HRESULT>(0x80040240u)
#endif

// The kinds of elementary stream the splitter delivers.
enum SplitterStreamKind : std::int32_t {
  SPLITTER_STREAM_NONE = 0,
  SPLITTER_STREAM_VIDEO = 16,
  SPLITTER_STREAM_AC3 = 33,
  SPLITTER_STREAM_LPCM = 34,
  SPLITTER_STREAM_MPEG_AUDIO = 35,
  SPLITTER_STREAM_SUBPICTURE = 48,
};

// Media-type GUIDs with their documented values.
namespace SplitterGuid {
inline constexpr GUID Null = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr GUID MajorVideo = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MajorAudio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MajorStream = {0xE436EB83, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MajorMpeg2Pes = {0xE06D8020, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
inline constexpr GUID SubMpeg2Program = {0xE06D8022, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
inline constexpr GUID SubMpeg2Video = {0xE06D8026, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
inline constexpr GUID SubDolbyAc3 = {0xE06D802C, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
inline constexpr GUID SubDvdSubpicture = {0xE06D802D, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
inline constexpr GUID SubDvdLpcm = {0xE06D8032, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
inline constexpr GUID SubMpeg1Payload = {0x00000050, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID FormatMpeg2Video = {0xE06D80E3, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
inline constexpr GUID FormatWaveFormatEx = {0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
}  // namespace SplitterGuid

// A media type as the parser describes it; the filter turns it into the
// graph's media-type record. Defaults are those of a fresh media type.
struct SplitterMediaType {
  GUID majortype = SplitterGuid::Null;
  GUID subtype = SplitterGuid::Null;
  BOOL bFixedSizeSamples = TRUE;
  BOOL bTemporalCompression = FALSE;
  ULONG lSampleSize = 1;
  GUID formattype = SplitterGuid::Null;
  std::vector<BYTE> format;
};

#pragma pack(push, 1)
struct SplitterSubpictureEntry {
  BYTE streamId;
  BYTE substreamId;
  char name[322];
};

struct SplitterAudioEntry {
  BYTE streamId;
  BYTE substreamId;
  BYTE reserved1[2];
  std::int32_t kind;
  char name[256];
  BYTE channels;
  BYTE sampleRateKHz;
  BYTE reserved2[62];
};

// The stream description of one DVD title, copied to clients byte for byte.
struct SplitterStreamInfo {
  std::int32_t audioCount;
  std::int32_t subpictureCount;
  SplitterSubpictureEntry subpictures[64];
  SplitterAudioEntry audio[64];
  BYTE palette[16][3];  // Y, Cr, Cb
  BYTE hasAc3;
  BYTE hasLpcm;
  BYTE reserved[62];
};
#pragma pack(pop)

static_assert(sizeof(SplitterSubpictureEntry) == 324);
static_assert(sizeof(SplitterAudioEntry) == 328);
static_assert(sizeof(SplitterStreamInfo) == 41848);
static_assert(offsetof(SplitterStreamInfo, audio) == 20744);
static_assert(offsetof(SplitterStreamInfo, palette) == 41736);
static_assert(offsetof(SplitterStreamInfo, hasAc3) == 41784);

// Structures, enumerations and constants of the media-graph interfaces, with
// the binary layouts that stored formats and media types rely on.
#pragma once

#include <com/com.h>

using REFERENCE_TIME = LONGLONG;
using REFTIME = double;
using HSEMAPHORE = DWORD_PTR;
using HEVENT = DWORD_PTR;
using OAEVENT = LONG_PTR;
using OAHWND = LONG_PTR;
using OAFilterState = LONG;
using AM_STREAM_MEDIA_DWORD = DWORD;

// A REFERENCE_TIME counts 100 ns steps: UNITS of them make a second and MILLISECONDS one
// millisecond. A frame at 25 per second lasts UNITS / 25 = 400000, which is also 40 *
// MILLISECONDS.
#define UNITS 10000000LL
#define MILLISECONDS 10000LL
#define MAX_TIME 0x7FFFFFFFFFFFFFFFLL

struct IPin;
struct IBaseFilter;
struct IFilterGraph;

// formattype says which structure pbFormat points to, and cbFormat how many bytes it has. The
// format block and pUnk belong to the structure, so a plain assignment leaves two owners of one
// block; copy with CreateMediaType and free with DeleteMediaType.
struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;
};

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

#define MAX_PIN_NAME 128
#define MAX_FILTER_NAME 128

// Whoever receives a filled PIN_INFO owns a reference on pFilter and has to release it. The name's
// 128 characters include the terminating null.
struct PIN_INFO {
  IBaseFilter* pFilter;
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
};

struct FILTER_INFO {
  WCHAR achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;
};

// cbBuffer leaves out the prefix: CMemAllocator gives each buffer cbPrefix + cbBuffer bytes,
// rounded up to a multiple of cbAlign. It refuses a cbAlign of 0, so a caller with no wish for
// alignment asks for 1.
struct ALLOCATOR_PROPERTIES {
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  LONG cbPrefix;
};

// IMemAllocator::GetBuffer flags.
#define AM_GBF_PREVFRAMESKIPPED 1
#define AM_GBF_NOTASYNCPOINT 2
// With this flag CBaseAllocator::GetBuffer returns VFW_E_TIMEOUT when no sample is free, instead
// of blocking.
#define AM_GBF_NOWAIT 4

// IMediaSeeking positioning flags and capabilities.
enum AM_SEEKING_SEEKING_FLAGS {
  AM_SEEKING_NoPositioning = 0,
  AM_SEEKING_AbsolutePositioning = 0x1,
  AM_SEEKING_RelativePositioning = 0x2,
  AM_SEEKING_IncrementalPositioning = 0x3,
  // The low two bits are one field, not two flags: 0x3 means incremental, not absolute plus
  // relative. Mask before comparing: 0x5 & 0x3 is 0x1, an absolute seek that also asks for a key
  // frame.
  AM_SEEKING_PositioningBitsMask = 0x3,
  AM_SEEKING_SeekToKeyFrame = 0x4,
  AM_SEEKING_ReturnTime = 0x8,
  AM_SEEKING_Segment = 0x10,
  AM_SEEKING_NoFlush = 0x20
};
enum AM_SEEKING_SEEKING_CAPABILITIES {
  AM_SEEKING_CanSeekAbsolute = 0x1,
  AM_SEEKING_CanSeekForwards = 0x2,
  AM_SEEKING_CanSeekBackwards = 0x4,
  AM_SEEKING_CanGetCurrentPos = 0x8,
  AM_SEEKING_CanGetStopPos = 0x10,
  AM_SEEKING_CanGetDuration = 0x20,
  AM_SEEKING_CanPlayBackwards = 0x40,
  AM_SEEKING_CanDoSegments = 0x80,
  AM_SEEKING_Source = 0x100
};

// Filter merits.
enum {
  // The graph tries filters of higher merit first, and automatic connection passes over those at
  // MERIT_DO_NOT_USE or below. Both compressor values lie below that line.
  MERIT_PREFERRED = 0x800000,
  MERIT_NORMAL = 0x600000,
  MERIT_UNLIKELY = 0x400000,
  MERIT_DO_NOT_USE = 0x200000,
  MERIT_SW_COMPRESSOR = 0x100000,
  MERIT_HW_COMPRESSOR = 0x100050
};

// Filter registration records (IFilterMapper2::RegisterFilter).
struct REGPINTYPES {
  const CLSID* clsMajorType;
  const CLSID* clsMinorType;
};
struct REGFILTERPINS {
  LPWSTR strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;
  BOOL bMany;
  const CLSID* clsConnectsToFilter;
  LPCWSTR strConnectsToPin;
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
};
struct REGPINMEDIUM {
  CLSID clsMedium;
  DWORD dw1;
  DWORD dw2;
};
// The four BOOLs of REGFILTERPINS as bits of one dwFlags: an output pin that may exist many times
// is 0x8 | 0x4 = 0xC.
enum { REG_PINFLAG_B_ZERO = 0x1, REG_PINFLAG_B_RENDERER = 0x2, REG_PINFLAG_B_MANY = 0x4, REG_PINFLAG_B_OUTPUT = 0x8 };
struct REGFILTERPINS2 {
  DWORD dwFlags;
  UINT cInstances;
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
  UINT nMediums;
  const REGPINMEDIUM* lpMedium;
  const CLSID* clsPinCategory;
};
struct REGFILTER2 {
  // Selects the union member: 1 for cPins and rgPins, 2 for cPins2 and rgPins2. The two pin
  // records differ in layout, so a wrong version makes the reader take one for the other.
  DWORD dwVersion;
  DWORD dwMerit;
  union {
    struct {
      ULONG cPins;
      const REGFILTERPINS* rgPins;
    };
    struct {
      ULONG cPins2;
      const REGFILTERPINS2* rgPins2;
    };
  };
};
using AMOVIESETUP_MEDIATYPE = REGPINTYPES;
using AMOVIESETUP_PIN = REGFILTERPINS;
struct AMOVIESETUP_FILTER {
  const CLSID* clsID;
  LPCWSTR strName;
  DWORD dwMerit;
  UINT nPins;
  const AMOVIESETUP_PIN* lpPin;
};
using LPAMOVIESETUP_FILTER = AMOVIESETUP_FILTER*;

// Quality messages.
enum QualityMessageType { Famine = 0, Flood = 1 };
struct Quality {
  QualityMessageType Type;
  LONG Proportion;
  REFERENCE_TIME Late;
  REFERENCE_TIME TimeStamp;
};

// The receiver of a filled CAUUID frees pElems with CoTaskMemFree.
struct CAUUID {
  ULONG cElems;
  GUID* pElems;
};

// Video formats.
struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};
struct VIDEOINFOHEADER2 {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  DWORD dwInterlaceFlags;
  DWORD dwCopyProtectFlags;
  DWORD dwPictAspectRatioX;
  DWORD dwPictAspectRatioY;
  union {
    DWORD dwControlFlags;
    DWORD dwReserved1;
  };
  DWORD dwReserved2;
  BITMAPINFOHEADER bmiHeader;
};
struct MPEG1VIDEOINFO {
  VIDEOINFOHEADER hdr;
  DWORD dwStartTimeCode;
  DWORD cbSequenceHeader;
  BYTE bSequenceHeader[1];
};
// The one-element array at the end stands for a sequence header of any length, so sizeof doesn't
// give the size of a real block. cbSequenceHeader counts bytes although the array is of DWORDs:
// with 20 of them SIZE_MPEG2VIDEOINFO gives 132 + 20 = 152.
struct MPEG2VIDEOINFO {
  VIDEOINFOHEADER2 hdr;
  DWORD dwStartTimeCode;
  DWORD cbSequenceHeader;
  DWORD dwProfile;
  DWORD dwLevel;
  DWORD dwFlags;
  DWORD dwSequenceHeader[1];
};
#define SIZE_MPEG1VIDEOINFO(pv) (offsetof(MPEG1VIDEOINFO, bSequenceHeader[0]) + (pv)->cbSequenceHeader)
#define SIZE_MPEG2VIDEOINFO(pv) (offsetof(MPEG2VIDEOINFO, dwSequenceHeader[0]) + (pv)->cbSequenceHeader)
#define MPEG1_SEQUENCE_INFO(pv) (reinterpret_cast<const BYTE*>((pv)->bSequenceHeader))
#define MPEG2_SEQUENCE_INFO(pv) (reinterpret_cast<const BYTE*>((pv)->dwSequenceHeader))
// Fits VIDEOINFOHEADER and formats that begin with one, such as MPEG1VIDEOINFO, where bmiHeader is
// 48 bytes in. In VIDEOINFOHEADER2 it is 72 bytes in, so this macro would point into the wrong
// fields there.
#define HEADER(pVideoInfo) (&((reinterpret_cast<VIDEOINFOHEADER*>(pVideoInfo))->bmiHeader))

enum AM_MPEG2Profile { AM_MPEG2Profile_Simple = 1, AM_MPEG2Profile_Main, AM_MPEG2Profile_SNRScalable, AM_MPEG2Profile_SpatiallyScalable, AM_MPEG2Profile_High };
enum AM_MPEG2Level { AM_MPEG2Level_Low = 1, AM_MPEG2Level_Main, AM_MPEG2Level_High1440, AM_MPEG2Level_High };
#define AMMPEG2_DoPanScan 0x1
#define AMMPEG2_DVDLine21Field1 0x2
#define AMMPEG2_DVDLine21Field2 0x4
#define AMMPEG2_SourceIsLetterboxed 0x8
#define AMMPEG2_FilmCameraMode 0x10
#define AMMPEG2_LetterboxAnalogOut 0x20
#define AMMPEG2_DSS_UserData 0x40
#define AMMPEG2_DVB_UserData 0x80
#define AMMPEG2_27MhzTimebase 0x100
#define AMMPEG2_WidescreenAnalogOut 0x200
#define AMINTERLACE_IsInterlaced 0x1
#define AMINTERLACE_1FieldPerSample 0x2
#define AMINTERLACE_Field1First 0x4
#define AMINTERLACE_FieldPatternMask 0x30
// Equal to the mask, as the pattern is a two-bit value: test (flags & mask) == pattern, since a
// plain bit test would also be true for a pattern with just one of the bits set.
#define AMINTERLACE_FieldPatBothRegular 0x30
#define AMINTERLACE_DisplayModeBobOrWeave 0x80

// Audio formats.
#pragma pack(push, 1)
struct MPEG1WAVEFORMAT {
  // WAVEFORMATEX is 18 bytes when packed and the fields after it add 22, which makes the 40
  // asserted below. Padding it to 20 would shift every later field away from the stored layout.
  WAVEFORMATEX wfx;
  WORD fwHeadLayer;
  DWORD dwHeadBitrate;
  WORD fwHeadMode;
  WORD fwHeadModeExt;
  WORD wHeadEmphasis;
  WORD fwHeadFlags;
  DWORD dwPTSLow;
  DWORD dwPTSHigh;
};
#pragma pack(pop)
// The ACM_MPEG values repeat from group to group, so each has meaning only in its own field:
// layers in fwHeadLayer, channel modes in fwHeadMode, and the bits from ACM_MPEG_PRIVATEBIT on in
// fwHeadFlags.
#define ACM_MPEG_LAYER1 0x0001
#define ACM_MPEG_LAYER2 0x0002
#define ACM_MPEG_LAYER3 0x0004
#define ACM_MPEG_STEREO 0x0001
#define ACM_MPEG_JOINTSTEREO 0x0002
#define ACM_MPEG_DUALCHANNEL 0x0004
#define ACM_MPEG_SINGLECHANNEL 0x0008
#define ACM_MPEG_PRIVATEBIT 0x0001
#define ACM_MPEG_COPYRIGHT 0x0002
#define ACM_MPEG_ORIGINALHOME 0x0004
#define ACM_MPEG_PROTECTIONBIT 0x0008
#define ACM_MPEG_ID_MPEG1 0x0010

struct DVINFO {
  DWORD dwDVAAuxSrc;
  DWORD dwDVAAuxCtl;
  DWORD dwDVAAuxSrc1;
  DWORD dwDVAAuxCtl1;
  DWORD dwDVVAuxSrc;
  DWORD dwDVVAuxCtl;
  DWORD dwDVReserved[2];
};

// Format blocks are read by casting their bytes to these structures, so a change of size or
// padding has to stop the build. Here two RECTs (32), two DWORDs (8), a REFERENCE_TIME (8) and the
// bitmap header (40) make 88.
static_assert(sizeof(VIDEOINFOHEADER) == 88);
static_assert(sizeof(VIDEOINFOHEADER2) == 112);
static_assert(sizeof(MPEG2VIDEOINFO) == 136);
static_assert(sizeof(MPEG1WAVEFORMAT) == 40);
static_assert(sizeof(DVINFO) == 32);

// Windows Media profiles: the profile manager with its system profiles of
// versions 7.0 and 8.0, profiles read from and written as ".prx" text, and
// the codec information of the WMV and WMA encoders that FFmpeg offers.
#pragma once

#include <string>

#include <com/com.h>
#include <dshow/types.h>
#include <win/types.h>

using WM_MEDIA_TYPE = AM_MEDIA_TYPE;

enum WMT_VERSION : DWORD {
  WMT_VER_4_0 = 0x00040000,
  WMT_VER_7_0 = 0x00070000,
  WMT_VER_8_0 = 0x00080000,
  WMT_VER_9_0 = 0x00090000,
};

// Profile text that is not a well-formed profile.
#define NS_E_INVALID_PROFILE static_cast<HRESULT>(0xC00D0BC6L)

extern const IID IID_IWMMediaProps;
extern const IID IID_IWMVideoMediaProps;
extern const IID IID_IWMStreamConfig;
extern const IID IID_IWMProfile;
extern const IID IID_IWMProfileManager;
extern const IID IID_IWMProfileManager2;
extern const IID IID_IWMCodecInfo;
extern const IID IID_IWMCodecInfo2;

extern const GUID WMMEDIATYPE_Video;
extern const GUID WMMEDIATYPE_Audio;
extern const GUID WMMEDIASUBTYPE_WMV1;
extern const GUID WMMEDIASUBTYPE_WMV2;
extern const GUID WMMEDIASUBTYPE_MSAUDIO1;
extern const GUID WMMEDIASUBTYPE_WMAudioV2;
extern const GUID WMFORMAT_VideoInfo;
extern const GUID WMFORMAT_WaveFormatEx;

#define WAVE_FORMAT_MSAUDIO1 0x0160
#define WAVE_FORMAT_WMAUDIO2 0x0161

// Media type of a stream. GetMediaType with a null type reports the size
// needed; the filled block holds the type followed by its format bytes.
struct IWMMediaProps : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetType(GUID* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMediaType(WM_MEDIA_TYPE* type) = 0;
};
ZT_DEFINE_IID_TRAIT(IWMMediaProps, IID_IWMMediaProps);

struct IWMVideoMediaProps : IWMMediaProps {
  virtual HRESULT STDMETHODCALLTYPE GetMaxKeyFrameSpacing(LONGLONG* time) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMaxKeyFrameSpacing(LONGLONG time) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetQuality(DWORD* quality) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetQuality(DWORD quality) = 0;
};
ZT_DEFINE_IID_TRAIT(IWMVideoMediaProps, IID_IWMVideoMediaProps);

// One stream of a profile. Text getters take a buffer and its length in
// characters (NUL included); a null buffer asks for the length.
struct IWMStreamConfig : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetStreamType(GUID* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamNumber(WORD* number) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStreamNumber(WORD number) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamName(WCHAR* name, WORD* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetConnectionName(WCHAR* name, WORD* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBitrate(DWORD* bitrate) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBitrate(DWORD bitrate) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBufferWindow(DWORD* milliseconds) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBufferWindow(DWORD milliseconds) = 0;
};
ZT_DEFINE_IID_TRAIT(IWMStreamConfig, IID_IWMStreamConfig);

// A profile. GetStream hands out a copy; ReconfigStream writes a changed
// copy back over the stream with the same number.
struct IWMProfile : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetVersion(WMT_VERSION* version) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetName(WCHAR* name, DWORD* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDescription(WCHAR* text, DWORD* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStream(DWORD index, IWMStreamConfig** config) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReconfigStream(IWMStreamConfig* config) = 0;
};
ZT_DEFINE_IID_TRAIT(IWMProfile, IID_IWMProfile);

struct IWMProfileManager : IUnknown {
  // Reads a profile's ".prx" text; NS_E_INVALID_PROFILE when it is not one.
  virtual HRESULT STDMETHODCALLTYPE LoadProfileByData(LPCWSTR text, IWMProfile** profile) = 0;
  // Writes the profile as text; length is in characters with the NUL, and a
  // null text (or a short buffer, with ERROR_INSUFFICIENT_BUFFER) asks for it.
  virtual HRESULT STDMETHODCALLTYPE SaveProfile(IWMProfile* profile, WCHAR* text, DWORD* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSystemProfileCount(DWORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE LoadSystemProfile(DWORD index, IWMProfile** profile) = 0;
};
ZT_DEFINE_IID_TRAIT(IWMProfileManager, IID_IWMProfileManager);

struct IWMProfileManager2 : IWMProfileManager {
  virtual HRESULT STDMETHODCALLTYPE GetSystemProfileVersion(WMT_VERSION* version) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSystemProfileVersion(WMT_VERSION version) = 0;
};
ZT_DEFINE_IID_TRAIT(IWMProfileManager2, IID_IWMProfileManager2);

// The codecs of a media type (video or audio) and their formats, each format
// a stream configuration with its media type and bit rate.
struct IWMCodecInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCodecInfoCount(REFGUID type, DWORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCodecFormatCount(REFGUID type, DWORD codec, DWORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCodecFormat(REFGUID type, DWORD codec, DWORD format,
                                                   IWMStreamConfig** config) = 0;
};
ZT_DEFINE_IID_TRAIT(IWMCodecInfo, IID_IWMCodecInfo);

struct IWMCodecInfo2 : IWMCodecInfo {
  virtual HRESULT STDMETHODCALLTYPE GetCodecName(REFGUID type, DWORD codec, WCHAR* name,
                                                 DWORD* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCodecFormatDesc(REFGUID type, DWORD codec, DWORD format,
                                                       IWMStreamConfig** config, WCHAR* text,
                                                       DWORD* length) = 0;
};
ZT_DEFINE_IID_TRAIT(IWMCodecInfo2, IID_IWMCodecInfo2);

// A new profile manager (it also answers IWMProfileManager2 and
// IWMCodecInfo2); its system profiles start at version 8.0.
HRESULT WMCreateProfileManager(IWMProfileManager** manager);

// The text of a ".prx" file's bytes: UTF-16 little-endian (with or without
// its byte-order mark), or UTF-8 when the bytes start with "<" or the UTF-8
// mark. Decoding stops at the first NUL.
std::wstring ZtWmProfileTextFromBytes(const BYTE* bytes, size_t size);

// The video and audio compressors that an AVI file can carry, as the system
// device enumerator lists them (the encoders FFmpeg has), and the state block
// a video compressor's settings are kept in.
#pragma once

#include <string>
#include <vector>

#include <dshow/registry.h>
#include <win/types.h>

struct ZtCompressorInfo {
  bool video;
  DWORD code;                   // FOURCC (video) or WAVE format tag (audio)
  const char* encoder;          // FFmpeg's encoder name
  const wchar_t* friendlyName;
  bool hasQuality;              // takes a quality setting
  bool hasKeyFrames;            // takes a key-frame interval
};

// The compressors of a category whose encoder is present, in a fixed order.
std::vector<ZtCompressorInfo> ZtVideoCompressors();
std::vector<ZtCompressorInfo> ZtAudioCompressors();

// The moniker display name of a compressor: "@device:cm:{category}\<code>",
// the code of an audio compressor being its format tag in decimal followed
// directly by its friendly name ("80MPEG Layer-2").
std::wstring ZtCompressorDisplayName(const ZtCompressorInfo& info);
// An audio compressor identifier in the current form: one of the earlier
// form (the format tag in four hexadecimal digits, "...\0050") becomes the
// compressor's current identifier; any other text is returned as it is.
std::string ZtCurrentAudioCompressorId(const std::string& id);

// The devices of CLSID_VideoCompressorCategory and CLSID_AudioCompressorCategory;
// ZtRegisterCompressorCategories hands them to the device enumerator (once)
// and makes the DV Video Encoder (CLSID_DVVideoEnc, the DV compressor with
// IDVEnc) creatable.
std::vector<DsDeviceInfo> ZtListVideoCompressorDevices();
std::vector<DsDeviceInfo> ZtListAudioCompressorDevices();
void ZtRegisterCompressorCategories();

#define ICQUALITY_LOW 0
#define ICQUALITY_HIGH 10000
#define ICQUALITY_DEFAULT -1

// A video compressor's settings.
struct ZtCompressorSettings {
  DWORD fccHandler = 0;
  LONG quality = ICQUALITY_DEFAULT;  // 0..10000, or ICQUALITY_DEFAULT
  DWORD keyFrameRate = 0;            // frames between key frames, 0: the compressor's choice
};

// The state block of the settings, and back: false for a block that is not
// one of ours, names no listed video compressor or holds values out of range.
std::vector<BYTE> ZtSaveCompressorState(const ZtCompressorSettings& settings);
bool ZtLoadCompressorState(const BYTE* state, size_t size, ZtCompressorSettings* settings);

// The profile and stream objects shared by the profile manager's units.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include <wmf/wmsdk.h>

namespace wmf_detail {

struct WmStream {
  GUID majortype{};
  WORD number = 0;
  std::wstring name;
  std::wstring connection;
  DWORD bitrate = 0;
  DWORD bufferWindow = 0;
  LONGLONG maxKeyFrameSpacing = 0;  // video only
  DWORD quality = 0;                // video only
  GUID subtype{};
  BOOL fixedSize = FALSE;
  BOOL temporalCompression = FALSE;
  ULONG sampleSize = 0;
  GUID formattype{};
  std::vector<BYTE> format;  // VIDEOINFOHEADER or WAVEFORMATEX + extra bytes
};

struct WmProfileData {
  WMT_VERSION version = WMT_VER_8_0;
  std::wstring name;
  std::wstring description;
  std::vector<WmStream> streams;
};

// The reference count of the layer's objects, which start with one
// reference.
template <class... Interfaces>
class WmObject : public Interfaces... {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~WmObject() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

// New objects with one reference.
IWMStreamConfig* NewStreamConfig(const WmStream& stream);
IWMProfile* NewProfile(WmProfileData data);
// The data behind an object made by this layer (null for anybody else's).
const WmStream* StreamOf(IWMStreamConfig* config);
const WmProfileData* ProfileOf(IWMProfile* profile);

// ".prx" text; false when the text is not a well-formed profile.
bool ParseProfileText(const std::string& utf8, WmProfileData* out);
std::string WriteProfileText(const WmProfileData& data);

// Hands a value out through a caller's pointer.
template <class T, class V>
HRESULT GiveValue(T* out, const V& value) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

// Copies text into a caller's buffer by the layer's length rules.
template <class Length>
HRESULT CopyText(const std::wstring& text, WCHAR* buffer, Length* length) {
  if (!length) return E_POINTER;
  const size_t needed = text.size() + 1;
  if (needed > static_cast<size_t>(static_cast<Length>(~Length(0)))) return E_UNEXPECTED;
  if (!buffer) {
    *length = static_cast<Length>(needed);
    return S_OK;
  }
  if (*length < needed) {
    *length = static_cast<Length>(needed);
    return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  }
  text.copy(buffer, text.size());
  buffer[text.size()] = L'\0';
  *length = static_cast<Length>(needed);
  return S_OK;
}

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);

}  // namespace wmf_detail

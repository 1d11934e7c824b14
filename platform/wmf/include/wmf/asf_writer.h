// The WM ASF Writer (CLSID_WMAsfWriter) over FFmpeg's WMV and WMA coders and
// its ASF muxer, configured with a profile of the profile manager.
#pragma once

#include <dshow/dshow.h>
#include <wmf/wmsdk.h>

extern const GUID IID_IConfigAsfWriter;

struct IConfigAsfWriter : IUnknown {
  virtual HRESULT ConfigureFilterUsingProfileId(DWORD dwProfileId) = 0;
  virtual HRESULT GetCurrentProfileId(DWORD* pdwProfileId) = 0;
  virtual HRESULT ConfigureFilterUsingProfileGuid(REFGUID guidProfile) = 0;
  virtual HRESULT GetCurrentProfileGuid(GUID* pProfileGuid) = 0;
  // One input pin per video or audio stream of the profile: "Video Input 01",
  // "Audio Input 01"...; refused while a pin is connected.
  virtual HRESULT ConfigureFilterUsingProfile(IWMProfile* pProfile) = 0;
  virtual HRESULT GetCurrentProfile(IWMProfile** ppProfile) = 0;
  virtual HRESULT SetIndexMode(BOOL bIndexFile) = 0;
  virtual HRESULT GetIndexMode(BOOL* pbIndexFile) = 0;
};
ZT_DEFINE_IID_TRAIT(IConfigAsfWriter, IID_IConfigAsfWriter);

// Makes the writer creatable by its class (once). Until it is configured it
// has the pins of a default profile: one video and one audio stream.
void ZtRegisterAsfWriter();

// The output pin of an audio transform filter whose output format is set
// through IAMStreamConfig before the pin connects (the ACM Wrapper and the
// audio compressors). Owner is the filter: bool SetOutputFormat(const
// WAVEFORMATEX&) takes or refuses a format, GetMediaType(0, ...) gives the
// format it will offer.
#pragma once

#include <algorithm>
#include <cstring>

#include <dshow/streams.h>

template <class Owner>
class CAudioFormatPin final : public CTransformOutputPin, public IAMStreamConfig {
 public:
  CAudioFormatPin(Owner* filter, HRESULT* phr, LPCWSTR name)
      : CTransformOutputPin("Audio output", filter, phr, name), m_owner(filter) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    const HRESULT hr = ZtQueryInterfaceFor<IAMStreamConfig>(this, riid, ppv);
    return hr != E_NOINTERFACE ? hr : CTransformOutputPin::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT SetFormat(AM_MEDIA_TYPE* pmt) override {
    if (pmt == nullptr || pmt->formattype != FORMAT_WaveFormatEx || pmt->pbFormat == nullptr || pmt->cbFormat < 16)
      return E_INVALIDARG;
    if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
    WAVEFORMATEX wf{};
    std::memcpy(&wf, pmt->pbFormat, std::min<size_t>(pmt->cbFormat, sizeof(wf)));
    return m_owner->SetOutputFormat(wf) ? S_OK : VFW_E_INVALIDMEDIATYPE;
  }
  HRESULT GetFormat(AM_MEDIA_TYPE** ppmt) override {
    if (ppmt == nullptr) return E_POINTER;
    *ppmt = nullptr;
    CMediaType mt;
    if (m_owner->GetMediaType(0, &mt) != S_OK) return VFW_E_NOT_CONNECTED;
    *ppmt = CreateMediaType(&mt);
    return *ppmt != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetNumberOfCapabilities(int* piCount, int* piSize) override {
    if (!piCount || !piSize) return E_POINTER;
    *piCount = 0;
    *piSize = 0;
    return S_OK;
  }
  HRESULT GetStreamCaps(int, AM_MEDIA_TYPE**, BYTE*) override { return E_NOTIMPL; }

 private:
  Owner* m_owner;
};

// The four plug-in classes. Each object guards its state with its own lock,
// so that render threads may draw with it while the UI thread edits it.
#include <titles/PluginInterfaces.h>
#include <titles/TitleLayout.h>

#include <QImage>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <string>

namespace {

// GetIDsOfNames hands out these ids, and Invoke turns away every other number. A caller may keep
// an id between calls, so the two methods have to agree on the values.
enum : DISPID { kDispParameter = 1, kDispIcon = 2 };

// Compares without regard to case. The loop stops at the end of the shorter name, so the last test
// succeeds only when both ended together: "icon" matches "Icon", but "Icons" does not.
bool SameName(const OLECHAR* a, const wchar_t* b) {
  if (a == nullptr) return false;
  for (; *a && *b; ++a, ++b)
    if (std::towlower(*a) != std::towlower(*b)) return false;
  return *a == *b;
}

// Row stride and row order of a packed 24- or 32-bit frame; false for others.
bool FrameLayout(const BITMAPINFOHEADER* f, int* stride, int* bytesPerPixel) {
  if (f == nullptr || f->biWidth <= 0 || f->biHeight == 0 || (f->biBitCount != 24 && f->biBitCount != 32))
    return false;
  *bytesPerPixel = f->biBitCount / 8;
  *stride = (f->biWidth * *bytesPerPixel + 3) & ~3;
  return true;
}

// Common part: reference count, the "Parameter" and "Icon" properties,
// persistence of the parameter text and the host site.
class CZtPlugin : public IDispatch, public IPersistStreamInit, public IZtPluginSite {
 public:
  explicit CZtPlugin(REFCLSID clsid, LONG icon) : m_clsid(clsid), m_nIcon(icon) {}
  // Virtual because Release deletes the object through this base class.
  virtual ~CZtPlugin() {
    if (m_pHost) m_pHost->Release();
  }

  // The interfaces common to all four classes are tried first. Any answer but E_NOINTERFACE is
  // final, whether success or another error; only then is the derived class asked through
  // QueryDrawing.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    const HRESULT hr = ZtQueryInterfaceFor<ZtVia<IUnknown, IDispatch>, IDispatch, IPersistStreamInit,
                                           ZtVia<IPersist, IPersistStreamInit>, IZtPluginSite>(this, iid, object);
    if (hr != E_NOINTERFACE) return hr;
    *object = QueryDrawing(iid);
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_nRefs; }
  // The count is copied to a local because the members no longer exist after the delete.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --m_nRefs;
    if (left == 0) delete this;
    return left;
  }

  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids) return E_POINTER;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      // Only the first name can be a member; further names would be argument names, and neither
      // property has any. One unknown name makes the whole call fail, yet every id is still filled
      // in.
      ids[i] = i == 0 && SameName(names[0], L"Parameter") ? kDispParameter
               : i == 0 && SameName(names[0], L"Icon")    ? kDispIcon
                                                         : DISPID_UNKNOWN;
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO*, UINT*) override {
    if (id != kDispParameter && id != kDispIcon) return DISP_E_MEMBERNOTFOUND;
    // A put is tested before a get, so a call carrying both flags writes. "Icon" is read-only and
    // answers a put with DISP_E_MEMBERNOTFOUND.
    if (flags & DISPATCH_PROPERTYPUT) {
      if (id != kDispParameter) return DISP_E_MEMBERNOTFOUND;
      if (!params || params->cArgs != 1 || !params->rgvarg) return DISP_E_BADPARAMCOUNT;
      if (params->rgvarg[0].vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
      // A null BSTR is a valid empty string in Automation, so it clears the text instead of
      // failing.
      SetParameterText(ZtUtf8FromWide(params->rgvarg[0].bstrVal ? params->rgvarg[0].bstrVal : L""));
      return S_OK;
    }
    if (!(flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD))) return DISP_E_MEMBERNOTFOUND;
    if (!result) return E_POINTER;
    VariantInit(result);
    if (id == kDispIcon) {
      result->vt = VT_I4;
      result->lVal = m_nIcon;
      return S_OK;
    }
    result->vt = VT_BSTR;
    // The new string belongs to the caller, who frees it as part of the VARIANT.
    result->bstrVal = ZtSysAllocStringFromUtf8(ParameterText().c_str());
    return result->bstrVal ? S_OK : E_OUTOFMEMORY;
  }

  // IPersistStreamInit: the parameter text, its byte count first.
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = m_clsid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsDirty() override { return m_bDirty ? S_OK : S_FALSE; }
  HRESULT STDMETHODCALLTYPE Load(IStream* stream) override {
    if (!stream) return E_POINTER;
    DWORD size = 0;
    ULONG got = 0;
    if (FAILED(stream->Read(&size, sizeof size, &got)) || got != sizeof size) return STG_E_READFAULT;
    // The size comes from the stream, so it is limited to 64 MiB before any memory is allocated
    // for it.
    if (size > (64u << 20)) return STG_E_READFAULT;
    std::string text(size, '\0');
    if (size > 0 && (FAILED(stream->Read(text.data(), size, &got)) || got != size)) return STG_E_READFAULT;
    // Reached only after a complete read, so a failed Load keeps the previous text. Setting the
    // text marks the object dirty, which is why the flag is cleared afterwards and not before.
    SetParameterText(text);
    m_bDirty = false;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) override {
    if (!stream) return E_POINTER;
    // Works on a copy, so the lock is not held during stream calls and the byte count matches the
    // bytes written even if the text is edited meanwhile.
    const std::string text = ParameterText();
    const DWORD size = static_cast<DWORD>(text.size());
    ULONG put = 0;
    if (FAILED(stream->Write(&size, sizeof size, &put)) || put != sizeof size) return STG_E_WRITEFAULT;
    if (size > 0 && (FAILED(stream->Write(text.data(), size, &put)) || put != size)) return STG_E_WRITEFAULT;
    if (clearDirty) m_bDirty = false;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override {
    if (!size) return E_POINTER;
    // Must match what Save writes: the text "title=Hi" has 8 bytes, so the answer is 4 + 8 = 12.
    size->QuadPart = sizeof(DWORD) + ParameterText().size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE InitNew() override {
    SetParameterText({});
    m_bDirty = false;
    return S_OK;
  }

  // IZtPluginSite
  HRESULT STDMETHODCALLTYPE SetHost(IUnknown* host) override {
    // A successful QueryInterface has already added a reference, so the pointer is stored without
    // another AddRef. That reference is given back by the next SetHost or by the destructor. A
    // null host simply drops the current one.
    IZtPluginHost* h = nullptr;
    if (host) host->QueryInterface(IID_IZtPluginHost, reinterpret_cast<void**>(&h));
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pHost) m_pHost->Release();
    m_pHost = h;
    return S_OK;
  }

 protected:
  virtual void* QueryDrawing(REFIID) { return nullptr; }
  virtual void OnParameterChanged() {}

  std::string ParameterText() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strParameter;
  }
  // The lock is released before OnParameterChanged runs, because the title plug-in's override
  // takes the same mutex, which is not recursive; calling it inside the block would deadlock.
  void SetParameterText(const std::string& text) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_strParameter = text;
      m_bDirty = true;
    }
    OnParameterChanged();
  }

  std::mutex m_mutex;
  std::string m_strParameter;

 private:
  CLSID m_clsid;
  LONG m_nIcon;
  // Starts at zero, so whoever creates an object must call AddRef before anything can call
  // Release; see CreatePlugin.
  std::atomic<ULONG> m_nRefs{0};
  // Atomic because IsDirty, Load, Save and InitNew touch it without the lock.
  std::atomic<bool> m_bDirty{false};
  IZtPluginHost* m_pHost = nullptr;
};

// Draws the parameter text's title over the frame.
class CZtTitlePlugin final : public CZtPlugin, public IZtVideoEffect {
 public:
  CZtTitlePlugin() : CZtPlugin(CLSID_ZtTitlePlugin, 1) {}
  // The drawing interface brings its own set of IUnknown methods beside those of CZtPlugin.
  // Forwarding all three gives both sets the same reference count and the same interface lookup.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** o) override { return CZtPlugin::QueryInterface(iid, o); }
  ULONG STDMETHODCALLTYPE AddRef() override { return CZtPlugin::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return CZtPlugin::Release(); }

  HRESULT STDMETHODCALLTYPE Reset() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_overlay = QImage();
    return S_OK;
  }
  // Returns 0 only for a missing or unsupported frame. A title that is empty or fully faded out
  // counts as success and leaves the pixels alone. The lock is held until the last row is blended,
  // since an edit of the text would replace the overlay in use.
  int STDMETHODCALLTYPE Apply(const BITMAPINFOHEADER* f, void* pFrame, double dFrom, double, double dLength) override {
    int stride = 0, bpp = 0;
    if (!pFrame || !FrameLayout(f, &stride, &bpp)) return 0;
    const int w = f->biWidth, h = std::abs(f->biHeight);
    std::lock_guard<std::mutex> lock(m_mutex);
    const double opacity = ZtTitleOpacity(m_style, dFrom, dLength);
    if ((m_style.lines.empty() && m_style.backColor < 0) || opacity <= 0.0) return 1;
    // The title is drawn once per frame size and then reused. Opacity is applied during blending,
    // so a fade needs no redrawing; a changed text or Reset empties the overlay, and its size then
    // no longer matches.
    if (m_overlay.width() != w || m_overlay.height() != h) {
      m_overlay = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
      m_overlay.fill(Qt::transparent);
      ZtDrawTitle(m_overlay, m_style);
    }
    // Opacity becomes 0 to 256 so that a shift by 8 can divide; at 256 an alpha of 255 stays 255.
    const int o = static_cast<int>(opacity * 256.0);
    auto* bytes = static_cast<BYTE*>(pFrame);
    for (int y = 0; y < h; ++y) {
      const auto* src = reinterpret_cast<const QRgb*>(m_overlay.constScanLine(y));
      // The overlay is top-down, while a positive biHeight means the frame's bottom row comes
      // first: with 480 rows, overlay row 0 goes to memory row 479.
      BYTE* dst = bytes + static_cast<size_t>(f->biHeight > 0 ? h - 1 - y : y) * stride;
      for (int x = 0; x < w; ++x, dst += bpp) {
        const QRgb s = src[x];
        const int a = qAlpha(s) * o >> 8;
        if (a == 0) continue;
        // Premultiplied overlay: dst = dst x (1 - a) + colour x opacity.
        const int c[3] = {qBlue(s), qGreen(s), qRed(s)};
        // Blends blue, green and red; the fourth byte of a 32-bit pixel is kept. For opaque white
        // at half opacity over 200, o is 128 and a is 127, so the result is (200 x 128 + 127) /
        // 255 + 127 = 100 + 127 = 227.
        for (int k = 0; k < 3; ++k)
          dst[k] = static_cast<BYTE>(std::min(255, (dst[k] * (255 - a) + 127) / 255 + (c[k] * o >> 8)));
      }
    }
    return 1;
  }

 protected:
  void* QueryDrawing(REFIID iid) override {
    return iid == IID_IZtVideoEffect ? static_cast<IZtVideoEffect*>(this) : nullptr;
  }
  // Style and overlay change under one lock, so Apply cannot pair a new style with a picture drawn
  // from the old one.
  void OnParameterChanged() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_style = ZtParseTitleParameters(m_strParameter);
    m_overlay = QImage();
  }

 private:
  ZtTitleStyle m_style;
  QImage m_overlay;  // the drawn title at the last frame size
};

// An effect without settings: leaves the frame as it is.
class CZtEffectPlugin final : public CZtPlugin, public IZtVideoEffect {
 public:
  CZtEffectPlugin() : CZtPlugin(CLSID_ZtEffectPlugin, 3) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** o) override { return CZtPlugin::QueryInterface(iid, o); }
  ULONG STDMETHODCALLTYPE AddRef() override { return CZtPlugin::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return CZtPlugin::Release(); }
  HRESULT STDMETHODCALLTYPE Reset() override { return S_OK; }
  int STDMETHODCALLTYPE Apply(const BITMAPINFOHEADER*, void*, double, double, double) override { return 1; }

 protected:
  void* QueryDrawing(REFIID iid) override {
    return iid == IID_IZtVideoEffect ? static_cast<IZtVideoEffect*>(this) : nullptr;
  }
};

// A dissolve from the first frame to the second over the filter's length.
class CZtTransitionPlugin final : public CZtPlugin, public IZtVideoTransition {
 public:
  CZtTransitionPlugin() : CZtPlugin(CLSID_ZtTransitionPlugin, 4) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** o) override { return CZtPlugin::QueryInterface(iid, o); }
  ULONG STDMETHODCALLTYPE AddRef() override { return CZtPlugin::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return CZtPlugin::Release(); }
  HRESULT STDMETHODCALLTYPE Reset() override { return S_OK; }
  int STDMETHODCALLTYPE Apply(const BITMAPINFOHEADER* f, void* a, void* b, void* out, double dFrom, double,
                              double dLength) override {
    int stride = 0, bpp = 0;
    if (!a || !b || !out || !FrameLayout(f, &stride, &bpp)) return 0;
    const size_t n = static_cast<size_t>(stride) * std::abs(f->biHeight);
    // The weight of the second frame, 0 to 256; a filter without length shows the second frame at
    // once. One second into four gives 64, so bytes 200 and 100 mix to (200 x 192 + 100 x 64) >> 8
    // = 175.
    const int p = dLength > 0.0 ? static_cast<int>(std::clamp(dFrom / dLength, 0.0, 1.0) * 256.0) : 256;
    const auto* pa = static_cast<const BYTE*>(a);
    const auto* pb = static_cast<const BYTE*>(b);
    auto* po = static_cast<BYTE*>(out);
    // All three buffers share one layout, so bytes are mixed in memory order, without regard to
    // channels, padding or row direction.
    for (size_t i = 0; i < n; ++i) po[i] = static_cast<BYTE>((pa[i] * (256 - p) + pb[i] * p) >> 8);
    return 1;
  }

 protected:
  void* QueryDrawing(REFIID iid) override {
    return iid == IID_IZtVideoTransition ? static_cast<IZtVideoTransition*>(this) : nullptr;
  }
};

// An overlay without settings: shows the first picture and keeps the frame
// hook's result as preset.
class CZtOverlayPlugin final : public CZtPlugin, public IZtVideoTransition, public IZtFrameHook {
 public:
  CZtOverlayPlugin() : CZtPlugin(CLSID_ZtOverlayPlugin, 5) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** o) override { return CZtPlugin::QueryInterface(iid, o); }
  ULONG STDMETHODCALLTYPE AddRef() override { return CZtPlugin::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return CZtPlugin::Release(); }
  HRESULT STDMETHODCALLTYPE Reset() override { return S_OK; }
  int STDMETHODCALLTYPE Apply(const BITMAPINFOHEADER* f, void* a, void*, void* out, double, double, double) override {
    int stride = 0, bpp = 0;
    if (!a || !out || !FrameLayout(f, &stride, &bpp)) return 0;
    // The output buffer may be the input itself or overlap it, which memmove allows.
    if (a != out) std::memmove(out, a, static_cast<size_t>(stride) * std::abs(f->biHeight));
    return 1;
  }
  HRESULT STDMETHODCALLTYPE ProcessFrame(double, void*, void*, const BITMAPINFOHEADER*, const BITMAPINFOHEADER*,
                                         INT_PTR* result) override {
    return result ? S_OK : E_POINTER;
  }

 protected:
  // Serves two drawing interfaces, each needing its own cast.
  void* QueryDrawing(REFIID iid) override {
    if (iid == IID_IZtVideoTransition) return static_cast<IZtVideoTransition*>(this);
    if (iid == IID_IZtFrameHook) return static_cast<IZtFrameHook*>(this);
    return nullptr;
  }
};

// The temporary reference keeps the object alive during QueryInterface. On success the count goes
// 1, 2, 1 and the caller holds the last one; on failure Release brings it to 0 and deletes the
// object.
template <class T>
HRESULT CreatePlugin(IUnknown* outer, REFIID iid, void** object) {
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* p = new T();
  p->AddRef();
  const HRESULT hr = p->QueryInterface(iid, object);
  p->Release();
  return hr;
}

}  // namespace

// May be called repeatedly and from several threads: the first call registers the classes, and
// later ones do nothing. The table is static, so its entries outlive the call.
void ZtRegisterTitlePlugins() {
  static std::once_flag once;
  std::call_once(once, [] {
    static const ZtClassEntry entries[] = {
        {&CLSID_ZtTitlePlugin, &CreatePlugin<CZtTitlePlugin>},
        {&CLSID_ZtEffectPlugin, &CreatePlugin<CZtEffectPlugin>},
        {&CLSID_ZtTransitionPlugin, &CreatePlugin<CZtTransitionPlugin>},
        {&CLSID_ZtOverlayPlugin, &CreatePlugin<CZtOverlayPlugin>},
    };
    ZtRegisterBuiltInClasses(entries, sizeof entries / sizeof entries[0]);
  });
}

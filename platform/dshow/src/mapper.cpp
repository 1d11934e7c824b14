// The filter registry behind IFilterMapper2, filter and device monikers, and
// the system device enumerator.
#include <dshow/registry.h>
#include <dshow/streams.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"

#include <registry/winreg.h>

#ifndef MK_S_REDUCED_TO_SELF
#define MK_S_REDUCED_TO_SELF static_cast<HRESULT>(0x000401E2)
#endif
#ifndef MK_E_NOOBJECT
#define MK_E_NOOBJECT static_cast<HRESULT>(0x800401E5u)
#endif

namespace dshow_detail {

// Converts character by character in the current C locale; what the locale cannot represent is
// written as UTF-8 instead of being dropped. There U+20AC takes the three-byte branch and gives E2
// 82 AC. A null string gives an empty one.
std::string Narrow(LPCWSTR s) {
  std::string out;
  if (!s) return out;
  std::mbstate_t st{};
  for (; *s; ++s) {
    char buf[8];
    size_t n = std::wcrtomb(buf, *s, &st);
    if (n == static_cast<size_t>(-1)) {
      // Outside the current locale: write UTF-8 by hand.
      wchar_t c = *s;
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
      // A failed wcrtomb leaves the conversion state unspecified, so the next character starts
      // with a fresh one.
      st = std::mbstate_t{};
    } else {
      out.append(buf, n);
    }
  }
  return out;
}

// Decodes UTF-8 and keeps a byte that does not fit as a character of the same value, so Latin-1
// text still comes through: E9 20 gives U+00E9 and a space.
std::wstring Widen(const char* s) {
  std::wstring out;
  if (!s) return out;
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    unsigned c = *p;
    // The lead byte tells how many continuation bytes follow: 110xxxxx has 1, 1110xxxx has 2,
    // 11110xxx has 3, and -1 marks a byte that cannot lead. For E2 82 AC, v goes through 0x02 and
    // 0x82 to 0x20AC.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra < 0) {
      out += static_cast<wchar_t>(c);
      ++p;
      continue;
    }
    unsigned v = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    const unsigned char* q = p + 1;
    bool ok = true;
    for (int i = 0; i < extra; ++i, ++q) {
      // The terminating zero fails this test too, so a sequence cut short does not read past the
      // end of the string.
      if ((*q & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      v = (v << 6) | (*q & 0x3F);
    }
    if (!ok) {
      // Only the lead byte is used up; the bytes after it are examined again on their own.
      out += static_cast<wchar_t>(c);
      ++p;
      continue;
    }
    out += static_cast<wchar_t>(v);
    p = q;
  }
  return out;
}

std::wstring GuidText(REFGUID g) {
  wchar_t buf[40];
  StringFromGUID2(g, buf, 40);
  return buf;
}

}  // namespace dshow_detail

using namespace dshow_detail;

namespace {

// types holds (major, minor) pairs. GUID_NULL in either place accepts any type, except in an exact
// match.
struct PinEntry {
  bool output;
  bool rendered;
  std::vector<std::pair<GUID, GUID>> types;
};
struct FilterEntry {
  CLSID clsid;
  std::wstring name;
  DWORD merit;
  std::vector<PinEntry> pins;
};

// The lists of this process, guarded by mutex. Providers and resolvers are copied out under it and
// called after it is released, so a callback may itself use these lists without a deadlock.
struct Registry {
  std::mutex mutex;
  std::vector<FilterEntry> filters;
  std::vector<std::pair<CLSID, DsDeviceProvider>> providers;
  std::vector<DsSourceResolver> resolvers;
};
// Built on first use, so registration works from static initialisers in other units, whatever
// order those run in.
Registry& Reg() {
  static Registry r;
  return r;
}

// Copies the registration into an entry that keeps no pointers to it. dwVersion selects the pin
// layout; the callers let through only 1 and 2, so the else branch handles 2. A null rf2 gives
// normal merit and no pins, and such a filter matches no request for a type.
FilterEntry MakeEntry(REFCLSID clsid, LPCWSTR name, const REGFILTER2* rf2) {
  FilterEntry e{clsid, name ? name : L"", rf2 ? rf2->dwMerit : static_cast<DWORD>(MERIT_NORMAL), {}};
  if (!rf2) return e;
  if (rf2->dwVersion == 1) {
    for (ULONG i = 0; i < rf2->cPins; ++i) {
      const REGFILTERPINS& p = rf2->rgPins[i];
      PinEntry pe{p.bOutput != FALSE, p.bRendered != FALSE, {}};
      // A null type pointer is stored as GUID_NULL, meaning any type.
      for (UINT t = 0; t < p.nMediaTypes; ++t)
        pe.types.push_back({p.lpMediaType[t].clsMajorType ? *p.lpMediaType[t].clsMajorType : GUID_NULL,
                            p.lpMediaType[t].clsMinorType ? *p.lpMediaType[t].clsMinorType : GUID_NULL});
      e.pins.push_back(pe);
    }
  } else {
    for (ULONG i = 0; i < rf2->cPins2; ++i) {
      const REGFILTERPINS2& p = rf2->rgPins2[i];
      PinEntry pe{(p.dwFlags & REG_PINFLAG_B_OUTPUT) != 0, (p.dwFlags & REG_PINFLAG_B_RENDERER) != 0, {}};
      for (UINT t = 0; t < p.nMediaTypes; ++t)
        pe.types.push_back({p.lpMediaType[t].clsMajorType ? *p.lpMediaType[t].clsMajorType : GUID_NULL,
                            p.lpMediaType[t].clsMinorType ? *p.lpMediaType[t].clsMinorType : GUID_NULL});
      e.pins.push_back(pe);
    }
  }
  return e;
}

// Keeps one entry per class. A new registration replaces the old one in place, which also keeps
// its position among filters of equal merit.
void AddEntry(FilterEntry e) {
  auto& r = Reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (auto& f : r.filters) {
    if (f.clsid == e.clsid) {
      f = std::move(e);
      return;
    }
  }
  r.filters.push_back(std::move(e));
}

// A registered type matches a wanted one; GUID_NULL wanted matches anything,
// GUID_NULL registered matches anything unless the match must be exact.
bool TypeMatches(REFGUID registered, REFGUID wanted, bool exact) {
  if (wanted == GUID_NULL) return true;
  if (registered == GUID_NULL) return !exact;
  return registered == wanted;
}

// types is a flat list in which request i takes types[2 * i] and types[2 * i + 1], so the second
// request is at 2 and 3. Major and minor must match within the same pair of the pin, and one such
// match is enough. With no requested types the pin is accepted.
bool PinMatches(const PinEntry& p, const GUID* types, DWORD cTypes, bool exact) {
  if (cTypes == 0) return true;
  for (DWORD i = 0; i < cTypes; ++i)
    for (auto& t : p.types)
      if (TypeMatches(t.first, types[2 * i], exact) && TypeMatches(t.second, types[2 * i + 1], exact)) return true;
  return false;
}

// ---- filters registered through IFilterMapper2, kept in the registry ----
// HKEY_CLASSES_ROOT\CLSID\{category}\Instance\{clsid}: FriendlyName, CLSID
// and FilterData (merit, then per pin: output, rendered, type count and the
// major and minor type GUIDs).

std::string InstanceRoot() { return "CLSID\\" + Narrow(GuidText(CLSID_LegacyAmFilterCategory).c_str()) + "\\Instance"; }

// Writes the bytes in memory order, which is how ReadEntry copies them back.
void PutDword(std::vector<BYTE>& out, DWORD v) {
  const BYTE* p = reinterpret_cast<const BYTE*>(&v);
  out.insert(out.end(), p, p + 4);
}

// Writes the block that ReadEntry parses, so the two must change together. It takes 8 bytes, plus
// 12 per pin and 32 per type pair: one pin with one pair makes 52. If the key cannot be created,
// nothing is stored.
void PersistEntry(const FilterEntry& e) {
  std::vector<BYTE> data;
  PutDword(data, e.merit);
  PutDword(data, static_cast<DWORD>(e.pins.size()));
  for (auto& p : e.pins) {
    PutDword(data, p.output ? 1 : 0);
    PutDword(data, p.rendered ? 1 : 0);
    PutDword(data, static_cast<DWORD>(p.types.size()));
    for (auto& t : p.types) {
      const BYTE* a = reinterpret_cast<const BYTE*>(&t.first);
      const BYTE* b = reinterpret_cast<const BYTE*>(&t.second);
      data.insert(data.end(), a, a + sizeof(GUID));
      data.insert(data.end(), b, b + sizeof(GUID));
    }
  }
  std::string clsid = Narrow(GuidText(e.clsid).c_str());
  std::string name = Narrow(e.name.c_str());
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, (InstanceRoot() + "\\" + clsid).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return;
  // The stored size of a string value includes its terminating zero, hence the + 1.
  RegSetValueExA(key, "FriendlyName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                 static_cast<DWORD>(name.size() + 1));
  RegSetValueExA(key, "CLSID", 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid.c_str()),
                 static_cast<DWORD>(clsid.size() + 1));
  RegSetValueExA(key, "FilterData", 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
  RegCloseKey(key);
}

void ForgetEntry(REFCLSID clsid) {
  HKEY root = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, InstanceRoot().c_str(), 0, KEY_WRITE, &root) != ERROR_SUCCESS) return;
  // The filter's values sit in a subkey named after its class, so the whole subkey is removed.
  RegDeleteTreeA(root, Narrow(GuidText(clsid).c_str()).c_str());
  RegCloseKey(root);
}

// Fills *e from one subkey. CLSID and FilterData are required, while a missing FriendlyName just
// leaves the name empty. When it returns false, *e may be partly filled and must be discarded.
bool ReadEntry(HKEY root, const char* sub, FilterEntry* e) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, sub, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  char text[512];
  DWORD size = sizeof(text), type = 0;
  bool ok = false;
  if (RegQueryValueExA(key, "CLSID", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS &&
      size > 0) {
    // A registry string can be stored without its zero, so one is added here. When the value fills
    // all 512 bytes the index is held at 511.
    text[std::min<DWORD>(size, sizeof(text) - 1)] = 0;
    std::wstring w = Widen(text);
    ok = SUCCEEDED(CLSIDFromString(w.c_str(), &e->clsid));
  }
  size = sizeof(text);
  if (ok && RegQueryValueExA(key, "FriendlyName", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS) {
    text[std::min<DWORD>(size, sizeof(text) - 1)] = 0;
    e->name = Widen(text);
  }
  std::vector<BYTE> data;
  size = 0;
  // The first query gets only the length. Fewer than 8 bytes cannot hold the merit and the pin
  // count.
  if (ok && RegQueryValueExA(key, "FilterData", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size >= 8) {
    data.resize(size);
    RegQueryValueExA(key, "FilterData", nullptr, &type, data.data(), &size);
  } else {
    ok = false;
  }
  RegCloseKey(key);
  if (!ok) return false;
  // Reads are checked against the block's end: the data may be damaged.
  size_t pos = 0;
  auto get = [&](DWORD* v) {
    if (pos + 4 > data.size()) return false;
    std::memcpy(v, data.data() + pos, 4);
    pos += 4;
    return true;
  };
  DWORD pins = 0;
  if (!get(&e->merit) || !get(&pins)) return false;
  // The counts come from stored data and may be far too large. The loops still end, because the
  // first read past the block returns false.
  for (DWORD i = 0; i < pins; ++i) {
    DWORD out = 0, rendered = 0, n = 0;
    if (!get(&out) || !get(&rendered) || !get(&n)) return false;
    PinEntry p{out != 0, rendered != 0, {}};
    for (DWORD t = 0; t < n; ++t) {
      if (pos + 2 * sizeof(GUID) > data.size()) return false;
      GUID a, b;
      std::memcpy(&a, data.data() + pos, sizeof(GUID));
      std::memcpy(&b, data.data() + pos + sizeof(GUID), sizeof(GUID));
      pos += 2 * sizeof(GUID);
      p.types.push_back({a, b});
    }
    e->pins.push_back(std::move(p));
  }
  return true;
}

// The built-in filters, then those registered in the registry (same class:
// the built-in entry wins).
std::vector<FilterEntry> AllFilters() {
  std::vector<FilterEntry> all;
  {
    auto& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Works on a copy, so the mutex is not held during the registry reads below.
    all = r.filters;
  }
  HKEY root = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, InstanceRoot().c_str(), 0, KEY_READ, &root) != ERROR_SUCCESS) return all;
  for (DWORD i = 0;; ++i) {
    char name[128];
    // RegEnumKeyExA replaces size with the length of the name, so it is set again in each round.
    DWORD size = sizeof(name);
    if (RegEnumKeyExA(root, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    FilterEntry e{};
    if (!ReadEntry(root, name, &e)) continue;
    bool known = false;
    for (auto& f : all)
      if (f.clsid == e.clsid) known = true;
    if (!known) all.push_back(std::move(e));
  }
  RegCloseKey(root);
  return all;
}

// ---- monikers ----

class PropertyBag final : public CUnknown, public IPropertyBag {
 public:
  explicit PropertyBag(const DsDeviceInfo& info) : CUnknown("Property bag", nullptr), m_info(info) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    const HRESULT hr = ZtQueryInterfaceFor<IPropertyBag>(this, riid, ppv);
    return hr != E_NOINTERFACE ? hr : CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  // FriendlyName and CLSID come from the device's own fields, other names from its text and number
  // lists; a number wins over a text of the same name. var is overwritten without being cleared
  // first, and the caller must free the returned BSTR.
  HRESULT Read(LPCOLESTR name, VARIANT* var, IErrorLog*) override {
    if (!name || !var) return E_POINTER;
    std::wstring n = name;
    const std::wstring* text = nullptr;
    std::wstring clsidText;
    if (n == L"FriendlyName") {
      text = &m_info.friendlyName;
    } else if (n == L"CLSID") {
      clsidText = GuidText(m_info.clsid);
      text = &clsidText;
    } else {
      for (auto& p : m_info.properties)
        if (p.first == n) text = &p.second;
      for (auto& p : m_info.numbers) {
        if (p.first == n) {
          var->vt = VT_I4;
          var->lVal = p.second;
          return S_OK;
        }
      }
    }
    if (!text) return E_INVALIDARG;
    var->vt = VT_BSTR;
    var->bstrVal = SysAllocString(text->c_str());
    return var->bstrVal ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT Write(LPCOLESTR, VARIANT*) override { return E_ACCESSDENIED; }

 private:
  DsDeviceInfo m_info;
};

// Stands for one device and holds its own copy of the description. BindToObject creates the
// object, BindToStorage offers its properties, and the display name serves as its identity in
// IsEqual and Hash.
class DeviceMoniker final : public CUnknown, public IMoniker {
 public:
  explicit DeviceMoniker(const DsDeviceInfo& info) : CUnknown("Device moniker", nullptr), m_info(info) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // IPersistStream and IPersist are bases of IMoniker, so requests for them are answered through
    // it.
    const HRESULT hr =
        ZtQueryInterfaceFor<IMoniker, ZtVia<IPersistStream, IMoniker>, ZtVia<IPersist, IMoniker>>(this, riid, ppv);
    return hr != E_NOINTERFACE ? hr : CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  // DsParseDeviceDisplayName splits this text at the first colon after the prefix, so id may
  // contain colons but kind must not.
  std::wstring DisplayName() const { return L"@device:" + m_info.kind + L":" + m_info.id; }

  HRESULT GetClassID(CLSID* pClassID) override {
    if (!pClassID) return E_POINTER;
    *pClassID = CLSID_CDeviceMoniker;
    return S_OK;
  }
  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT Load(IStream*) override { return E_NOTIMPL; }
  HRESULT Save(IStream*, BOOL) override { return E_NOTIMPL; }
  HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The device's own creator is preferred, the one with a context first. A plain filter entry
    // has neither and is created from its class id by COM.
    if (m_info.createWithContext) return m_info.createWithContext(m_info.context, riid, ppv);
    if (m_info.create) return m_info.create(nullptr, riid, ppv);
    return CoCreateInstance(m_info.clsid, nullptr, CLSCTX_INPROC_SERVER, riid, ppv);
  }
  HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IPropertyBag) return E_NOINTERFACE;
    auto* bag = new PropertyBag(m_info);
    // A new object starts with a count of zero. This reference keeps it alive during the query;
    // the release then leaves only the caller's reference, or deletes the bag if the query failed.
    bag->NonDelegatingAddRef();
    HRESULT hr = bag->NonDelegatingQueryInterface(riid, ppv);
    bag->NonDelegatingRelease();
    return hr;
  }
  HRESULT Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker** reduced) override {
    if (reduced) {
      *reduced = this;
      AddRef();
    }
    return MK_S_REDUCED_TO_SELF;
  }
  HRESULT ComposeWith(IMoniker*, BOOL, IMoniker** composite) override {
    if (composite) *composite = nullptr;
    return E_NOTIMPL;
  }
  HRESULT Enum(BOOL, IEnumMoniker** e) override {
    if (e) *e = nullptr;
    return S_OK;
  }
  HRESULT IsEqual(IMoniker* other) override {
    if (!other) return S_FALSE;
    LPOLESTR name = nullptr;
    if (FAILED(other->GetDisplayName(nullptr, nullptr, &name)) || !name) return S_FALSE;
    bool same = DisplayName() == name;
    CoTaskMemFree(name);
    return same ? S_OK : S_FALSE;
  }
  HRESULT Hash(DWORD* hash) override {
    if (!hash) return E_POINTER;
    DWORD h = 0;
    // Uses the same text as IsEqual, so equal monikers hash alike. The sum wraps at 32 bits; the
    // leading '@' gives 64, and 'd' after it gives 64 * 31 + 100 = 2084.
    for (wchar_t c : DisplayName()) h = h * 31 + static_cast<DWORD>(c);
    *hash = h;
    return S_OK;
  }
  HRESULT IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return S_FALSE; }
  HRESULT GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return E_NOTIMPL; }
  HRESULT Inverse(IMoniker** inv) override {
    if (inv) *inv = nullptr;
    return E_NOTIMPL;
  }
  HRESULT CommonPrefixWith(IMoniker*, IMoniker** prefix) override {
    if (prefix) *prefix = nullptr;
    return E_NOTIMPL;
  }
  HRESULT RelativePathTo(IMoniker*, IMoniker** rel) override {
    if (rel) *rel = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
    if (!name) return E_POINTER;
    return AMGetWideString(DisplayName().c_str(), name);
  }
  HRESULT ParseDisplayName(IBindCtx* bc, IMoniker*, LPOLESTR name, ULONG* eaten, IMoniker** out) override {
    return DsParseDeviceDisplayName(bc, name, eaten, out);
  }
  HRESULT IsSystemMoniker(DWORD* mksys) override {
    if (mksys) *mksys = 0;
    return S_FALSE;
  }

 private:
  DsDeviceInfo m_info;
};

// Returns a moniker whose one reference belongs to the caller. The query needs no reference around
// it, since DeviceMoniker supports IMoniker.
IMoniker* NewMoniker(const DsDeviceInfo& info) {
  auto* m = new DeviceMoniker(info);
  IMoniker* p = nullptr;
  m->NonDelegatingQueryInterface(IID_IMoniker, reinterpret_cast<void**>(&p));
  return p;
}

// Devices enumerated as monikers, each made when it is fetched.
class DeviceSource {
 public:
  explicit DeviceSource(std::vector<DsDeviceInfo> items) : m_items(std::move(items)) {}
  HRESULT Get(ULONG position, IMoniker** moniker) const {
    // At the end of the list *moniker is left as it was.
    if (position >= m_items.size()) return S_FALSE;
    *moniker = NewMoniker(m_items[position]);
    return S_OK;
  }
  bool Has(ULONG position) const { return position < m_items.size(); }
  // The list is fixed when the source is made, so it cannot go out of date during an enumeration.
  HRESULT Check() const { return S_OK; }
  void Resync() {}

 private:
  std::vector<DsDeviceInfo> m_items;
};

using EnumMonikers = ZtEnumerator<IEnumMoniker, IMoniker*, DeviceSource>;

// Describes a filter as a device of kind sw. The id joins category and class so that
// DsParseDeviceDisplayName can take them apart again. No creator is set, so binding goes through
// CoCreateInstance.
DsDeviceInfo FilterDevice(const FilterEntry& f) {
  DsDeviceInfo d{};
  d.kind = L"sw";
  d.id = GuidText(CLSID_LegacyAmFilterCategory) + L"\\" + GuidText(f.clsid);
  d.friendlyName = f.name;
  d.clsid = f.clsid;
  d.numbers.push_back({L"Merit", static_cast<LONG>(f.merit)});
  return d;
}

// Registered filters are added only for the legacy filter category, ahead of the devices from
// providers. The providers are called after the mutex is released, as they may take it themselves.
std::vector<DsDeviceInfo> DevicesOf(REFCLSID category) {
  std::vector<DsDeviceProvider> providers;
  std::vector<DsDeviceInfo> result;
  {
    auto& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto& p : r.providers)
      if (p.first == category) providers.push_back(p.second);
  }
  if (category == CLSID_LegacyAmFilterCategory)
    for (auto& f : AllFilters()) result.push_back(FilterDevice(f));
  for (auto p : providers)
    for (auto& d : p()) result.push_back(d);
  return result;
}

class FilterMapper final : public CUnknown, public IFilterMapper2 {
 public:
  FilterMapper() : CUnknown("Filter mapper", nullptr) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    const HRESULT hr = ZtQueryInterfaceFor<IFilterMapper2>(this, riid, ppv);
    return hr != E_NOINTERFACE ? hr : CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT CreateCategory(REFCLSID, DWORD, LPCWSTR) override { return S_OK; }
  HRESULT UnregisterFilter(const CLSID*, LPCOLESTR, REFCLSID Filter) override {
    DsUnregisterFilter(Filter);
    // Both places must be cleared: if the registry entry stayed, AllFilters would find the filter
    // again.
    ForgetEntry(Filter);
    return S_OK;
  }
  HRESULT RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker, const CLSID*, LPCOLESTR,
                         const REGFILTER2* prf2) override {
    if (!prf2) return E_POINTER;
    if (prf2->dwVersion != 1 && prf2->dwVersion != 2) return E_INVALIDARG;
    FilterEntry e = MakeEntry(clsidFilter, Name, prf2);
    // Must come before AddEntry, because e is moved from there.
    if (ppMoniker) *ppMoniker = NewMoniker(FilterDevice(e));
    PersistEntry(e);
    AddEntry(std::move(e));
    return S_OK;
  }
  HRESULT EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD, BOOL bExactMatch, DWORD dwMerit, BOOL bInputNeeded,
                              DWORD cInputTypes, const GUID* pInputTypes, const REGPINMEDIUM*, const CLSID*,
                              BOOL bRender, BOOL bOutputNeeded, DWORD cOutputTypes, const GUID* pOutputTypes,
                              const REGPINMEDIUM*, const CLSID*) override {
    if (!ppEnum) return E_POINTER;
    std::vector<FilterEntry> matches;
    {
      for (auto& f : AllFilters()) {
        if (f.merit < dwMerit) continue;
        // A side with no pin demanded and no types requested passes at once; otherwise one pin has
        // to qualify. For one input type and no wish about outputs, inOk starts false and outOk
        // true, so an input pin of that type decides.
        bool inOk = !bInputNeeded && cInputTypes == 0, outOk = !bOutputNeeded && cOutputTypes == 0;
        for (auto& p : f.pins) {
          if (!p.output && PinMatches(p, pInputTypes, cInputTypes, bExactMatch != FALSE) && (!bRender || p.rendered))
            inOk = true;
          if (p.output && PinMatches(p, pOutputTypes, cOutputTypes, bExactMatch != FALSE)) outOk = true;
        }
        if (inOk && outOk) matches.push_back(f);
      }
    }
    // A stable sort keeps filters of equal merit in the order of AllFilters, those of this process
    // first.
    std::stable_sort(matches.begin(), matches.end(), [](const FilterEntry& a, const FilterEntry& b) { return a.merit > b.merit; });
    // No match still gives an enumerator, an empty one, unlike CreateClassEnumerator.
    std::vector<DsDeviceInfo> items;
    for (auto& m : matches) items.push_back(FilterDevice(m));
    *ppEnum = new EnumMonikers(DeviceSource(std::move(items)));
    return S_OK;
  }
};

class DeviceEnum final : public CUnknown, public ICreateDevEnum {
 public:
  DeviceEnum() : CUnknown("System device enumerator", nullptr) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    const HRESULT hr = ZtQueryInterfaceFor<ICreateDevEnum>(this, riid, ppv);
    return hr != E_NOINTERFACE ? hr : CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT CreateClassEnumerator(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker, DWORD) override {
    if (!ppEnumMoniker) return E_POINTER;
    *ppEnumMoniker = nullptr;
    auto devices = DevicesOf(clsidDeviceClass);
    if (devices.empty()) return S_FALSE;  // an empty category has no enumerator
    *ppEnumMoniker = new EnumMonikers(DeviceSource(std::move(devices)));
    return S_OK;
  }
};

// Shared body of the class factories below; aggregation is refused. The temporary reference covers
// the query as in BindToStorage, so an object that lacks riid is deleted again.
template <class T>
HRESULT CreateObject(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* obj = new T();
  obj->NonDelegatingAddRef();
  HRESULT hr = obj->NonDelegatingQueryInterface(riid, ppv);
  obj->NonDelegatingRelease();
  return hr;
}

}  // namespace

// Registers for this process only and writes nothing to the registry. With a null create, COM must
// know the class by other means before the filter can be made.
HRESULT DsRegisterBuiltinFilter(REFCLSID clsid, LPCWSTR name, const REGFILTER2* rf2, ZtCreateInstanceFunction create) {
  if (rf2 && rf2->dwVersion != 1 && rf2->dwVersion != 2) return E_INVALIDARG;
  if (create) ZtRegisterBuiltInClass(clsid, create);
  AddEntry(MakeEntry(clsid, name, rf2));
  return S_OK;
}

// Removes only the entry of this process. An entry in the registry needs ForgetEntry as well,
// which UnregisterFilter calls.
void DsUnregisterFilter(REFCLSID clsid) {
  auto& r = Reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.filters.erase(std::remove_if(r.filters.begin(), r.filters.end(), [&](const FilterEntry& f) { return f.clsid == clsid; }),
                  r.filters.end());
}

void DsRegisterDeviceProvider(REFCLSID category, DsDeviceProvider provider) {
  auto& r = Reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Providers add up: one category can have several, and a provider registered twice lists its
  // devices twice.
  r.providers.push_back({category, provider});
}

void DsRegisterSourceResolver(DsSourceResolver resolver) {
  auto& r = Reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.resolvers.push_back(resolver);
}

HRESULT DsParseDeviceDisplayName(IBindCtx*, LPCOLESTR name, ULONG* eaten, IMoniker** ppmk) {
  if (!name || !ppmk) return E_POINTER;
  *ppmk = nullptr;
  std::wstring text = name;
  const std::wstring prefix = L"@device:";
  if (text.compare(0, prefix.size(), prefix) != 0) return MK_E_SYNTAX;
  // In "@device:sw:{A}\{B}" the search starts at index 8 and finds the colon at 10, so kind is sw
  // and id is the rest.
  size_t colon = text.find(L':', prefix.size());
  if (colon == std::wstring::npos) return MK_E_SYNTAX;
  std::wstring kind = text.substr(prefix.size(), colon - prefix.size());
  std::wstring id = text.substr(colon + 1);
  // A filter of the registry: "@device:sw:{category}\{clsid}".
  if (kind == L"sw") {
    size_t slash = id.find(L'\\');
    if (slash != std::wstring::npos) {
      CLSID clsid;
      // A well-formed class id gives a moniker even if no such filter is registered. Its friendly
      // name is then empty, and a failure shows only when it is bound.
      if (SUCCEEDED(CLSIDFromString(id.substr(slash + 1).c_str(), &clsid))) {
        DsDeviceInfo d{};
        d.kind = kind;
        d.id = id;
        d.clsid = clsid;
        d.friendlyName = RegisteredFilterName(clsid);
        *ppmk = NewMoniker(d);
        if (eaten) *eaten = static_cast<ULONG>(text.size());
        return S_OK;
      }
      CLSID category;
      // The part after the backslash is not a class id, so the name may belong to a provider's
      // device of kind sw; the devices of its category are searched for it.
      if (SUCCEEDED(CLSIDFromString(id.substr(0, slash).c_str(), &category))) {
        for (auto& d : DevicesOf(category)) {
          if (d.kind == kind && d.id == id) {
            *ppmk = NewMoniker(d);
            if (eaten) *eaten = static_cast<ULONG>(text.size());
            return S_OK;
          }
        }
      }
    }
    return MK_E_NOOBJECT;
  }
  // A device of some category.
  std::vector<std::pair<CLSID, DsDeviceProvider>> providers;
  {
    auto& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    providers = r.providers;
  }
  // These names carry no category, so the providers are asked in turn until one has a device with
  // this kind and id.
  for (auto& p : providers) {
    for (auto& d : p.second()) {
      if (d.kind == kind && d.id == id) {
        *ppmk = NewMoniker(d);
        if (eaten) *eaten = static_cast<ULONG>(text.size());
        return S_OK;
      }
    }
  }
  return MK_E_NOOBJECT;
}

namespace dshow_detail {

// Matches one (major, minor) pair loosely, so a pin registered with GUID_NULL accepts it. The
// break lists a filter once even when several of its input pins match.
std::vector<FilterCandidate> MatchingFilters(REFGUID major, REFGUID minor, DWORD minMerit) {
  std::vector<FilterCandidate> result;
  GUID wanted[2] = {major, minor};
  {
    for (auto& f : AllFilters()) {
      if (f.merit < minMerit) continue;
      for (auto& p : f.pins) {
        if (!p.output && PinMatches(p, wanted, 1, false)) {
          result.push_back({f.clsid, f.name, f.merit});
          break;
        }
      }
    }
  }
  std::stable_sort(result.begin(), result.end(),
                   [](const FilterCandidate& a, const FilterCandidate& b) { return a.merit > b.merit; });
  return result;
}

std::wstring RegisteredFilterName(REFCLSID clsid) {
  for (auto& f : AllFilters())
    if (f.clsid == clsid) return f.name;
  return {};
}

// Resolvers are asked in order of registration and the first S_OK wins; S_FALSE counts as a pass.
// If none answers, *clsid is not touched, so the caller must set a default before the call.
void ResolveSourceFilter(LPCWSTR path, CLSID* clsid) {
  std::vector<DsSourceResolver> resolvers;
  {
    auto& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    resolvers = r.resolvers;
  }
  for (auto res : resolvers) {
    CLSID c;
    if (res(path, &c) == S_OK) {
      *clsid = c;
      return;
    }
  }
}

HRESULT CreateFilterMapper(IUnknown* outer, REFIID riid, void** ppv) { return CreateObject<FilterMapper>(outer, riid, ppv); }
HRESULT CreateDeviceEnum(IUnknown* outer, REFIID riid, void** ppv) { return CreateObject<DeviceEnum>(outer, riid, ppv); }

}  // namespace dshow_detail

/*
 * Turns display names into monikers and supplies the bind contexts and property bags used with
 * them. MkParseDisplayName handles "clsid:" names itself and gives others to the registered parser
 * with the longest matching prefix. The resulting NamedMoniker holds a name, a bind callback and
 * an optional property bag, and creates its object only when BindToObject runs. Names, prefixes
 * and property keys are compared without regard to ASCII case.
 */
#include <com/com.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

// This one has the top bit clear and so passes SUCCEEDED; the two below are failures.
#define MK_S_REDUCED_TO_SELF static_cast<HRESULT>(0x000401E2)
#define MK_E_NOINVERSE static_cast<HRESULT>(0x800401ECu)
#define MK_E_NOPREFIX static_cast<HRESULT>(0x800401EEu)

// Folds only A to Z, independent of locale; other letters must match exactly.
wchar_t AsciiLower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

bool SameNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// An empty prefix matches any text.
bool StartsNoCase(const std::wstring& text, const std::wstring& prefix) {
  return text.size() >= prefix.size() && SameNoCase(text.substr(0, prefix.size()), prefix);
}

// ---- bind context ------------------------------------------------------------

class BindContext : public ZtComObject<IBindCtx> {
 public:
  ~BindContext() override {
    ReleaseBoundObjects();
    for (auto& entry : params_) entry.second->Release();
  }
  HRESULT STDMETHODCALLTYPE RegisterObjectBound(IUnknown* object) override {
    if (!object) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(mutex_);
    object->AddRef();
    bound_.push_back(object);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RevokeObjectBound(IUnknown* object) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Removes one registration per call, so an object registered twice must be revoked twice.
    for (auto it = bound_.begin(); it != bound_.end(); ++it) {
      if (*it == object) {
        (*it)->Release();
        bound_.erase(it);
        return S_OK;
      }
    }
    return MK_E_NOOBJECT;
  }
  HRESULT STDMETHODCALLTYPE ReleaseBoundObjects() override {
    // The list is swapped out under the lock and released after it, because a final Release can
    // run code that calls back into this context, and the mutex is not recursive.
    std::vector<IUnknown*> bound;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      bound.swap(bound_);
    }
    for (IUnknown* object : bound) object->Release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetBindOptions(BIND_OPTS* options) override {
    // A larger, extended structure is accepted, but only the BIND_OPTS part is kept.
    if (!options || options->cbStruct < sizeof(BIND_OPTS)) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(mutex_);
    options_ = *options;
    options_.cbStruct = sizeof(BIND_OPTS);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBindOptions(BIND_OPTS* options) override {
    if (!options || options->cbStruct < sizeof(BIND_OPTS)) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(mutex_);
    // The caller's own size is put back after the copy, since its structure may be larger than the
    // stored one.
    DWORD size = options->cbStruct;
    *options = options_;
    options->cbStruct = size;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRunningObjectTable(IRunningObjectTable** table) override {
    if (table) *table = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RegisterObjectParam(LPOLESTR key, IUnknown* object) override {
    if (!key || !object) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(mutex_);
    // The new reference is taken before the old one is dropped, so registering the same object
    // again under its key cannot destroy it.
    object->AddRef();
    // A new key starts with a null slot, which is why the release is conditional.
    auto& slot = params_[key];
    if (slot) slot->Release();
    slot = object;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetObjectParam(LPOLESTR key, IUnknown** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!key) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = params_.find(key);
    if (it == params_.end()) return E_FAIL;
    *object = it->second;
    (*object)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumObjectParam(IEnumString** keys) override {
    if (keys) *keys = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RevokeObjectParam(LPOLESTR key) override {
    if (!key) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = params_.find(key);
    // An unknown key is reported as S_FALSE, which still passes SUCCEEDED.
    if (it == params_.end()) return S_FALSE;
    it->second->Release();
    params_.erase(it);
    return S_OK;
  }

 private:
  std::mutex mutex_;
  std::vector<IUnknown*> bound_;
  std::map<std::wstring, IUnknown*> params_;
  BIND_OPTS options_{sizeof(BIND_OPTS), 0, STGM_READWRITE, 0};
};

// ---- monikers ------------------------------------------------------------------

class NamedMoniker : public ZtComObject<IMoniker, IID_IPersist, IID_IPersistStream> {
 public:
  NamedMoniker(std::wstring name, ZtMonikerBind bind, IPropertyBag* properties)
      : name_(std::move(name)), bind_(std::move(bind)), properties_(properties) {}

  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = GUID_NULL;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE Load(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Save(IStream*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx*, IMoniker*, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // An empty callback means the moniker has a name but nothing to bind to.
    if (!bind_) return MK_E_NOOBJECT;
    HRESULT hr = bind_(iid, object);
    // Drops whatever a failing callback left in the output, so callers see null on every failure.
    if (FAILED(hr)) *object = nullptr;
    return hr;
  }
  // The storage of this moniker is its property bag, so callers can read properties without
  // creating the object.
  HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx*, IMoniker*, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!properties_) return MK_E_NOSTORAGE;
    return properties_->QueryInterface(iid, object);
  }
  HRESULT STDMETHODCALLTYPE Reduce(IBindCtx*, DWORD, IMoniker** toLeft, IMoniker** reduced) override {
    if (toLeft) *toLeft = nullptr;
    if (!reduced) return E_POINTER;
    *reduced = this;
    // The output is a second reference to this same moniker, which the caller must release.
    AddRef();
    return MK_S_REDUCED_TO_SELF;
  }
  HRESULT STDMETHODCALLTYPE ComposeWith(IMoniker*, BOOL, IMoniker** composite) override {
    if (composite) *composite = nullptr;
    return E_NOTIMPL;
  }
  // Success with a null enumerator tells the caller that there are no component monikers.
  HRESULT STDMETHODCALLTYPE Enum(BOOL, IEnumMoniker** enumerator) override {
    if (!enumerator) return E_POINTER;
    *enumerator = nullptr;
    return S_OK;
  }
  // Compares through the other moniker's display name, so it works with any IMoniker
  // implementation. A moniker that cannot give its name counts as different.
  HRESULT STDMETHODCALLTYPE IsEqual(IMoniker* other) override {
    if (!other) return E_INVALIDARG;
    LPOLESTR name = nullptr;
    if (FAILED(other->GetDisplayName(nullptr, nullptr, &name)) || !name) return S_FALSE;
    bool same = SameNoCase(name_, name);
    CoTaskMemFree(name);
    return same ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Hash(DWORD* hash) override {
    if (!hash) return E_POINTER;
    DWORD h = 2166136261u;
    // Hashes the lower-cased characters so that names IsEqual treats as equal also hash alike.
    for (wchar_t c : name_) h = (h ^ static_cast<DWORD>(AsciiLower(c))) * 16777619u;
    *hash = h;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override {
    return MK_E_UNAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE Inverse(IMoniker** inverse) override {
    if (inverse) *inverse = nullptr;
    return MK_E_NOINVERSE;
  }
  HRESULT STDMETHODCALLTYPE CommonPrefixWith(IMoniker*, IMoniker** prefix) override {
    if (prefix) *prefix = nullptr;
    return MK_E_NOPREFIX;
  }
  HRESULT STDMETHODCALLTYPE RelativePathTo(IMoniker*, IMoniker** relative) override {
    if (relative) *relative = nullptr;
    return E_NOTIMPL;
  }
  // The string is allocated with CoTaskMemAlloc and belongs to the caller. It is the name exactly
  // as given at creation, with its case intact.
  HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* displayName) override {
    if (!displayName) return E_POINTER;
    *displayName = static_cast<LPOLESTR>(CoTaskMemAlloc((name_.size() + 1) * sizeof(OLECHAR)));
    if (!*displayName) return E_OUTOFMEMORY;
    std::memcpy(*displayName, name_.c_str(), (name_.size() + 1) * sizeof(OLECHAR));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG* eaten,
                                             IMoniker** result) override {
    if (eaten) *eaten = 0;
    if (result) *result = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD* kind) override {
    if (kind) *kind = 0;
    return S_FALSE;
  }

 private:
  std::wstring name_;
  ZtMonikerBind bind_;
  ComPtr<IPropertyBag> properties_;
};

// ---- property bag ------------------------------------------------------------------

HRESULT Convert(const VARIANT& stored, VARTYPE wanted, VARIANT* out) {
  VARIANT result;
  VariantInit(&result);
  // VT_EMPTY means the caller takes the stored type. VariantCopy clears the output first, so it
  // must be initialized on entry.
  if (wanted == VT_EMPTY || wanted == stored.vt) return VariantCopy(out, &stored);
  LONGLONG integer = 0;
  bool isInteger = true;
  switch (stored.vt) {
    case VT_I2: integer = stored.iVal; break;
    case VT_I4: case VT_INT: integer = stored.lVal; break;
    case VT_UI1: integer = stored.bVal; break;
    case VT_UI2: integer = stored.uiVal; break;
    case VT_UI4: case VT_UINT: integer = stored.ulVal; break;
    case VT_I8: integer = stored.llVal; break;
    // True becomes -1, matching VARIANT_TRUE, so a boolean read as a string gives "-1".
    case VT_BOOL: integer = stored.boolVal ? -1 : 0; break;
    case VT_BSTR: {
      std::string text = ZtUtf8FromWide(stored.bstrVal);
      char* end = nullptr;
      integer = std::strtoll(text.c_str(), &end, 10);
      // The end pointer must reach the terminator, otherwise digits followed by other text would
      // count as a number.
      isInteger = !text.empty() && end && *end == '\0';
      break;
    }
    default: isInteger = false;
  }
  switch (wanted) {
    case VT_BSTR:
      if (!isInteger) return E_FAIL;
      // The longest value, -9223372036854775808, takes 20 characters plus the terminator.
      char text[24];
      std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(integer));
      result.bstrVal = ZtSysAllocStringFromUtf8(text);
      break;
    case VT_I4: case VT_INT: if (!isInteger) return E_FAIL; result.lVal = static_cast<LONG>(integer); break;
    case VT_UI4: case VT_UINT: if (!isInteger) return E_FAIL; result.ulVal = static_cast<ULONG>(integer); break;
    case VT_I2: if (!isInteger) return E_FAIL; result.iVal = static_cast<SHORT>(integer); break;
    case VT_I8: if (!isInteger) return E_FAIL; result.llVal = integer; break;
    case VT_BOOL: if (!isInteger) return E_FAIL; result.boolVal = integer ? VARIANT_TRUE : VARIANT_FALSE; break;
    default: return E_FAIL;
  }
  // The type is set last and the output written only here, so a failed conversion leaves it as it
  // was.
  result.vt = wanted;
  *out = result;
  return S_OK;
}

// A small list of named values searched in order under one mutex. Stored variants own their
// strings and references, which the destructor clears.
class PropertyBag : public ZtComObject<IPropertyBag> {
 public:
  ~PropertyBag() override {
    for (auto& entry : values_) VariantClear(&entry.second);
  }
  HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
    if (!name || !value) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : values_) {
      if (!SameNoCase(entry.first, name)) continue;
      // The incoming type is the caller's request and must be saved before VariantInit wipes it.
      VARTYPE wanted = value->vt;
      // The caller's variant is an output: what it held is not ours to free.
      VariantInit(value);
      return Convert(entry.second, wanted, value);
    }
    // An unknown name leaves the caller's variant untouched.
    return E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE Write(LPCOLESTR name, VARIANT* value) override {
    if (!name || !value) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : values_) {
      // An existing entry keeps its original spelling and only its value is replaced.
      if (SameNoCase(entry.first, name)) return VariantCopy(&entry.second, value);
    }
    VARIANT copy;
    // VariantCopy clears its destination, so uninitialized stack memory here would be treated as
    // something to release.
    VariantInit(&copy);
    HRESULT hr = VariantCopy(&copy, value);
    // The bitwise copy in the list takes over ownership, so the local variant must not be cleared.
    if (SUCCEEDED(hr)) values_.emplace_back(name, copy);
    return hr;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::wstring, VARIANT>> values_;
};

// ---- display-name parsing ---------------------------------------------------------------

struct Parsers {
  std::mutex mutex;
  std::vector<std::pair<std::wstring, ZtDisplayNameParser>> list;
};

Parsers& GetParsers() {
  // Built on first use, so parsers can be registered from static initializers in any order.
  static Parsers parsers;
  return parsers;
}

// "clsid:XXXXXXXX-...-XXXXXXXXXXXX" with or without braces, optionally ended by ':'.
HRESULT ParseClassMoniker(const std::wstring& name, IMoniker** moniker) {
  // The caller has already matched "clsid:", whose six characters are skipped here.
  std::wstring rest = name.substr(6);
  // The colon goes before the braces are added; otherwise it would end up inside them and fail the
  // exact GUID parse.
  if (!rest.empty() && rest.back() == L':') rest.pop_back();
  if (rest.empty() || rest.front() != L'{') rest = L"{" + rest + L"}";
  CLSID clsid;
  if (FAILED(CLSIDFromString(rest.c_str(), &clsid))) return MK_E_SYNTAX;
  // The full name, including any final colon, stays the display name. A bad GUID fails while
  // parsing, but whether the class can be created shows only at bind time.
  return ZtCreateMoniker(
      name, [clsid](REFIID iid, void** object) {
        return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, object);
      },
      nullptr, moniker);
}

}  // namespace

HRESULT CreateBindCtx(DWORD, LPBC* bindContext) {
  if (!bindContext) return E_INVALIDARG;
  *bindContext = new BindContext;
  return S_OK;
}

HRESULT ZtCreateMoniker(const std::wstring& displayName, ZtMonikerBind bind, IPropertyBag* properties,
                        IMoniker** moniker) {
  if (!moniker) return E_POINTER;
  *moniker = new NamedMoniker(displayName, std::move(bind), properties);
  return S_OK;
}

// An empty vector is valid and gives an enumerator with no items; a failed enumerator allocation
// is reported as E_OUTOFMEMORY.
HRESULT ZtCreateEnumMoniker(const std::vector<IMoniker*>& monikers, IEnumMoniker** enumerator) {
  if (!enumerator) return E_POINTER;
  std::vector<ComPtr<IMoniker>> list(monikers.begin(), monikers.end());
  *enumerator = new (std::nothrow) ZtEnumerator<IEnumMoniker, IMoniker*, ZtListSource<IMoniker>>(
      ZtListSource<IMoniker>(std::move(list)));
  return *enumerator ? S_OK : E_OUTOFMEMORY;
}

HRESULT ZtCreatePropertyBag(IPropertyBag** bag) {
  if (!bag) return E_POINTER;
  *bag = new PropertyBag;
  return S_OK;
}

// Registering a prefix again, in any case, replaces its parser. Names beginning with "clsid:"
// never reach this list.
void ZtRegisterDisplayNameParser(const std::wstring& prefix, ZtDisplayNameParser parser) {
  Parsers& parsers = GetParsers();
  std::lock_guard<std::mutex> lock(parsers.mutex);
  for (auto& entry : parsers.list) {
    if (SameNoCase(entry.first, prefix)) {
      entry.second = std::move(parser);
      return;
    }
  }
  parsers.list.emplace_back(prefix, std::move(parser));
}

// Consumes the whole name or fails: eaten is the full length on success and 0 otherwise. The bind
// context must be present but is not handed to the parsers.
HRESULT MkParseDisplayName(LPBC bindContext, LPCOLESTR displayName, ULONG* eaten, LPMONIKER* moniker) {
  if (eaten) *eaten = 0;
  if (!moniker) return E_POINTER;
  *moniker = nullptr;
  if (!bindContext || !displayName) return E_INVALIDARG;
  std::wstring name = displayName;
  HRESULT hr = MK_E_SYNTAX;
  if (StartsNoCase(name, L"clsid:")) {
    hr = ParseClassMoniker(name, moniker);
  } else {
    // The parser is copied out so that it runs without the lock and may itself register parsers or
    // parse another name.
    ZtDisplayNameParser parser;
    {
      Parsers& parsers = GetParsers();
      std::lock_guard<std::mutex> lock(parsers.mutex);
      size_t best = 0;
      for (const auto& entry : parsers.list) {
        // The longest prefix wins whatever the registration order: with "a:" and "a:b:"
        // registered, "a:b:c" goes to the second. Starting at zero means an empty prefix is never
        // chosen.
        if (entry.first.size() > best && StartsNoCase(name, entry.first)) {
          best = entry.first.size();
          parser = entry.second;
        }
      }
    }
    if (parser) hr = parser(name, moniker);
  }
  if (FAILED(hr)) {
    // A parser may fail after storing a moniker; that reference is released here.
    if (*moniker) (*moniker)->Release();
    *moniker = nullptr;
    return hr;
  }
  // Success without a moniker is turned into a syntax error, so S_OK guarantees a usable pointer.
  if (!*moniker) return MK_E_SYNTAX;
  if (eaten) *eaten = static_cast<ULONG>(name.size());
  return S_OK;
}

/*
 * Exercises the COM layer: GUID text forms, per-thread initialization, class creation and its
 * errors, aggregation, reference counting and the enumerator template. RegisterTestClasses puts
 * CreatePlain and CreateInner into the built-in class table, and CoCreateInstance reaches the
 * widgets through it. The widgets keep g_liveWidgets up to date, and tests compare it with 0 or 1
 * to show when an object died, so a reference leaked by one test upsets later ones in the same
 * process. INITGUID has to come before the include, because it makes DEFINE_GUID define the
 * identifiers rather than only declare them.
 */
#define INITGUID
#include "test_classes.h"

#include <gtest/gtest.h>

#include <thread>

// Raised by the widget constructors and lowered by their destructors. It sits outside the unnamed
// namespace because the moniker tests read the same counter.
std::atomic<int> g_liveWidgets{0};

namespace {

// A widget that can be aggregated: its IUnknown delegates to the outer
// unknown, its non-delegating unknown answers for itself.
class InnerWidget final : public INonDelegatingUnknown, public ITestWidget {
 public:
  // Without an outer, outer_ points at the widget's own inner_, so the delegating methods below
  // need no special case. The outer is stored without AddRef: it owns the inner, and a counted
  // pointer back would be a cycle that keeps both alive.
  explicit InnerWidget(IUnknown* outer) : outer_(outer ? outer : &inner_) { ++g_liveWidgets; }
  ~InnerWidget() { --g_liveWidgets; }

  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    // IID_IUnknown yields inner_ and not the ITestWidget base, whose IUnknown methods go to the
    // outer. The reference therefore counts on refs_, which is what the owner of the inner must
    // later release.
    if (iid == IID_IUnknown) {
      *object = static_cast<IUnknown*>(&inner_);
      NonDelegatingAddRef();
      return S_OK;
    }
    if (iid == IID_ITestWidget) {
      *object = static_cast<ITestWidget*>(this);
      // Counts through the same path that the caller's Release will take. When aggregated, this
      // raises the outer's count and leaves refs_ alone.
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE NonDelegatingRelease() override {
    // The new count is kept in a local because refs_ is gone once the object has deleted itself.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    return outer_->QueryInterface(iid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return outer_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return outer_->Release(); }
  int STDMETHODCALLTYPE Add(int a, int b) override { return a + b; }

 private:
  ZtInnerUnknown inner_{this};
  IUnknown* outer_;
  // Starts at one for the creator; CreateInner gives that reference up after its query.
  std::atomic<ULONG> refs_{1};
};

// On success the count goes 1, 2, 1 and the caller holds the only reference. If the query fails,
// the release takes it from 1 to 0 and deletes the widget. With an outer, iid must be
// IID_IUnknown, since a reference to any other interface is counted on the outer and would not
// keep the inner alive.
HRESULT CreateInner(IUnknown* outer, REFIID iid, void** object) {
  auto* inner = new InnerWidget(outer);
  HRESULT hr = inner->NonDelegatingQueryInterface(iid, object);
  inner->NonDelegatingRelease();
  return hr;
}

// A plain widget that refuses aggregation.
HRESULT CreatePlain(IUnknown* outer, REFIID iid, void** object) {
  if (outer) return CLASS_E_NOAGGREGATION;
  return CreateInner(nullptr, iid, object);
}

// The outer object of the aggregation test: it owns the inner unknown and
// hands out the inner's ITestWidget as its own.
class Outer final : public IUnknown {
 public:
  // Must succeed before ITestWidget is asked for, because QueryInterface uses inner_ without a
  // null check.
  HRESULT Init() {
    return CoCreateInstance(CLSID_InnerWidget, this, CLSCTX_INPROC_SERVER, IID_IUnknown,
                            reinterpret_cast<void**>(&inner_));
  }
  ~Outer() {
    // Drops the one reference that Init obtained on the inner's own count, which deletes the
    // widget. inner_ is null if Init was not called.
    if (inner_) inner_->Release();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown) {
      *object = this;
      AddRef();
      return S_OK;
    }
    // The inner answers with its ITestWidget and calls that pointer's AddRef, which comes back to
    // this object. The reference is thus already counted in refs, and another AddRef here would
    // leak.
    if (iid == IID_ITestWidget) return inner_->QueryInterface(iid, object);
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs;
    if (left == 0) delete this;
    return left;
  }
  // Public so that the aggregation test can read the count without changing it.
  std::atomic<ULONG> refs{1};

 private:
  IUnknown* inner_ = nullptr;  // the inner's non-delegating unknown
};

}  // namespace

// Called at the start of each test that creates built-in classes, here and in other test files, so
// repeated registration has to work. It also restores the table after a test has unregistered a
// class.
void RegisterTestClasses() {
  static const ZtClassEntry entries[] = {
      {&CLSID_BuiltInWidget, &CreatePlain},
      {&CLSID_InnerWidget, &CreateInner},
  };
  ZtRegisterBuiltInClasses(entries, 2);
}

namespace {

TEST(Guid, TextFormRoundTripsAndRejectsBadText) {
  // 32 hex digits, 4 hyphens and 2 braces make 38 characters, and the terminator makes 39. A
  // buffer of 38 is therefore refused with 0 below.
  OLECHAR text[39];
  ASSERT_EQ(StringFromGUID2(IID_IUnknown, text, 39), 39);
  EXPECT_EQ(ZtUtf8FromWide(text), "{00000000-0000-0000-C000-000000000046}");
  EXPECT_EQ(StringFromGUID2(IID_IUnknown, text, 38), 0);
  EXPECT_EQ(ZtStringFromGUID(IID_IPropertyBag), "{55272A00-42CB-11CE-8135-00AA004BB851}");

  CLSID parsed;
  // Lower-case digits are accepted on input; the constant compared against was written in upper
  // case.
  ASSERT_EQ(CLSIDFromString(L"{6a1e2f40-3b7c-4d1a-9e55-0c8b7d2a1f02}", &parsed), NOERROR);
  EXPECT_TRUE(IsEqualCLSID(parsed, CLSID_ServerWidget));
  // StringFromCLSID allocates the text, and the caller frees it with CoTaskMemFree.
  LPOLESTR allocated = nullptr;
  ASSERT_EQ(StringFromCLSID(CLSID_ServerWidget, &allocated), S_OK);
  ASSERT_EQ(CLSIDFromString(allocated, &parsed), NOERROR);
  EXPECT_EQ(parsed, CLSID_ServerWidget);
  CoTaskMemFree(allocated);

  // In order: empty, no braces, one digit short, a character after the closing brace, a plus where
  // a hyphen belongs, and a G among the hex digits.
  for (const wchar_t* bad : {L"", L"6A1E2F40-3B7C-4D1A-9E55-0C8B7D2A1F02", L"{6A1E2F40-3B7C-4D1A-9E55-0C8B7D2A1F0}",
                             L"{6A1E2F40-3B7C-4D1A-9E55-0C8B7D2A1F02}x", L"{6A1E2F40+3B7C-4D1A-9E55-0C8B7D2A1F02}",
                             L"{6A1E2F4G-3B7C-4D1A-9E55-0C8B7D2A1F02}"})
    EXPECT_EQ(CLSIDFromString(bad, &parsed), CO_E_CLASSSTRING) << ZtUtf8FromWide(bad);
  EXPECT_EQ(IIDFromString(L"nonsense", &parsed), E_INVALIDARG);
  EXPECT_TRUE(ZtGUIDFromString("{00000000-0000-0000-C000-000000000046}", &parsed));
  EXPECT_EQ(parsed, IID_IUnknown);
  // Compares addresses, not values: the trait has to refer to the constant itself.
  EXPECT_EQ(&IidOf<IStream>(), &IID_IStream);
}

// The main thread's count runs 1, 2, then 1 after the first CoUninitialize, 2 again, and 0 after
// the next two. S_OK marks a thread's first call and S_FALSE a nested one, so the second thread
// gets S_OK although the main thread is already initialized.
TEST(CoInitialize, CountsPerThread) {
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  HRESULT other = E_FAIL;
  std::thread([&] {
    other = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CoUninitialize();
  }).join();
  // Read only after join, so the other thread has finished writing it.
  EXPECT_EQ(other, S_OK);
  CoUninitialize();
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);  // one call still outstanding
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(OleInitialize(nullptr), S_OK);
  OleUninitialize();
  CoUninitialize();  // an extra one is harmless
  // S_OK shows that the surplus call did not push the count below zero; a count of -1 would spoil
  // this first call.
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  CoUninitialize();
}

TEST(CoCreateInstance, BuiltInClassesAndErrors) {
  RegisterTestClasses();
  ComPtr<ITestWidget> widget;
  ASSERT_EQ(CoCreateInstance(CLSID_BuiltInWidget, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&widget)), S_OK);
  EXPECT_EQ(widget->Add(2, 3), 5);
  EXPECT_EQ(g_liveWidgets.load(), 1);

  ComPtr<IUnknown> unknown;
  ASSERT_EQ(widget.As(&unknown), S_OK);
  ComPtr<IStream> notThere;
  EXPECT_EQ(widget.As(&notThere), E_NOINTERFACE);
  EXPECT_EQ(notThere.Get(), nullptr);
  widget.Reset();
  EXPECT_EQ(g_liveWidgets.load(), 1);  // unknown still holds it
  unknown = nullptr;
  EXPECT_EQ(g_liveWidgets.load(), 0);

  // A non-null marker, so the null check below proves that the failing call cleared the pointer.
  void* object = reinterpret_cast<void*>(1);
  // An identifier that no class has.
  EXPECT_EQ(CoCreateInstance(IID_IStream, nullptr, CLSCTX_ALL, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
  // Not a real object, so the call has to refuse before using it. CreateInner itself never returns
  // CLASS_E_NOAGGREGATION; the refusal comes from the layer above, because an aggregated object
  // must first be asked for IID_IUnknown.
  IUnknown* fakeOuter = reinterpret_cast<IUnknown*>(&object);
  EXPECT_EQ(CoCreateInstance(CLSID_InnerWidget, fakeOuter, CLSCTX_ALL, IID_ITestWidget, &object),
            CLASS_E_NOAGGREGATION);
  ComPtr<IUnknown> outer;
  ASSERT_EQ(CoCreateInstance(CLSID_BuiltInWidget, nullptr, CLSCTX_ALL, IID_IUnknown, &outer), S_OK);
  // Here IID_IUnknown is asked for, so the interface rule is met and it is CreatePlain that
  // refuses the outer.
  EXPECT_EQ(CoCreateInstance(CLSID_BuiltInWidget, outer, CLSCTX_ALL, IID_IUnknown, &object),
            CLASS_E_NOAGGREGATION);

  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_InnerWidget, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&factory)), S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestWidget, &object), S_OK);
  // The factory returned a raw pointer with one reference. Without this release the widget would
  // stay in g_liveWidgets and break later tests.
  static_cast<ITestWidget*>(object)->Release();
  EXPECT_TRUE(ZtUnregisterBuiltInClass(CLSID_BuiltInWidget));
  EXPECT_EQ(CoCreateInstance(CLSID_BuiltInWidget, nullptr, CLSCTX_ALL, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
  RegisterTestClasses();

  // A stand-in gets the replaced function back, which puts the original in again.
  EXPECT_EQ(ZtRegisterBuiltInClass(CLSID_BuiltInWidget, &CreateInner), &CreatePlain);
  EXPECT_EQ(ZtRegisterBuiltInClass(CLSID_BuiltInWidget, &CreatePlain), &CreateInner);
  // With the entry removed there is no earlier function to give back, so the next registration
  // returns null. It also leaves the table as the other tests expect it.
  ASSERT_TRUE(ZtUnregisterBuiltInClass(CLSID_BuiltInWidget));
  EXPECT_EQ(ZtRegisterBuiltInClass(CLSID_BuiltInWidget, &CreatePlain), nullptr);
}

TEST(Aggregation, InnerInterfacesShareTheOuterIdentityAndCount) {
  RegisterTestClasses();
  auto* outer = new Outer;
  ASSERT_EQ(outer->Init(), S_OK);
  EXPECT_EQ(outer->refs.load(), 1u);  // the inner holds no reference to its outer

  ITestWidget* widget = nullptr;
  ASSERT_EQ(outer->QueryInterface(IID_ITestWidget, reinterpret_cast<void**>(&widget)), S_OK);
  EXPECT_EQ(widget->Add(20, 22), 42);
  EXPECT_EQ(outer->refs.load(), 2u);  // the inner's AddRef went to the outer

  IUnknown* identity = nullptr;
  // COM identity: IUnknown asked for through any interface of an aggregate has to give the same
  // pointer, here the outer's and not the inner's.
  ASSERT_EQ(widget->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(outer));
  identity->Release();

  outer->Release();
  EXPECT_EQ(g_liveWidgets.load(), 1);  // the widget reference keeps both alive
  // The release goes through outer_ and takes refs from 1 to 0. The outer deletes itself, its
  // destructor releases the inner, and the widget dies while its own Release is still running;
  // that method touches no member after the call returns.
  widget->Release();
  EXPECT_EQ(g_liveWidgets.load(), 0);
}

TEST(ComPtr, HoldsExactlyOneReference) {
  RegisterTestClasses();
  ITestWidget* raw = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_BuiltInWidget, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&raw)), S_OK);
  {
    ComPtr<ITestWidget> a;
    a.Attach(raw);  // takes over the creation reference
    // The count from here: a and b make 2, the move to c leaves it at 2, up makes 3 and copy makes
    // 4, so releasing copy returns 3.
    ComPtr<ITestWidget> b = a;
    ComPtr<ITestWidget> c = std::move(b);
    EXPECT_EQ(b.Get(), nullptr);
    EXPECT_EQ(c.Get(), raw);
    ComPtr<IUnknown> up = c;  // converting copy
    ITestWidget* copy = nullptr;
    ASSERT_EQ(c.CopyTo(&copy), S_OK);
    EXPECT_EQ(copy->Release(), 3u);  // a, c and up remain
    c = nullptr;
    up.Reset();
    // Detach hands the last reference over without releasing it, so the widget is still alive. It
    // is attached again so that the end of the scope frees it.
    ITestWidget* detached = a.Detach();
    EXPECT_EQ(g_liveWidgets.load(), 1);
    a.Attach(detached);
  }
  EXPECT_EQ(g_liveWidgets.load(), 0);
}

}  // namespace

namespace {

// The base supplies reference counting and QueryInterface. IID_IPersist is an extra identifier
// answered with the same ITestWidget pointer.
class PlainWidget final : public ZtComObject<ITestWidget, IID_IPersist> {
 public:
  PlainWidget() { ++g_liveWidgets; }
  ~PlainWidget() override { --g_liveWidgets; }
  int STDMETHODCALLTYPE Add(int a, int b) override { return a + b; }
};

}  // namespace

TEST(ComObject, AnswersItsInterfacesWithOnePointerAndDiesAtTheLastRelease) {
  auto* widget = new PlainWidget;
  EXPECT_EQ(g_liveWidgets.load(), 1);
  for (const IID* iid : {&IID_IUnknown, &IID_ITestWidget, &IID_IPersist}) {
    void* got = nullptr;
    ASSERT_EQ(widget->QueryInterface(*iid, &got), S_OK);
    EXPECT_EQ(got, static_cast<ITestWidget*>(widget));
    // Each successful query takes the count from 1 to 2, and this brings it back for the next
    // identifier.
    EXPECT_EQ(widget->Release(), 1u);
  }
  void* none = &none;
  EXPECT_EQ(widget->QueryInterface(IID_IStream, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(widget->QueryInterface(IID_ITestWidget, nullptr), E_POINTER);
  EXPECT_EQ(widget->Release(), 0u);
  EXPECT_EQ(g_liveWidgets.load(), 0);
}

namespace {

struct IEnumWidgets : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, ITestWidget** items, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumWidgets** clone) = 0;
};
// {6A1E2F40-3B7C-4D1A-9E55-0C8B7D2A1F20}
DEFINE_GUID(IID_IEnumWidgets, 0x6A1E2F40, 0x3B7C, 0x4D1A, 0x9E, 0x55, 0x0C, 0x8B, 0x7D, 0x2A, 0x1F, 0x20);

}  // namespace
ZT_DEFINE_IID_TRAIT(IEnumWidgets, IID_IEnumWidgets);
namespace {

// Widgets whose set can be made to change under the enumerator.
struct ChangingSource {
  ZtListSource<ITestWidget> list;
  // Shared by an enumerator and its clones, so raising the one counter makes all of them stale.
  // seen is each one's own copy.
  int* version;
  int seen;
  HRESULT Get(ULONG position, ITestWidget** item) const { return list.Get(position, item); }
  bool Has(ULONG position) const { return list.Has(position); }
  // A mismatch means that the set changed after this enumerator last synchronized.
  HRESULT Check() const { return *version == seen ? S_OK : E_UNEXPECTED; }
  void Resync() { seen = *version; }
};
using WidgetEnumerator = ZtEnumerator<IEnumWidgets, ITestWidget*, ChangingSource>;

}  // namespace

TEST(Enumerator, NextSkipCloneAndResetFollowTheProtocol) {
  std::vector<ComPtr<ITestWidget>> widgets;
  // The ComPtr takes its own reference, so Release drops the creation reference and the vector is
  // left as sole owner.
  for (int i = 0; i < 3; ++i) widgets.emplace_back(new PlainWidget), widgets.back()->Release();
  int version = 0;
  ComPtr<IEnumWidgets> e;
  e.Attach(new WidgetEnumerator(ChangingSource{ZtListSource<ITestWidget>(widgets), &version, 0}));

  ITestWidget* got[4] = {};
  EXPECT_EQ(e->Next(2, got, nullptr), E_INVALIDARG);  // more than one needs a count
  // A value no call here would report, so the check shows that Next wrote it.
  ULONG fetched = 9;
  EXPECT_EQ(e->Next(2, got, &fetched), S_OK);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(got[1], widgets[1].Get());
  for (ULONG i = 0; i < fetched; ++i) got[i]->Release();
  ComPtr<IEnumWidgets> clone;
  // Both stand at position 2 of 3 from here on. The skips move only the original to the end, so
  // the clone can still fetch widgets[2].
  ASSERT_EQ(e->Clone(&clone), S_OK);  // the clone starts where the original is
  EXPECT_EQ(e->Skip(1), S_OK);        // skipping exactly to the end skipped all asked for
  EXPECT_EQ(e->Skip(1), S_FALSE);
  EXPECT_EQ(e->Next(1, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  ASSERT_EQ(clone->Next(4, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(got[0], widgets[2].Get());
  got[0]->Release();

  // Once the set changes every call fails until Reset.
  ++version;
  EXPECT_EQ(e->Next(1, got, &fetched), E_UNEXPECTED);
  EXPECT_EQ(e->Skip(1), E_UNEXPECTED);
  // The null argument is reported even though this clone is stale, so that check comes before the
  // version check.
  EXPECT_EQ(clone->Clone(nullptr), E_POINTER);
  ComPtr<IEnumWidgets> late;
  EXPECT_EQ(clone->Clone(&late), E_UNEXPECTED);
  // Reset takes over the new version and goes back to position 0, which is why all three items can
  // be skipped again.
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(3), S_OK);
}

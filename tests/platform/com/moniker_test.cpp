/*
 * Tests the naming side of COM: display names are parsed into monikers, which then bind to an
 * object or to a property bag as storage. Names with the clsid prefix lead to the built-in class
 * table, so RegisterTestClasses has to run first; other prefixes need a registered parser.
 * Property bags, moniker enumeration and bind contexts are also tested, the last by watching
 * g_liveWidgets to see who still holds the widget.
 */
#include "test_classes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The moniker allocates the name, so it is freed here after conversion. A failure becomes a
// visible text, which makes a failed comparison readable.
std::string NameOf(IMoniker* m) {
  LPOLESTR name = nullptr;
  if (FAILED(m->GetDisplayName(nullptr, nullptr, &name))) return "<none>";
  std::string text = ZtUtf8FromWide(name);
  CoTaskMemFree(name);
  return text;
}

TEST(Moniker, ClassDisplayNameBindsToTheClass) {
  RegisterTestClasses();
  ComPtr<IBindCtx> bc;
  ASSERT_EQ(CreateBindCtx(0, &bc), S_OK);
  // The prefix matches in either case, and both the braces and the closing colon are optional. The
  // display name keeps the spelling that was parsed.
  for (const wchar_t* name : {L"clsid:6A1E2F40-3B7C-4D1A-9E55-0C8B7D2A1F10:",
                              L"CLSID:{6A1E2F40-3B7C-4D1A-9E55-0C8B7D2A1F10}"}) {
    ComPtr<IMoniker> moniker;
    ULONG eaten = 0;
    ASSERT_EQ(MkParseDisplayName(bc, name, &eaten, &moniker), S_OK);
    EXPECT_EQ(eaten, std::wcslen(name));
    EXPECT_EQ(NameOf(moniker), ZtUtf8FromWide(name));
    ComPtr<ITestWidget> widget;
    ASSERT_EQ(moniker->BindToObject(bc, nullptr, IID_PPV_ARGS(&widget)), S_OK);
    EXPECT_EQ(widget->Add(1, 1), 2);
  }
  ComPtr<IMoniker> moniker;
  EXPECT_EQ(MkParseDisplayName(bc, L"clsid:not-a-guid", nullptr, &moniker), MK_E_SYNTAX);
  // A prefix without a parser gives the same syntax error as a malformed identifier.
  EXPECT_EQ(MkParseDisplayName(bc, L"@unknown:thing", nullptr, &moniker), MK_E_SYNTAX);
  EXPECT_EQ(moniker.Get(), nullptr);
}

TEST(Moniker, RegisteredParserMonikerStorageAndEnumeration) {
  RegisterTestClasses();
  ComPtr<IPropertyBag> bag;
  ASSERT_EQ(ZtCreatePropertyBag(&bag), S_OK);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(L"Test Camera");
  ASSERT_EQ(bag->Write(L"FriendlyName", &v), S_OK);
  VariantClear(&v);

  // The lambda holds its own reference to the bag, because the registered parser can outlive this
  // test's locals.
  ZtRegisterDisplayNameParser(L"@test:", [bag](const std::wstring& name, IMoniker** out) -> HRESULT {
    if (name != L"@test:cam0") return MK_E_NOOBJECT;
    return ZtCreateMoniker(
        name,
        [](REFIID iid, void** object) {
          return CoCreateInstance(CLSID_BuiltInWidget, nullptr, CLSCTX_ALL, iid, object);
        },
        bag, out);
  });
  ComPtr<IBindCtx> bc;
  CreateBindCtx(0, &bc);
  ComPtr<IMoniker> cam;
  // The prefix is matched without regard to case, so the parser does run. Its own comparison is
  // exact and gives MK_E_NOOBJECT, not the MK_E_SYNTAX of an unknown prefix.
  ASSERT_EQ(MkParseDisplayName(bc, L"@TEST:cam0", nullptr, &cam), MK_E_NOOBJECT);
  ASSERT_EQ(MkParseDisplayName(bc, L"@test:cam0", nullptr, &cam), S_OK);

  ComPtr<IPropertyBag> storage;
  ASSERT_EQ(cam->BindToStorage(bc, nullptr, IID_PPV_ARGS(&storage)), S_OK);
  VariantInit(&v);
  // v is VT_EMPTY here, so the value arrives in its stored type. The property was written as
  // FriendlyName, so the lookup ignores case.
  ASSERT_EQ(storage->Read(L"friendlyname", &v, nullptr), S_OK);
  EXPECT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(ZtUtf8FromWide(v.bstrVal), "Test Camera");
  EXPECT_EQ(SysStringLen(v.bstrVal), 11u);
  VariantClear(&v);
  EXPECT_EQ(storage->Read(L"DevicePath", &v, nullptr), E_INVALIDARG);

  ComPtr<IMoniker> other;
  // Has neither a bind function nor a bag, so both binds below fail, each with its own code. It
  // still equals cam, as names are compared without regard to case.
  ZtCreateMoniker(L"@TEST:CAM0", nullptr, nullptr, &other);
  EXPECT_EQ(cam->IsEqual(other), S_OK);
  ComPtr<ITestWidget> none;
  EXPECT_EQ(other->BindToObject(bc, nullptr, IID_PPV_ARGS(&none)), MK_E_NOOBJECT);
  ComPtr<IPropertyBag> noStorage;
  EXPECT_EQ(other->BindToStorage(bc, nullptr, IID_PPV_ARGS(&noStorage)), MK_E_NOSTORAGE);

  ComPtr<IEnumMoniker> list;
  ASSERT_EQ(ZtCreateEnumMoniker({cam.Get(), other.Get()}, &list), S_OK);
  IMoniker* got[3] = {};
  ULONG fetched = 0;
  // Three are asked for and two exist: S_FALSE, with the two handed over and owned by the caller.
  EXPECT_EQ(list->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(got[0], cam.Get());
  got[0]->Release();
  got[1]->Release();
  EXPECT_EQ(list->Next(1, got, nullptr), S_FALSE);
  EXPECT_EQ(list->Reset(), S_OK);
  // Leaves the list at position 1 of 2. The clone fetches the second moniker from there without
  // moving the original, which then has one item left and cannot skip five.
  EXPECT_EQ(list->Skip(1), S_OK);
  ComPtr<IEnumMoniker> clone;
  ASSERT_EQ(list->Clone(&clone), S_OK);
  ComPtr<IMoniker> second;
  ASSERT_EQ(clone->Next(1, &second, nullptr), S_OK);
  EXPECT_EQ(NameOf(second), "@TEST:CAM0");
  EXPECT_EQ(list->Skip(5), S_FALSE);
}

// The type set in the VARIANT before Read selects the conversion: the number 42 is read as text,
// the text 17 as a number. A string has no conversion to VT_UNKNOWN, so that read fails.
TEST(PropertyBag, ReadConvertsToTheAskedType) {
  ComPtr<IPropertyBag> bag;
  ZtCreatePropertyBag(&bag);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = 42;
  bag->Write(L"Index", &v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(L"17");
  bag->Write(L"Text", &v);
  // Frees the string before the bag is read, so Write must have made its own copy.
  VariantClear(&v);

  VARIANT out;
  VariantInit(&out);
  out.vt = VT_BSTR;
  ASSERT_EQ(bag->Read(L"Index", &out, nullptr), S_OK);
  EXPECT_EQ(ZtUtf8FromWide(out.bstrVal), "42");
  VariantClear(&out);
  out.vt = VT_I4;
  ASSERT_EQ(bag->Read(L"Text", &out, nullptr), S_OK);
  EXPECT_EQ(out.lVal, 17);
  out.vt = VT_UNKNOWN;
  EXPECT_EQ(bag->Read(L"Text", &out, nullptr), E_FAIL);

  // Copies are deep: the copy outlives the original string.
  VARIANT a, b;
  VariantInit(&a);
  VariantInit(&b);
  a.vt = VT_BSTR;
  a.bstrVal = ZtSysAllocStringFromUtf8("Gr\xC3\xBC\xC3\x9F");
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  VariantClear(&a);
  EXPECT_EQ(ZtUtf8FromWide(b.bstrVal), "Gr\xC3\xBC\xC3\x9F");
  // The text has six bytes, four of them in two-byte UTF-8 sequences, which gives four wide
  // characters.
  EXPECT_EQ(SysStringLen(b.bstrVal), 4u);
  VariantClear(&b);
  EXPECT_EQ(b.vt, VT_EMPTY);
}

TEST(BindContext, ObjectParamsAndBoundObjects) {
  RegisterTestClasses();
  ComPtr<IBindCtx> bc;
  CreateBindCtx(0, &bc);
  ComPtr<ITestWidget> widget;
  ASSERT_EQ(CoCreateInstance(CLSID_BuiltInWidget, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&widget)), S_OK);
  // A writable array, since the key parameter is not a pointer to const.
  wchar_t key[] = L"Key";
  ASSERT_EQ(bc->RegisterObjectParam(key, widget), S_OK);
  ComPtr<IUnknown> got;
  ASSERT_EQ(bc->GetObjectParam(key, &got), S_OK);
  // Drops the extra reference; otherwise the widget would outlive the bind context's reference at
  // the end.
  got.Reset();
  EXPECT_EQ(bc->RevokeObjectParam(key), S_OK);
  EXPECT_EQ(bc->GetObjectParam(key, &got), E_FAIL);
  ASSERT_EQ(bc->RegisterObjectBound(widget), S_OK);
  // Takes the pointer out of the ComPtr so that the release below is explicit and leaves the bind
  // context as the only owner.
  ITestWidget* raw = widget.Detach();
  EXPECT_EQ(g_liveWidgets.load(), 1);
  raw->Release();
  EXPECT_EQ(g_liveWidgets.load(), 1);  // the bind context still holds it
  bc->ReleaseBoundObjects();
  EXPECT_EQ(g_liveWidgets.load(), 0);
}

}  // namespace

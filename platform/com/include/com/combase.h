// COM run-time functions: initialisation, object creation, task memory,
// memory streams and display-name parsing.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <com/objidl.h>

// ---- initialisation -------------------------------------------------------
#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u
#define COINIT_DISABLE_OLE1DDE 0x4u
#define COINIT_SPEED_OVER_MEMORY 0x8u

// Per-thread count: S_OK for the thread's first call, S_FALSE after; each
// call needs its CoUninitialize. Apartments are not modelled.
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
void CoUninitialize();
HRESULT OleInitialize(LPVOID reserved);
void OleUninitialize();

// ---- object creation --------------------------------------------------------
#define CLSCTX_INPROC_SERVER 0x1u
#define CLSCTX_INPROC_HANDLER 0x2u
#define CLSCTX_LOCAL_SERVER 0x4u
#define CLSCTX_REMOTE_SERVER 0x10u
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

// Looks the class up in the built-in class table first, then under
// HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32, whose default value names
// a shared library; the library is loaded (and kept loaded) and asked
// DllGetClassObject. REGDB_E_CLASSNOTREG when neither knows the class,
// CO_E_DLLNOTFOUND / CO_E_ERRORINDLL when the library fails.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID serverInfo, REFIID iid,
                         LPVOID* object);
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid,
                         LPVOID* object);
// Unloads the loaded in-process servers whose DllCanUnloadNow says S_OK.
void CoFreeUnusedLibraries();

// The entry points of an in-process server library.
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID clsid, REFIID iid, LPVOID* object);
using LPFNCANUNLOADNOW = HRESULT (*)();
using LPFNREGISTERSERVER = HRESULT (*)();

// Creates one instance of a built-in class (the class factory's work).
using ZtCreateInstanceFunction = HRESULT (*)(IUnknown* outer, REFIID iid, void** object);

struct ZtClassEntry {
  const CLSID* clsid;
  ZtCreateInstanceFunction create;
};

// Adds classes to the built-in class table (a later entry for the same class
// replaces the earlier one). A library calls this from its own registration
// function or through a ZtBuiltInClass object in a file that is linked in
// for other reasons: the linker drops unreferenced files of static
// libraries, and their static objects with them. ZtRegisterBuiltInClass
// returns the function it replaced (nullptr for a new class), so that a
// temporary stand-in can put the original back.
void ZtRegisterBuiltInClasses(const ZtClassEntry* entries, size_t count);
ZtCreateInstanceFunction ZtRegisterBuiltInClass(REFCLSID clsid, ZtCreateInstanceFunction create);
bool ZtUnregisterBuiltInClass(REFCLSID clsid);

struct ZtBuiltInClass {
  ZtBuiltInClass(REFCLSID clsid, ZtCreateInstanceFunction create) {
    ZtRegisterBuiltInClass(clsid, create);
  }
};

// Registry entries of an in-process server, for DllRegisterServer and
// DllUnregisterServer: HKEY_CLASSES_ROOT\CLSID\{clsid} with the class name as
// default value, and its InprocServer32 subkey with the library path as
// default value and the threading model.
HRESULT ZtRegisterInprocServer(REFCLSID clsid, const char* className, const char* libraryPath,
                               const char* threadingModel = "Both");
HRESULT ZtUnregisterInprocServer(REFCLSID clsid);
// The path of the shared library (or program) that contains an address,
// e.g. of a server's own function; empty when unknown.
std::string ZtModulePathOf(const void* address);

// ---- task memory --------------------------------------------------------------
LPVOID CoTaskMemAlloc(SIZE_T size);
LPVOID CoTaskMemRealloc(LPVOID memory, SIZE_T size);
void CoTaskMemFree(LPVOID memory);
// A CoTaskMemAlloc copy of a UTF-8 text as wide text.
LPOLESTR ZtCoTaskMemWideFromUtf8(const char* text);

// ---- streams --------------------------------------------------------------------
// A stream over a moveable global memory block; with memory NULL a new
// block is made. The stream starts at position 0 and its size is the
// block's size; it grows the block as it is written. With deleteOnRelease
// the block is freed when the last stream on it is released.
HRESULT CreateStreamOnHGlobal(HGLOBAL memory, BOOL deleteOnRelease, LPSTREAM* stream);
HRESULT GetHGlobalFromStream(LPSTREAM stream, HGLOBAL* memory);

// ---- bind contexts and monikers ---------------------------------------------------
HRESULT CreateBindCtx(DWORD reserved, LPBC* bindContext);

// Turns a display name into a moniker. "clsid:{...}" names a class (binding
// creates it); other names go to the parser registered for their prefix
// (e.g. the device enumeration's "@device:"). MK_E_SYNTAX when none takes it.
HRESULT MkParseDisplayName(LPBC bindContext, LPCOLESTR displayName, ULONG* eaten,
                           LPMONIKER* moniker);

// A parser for display names that start with prefix (compared ignoring
// ASCII case). It returns S_OK and a moniker, or a failure.
using ZtDisplayNameParser = std::function<HRESULT(const std::wstring& displayName, IMoniker** moniker)>;
void ZtRegisterDisplayNameParser(const std::wstring& prefix, ZtDisplayNameParser parser);

// A moniker with a fixed display name. BindToObject calls bind;
// BindToStorage answers IPropertyBag with the given properties (NULL: no
// storage). IsEqual compares display names ignoring case.
using ZtMonikerBind = std::function<HRESULT(REFIID iid, void** object)>;
HRESULT ZtCreateMoniker(const std::wstring& displayName, ZtMonikerBind bind,
                        IPropertyBag* properties, IMoniker** moniker);

// An enumerator over monikers (each gets a reference).
HRESULT ZtCreateEnumMoniker(const std::vector<IMoniker*>& monikers, IEnumMoniker** enumerator);

// An in-memory property bag; Read of a missing name gives E_INVALIDARG.
// Read converts to the variant type the caller presets (VT_BSTR, VT_I4, ...)
// when it differs from the stored one and the value allows it.
HRESULT ZtCreatePropertyBag(IPropertyBag** bag);

// Streams, persistence, monikers, bind contexts and property bags.
#pragma once

#include <com/oleauto.h>
#include <com/unknwn.h>

// These lines only declare the identifiers; each needs one definition elsewhere in the program.
// Templates reach them through IidOf, which the ZT_DEFINE_IID_TRAIT line after an interface ties
// to its constant. An interface without that line does not compile in IidOf or As, because
// ZtIidTraits has no general definition.
extern const IID IID_ISequentialStream;
extern const IID IID_IStream;
extern const IID IID_IPersist;
extern const IID IID_IPersistStream;
extern const IID IID_IPersistStreamInit;
extern const IID IID_IBindCtx;
extern const IID IID_IMoniker;
extern const IID IID_IEnumMoniker;
extern const IID IID_IPropertyBag;
extern const IID IID_IErrorLog;

// Callers reach these methods by their slot in the vtable, so the order of declarations is a
// binary contract with separately built servers. Inserting or reordering a method here also shifts
// those of IStream.
struct ISequentialStream : IUnknown {
  // A read near the end may deliver fewer bytes than asked, so a caller goes by *read and not by
  // the HRESULT alone.
  virtual HRESULT STDMETHODCALLTYPE Read(void* data, ULONG size, ULONG* read) = 0;
  virtual HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG size, ULONG* written) = 0;
};
ZT_DEFINE_IID_TRAIT(ISequentialStream, IID_ISequentialStream);

// These are the origins for Seek. The move is signed, so -4 with STREAM_SEEK_END in a stream of
// 100 bytes leads to position 96.
enum STREAM_SEEK : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };
enum STGTY : DWORD { STGTY_STORAGE = 1, STGTY_STREAM = 2, STGTY_LOCKBYTES = 3, STGTY_PROPERTY = 4 };
enum STATFLAG : DWORD { STATFLAG_DEFAULT = 0, STATFLAG_NONAME = 1, STATFLAG_NOOPEN = 2 };
enum STGC : DWORD { STGC_DEFAULT = 0, STGC_OVERWRITE = 1, STGC_ONLYIFCURRENT = 2 };
// Reading is zero and cannot be tested as a bit, and STGM_READWRITE is not STGM_READ | STGM_WRITE,
// which gives 1. Compare the masked access value instead of testing single bits.
#define STGM_READ 0x00000000u
#define STGM_WRITE 0x00000001u
#define STGM_READWRITE 0x00000002u

struct STATSTG {
  // Stat allocates the name with CoTaskMemAlloc and its caller frees it. STATFLAG_NONAME leaves it
  // out, which spares callers that want just the size this duty.
  LPOLESTR pwcsName;
  DWORD type;
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};

struct IStream : ISequentialStream {
  virtual HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                        ULARGE_INTEGER* newPosition) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER newSize) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER size,
                                          ULARGE_INTEGER* read, ULARGE_INTEGER* written) = 0;
  virtual HRESULT STDMETHODCALLTYPE Commit(DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Revert() = 0;
  virtual HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size,
                                              DWORD lockType) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size,
                                                DWORD lockType) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) = 0;
  // The clone works on the same bytes but has a seek position of its own, starting at the current
  // one.
  virtual HRESULT STDMETHODCALLTYPE Clone(IStream** clone) = 0;
};
using LPSTREAM = IStream*;
ZT_DEFINE_IID_TRAIT(IStream, IID_IStream);

struct IPersist : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) = 0;
};
ZT_DEFINE_IID_TRAIT(IPersist, IID_IPersist);

struct IPersistStream : IPersist {
  // S_OK means changed and S_FALSE unchanged. Both pass SUCCEEDED, so compare with S_OK.
  virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
  virtual HRESULT STDMETHODCALLTYPE Load(IStream* stream) = 0;
  // Pass FALSE for clearDirty when writing a mere copy, so that the object still counts as
  // unsaved.
  virtual HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) = 0;
};
ZT_DEFINE_IID_TRAIT(IPersistStream, IID_IPersistStream);

// This derives from IPersist and not from IPersistStream, although the first methods are the same.
// An object that inherits both has two IPersist bases, so a cast to IPersist must name its path,
// as ZtVia does.
struct IPersistStreamInit : IPersist {
  virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
  virtual HRESULT STDMETHODCALLTYPE Load(IStream* stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) = 0;
  // A new object gets either InitNew or Load, not both.
  virtual HRESULT STDMETHODCALLTYPE InitNew() = 0;
};
ZT_DEFINE_IID_TRAIT(IPersistStreamInit, IID_IPersistStreamInit);

struct IRunningObjectTable;  // not offered: GetRunningObjectTable gives E_NOTIMPL
struct IEnumString;          // not offered: EnumObjectParam gives E_NOTIMPL

struct BIND_OPTS {
  // The caller sets this to the size of its structure before either options call, since it tells
  // the callee how many bytes it may touch.
  DWORD cbStruct;
  DWORD grfFlags;
  DWORD grfMode;
  DWORD dwTickCountDeadline;
};

struct IBindCtx : IUnknown {
  // The context holds a reference to the object until it is revoked or ReleaseBoundObjects is
  // called, which keeps the object alive across the steps of a bind.
  virtual HRESULT STDMETHODCALLTYPE RegisterObjectBound(IUnknown* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE RevokeObjectBound(IUnknown* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReleaseBoundObjects() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBindOptions(BIND_OPTS* options) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBindOptions(BIND_OPTS* options) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRunningObjectTable(IRunningObjectTable** table) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterObjectParam(LPOLESTR key, IUnknown* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObjectParam(LPOLESTR key, IUnknown** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumObjectParam(IEnumString** keys) = 0;
  virtual HRESULT STDMETHODCALLTYPE RevokeObjectParam(LPOLESTR key) = 0;
};
using LPBC = IBindCtx*;
using LPBINDCTX = IBindCtx*;
ZT_DEFINE_IID_TRAIT(IBindCtx, IID_IBindCtx);

struct IEnumMoniker;

// ZtComObject<IMoniker> by itself answers just IID_IUnknown and IID_IMoniker. The inherited
// IID_IPersist and IID_IPersistStream have to be listed in AlsoAnswers.
struct IMoniker : IPersistStream {
  // toLeft is the part of a composite before this moniker, null when there is none.
  virtual HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx* bc, IMoniker* toLeft, REFIID iid,
                                                void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx* bc, IMoniker* toLeft, REFIID iid,
                                                 void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reduce(IBindCtx* bc, DWORD howFar, IMoniker** toLeft,
                                          IMoniker** reduced) = 0;
  virtual HRESULT STDMETHODCALLTYPE ComposeWith(IMoniker* right, BOOL onlyIfNotGeneric,
                                               IMoniker** composite) = 0;
  virtual HRESULT STDMETHODCALLTYPE Enum(BOOL forward, IEnumMoniker** enumerator) = 0;
  // As with IsDirty, the negative answer S_FALSE is a success code.
  virtual HRESULT STDMETHODCALLTYPE IsEqual(IMoniker* other) = 0;
  // Monikers that IsEqual calls equal must give the same hash.
  virtual HRESULT STDMETHODCALLTYPE Hash(DWORD* hash) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx* bc, IMoniker* toLeft,
                                             IMoniker* newlyRunning) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IBindCtx* bc, IMoniker* toLeft,
                                                       FILETIME* time) = 0;
  virtual HRESULT STDMETHODCALLTYPE Inverse(IMoniker** inverse) = 0;
  virtual HRESULT STDMETHODCALLTYPE CommonPrefixWith(IMoniker* other, IMoniker** prefix) = 0;
  virtual HRESULT STDMETHODCALLTYPE RelativePathTo(IMoniker* other, IMoniker** relative) = 0;
  // The name is a CoTaskMemAlloc block that the caller frees.
  virtual HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx* bc, IMoniker* toLeft,
                                                  LPOLESTR* displayName) = 0;
  virtual HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx* bc, IMoniker* toLeft,
                                                    LPOLESTR displayName, ULONG* eaten,
                                                    IMoniker** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD* kind) = 0;
};
using LPMONIKER = IMoniker*;
ZT_DEFINE_IID_TRAIT(IMoniker, IID_IMoniker);

struct IEnumMoniker : IUnknown {
  // S_OK means that all count monikers were delivered, each with a reference the caller releases.
  // With three left, ZtEnumerator answers a request for four with S_FALSE and *fetched 3, so the
  // monikers must be used before the loop stops. A null fetched is accepted for a count of at most
  // one.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumMoniker** clone) = 0;
};
ZT_DEFINE_IID_TRAIT(IEnumMoniker, IID_IEnumMoniker);

struct IErrorLog : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE AddError(LPCOLESTR propertyName, EXCEPINFO* info) = 0;
};
ZT_DEFINE_IID_TRAIT(IErrorLog, IID_IErrorLog);

struct IPropertyBag : IUnknown {
  // On entry value->vt names the wanted type, with VT_EMPTY for whatever is stored, so the variant
  // must be initialized first. The caller clears the result. errorLog may be null.
  virtual HRESULT STDMETHODCALLTYPE Read(LPCOLESTR propertyName, VARIANT* value,
                                        IErrorLog* errorLog) = 0;
  virtual HRESULT STDMETHODCALLTYPE Write(LPCOLESTR propertyName, VARIANT* value) = 0;
};
ZT_DEFINE_IID_TRAIT(IPropertyBag, IID_IPropertyBag);

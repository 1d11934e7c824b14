// IUnknown, IClassFactory and the non-delegating unknown of aggregation.
#pragma once

#include <com/comerror.h>
#include <com/guid.h>

extern const IID IID_IUnknown;
extern const IID IID_IClassFactory;

struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

  template <class Q>
  HRESULT QueryInterface(Q** object) {
    return QueryInterface(IidOf<Q>(), reinterpret_cast<void**>(object));
  }
};
using LPUNKNOWN = IUnknown*;
ZT_DEFINE_IID_TRAIT(IUnknown, IID_IUnknown);

struct IClassFactory : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;
};
using LPCLASSFACTORY = IClassFactory*;
ZT_DEFINE_IID_TRAIT(IClassFactory, IID_IClassFactory);

// The inner unknown of an aggregatable object: it answers for the object
// itself, while the object's IUnknown methods delegate to the outer unknown
// when it is aggregated.
struct INonDelegatingUnknown {
  virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};
using PNDUNKNOWN = INonDelegatingUnknown*;

// The inner unknown that an aggregatable object hands to its outer object:
// a real IUnknown whose methods are the owner's non-delegating ones. (Passing
// the INonDelegatingUnknown itself off as an IUnknown relies on equal vtable
// layouts, which the sanitizers rightly report as a call through the wrong
// type.) Embed one per object, constructed with the object, and answer
// NonDelegatingQueryInterface(IID_IUnknown) with it.
class ZtInnerUnknown final : public IUnknown {
 public:
  explicit ZtInnerUnknown(INonDelegatingUnknown* owner) : owner_(owner) {}
  ZtInnerUnknown(const ZtInnerUnknown&) = delete;
  ZtInnerUnknown& operator=(const ZtInnerUnknown&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    return owner_->NonDelegatingQueryInterface(iid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return owner_->NonDelegatingAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return owner_->NonDelegatingRelease(); }

 private:
  INonDelegatingUnknown* owner_;
};

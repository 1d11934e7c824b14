// ZtComObject<Interface, AlsoAnswers...>: the IUnknown of a plain (not
// aggregatable) COM object. It counts references atomically, starts with one
// reference held by its creator and deletes itself at the last Release.
// QueryInterface answers IID_IUnknown, the interface's own id and the ids in
// AlsoAnswers (the interface's base interfaces, e.g. IID_IPersist for an
// IMoniker), all with the same pointer. Aggregatable objects use CUnknown.
#pragma once

#include <com/unknwn.h>

#include <atomic>

template <class Interface, const IID&... AlsoAnswers>
class ZtComObject : public Interface {
 public:
  ZtComObject() = default;
  ZtComObject(const ZtComObject&) = delete;
  ZtComObject& operator=(const ZtComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IidOf<Interface>() || ((iid == AlsoAnswers) || ...)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ZtComObject() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

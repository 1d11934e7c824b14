// ComPtr<T>: one reference to a COM object, released when it goes.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include <com/unknwn.h>

template <class T>
class ComPtr;

// What &pointer gives for a ComPtr.
template <class T>
class ComPtrRef {
 public:
  explicit ComPtrRef(ComPtr<T>* owner) : owner_(owner) {}
  operator T**() const;
  operator void**() const;
  operator ComPtr<T>*() const { return owner_; }
  ComPtr<T>* Owner() const { return owner_; }

 private:
  ComPtr<T>* owner_;
};

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference to p.
  ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ComPtr(const ComPtr<U>& other) : ComPtr(static_cast<T*>(other.Get())) {}
  ~ComPtr() { Reset(); }

  ComPtr& operator=(const ComPtr& other) {
    ComPtr(other).Swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr(std::move(other)).Swap(*this);
    return *this;
  }
  ComPtr& operator=(T* p) {
    ComPtr(p).Swap(*this);
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) {
    Reset();
    return *this;
  }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  operator T*() const { return p_; }

  // &pointer for out parameters: converts to T** or void** (releasing the
  // current object first) and to ComPtr* (for As).
  ComPtrRef<T> operator&() { return ComPtrRef<T>(this); }
  T** ReleaseAndGetAddressOf() {
    Reset();
    return &p_;
  }
  T** GetAddressOf() { return &p_; }
  void** ReleaseAndGetVoidAddress() { return reinterpret_cast<void**>(ReleaseAndGetAddressOf()); }

  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // Takes over a reference the caller owns.
  void Attach(T* p) {
    Reset();
    p_ = p;
  }
  // A ComPtr keeps its own reference: assign it instead.
  void Attach(const ComPtr&) = delete;
  // Hands the reference to the caller.
  T* Detach() { return std::exchange(p_, nullptr); }
  void Swap(ComPtr& other) noexcept { std::swap(p_, other.p_); }

  // Gives the caller its own reference.
  HRESULT CopyTo(T** out) const {
    if (!out) return E_POINTER;
    *out = p_;
    if (p_) p_->AddRef();
    return S_OK;
  }
  // QueryInterface for another interface.
  template <class U>
  HRESULT As(ComPtr<U>* out) const {
    if (!out) return E_POINTER;
    if (!p_) {
      out->Reset();
      return E_POINTER;
    }
    return p_->QueryInterface(IidOf<U>(), reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
  }
  template <class U>
  HRESULT As(ComPtrRef<U> out) const {
    return As(out.Owner());
  }
  template <class U>
  ComPtr<U> As() const {
    ComPtr<U> out;
    As(&out);
    return out;
  }

 private:
  T* p_ = nullptr;
};

template <class T>
ComPtrRef<T>::operator T**() const {
  return owner_->ReleaseAndGetAddressOf();
}
template <class T>
ComPtrRef<T>::operator void**() const {
  return owner_->ReleaseAndGetVoidAddress();
}

template <class T>
inline const IID& ZtIidOfPointer(ComPtrRef<T>) {
  return IidOf<T>();
}
template <class T>
inline void** ZtVoidAddress(ComPtrRef<T> ref) {
  return ref.Owner()->ReleaseAndGetVoidAddress();
}

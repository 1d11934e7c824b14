// ZtEnumerator<IEnum, Item, Source>: the IEnumXxx protocol (Next, Skip,
// Reset, Clone) over a source that hands out its items by position. The
// enumerators of monikers, pins, media types and filters are made of it.
//
// A Source is copyable (a clone gets a copy) and has
//   HRESULT Get(ULONG position, Item* item)  S_OK with an item the caller now owns
//                                            (a reference, an allocated type), S_FALSE
//                                            when there is none at that position
//   bool Has(ULONG position)                 whether there is an item at that position
//   HRESULT Check()                          S_OK, or the error of every call once the
//                                            set changed since the last Resync (the
//                                            media-graph layer's VFW_E_ENUM_OUT_OF_SYNC)
//   void Resync()                            takes the set as it is now (at Reset)
#pragma once

#include <com/comobject.h>
#include <com/comptr.h>

#include <mutex>
#include <new>
#include <utility>
#include <vector>

template <class IEnum, class Item, class Source>
class ZtEnumerator final : public ZtComObject<IEnum> {
 public:
  explicit ZtEnumerator(Source source, ULONG position = 0) : m_source(std::move(source)), m_position(position) {}

  HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* items, ULONG* fetched) override {
    if (!items) return E_POINTER;
    if (fetched)
      *fetched = 0;
    else if (count > 1)
      return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_lock);
    if (const HRESULT hr = m_source.Check(); FAILED(hr)) return hr;
    ULONG n = 0;
    while (n < count && m_source.Get(m_position, &items[n]) == S_OK) {
      ++m_position;
      ++n;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  // Skips as many as there are, up to count; S_FALSE when there were fewer.
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    std::lock_guard<std::mutex> lock(m_lock);
    if (const HRESULT hr = m_source.Check(); FAILED(hr)) return hr;
    for (; count > 0 && m_source.Has(m_position); --count) ++m_position;
    return count == 0 ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_source.Resync();
    m_position = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnum** clone) override {
    if (!clone) return E_POINTER;
    *clone = nullptr;
    std::lock_guard<std::mutex> lock(m_lock);
    if (const HRESULT hr = m_source.Check(); FAILED(hr)) return hr;
    *clone = new (std::nothrow) ZtEnumerator(m_source, m_position);
    return *clone ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::mutex m_lock;
  Source m_source;
  ULONG m_position;
};

// A source over a fixed list of interface pointers, each handed out with a
// reference (a snapshot: it never goes out of sync).
template <class Interface>
class ZtListSource {
 public:
  explicit ZtListSource(std::vector<ComPtr<Interface>> items) : m_items(std::move(items)) {}
  HRESULT Get(ULONG position, Interface** item) const {
    if (position >= m_items.size()) return S_FALSE;
    return m_items[position].CopyTo(item);
  }
  bool Has(ULONG position) const { return position < m_items.size(); }
  HRESULT Check() const { return S_OK; }
  void Resync() {}

 private:
  std::vector<ComPtr<Interface>> m_items;
};

// ZtQueryInterfaceFor<Faces...>(object, iid, out): the list part of a
// QueryInterface or NonDelegatingQueryInterface. Each face is an interface
// the object inherits, answered for its own id (IidOf) with the object cast
// to it, or ZtVia<Interface, Path>, which answers Interface's id with the
// object seen through Path (an interface inherited on several paths, or an
// older id answered by a newer interface). A listed id gets the face with a
// reference added through it (so an aggregated object counts on its outer
// unknown) and S_OK; E_POINTER for a null out; otherwise E_NOINTERFACE with
// *out null, and the caller goes on to its base class:
//
//   const HRESULT hr = ZtQueryInterfaceFor<IFoo, IBar>(this, riid, ppv);
//   return hr != E_NOINTERFACE ? hr : Base::NonDelegatingQueryInterface(riid, ppv);
#pragma once

#include <com/unknwn.h>

template <class Interface, class Path = Interface>
struct ZtVia {
  template <class Object>
  static IUnknown* Find(Object* object, REFIID iid) {
    if (iid != IidOf<Interface>()) return nullptr;
    return static_cast<Interface*>(static_cast<Path*>(object));
  }
};

namespace zt_com_detail {
template <class Face>
struct FaceOf {
  using Type = ZtVia<Face>;
};
template <class Interface, class Path>
struct FaceOf<ZtVia<Interface, Path>> {
  using Type = ZtVia<Interface, Path>;
};
}  // namespace zt_com_detail

template <class... Faces, class Object>
HRESULT ZtQueryInterfaceFor(Object* object, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  IUnknown* face = nullptr;
  ((face = zt_com_detail::FaceOf<Faces>::Type::Find(object, iid)) || ...);
  *out = face;
  if (!face) return E_NOINTERFACE;
  face->AddRef();
  return S_OK;
}

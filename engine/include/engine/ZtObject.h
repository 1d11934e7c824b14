// Common base of the engine's objects: a run-time class record per class, so
// that the kind of an opaque engine handle can be tested at run time.
#pragma once

#include <win/types.h>

// Run-time class record: the class name and the record of the class named as
// its base (nullptr for the root).
struct CRuntimeClass {
  const char* m_lpszClassName;
  const CRuntimeClass* m_pBaseClass;

  // True when this record or one of its bases is pBase.
  bool IsDerivedFrom(const CRuntimeClass* pBase) const;
  // True when this record or one of its bases carries the class name.
  bool IsDerivedFrom(const char* lpszClassName) const;
};

// Declares the record of a class inside its body. The record's base need not
// be the C++ base (a class may name an older ancestor in its record).
#define ZT_DECLARE_RUNTIME_CLASS_AS(cls, name, base)                          \
 public:                                                                      \
  static constexpr CRuntimeClass classRecord{name, &base::classRecord};        \
  const CRuntimeClass* GetRuntimeClass() const override { return &cls::classRecord; }

#define ZT_DECLARE_RUNTIME_CLASS(cls, base) ZT_DECLARE_RUNTIME_CLASS_AS(cls, #cls, base)

#define ZT_RUNTIME_CLASS(cls) (&cls::classRecord)

// Root of every class that carries a run-time class record.
class CObject {
 public:
  static constexpr CRuntimeClass classRecord{"CObject", nullptr};

  CObject() = default;
  CObject(const CObject&) = delete;
  CObject& operator=(const CObject&) = delete;
  virtual const CRuntimeClass* GetRuntimeClass() const { return &classRecord; }
  virtual ~CObject() = default;

  BOOL IsKindOf(const CRuntimeClass* pClass) const {
    return GetRuntimeClass()->IsDerivedFrom(pClass) ? TRUE : FALSE;
  }
};

// Kind codes of the engine's kind test (ZteeIsKindOf).
enum ZtKindCode {
  ZtKindJoblist = 1,
  ZtKindTarget = 2,
  ZtKindFile = 3,
  ZtKindEditObj = 4,
  ZtKindClip = 5,
  ZtKindFilter = 6,
  ZtKindNone = 7,
  ZtKindFilterClass = 8,
  ZtKindUserClipClass = 9,
  ZtKindVideoStream = 10,
  ZtKindUserClip = 11,
};

// Base of the joblists, targets, edit objects, registered classes and media
// files. It owns an optional attachment and carries one integer tag.
class ZtObject : public CObject {
  ZT_DECLARE_RUNTIME_CLASS(ZtObject, CObject)

 public:
  ZtObject() = default;
  ~ZtObject() override;

  CObject* m_pAttachment = nullptr;  // owned; deleted with the object
  int m_nTag = 0;
};

// The opaque engine object handle of the flat call layer.
using ZtHandle = ZtObject*;

// Class name tested by a kind code, or nullptr for the codes that never match
// (7, 10 and every code outside 1..11).
const char* ZtKindClassName(int nKind);

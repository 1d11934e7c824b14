/*
 * Answers run-time type questions by following the m_pBaseClass links from a class up to its root,
 * and maps kind codes to class names.
 */
#include <engine/ZtObject.h>

#include <cstring>

// Compares descriptor addresses. The walk starts at the class itself, so a class counts as derived
// from itself.
bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass* pBase) const {
  for (const CRuntimeClass* p = this; p; p = p->m_pBaseClass)
    if (p == pBase) return true;
  return false;
}

// Compares names case-sensitively with strcmp, so the name must not be null; ZtKindClassName
// returns null for codes it does not know.
bool CRuntimeClass::IsDerivedFrom(const char* lpszClassName) const {
  for (const CRuntimeClass* p = this; p; p = p->m_pBaseClass)
    if (std::strcmp(p->m_lpszClassName, lpszClassName) == 0) return true;
  return false;
}

// The object owns its attachment, so nobody else may delete it.
ZtObject::~ZtObject() { delete m_pAttachment; }

const char* ZtKindClassName(int nKind) {
  switch (nKind) {
    case ZtKindJoblist: return "ZtJoblist";
    case ZtKindTarget: return "ZtTarget";
    case ZtKindFile: return "ZtFile";
    case ZtKindEditObj: return "ZtEditObj";
    case ZtKindClip: return "ZtClip";
    case ZtKindFilter: return "ZtFilter";
    case ZtKindFilterClass: return "ZtFilterClass";
    case ZtKindUserClipClass: return "ZtUserClipClass";
    case ZtKindUserClip: return "ZtUserClip";
    default: return nullptr;  // 7, 10 and unknown codes never match
  }
}

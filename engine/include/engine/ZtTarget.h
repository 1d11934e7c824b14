// Target base: one output of a joblist.
// Only the members the joblist's run relies on are declared here; the target
// units add the rest.
#pragma once

#include <engine/ZtObject.h>

class ZtJoblist;

class ZtTarget : public ZtObject {
  // The record names CObject as the base of targets.
  ZT_DECLARE_RUNTIME_CLASS(ZtTarget, CObject)

 public:
  explicit ZtTarget(ZtJoblist* pJoblist) : m_pJoblist(pJoblist) {}
  ~ZtTarget() override = default;

  // Produces the output. The base only prepares a render: it empties the
  // joblist's job weights and returns 1.
  virtual BOOL Render();
  virtual BOOL GetRenderResult() { return m_bRenderResult; }

  ZtJoblist* GetJoblist() const { return m_pJoblist; }

  int m_bRenderResult = 0;  // 1 once a render succeeded
  ZtJoblist* m_pJoblist;    // owner, not owned
};

#include <engine/ZtJoblist.h>

inline BOOL ZtTarget::Render() {
  m_pJoblist->ResetJobs(nullptr);
  return TRUE;
}

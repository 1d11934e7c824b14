// Media file base: a source medium that a joblist reads.
// Only the members the joblist and the engine root rely on are declared here;
// the media-file units add the rest.
#pragma once

#include <string>

#include <engine/ZtObject.h>

class ZtJoblist;

class ZtFile : public ZtObject {
  ZT_DECLARE_RUNTIME_CLASS(ZtFile, ZtObject)

 public:
  explicit ZtFile(ZtJoblist* pJoblist) : m_pJoblist(pJoblist) {}
  ~ZtFile() override = default;

  // The name given to Open: a file path or a URL.
  virtual std::string GetName() const { return m_strPath; }

  ZtJoblist* GetJoblist() const { return m_pJoblist; }

  std::string m_strPath;
  ZtJoblist* m_pJoblist;  // owner; nullptr for the engine's global file
};

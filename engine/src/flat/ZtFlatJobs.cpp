// Flat functions for joblists, media files and runs.
#include <engine/ZtFlat.h>

#include <algorithm>

#include <engine/ZtFile.h>
#include <engine/ZtParams.h>
#include <engine/ZtTarget.h>


namespace {

// Never null: ZtSetFileFactory puts the default back when given null.
ZtFileFactory g_pFileFactory = ZtCreateMediaFile;

// A null handle means the first joblist, which ZteeGetJoblist creates if there is none, so the
// result can be used unchecked.
ZtJoblist* Joblist(ZtHandle hJoblist) { return static_cast<ZtJoblist*>(ZteeGetJoblist(hJoblist)); }

// Every top-level clip of every target of every joblist, until pVisit says 1.
template <class Visit>
int AnyClip(Visit pVisit) {
  for (ZtJoblist* pJoblist : g_ZtJoblists) {
    for (int t = 0; t < pJoblist->GetTargetCount(); ++t) {
      ZtTarget* pTarget = pJoblist->GetTarget(t);
      for (int c = 0; c < pTarget->GetClipCount(); ++c)
        if (pVisit(pTarget->GetClip(c))) return 1;
    }
  }
  return 0;
}

}  // namespace

void ZtSetFileFactory(ZtFileFactory pFactory) {
  g_pFileFactory = pFactory != nullptr ? pFactory : ZtCreateMediaFile;
}

int ZtFileClassOf(const char* pszName, BOOL* pbOpenIt) {
  const std::string name = pszName != nullptr ? pszName : "";
  const size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : ZtUpper(name.substr(dot));
  if (pbOpenIt) *pbOpenIt = TRUE;
  if (ext == ".AVI") return ZtFileClassAvi;
  if (ext == ".WMV" || ext == ".ASF" || ext == ".DVR-MS") return ZtFileClassAsf;
  if (ext == ".WAV" || ext == ".MP2" || ext == ".MP3" || ext == ".WMA") return ZtFileClassPlain;
  if (name.find("://") != std::string::npos) {
    if (pbOpenIt) *pbOpenIt = FALSE;
    return ZtFileClassAsf;
  }
  return ZtFileClassMpeg;
}

ZtHandle ZteeCreateJoblist(const char* pszName, ZtJobCallback pCallback, void* pUserData,
                           const char* pszTempFolder) {
  ZtJoblist* pJoblist = new ZtJoblist(pszName, pCallback, pUserData, pszTempFolder);
  g_ZtJoblists.push_back(pJoblist);
  return pJoblist;
}

// Null deletes the first joblist, but unlike ZteeGetJoblist it never creates one. The destructor
// stops a running render and waits for it, so this call can block.
int ZteeDeleteJoblist(ZtHandle hJoblist) {
  ZtJoblist* pJoblist = static_cast<ZtJoblist*>(hJoblist);
  if (pJoblist == nullptr) {
    if (g_ZtJoblists.empty()) return 1;
    pJoblist = g_ZtJoblists.front();
  }
  auto it = std::find(g_ZtJoblists.begin(), g_ZtJoblists.end(), pJoblist);
  // Leaves the list before it is destroyed, so that AnyClip and null handles no longer reach it.
  if (it != g_ZtJoblists.end()) g_ZtJoblists.erase(it);
  delete pJoblist;
  return 1;
}

ZtHandle ZteeGetJoblist(ZtHandle hJoblist) {
  // A handle that is not null is passed on unchecked; it need not be in the list.
  if (hJoblist != nullptr) return hJoblist;
  if (g_ZtJoblists.empty()) ZteeCreateJoblist("Default", nullptr, nullptr, "");
  return g_ZtJoblists.front();
}

int ZteeGetFileCount(ZtHandle hJoblist) { return Joblist(hJoblist)->GetFileCount(); }

ZtHandle ZteeGetFile(ZtHandle hJoblist, int nIndex) { return Joblist(hJoblist)->GetFile(nIndex); }

int ZteeIsJoblistRunning(ZtHandle hJoblist) { return Joblist(hJoblist)->IsRunning() ? 1 : 0; }

// Keys are stored in upper case, so "Name" and "NAME" are one property; a null value is stored as
// empty text.
void ZteeSetJoblistProperty(ZtHandle hJoblist, const char* pszKey, const char* pszValue) {
  Joblist(hJoblist)->SetProperty(pszKey, pszValue);
}

ZtHandle ZteeFindFile(const char* pszName, ZtHandle hJoblist) {
  return Joblist(hJoblist)->FindFile(pszName);
}

// A name already in the joblist gives the existing file, so two calls can return the same handle
// and one ZteeCloseFile ends it for both. A new file belongs to the joblist once AddFile accepts
// it; until then each failure has to delete it here.
ZtHandle ZteeOpenFile(const char* pszName, ZtHandle hJoblist) {
  if (pszName == nullptr) return nullptr;
  ZtJoblist* pJoblist = Joblist(hJoblist);
  if (ZtFile* pFound = pJoblist->FindFile(pszName)) return pFound;
  BOOL bOpen = TRUE;
  const int nClass = ZtFileClassOf(pszName, &bOpen);
  ZtFile* pFile = g_pFileFactory(nClass, pJoblist);
  if (pFile == nullptr) return nullptr;
  if (!bOpen) {
    // Only the name is recorded; Open is not called for such a stream.
    pFile->m_strPath = pszName;
  } else if (!pFile->Open(pszName)) {
    delete pFile;
    return nullptr;
  }
  if (!pJoblist->AddFile(pFile)) {
    delete pFile;
    return nullptr;
  }
  return pFile;
}

// Searches the clips of all joblists, not just the one that owns the file.
int ZteeIsFileInUse(ZtHandle hFile) {
  ZtFile* pFile = static_cast<ZtFile*>(hFile);
  return AnyClip([pFile](ZtClip* pClip) { return pClip->UsesFile(pFile) != 0; });
}

int ZteeIsFileNameInUse(const char* pszName) {
  return AnyClip([pszName](ZtClip* pClip) { return pClip->UsesFileName(pszName) != 0; });
}

int ZteeCloseFile(ZtHandle hFile) {
  if (ZteeIsFileInUse(hFile)) return 0;
  ZtFile* pFile = static_cast<ZtFile*>(hFile);
  // RemoveFile only takes the pointer out of the list. Without it the joblist's destructor would
  // delete the file a second time.
  if (ZtJoblist* pJoblist = pFile->GetJoblist()) pJoblist->RemoveFile(pFile);
  delete pFile;
  return 1;
}

// Renders on the calling thread and returns when done, or 0 at once if the joblist is already
// running. Without a target it renders all of them in turn and ignores their single results: 0
// then means that the run was stopped.
int ZteeRunJoblist(ZtHandle hJoblist, ZtContinueProc pContinue, void* pArgument,
                   ZtHandle hTarget) {
  return Joblist(hJoblist)->Run(pContinue, pArgument, static_cast<ZtTarget*>(hTarget));
}

// Returns once the worker thread has started, so 1 says nothing about the render's outcome. The
// worker keeps reading *pCancel, which must stay valid until the run ends; a value other than 0
// asks it to stop.
int ZteeStartJoblist(ZtHandle hJoblist, int* pCancel, ZtHandle hTarget) {
  ZtJoblist* pJoblist = Joblist(hJoblist);
  // A refused run (the joblist is running already) started nothing.
  return pJoblist != nullptr && pJoblist->RunAsync(pCancel, static_cast<ZtTarget*>(hTarget)) ? 1 : 0;
}

// Copies a project file and every picture and sound it names into a target
// folder ("<title>_Copy.cms" beside "Capture" and "AudioCapture"), rewriting
// the copy's references to bare names there. Window-free: messages and the
// status line go through the copier's host.
#pragma once

#include <map>
#include <string>
#include <vector>

class CIniDocument;

class IProjectCopierHost {
 public:
  virtual ~IProjectCopierHost() = default;
  // A message box of the program's string table entry, formatted with args;
  // returns IDYES/IDNO/IDOK.
  virtual int Message(int stringId, const std::vector<std::string>& args, bool yesNo) = 0;
  // A message box of a text already formatted.
  virtual void MessageText(const std::string& text) = 0;
  virtual void SetStatus(const std::string& text) = 0;
};

class CProjectCopier {
 public:
  enum Option { CopyData = 0, RewriteOnly = 1 };

  explicit CProjectCopier(IProjectCopierHost& host) : m_host(host) {}

  // The whole copy of the program's Copy button: target folder defaults to
  // the source's own folder. True when the copy was written.
  bool Copy(const std::string& sourcePath, std::string targetFolder, Option option);

  // What Copy works out before it writes anything (for the dialog's labels).
  static std::string TitleOf(const std::string& path);
  static std::string FolderOf(const std::string& path);
  static std::string TargetProjectPath(const std::string& targetFolder, const std::string& sourcePath);

 private:
  struct PlannedCopy {
    std::string from;   // the file read
    std::string dest;   // the file written
    bool showStatus;
  };

  bool CopyProject(const std::string& sourcePath, const std::string& targetPath);
  // Whether a referenced file must be there and is copied.
  enum class Need { Required, IfPresent, Reserve };

  void CopyProjectSection(const CIniDocument& src, CIniDocument& dst);
  bool CopyProjectV2(const CIniDocument& src, CIniDocument& dst);
  bool CopyProjectV1(const CIniDocument& src, CIniDocument& dst);
  void CopyVideoTrack(const CIniDocument& src, CIniDocument& dst);
  void CopyVideoTrackV1(const CIniDocument& src, CIniDocument& dst);
  void CopyFilters(const CIniDocument& src, CIniDocument& dst);
  void CopyAudioTrack(const CIniDocument& src, CIniDocument& dst);
  void CopySection(const CIniDocument& src, CIniDocument& dst, const std::string& name);
  // Plans one referenced file and returns the name written into the copy. A
  // Reserve file only reserves its name (listed, not copied).
  std::string Reference(const std::string& stored, bool picture, bool showStatus, Need need = Need::Required);
  bool CheckPlan();
  bool RunPlan();

  IProjectCopierHost& m_host;
  Option m_option = CopyData;
  int m_version = 0;
  std::string m_sourceProject;  // absolute
  std::string m_pictureFolder;
  std::string m_soundFolder;
  std::vector<PlannedCopy> m_plan;
  std::vector<std::string> m_missing;
  // Destination path by destination folder and real source file, and the
  // reverse, so that two files of one name never land on one destination.
  std::map<std::string, std::pair<std::string, bool>> m_destBySource;  // dest, planned
  std::map<std::string, std::string> m_sourceByDest;
};

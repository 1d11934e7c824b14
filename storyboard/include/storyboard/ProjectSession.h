// The project session of a storyboard: the project file it was opened from
// or last saved to and the folder the file dialogs start in; the Open, Save,
// Save As and New commands with their questions; the recent-project list
// kept in the user registry; and the temporary folder the engine works in.
// The storyboard it belongs to collects and applies the project's contents.
#pragma once

#include <host/StudioHost.h>

#include <string>
#include <vector>

class CStoryboard;

class CProjectSession {
 public:
  CProjectSession(IStudioHost& host, CStoryboard& storyboard);
  CProjectSession(const CProjectSession&) = delete;
  CProjectSession& operator=(const CProjectSession&) = delete;

  // The temporary folder from the registry, else made under the user's
  // folder and stored; before the engine is set up.
  void InitTempFolder();

  bool SaveProject();
  bool SaveProjectAs();
  bool WriteProjectFile(const std::string& path);
  bool PromptSaveChanges();
  // The path is taken by value: callers pass entries of the recent-project
  // list, which opening reorders.
  bool OpenProject(std::string path, bool bFromStartup);
  void NewProject();
  void OnOpenProject();
  void OnNewProject();
  void OnSaveProject() { SaveProject(); }
  void OnSaveProjectAs() { SaveProjectAs(); }

  // Recent projects.
  void AddRecentProject(const std::string& path, bool bForget);
  void LoadRecentProjects();
  void SaveRecentProjects();
  const std::vector<std::string>& RecentProjects() const { return m_arrRecentProjects; }

  std::string m_strTempFolder;
  std::string m_strProjectPath, m_strProjectFolder;

 private:
  IStudioHost& m_host;
  CStoryboard& m_storyboard;
  std::vector<std::string> m_arrRecentProjects;
};

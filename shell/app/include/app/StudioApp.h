// The studio's application object: prepares the process (resources, single
// instance, checks, profile, engine, components), shows the tip, runs the
// main window and stops the engine afterwards. It owns the application menu
// and handles the Help popup's commands.
#pragma once

#include <app/SingleInstance.h>

#include <ui/resources.h>

#include <QString>
#include <QStringList>

#include <vector>

class CStudioMainDlg;

class CStudioApp {
 public:
  CStudioApp();
  virtual ~CStudioApp();
  CStudioApp(const CStudioApp&) = delete;
  CStudioApp& operator=(const CStudioApp&) = delete;

  // The whole life of the program; the exit code. `arguments` are the
  // command-line arguments without the program name.
  int InitInstance(const QStringList& arguments);
  int ExitInstance();

  // Commands of the Help popup; true when the id is one of them.
  bool OnCommand(int id);
  void OnHelp();
  void OnTipOfTheDay();
  void OnOnlineSupport();
  void OnCheckComputerSpec();
  void OnAppAbout();

  // Loads the application menu (resource 10003) from the current resources.
  void LoadMenu();
  const std::vector<ZtMenuItem>& Menu() const { return m_menu; }
  const QString& ProgramFolder() const { return m_strProgramFolder; }
  // The running main window (null outside InitInstance).
  CStudioMainDlg* MainWindow() const { return m_pMainWnd; }

  // The per-user registry key that holds "tip_step".
  static constexpr const char* kTipKey = "Software\\vantorell\\Quendrik Studio 2.0\\Tip";
  static QString UserGuidePath(const QString& programFolder);

 private:
  void ShowTip();

  HRESOURCES m_hResourceDll = nullptr;
  std::vector<ZtMenuItem> m_menu;
  QString m_strProgramFolder;
  CSingleInstanceLock m_instance;
  CStudioMainDlg* m_pMainWnd = nullptr;
};

// The application object of the running program (null when there is none).
CStudioApp* ZtGetApp();

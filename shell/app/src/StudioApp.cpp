/*
 * Carries the application from start to end. InitInstance loads the resources, takes the
 * single-instance lock, starts the engine and stays in the main window's modal loop until that
 * window closes; ExitInstance then gives back the resource library and the lock. Help commands
 * from the menu come in through OnCommand. A global pointer, set by the constructor, lets other
 * code reach the one application object.
 */
#include <app/ComponentRegistry.h>
#include <host/StepLog.h>
#include <app/StudioApp.h>
#include <app/StudioMainDlg.h>

#include <com/combase.h>
#include <storyboard/MediaProperties.h>
#include <engine/ZtEngine.h>
#include <registry/profile.h>
#include <render/ZtDShowEditTarget.h>
#include <controls/Dialogs.h>
#include <host/FileNames.h>
#include <host/MessagePump.h>
#include <host/UserRegistry.h>
#include <shellapi/shellapi.h>
#include <win/version.h>
#include <ui/msgbox.h>
#include <resources/ResourceIds.h>

namespace {
CStudioApp* g_pApp = nullptr;
}

CStudioApp* ZtGetApp() { return g_pApp; }

CStudioApp::CStudioApp() { g_pApp = this; }

CStudioApp::~CStudioApp() {
  if (g_pApp == this) g_pApp = nullptr;
}

// Returns 0 on each path, so the result does not tell a refused start from a normal end.
int CStudioApp::InitInstance(const QStringList& arguments) {
  WriteStepLog("Step", "InitInstance");
  // Comes first because the messages for a refused start are themselves string resources.
  m_hResourceDll = ZtLoadResourceLibrary("Quendrik");
  if (m_hResourceDll) AfxSetResourceHandle(m_hResourceDll);
  WriteStepLog("Step", "InitInstance: resources");

  // Two cases fail here: no private folder for the lock file, or a lock held by another instance.
  // NoPrivatePlace tells them apart for the message.
  if (!m_instance.Acquire()) {
    const bool noPlace = m_instance.NoPrivatePlace();
    WriteStepLog("Step", noPlace ? "InitInstance: no private folder for the instance lock"
                                 : "InitInstance: another instance runs");
    AfxMessageBox(noPlace ? IDS_NO_INSTANCE_LOCK_FOLDER : IDS_FILE_IN_USE, MB_OK | MB_ICONSTOP);
    return 0;
  }
  // Must come before the main window, whose OnInitDialog builds its popups from this menu.
  LoadMenu();

  if (!CheckDirectXVersion(8, 1)) {
    WriteStepLog("Step", "InitInstance: DirectX check failed");
    return 0;
  }
  ZtSetRegistryKey("vantorell", ZtLoadString(IDS_APP_TITLE).toUtf8().constData());
  OleInitialize(nullptr);
  WriteStepLog("Step", "InitInstance: ZteeInitialize");
  ZtInstallRenderTargets();
  ZteeInitialize();
  ZtRegisterMediaProperties();

  OSVERSIONINFO version{};
  version.dwOSVersionInfoSize = sizeof version;
  // Only version 6.0 skips the registration; 6.1 registers, and so does a failed version query.
  const bool skipRegistration =
      GetVersionEx(&version) && version.dwMajorVersion == 6 && version.dwMinorVersion == 0;
  if (!skipRegistration) {
    m_strProgramFolder = ZtProgramFolder();
    WriteStepLog("Step", "InitInstance: register components");
    ZtRegisterComponents(m_strProgramFolder);
  }

  WriteStepLog("Step", "InitInstance: tip of the day");
  // A missing value reads as -1, so the tip is shown until a 0 is stored.
  if (static_cast<int>(ZtGetProfileInt("2.0\\TipOfTheDay", "Check", -1)) != 0) ShowTip();

  {
    CStudioMainDlg dlg(this);
    m_pMainWnd = &dlg;
    if (!arguments.isEmpty()) dlg.m_strCmdLineFile = arguments.first();
    WriteStepLog("Step", "InitInstance: main window");
    // Returns after done() has run OnDestroy, so clips and tracks are gone before
    // ZteeUninitialize.
    dlg.exec();
    WriteStepLog("Step", "InitInstance: ZteeUninitialize");
    ZteeUninitialize();
    m_pMainWnd = nullptr;
  }
  WriteStepLog("Step", "InitInstance: end");
  return 0;
}

int CStudioApp::ExitInstance() {
  if (m_hResourceDll) {
    // The handle is cleared before the library is freed, so that no lookup uses a freed module.
    AfxSetResourceHandle(nullptr);
    ZtFreeResourceLibrary(m_hResourceDll);
    m_hResourceDll = nullptr;
  }
  m_menu.clear();
  m_instance.Release();
  WriteStepLog("Step", "ExitInstance");
  return 0;
}

void CStudioApp::LoadMenu() {
  m_menu.clear();
  ZtLoadMenu(IDM_MAIN, m_menu);
}

void CStudioApp::ShowTip() {
  DWORD step = 0;
  // The tip continues at the stored step, or at 0 if there is none; the dialog's last step is
  // written back however it was closed.
  RegReadUserDword(kTipKey, "tip_step", &step, 0);
  CTipOfTheDayDlg dlg;
  dlg.m_nStep = static_cast<int>(step);
  dlg.exec();
  RegWriteUserDword(kTipKey, "tip_step", static_cast<DWORD>(dlg.m_nStep));
}

bool CStudioApp::OnCommand(int id) {
  switch (id) {
    case ID_HELP_CONTENTS: OnHelp(); return true;
    case ID_HELP_TIP_OF_THE_DAY: OnTipOfTheDay(); return true;
    case ID_HELP_ONLINE_SUPPORT: OnOnlineSupport(); return true;
    case ID_HELP_SYSTEM_INFO: OnCheckComputerSpec(); return true;
    case ID_APP_ABOUT: OnAppAbout(); return true;
    default: return false;
  }
}

QString CStudioApp::UserGuidePath(const QString& programFolder) {
  return programFolder + "/User Guide/User Guide_Quendrik Studio2.pdf";
}

void CStudioApp::OnHelp() {
  m_strProgramFolder = ZtProgramFolder();
  const QString guide = UserGuidePath(m_strProgramFolder);
  QString problem = ZtShellOpenProblem(guide);
  // The guide is opened only if the first check found no problem, so its message is not
  // overwritten.
  if (problem.isEmpty() && !ZtShellOpen(guide)) problem = QStringLiteral("The document opener could not be started.");
  if (!problem.isEmpty())
    AfxMessageBox(QStringLiteral("The user guide cannot be shown. ") + problem, MB_OK | MB_ICONEXCLAMATION);
}

void CStudioApp::OnTipOfTheDay() { ShowTip(); }

void CStudioApp::OnOnlineSupport() {
  const std::string page =
      ZtGetProfileString("2.0\\Option", "SupportPage", "https://www.vantorell.example/support/quendrik2");
  const QString address = ZtLoadString(IDS_SUPPORT_ADDRESS);
  const int query = address.indexOf('?');
  // Only the query part of the address is used: one that ends in "?lang=en" adds just "?lang=en"
  // to the page.
  ZtShellOpen(QString::fromStdString(page) + (query < 0 ? QString() : address.mid(query)));
}

void CStudioApp::OnCheckComputerSpec() {
  CMsInfo info;
  info.Run();
}

void CStudioApp::OnAppAbout() { AboutDialogCommand(m_pMainWnd); }

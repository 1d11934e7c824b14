#include <app/ComponentRegistry.h>
#include <app/SingleInstance.h>

#include <registry/profile.h>
#include <controls/Dialogs.h>
#include <host/FileNames.h>
#include <host/MessagePump.h>
#include <host/StepLog.h>
#include <host/UserRegistry.h>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <map>

#include <testsupport/scratch.h>

#include "studio_test_support.h"

namespace {

class Application : public ::testing::Test {
 protected:
  void SetUp() override {
    StudioTestSetUp();
    ZtWriteProfileInt("2.0\\TipOfTheDay", "Check", 0);
  }
  MessageBoxes boxes;
  StepRecorder steps;
};

// Lets the main window start, then closes it with its Close button.
void CloseMainWindowWhenRunning(CStudioApp& app) {
  auto* timer = new QTimer;
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, &app] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* settings = qobject_cast<QDialog*>(modal); settings && modal != app.MainWindow()) {
      QTest::mouseClick(GetDlgItem(settings, IDCANCEL), Qt::LeftButton);
      return;
    }
    CStudioMainDlg* dlg = app.MainWindow();
    if (!dlg || dlg->UiLocked()) return;
    timer->stop();
    timer->deleteLater();
    ClickId(dlg, 20176);
  });
  timer->start();
}

TEST_F(Application, StartsAndStopsInItsOrder) {
  CStudioApp app;
  CloseMainWindowWhenRunning(app);
  EXPECT_EQ(app.InitInstance({}), 0);
  // The resource library is optional: none in the program folder, and the
  // program's own menu and strings served.
  ASSERT_EQ(app.Menu().size(), 4u);
  EXPECT_EQ(app.Menu()[0].text, "Project");
  app.ExitInstance();
  EXPECT_TRUE(steps.InOrder({"InitInstance", "InitInstance: resources", "InitInstance: ZteeInitialize",
                             "InitInstance: register components", "InitInstance: tip of the day",
                             "InitInstance: main window", "OnInitDialog", "nIDEvent == 0x100-2", "OnDestroy",
                             "end imgTabB.DeleteObject", "InitInstance: ZteeUninitialize", "InitInstance: end",
                             "ExitInstance"}))
      << steps.steps.join(" | ").toStdString();
  // The splitter of the program folder registered; the outside components are missing.
  EXPECT_EQ(ReadStepLog("ztmpeg2splitter.ax", "Register"), "registered");
  EXPECT_EQ(ReadStepLog("wavdest.ax", "Register"), "not found");
}

TEST_F(Application, ASecondInstanceIsRefused) {
  CSingleInstanceLock first;
  ASSERT_TRUE(first.Acquire());
  CStudioApp app;
  EXPECT_EQ(app.InitInstance({}), 0);
  app.ExitInstance();
  EXPECT_EQ(boxes.shown, QStringList{ZtLoadString(1164)});
  EXPECT_FALSE(steps.steps.contains("OnInitDialog"));
  first.Release();
  CSingleInstanceLock again;
  EXPECT_TRUE(again.Acquire());
}

// Runs with no runtime folder, the temporary and settings folders in a
// scratch folder; the environment comes back afterwards.
class InstanceLockPlaces : public Application {
 protected:
  void SetUp() override {
    Application::SetUp();
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "XDG_CONFIG_HOME"}) saved[name] = qgetenv(name);
    base = QString::fromStdString(zt_test::MakeScratchFolder("lock"));
    QDir().mkpath(base + "/tmp");
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", (base + "/tmp").toUtf8());
    qputenv("XDG_CONFIG_HOME", (base + "/config").toUtf8());
    fallback = base + QString("/tmp/quendrik-%1").arg(getuid());
  }
  void TearDown() override {
    for (const auto& [name, value] : saved)
      if (value.isNull()) qunsetenv(name.c_str());
      else qputenv(name.c_str(), value);
    Application::TearDown();
  }
  std::map<std::string, QByteArray> saved;
  QString base, fallback;
};

TEST_F(InstanceLockPlaces, NeverInAFolderAnotherUserControls) {
  struct Case {
    const char* name;
    std::function<bool()> prepare;  // false: cannot be set up here
  } cases[] = {
      {"open to everyone", [&] { return mkdir(fallback.toUtf8().constData(), 0700) == 0 &&
                                        chmod(fallback.toUtf8().constData(), 0777) == 0; }},
      {"a link to a folder elsewhere",
       [&] { return QDir().mkpath(base + "/elsewhere") && QFile::link(base + "/elsewhere", fallback); }},
      {"owned by another user",
       [&] { return getuid() == 0 && mkdir(fallback.toUtf8().constData(), 0700) == 0 &&
                    chown(fallback.toUtf8().constData(), 65534, 65534) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(fallback);
    rmdir(fallback.toUtf8().constData());
    if (!c.prepare()) continue;
    EXPECT_EQ(base + "/config/QuendrikStudio2/QuendrikApp.lock", CSingleInstanceLock::LockPath());
    CSingleInstanceLock first, second;
    EXPECT_TRUE(first.Acquire());
    EXPECT_FALSE(second.Acquire());
    EXPECT_FALSE(second.NoPrivatePlace());
  }
  // The user's own folder is taken as soon as it is private again.
  QFile::remove(fallback);
  rmdir(fallback.toUtf8().constData());
  EXPECT_EQ(fallback + "/QuendrikApp.lock", CSingleInstanceLock::LockPath());
  struct stat st {};
  ASSERT_EQ(0, stat(fallback.toUtf8().constData(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);

  // With no private place at all the studio does not start.
  ASSERT_EQ(0, chmod(fallback.toUtf8().constData(), 0755));
  QDir(base + "/config/QuendrikStudio2").removeRecursively();
  QFile settings(base + "/config/QuendrikStudio2");
  ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
  settings.close();
  EXPECT_TRUE(CSingleInstanceLock::LockPath().isEmpty());
  CStudioApp app;
  EXPECT_EQ(app.InitInstance({}), 0);
  app.ExitInstance();
  EXPECT_EQ(boxes.shown, QStringList{ZtLoadString(1341)});
  EXPECT_FALSE(steps.steps.contains("OnInitDialog"));
  QFile::remove(base + "/config/QuendrikStudio2");
}

TEST_F(Application, TheTipShowsAtStartWhenAsked) {
  ZtWriteProfileString("2.0\\TipOfTheDay", nullptr, nullptr);
  RegWriteUserDword(CStudioApp::kTipKey, "tip_step", 0);
  CStudioApp app;
  bool tip = false;
  WhenModal([&](QWidget* m) {
    auto* dlg = qobject_cast<CTipOfTheDayDlg*>(m);
    tip = dlg != nullptr;
    dlg->CheckBox()->setChecked(false);
    QTest::mouseClick(dlg->CloseButton(), Qt::LeftButton);
    CloseMainWindowWhenRunning(app);
  });
  app.InitInstance({});
  app.ExitInstance();
  EXPECT_TRUE(tip);
  DWORD step = 99;
  RegReadUserDword(CStudioApp::kTipKey, "tip_step", &step, 0);
  EXPECT_EQ(step, 1u);
  EXPECT_EQ(ZtGetProfileInt("2.0\\TipOfTheDay", "Check", -1), 0u);
}

TEST(ComponentRegistry, EveryFileIsTriedAndTheOutcomeLogged) {
  StudioTestSetUp();
  const std::vector<ZtComponentOutcome> out = ZtRegisterComponents(ZtProgramFolder());
  ASSERT_EQ(out.size(), 10u);
  EXPECT_EQ(out[0].file, "ZtEditTitle.ocx");
  EXPECT_EQ(out[4].result, ZtRegisterResult::Registered);
  EXPECT_EQ(out[1].result, ZtRegisterResult::Missing);
  // A file that is not a library does not load; no exception, no message.
  QTemporaryDir dir;
  QFile junk(dir.filePath("wavdest.ax"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("not a library");
  junk.close();
  const std::vector<ZtComponentOutcome> bad = ZtRegisterComponents(dir.path());
  EXPECT_EQ(bad[1].result, ZtRegisterResult::NotLoadable);
  EXPECT_EQ(ReadStepLog("wavdest.ax", "Register"), "does not load");
}

// The program itself starts under the offscreen platform and comes up to its
// main window; a second copy started meanwhile is refused by the lock.
TEST(Program, StartsAndHoldsTheInstanceLock) {
  StudioTestSetUp();
  ZtWriteProfileInt("2.0\\TipOfTheDay", "Check", 0);
  // Cleared, the log holds only this program's steps, and those waited for
  // come after it took the lock.
  WriteStepLog("Step", "");
  QProcess studio;
  studio.setProgram(ZtProgramFolder() + "/QuendrikApp");
  studio.start();
  ASSERT_TRUE(studio.waitForStarted(5000));
  CSingleInstanceLock probe;
  // Start-up under the sanitizers on a loaded machine takes far longer than
  // the few seconds it takes alone.
  ASSERT_TRUE(WaitFor([&] { return ReadStepLog().startsWith("end ") || ReadStepLog() == "OnInitDialog"; }, 90000))
      << "the studio did not reach its main window; last step: " << ReadStepLog().toStdString();
  EXPECT_FALSE(probe.Acquire());  // the running studio holds it
  EXPECT_EQ(studio.state(), QProcess::Running);
  studio.kill();
  EXPECT_TRUE(studio.waitForFinished(30000));
  EXPECT_TRUE(WaitFor([&] { return probe.Acquire(); }, 10000));  // released with the process
}

}  // namespace

// Pieces shared by the studio's window tests: answering message boxes,
// acting on modal dialogs as they open, and starting the main window up to
// its running state.
#pragma once

#include <host/StepLog.h>
#include <app/StudioApp.h>
#include <app/StudioMainDlg.h>

#include <engine/ZtEngine.h>

#include <registry/profile.h>
#include <ui/message.h>
#include <ui/msgbox.h>
#include <ui/resources.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <functional>

#include <testsupport/gui_test.h>

// Runs `act` on the next modal dialog (other than `except`) once it is up.
inline void WhenModal(std::function<void(QWidget*)> act, QWidget* except = nullptr) {
  auto* timer = new QTimer;
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, act, except] {
    QWidget* m = QApplication::activeModalWidget();
    if (!m || m == except || !m->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    act(m);
  });
  timer->start();
}

// Runs `step` on every modal dialog showing, each 30 ms, until `owner` goes.
inline void WhileModal(QObject* owner, std::function<void(QWidget*)> step) {
  auto* timer = new QTimer(owner);
  QObject::connect(timer, &QTimer::timeout, [step] {
    if (QWidget* m = QApplication::activeModalWidget(); m && m->isVisible()) step(m);
  });
  timer->start(30);
}

// Pumps events until `done` or the time is up; the result of `done`.
inline bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QTest::qWait(10);
  return done();
}

// Message boxes are answered by a table; every text shown is recorded.
// Every step-log entry in order.
struct StepRecorder {
  QStringList steps;
  ZtStepLogObserver previous;
  StepRecorder() {
    previous = ZtSetStepLogObserver([this](const QString& section, const QString& key, const QString& value) {
      if (section == "Settings" && key == "Step") steps << value;
    });
  }
  ~StepRecorder() { ZtSetStepLogObserver(previous); }
  // True when `expected` appears in this order (other steps may come between).
  bool InOrder(const QStringList& expected) const {
    int at = 0;
    for (const QString& s : steps)
      if (at < expected.size() && s == expected[at]) ++at;
    return at == expected.size();
  }
};

inline QString ScreenshotPath(const char* name) {
  QDir().mkpath(ZT_SCREENSHOT_DIR);
  return QString(ZT_SCREENSHOT_DIR) + "/" + name;
}

inline void ClickId(QWidget* window, int id) {
  QWidget* w = GetDlgItem(window, id);
  ASSERT_TRUE(w) << id;
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
}

// Shows the main window and lets its start-up run: the Settings dialog that
// comes up without a project is cancelled. `settings` may look at it first.
inline void StartMainWindow(CStudioMainDlg& dlg, std::function<void(QWidget*)> settings = {}) {
  WhenModal([settings](QWidget* m) {
    if (settings) settings(m);
    QTest::mouseClick(GetDlgItem(m, IDCANCEL), Qt::LeftButton);
  });
  dlg.show();
  ASSERT_TRUE(WaitFor([&] { return !dlg.UiLocked(); })) << "start-up did not finish";
  dlg.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
}

inline void StudioTestSetUp() {
  ZtTestApp();
  ZtSetRegistryKey("vantorell", "vantorell Quendrik Studio 2.0");
}

// A test of the running studio: the application with its menus, the engine
// around it as the application runs it, and every message box answered.
class StudioWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StudioTestSetUp();
    app.LoadMenu();
    ZteeInitialize();
  }
  void TearDown() override { ZteeUninitialize(); }
  CStudioApp app;
  MessageBoxes boxes;
};

// A render that sends its events to the user-interface thread, as the
// studio's callback does, while that thread deletes the joblist or stops the
// engine: the wait for the render must answer the sends.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <engine/ZtEngine.h>
#include <engine/ZtJoblist.h>
#include <ui/message.h>

#include "engine_test_util.h"

namespace {

QCoreApplication* App() {
  static int argc = 1;
  static char name[] = "zt-engine-test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return app;
}

constexpr UINT kJobMessage = 0x426;

// The main window's part: counts the job messages it is sent, on its thread.
class JobWindow : public QObject {
 public:
  bool event(QEvent* e) override {
    if (CMessageEvent* m = IsMessage(e)) {
      if (m->message == kJobMessage) {
        if (QThread::currentThread() != thread()) wrongThread = true;
        ++received;
      }
      return true;
    }
    return QObject::event(e);
  }
  std::atomic<int> received{0};
  std::atomic<bool> wrongThread{false};
};

// The studio's callback: every event goes to the window as a sent message.
int SendToWindow(void* user, const char*, int code, const char*, int*) {
  SendMessage(static_cast<JobWindow*>(user), kJobMessage, static_cast<WPARAM>(code), 0);
  return 0;
}

// Ends the process when the thread that waits for the render hangs.
class Watchdog {
 public:
  explicit Watchdog(const char* what)
      : m_thread([this, what] {
          for (int i = 0; i < 600 && !m_done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
          if (!m_done) {
            std::fprintf(stderr, "deadlock: %s did not return\n", what);
            std::abort();
          }
        }) {}
  ~Watchdog() {
    m_done = true;
    m_thread.join();
  }

 private:
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

enum class End { DeleteJoblist, StopEngine };

class RenderSendingToTheUiThread : public ::testing::TestWithParam<End> {};

TEST_P(RenderSendingToTheUiThread, EndsWithoutDeadlock) {
  App();
  ASSERT_EQ(1, ZteeInitialize());
  JobWindow window;
  auto* joblist = new ZtJoblist("Editor", &SendToWindow, &window, "");
  g_ZtJoblists.push_back(joblist);
  std::atomic<bool> finished{false};
  joblist->AddTarget(new zt_test::ScriptTarget(joblist, [&](zt_test::ScriptTarget& t) {
    ZtJoblist* j = t.GetJoblist();
    while (j->ShouldContinue()) j->Notice("frame");
    // The render still reports while it winds up after the stop.
    j->Error("stopped");
    finished = true;
    return FALSE;
  }));
  int cancel = 0;
  ASSERT_EQ(1, joblist->RunAsync(&cancel, nullptr));
  // Answer sends until the render is well under way, then end it from here
  // while it is sending.
  while (window.received < 3) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  {
    Watchdog watchdog(GetParam() == End::DeleteJoblist ? "deleting the joblist" : "stopping the engine");
    if (GetParam() == End::DeleteJoblist) {
      g_ZtJoblists.erase(std::find(g_ZtJoblists.begin(), g_ZtJoblists.end(), joblist));
      delete joblist;
    } else {
      ZteeUninitialize();
    }
  }
  EXPECT_TRUE(finished);
  EXPECT_FALSE(window.wrongThread);
  if (GetParam() == End::DeleteJoblist) ZteeUninitialize();
}

INSTANTIATE_TEST_SUITE_P(Joblist, RenderSendingToTheUiThread,
                         ::testing::Values(End::DeleteJoblist, End::StopEngine));

}  // namespace

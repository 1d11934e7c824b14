/*
 * Exercises a joblist's list of files and targets, its synchronous and worker-thread runs, and its
 * destruction, also while a render is still going. Scripted targets append to a shared log when
 * they render or are destroyed, so a whole run is checked as one ordered list of strings, while an
 * event sink collects the codes and texts sent to the callback. The asynchronous tests keep the
 * two threads in step with latches: a render opens one to show how far it is and may wait on
 * another until the test has made its checks. Renders capture the test's locals by reference, so
 * these tests wait for the worker or delete the joblist before the locals go.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <com/com.h>

#include <engine/ZtEngine.h>
#include <engine/ZtFile.h>
#include <engine/ZtFlat.h>
#include <engine/ZtJoblist.h>

#include "engine_test_util.h"

using zt_test::EventSink;
using zt_test::ScriptTarget;

namespace {

// Bounds a failing wait only: the waits end as soon as their condition holds, so a passing test
// does not spend this time.
constexpr auto kLimit = std::chrono::seconds(30);

// The name is written straight into the field and Open is not called, so the paths used here need
// not exist on disk.
ZtFile* NamedFile(ZtJoblist* joblist, const char* name) {
  auto* f = new ZtFile(joblist);
  f->m_strPath = name;
  return f;
}

// Opened by one thread, waited for by another, for as long as a loaded
// machine may take: false when it did not open in time.
class Latch {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The flag stays set, so an Open that comes before the Wait is not lost: the later Wait
    // returns at once.
    m_open = true;
    m_cv.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is tested before sleeping and after each wake-up, which covers spurious ones;
    // at the time limit its last value becomes the result.
    return m_cv.wait_for(lock, kLimit, [this] { return m_open; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_open = false;
};

// True once `done` holds, false when it still does not after the limit.
template <class Done>
bool WaitUntil(Done done) {
  const auto end = std::chrono::steady_clock::now() + kLimit;
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Asked once more, so that a condition that came true during the last sleep still counts. For
  // that, `done` must be harmless to repeat.
  return done();
}

// Idle means the joblist's flag only. Whether the worker thread itself has ended is a separate
// question, which ThreadCount answers.
bool WaitUntilIdle(ZtJoblist& joblist) {
  return WaitUntil([&] { return !joblist.IsRunning(); });
}

// The threads of this process, from the kernel's status of it.
int ThreadCount() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  // No status file or no such line. The caller asserts a count above 0, so this cannot pass for a
  // real baseline.
  return -1;
}

TEST(JoblistFiles, NamesAreUniqueIgnoringCase) {
  ZtJoblist joblist("J", nullptr, nullptr, "");
  ZtFile* a = NamedFile(&joblist, "/media/Take.AVI");
  ZtFile* b = NamedFile(&joblist, "/media/take.avi");
  ASSERT_TRUE(joblist.AddFile(a));
  // Refused because only the case differs. The test keeps hold of `b` and adds it further down,
  // once the name is free.
  EXPECT_FALSE(joblist.AddFile(b));
  EXPECT_EQ(1, joblist.GetFileCount());
  EXPECT_EQ(a, joblist.FindFile("/MEDIA/TAKE.avi"));
  EXPECT_EQ(nullptr, joblist.FindFile("/media/other.avi"));
  EXPECT_EQ(a, joblist.GetFile(0));
  // An index one past the end or below zero gives null.
  EXPECT_EQ(nullptr, joblist.GetFile(1));
  EXPECT_EQ(nullptr, joblist.GetFile(-1));
  // Removing does not destroy; the file can be added again.
  EXPECT_TRUE(joblist.RemoveFile(a));
  // Removing a file that is no longer listed still reports success.
  EXPECT_TRUE(joblist.RemoveFile(a));
  EXPECT_EQ(0, joblist.GetFileCount());
  EXPECT_TRUE(joblist.AddFile(b));
  // `a` is out of the list, so the joblist will not destroy it and the test must. `b` stays listed
  // and goes with the joblist.
  delete a;
}

TEST(JoblistTargets, DeleteTargetDestroysEvenWhenNotListed) {
  std::vector<std::string> log;
  ZtJoblist joblist("J", nullptr, nullptr, "");
  auto* listed = new ScriptTarget(&joblist, nullptr, &log, "listed");
  auto* stray = new ScriptTarget(&joblist, nullptr, &log, "stray");
  joblist.AddTarget(listed);
  EXPECT_EQ(listed, joblist.GetTarget(0));
  EXPECT_EQ(nullptr, joblist.GetTarget(1));
  // The stray target was not added, yet it is destroyed and the call reports success; null
  // succeeds too and leaves nothing in the log.
  EXPECT_TRUE(joblist.DeleteTarget(stray));
  EXPECT_TRUE(joblist.DeleteTarget(nullptr));
  EXPECT_TRUE(joblist.DeleteTarget(listed));
  EXPECT_EQ(0, joblist.GetTargetCount());
  EXPECT_EQ((std::vector<std::string>{"destroyed stray", "destroyed listed"}), log);
}

TEST(JoblistDestruction, TargetsThenFilesThenTempFiles) {
  std::vector<std::string> log;
  const std::string folder = zt_test::MakeScratchFolder();
  EventSink sink;
  {
    // Created on the heap so that the test chooses the moment of destruction, while the log, the
    // sink and the folder are still there to be checked.
    auto* joblist = new ZtJoblist("J", &EventSink::Callback, &sink, folder.c_str());
    joblist->AddTarget(new ScriptTarget(joblist, nullptr, &log, "t1"));
    joblist->AddTarget(new ScriptTarget(joblist, nullptr, &log, "t2"));
    struct LoggedFile : ZtFile {
      LoggedFile(ZtJoblist* j, std::vector<std::string>* l) : ZtFile(j), log(l) {}
      ~LoggedFile() override { log->push_back("destroyed file"); }
      std::vector<std::string>* log;
    };
    joblist->AddFile(new LoggedFile(joblist, &log));
    // The joblist hands out only a name; the test creates the file. Its removal below therefore
    // shows that the joblist remembers the names it gave.
    std::string temp = joblist->MakeTempFileName("tmp_vi");
    zt_test::WriteFile(temp, "data");
    delete joblist;
    EXPECT_FALSE(zt_test::FileExists(temp));
  }
  EXPECT_EQ((std::vector<std::string>{"destroyed t1", "destroyed t2", "destroyed file"}), log);
  EXPECT_TRUE(sink.events.empty());  // temporary files go without asking
  zt_test::RemoveTree(folder);
}

TEST(JoblistRun, ExecuteWithoutTargetsSucceeds) {
  ZtJoblist joblist("J", nullptr, nullptr, "");
  // The arguments are the continue callback, the value passed to it and a single target. With no
  // target given, Run walks the list, which is empty here.
  EXPECT_EQ(1, joblist.Run(nullptr, nullptr, nullptr));
  EXPECT_EQ(1, joblist.Execute());
}

TEST(JoblistRun, ContinueCallbackStopsBetweenTargets) {
  std::vector<std::string> log;
  ZtJoblist joblist("J", nullptr, nullptr, "");
  for (const char* label : {"a", "b", "c"})
    joblist.AddTarget(new ScriptTarget(&joblist, nullptr, &log, label));
  int asked = 0;
  // Without captures the lambda converts to a plain function pointer, so the counter has to travel
  // through the void pointer.
  auto stopAtOnce = [](void* arg) -> int {
    ++*static_cast<int*>(arg);
    return 0;
  };
  // One question and one render: the callback is asked after `a` has rendered, and its 0 ends the
  // run before `b` and becomes the result.
  EXPECT_EQ(0, joblist.Run(stopAtOnce, &asked, nullptr));
  EXPECT_EQ(1, asked);
  EXPECT_EQ((std::vector<std::string>{"render a"}), log);
  EXPECT_FALSE(joblist.IsRunning());

  log.clear();
  auto goOn = [](void*) -> int { return 1; };
  EXPECT_EQ(1, joblist.Run(goOn, nullptr, nullptr));
  EXPECT_EQ((std::vector<std::string>{"render a", "render b", "render c"}), log);
}

TEST(JoblistRun, SingleTargetGivesItsRenderResultAndIsCleared) {
  std::vector<std::string> log;
  ZtJoblist joblist("J", nullptr, nullptr, "");
  auto* a = new ScriptTarget(&joblist, nullptr, &log, "a");
  auto* b = new ScriptTarget(&joblist, [](ScriptTarget&) { return FALSE; }, &log, "b");
  joblist.AddTarget(a);
  joblist.AddTarget(b);
  // Only `b` renders although `a` is listed first, and the FALSE of its script comes back as the
  // result of Run.
  EXPECT_EQ(0, joblist.Run(nullptr, nullptr, b));
  EXPECT_EQ((std::vector<std::string>{"render b"}), log);
  EXPECT_EQ(0, b->GetRenderResult());
  // The single target is used once: the next Execute walks the list.
  log.clear();
  // `b` returns FALSE again, yet the result is 1: a walk of the list does not pass on a target's
  // render result.
  EXPECT_EQ(1, joblist.Execute());
  EXPECT_EQ((std::vector<std::string>{"render a", "render b"}), log);
}

TEST(JoblistRun, RunningFlagAndEventCodesDuringASynchronousRun) {
  EventSink sink;
  ZtJoblist joblist("Editor", &EventSink::Callback, &sink, "");
  BOOL runningInside = FALSE;
  joblist.AddTarget(new ScriptTarget(&joblist, [&](ScriptTarget& t) {
    runningInside = t.GetJoblist()->IsRunning();
    t.GetJoblist()->Log("log %d", 1);
    t.GetJoblist()->Notice("notice");
    t.GetJoblist()->Error("error %s", "x");
    t.GetJoblist()->SendEvent(30, 4096);
    return TRUE;
  }));
  joblist.Run(nullptr, nullptr, nullptr);
  EXPECT_TRUE(runningInside);
  joblist.Log("idle log");
  joblist.Notice("idle notice");
  joblist.Error("idle error");
  joblist.SendEvent(30, 0);
  // Log, notice and error carry 11, 12 and 13 during the run but 1, 2 and 3 when idle. The code
  // given to SendEvent, 30, stays the same in both states.
  EXPECT_EQ((std::vector<int>{11, 12, 13, 30, 1, 2, 3, 30}), sink.Codes());
  EXPECT_EQ("log 1", sink.events[0].text);
  EXPECT_EQ("error x", sink.events[2].text);
  EXPECT_EQ("4096", sink.events[3].text);
  EXPECT_EQ("0", sink.events[7].text);
  for (const auto& e : sink.events) {
    EXPECT_EQ("Editor", e.job);
    EXPECT_FALSE(e.hasExtra);
  }
}

TEST(JoblistAsync, CancelFlagAlreadySetRendersOnlyTheFirstTarget) {
  std::vector<std::string> log;
  EventSink sink;
  auto* joblist = new ZtJoblist("J", &EventSink::Callback, &sink, "");
  std::thread::id renderThread;
  BOOL continueInside = TRUE;
  Latch release;
  joblist->AddTarget(new ScriptTarget(joblist, [&](ScriptTarget& t) {
    renderThread = std::this_thread::get_id();
    continueInside = t.GetJoblist()->ShouldContinue();
    t.GetJoblist()->Notice("from the worker");
    // Held until the test has seen the joblist running.
    EXPECT_TRUE(release.Wait()) << "the test did not release the render";
    return TRUE;
  }, &log, "a"));
  joblist->AddTarget(new ScriptTarget(joblist, nullptr, &log, "b"));
  // Already set before the start. The joblist gets the address, so the variable must live until
  // the worker is idle.
  int cancel = 1;
  EXPECT_EQ(1, joblist->RunAsync(&cancel, nullptr));
  // Holds for certain only because the render is waiting for the latch; a quick worker could
  // otherwise be idle by now.
  EXPECT_TRUE(joblist->IsRunning());
  release.Open();
  ASSERT_TRUE(WaitUntilIdle(*joblist)) << "the worker did not go idle";
  EXPECT_NE(std::this_thread::get_id(), renderThread);
  EXPECT_FALSE(continueInside);
  // `a` renders in spite of the flag, so the flag does not hold back the first target, only those
  // after it.
  EXPECT_EQ((std::vector<std::string>{"render a"}), log);
  EXPECT_EQ((std::vector<int>{12}), sink.Codes());
  delete joblist;
}

TEST(JoblistAsync, ARunOfARunningJoblistIsRefused) {
  std::vector<std::string> log;
  auto* joblist = new ZtJoblist("J", nullptr, nullptr, "");
  Latch started, release;
  auto* a = new ScriptTarget(joblist, [&](ScriptTarget&) {
    started.Open();
    EXPECT_TRUE(release.Wait()) << "the test did not release the render";
    return TRUE;
  }, &log, "a");
  auto* b = new ScriptTarget(joblist, nullptr, &log, "b");
  joblist->AddTarget(a);
  joblist->AddTarget(b);
  int cancel = 0;
  ASSERT_EQ(1, joblist->RunAsync(&cancel, a));
  ASSERT_TRUE(started.Wait()) << "the render did not start";
  EXPECT_EQ(0, joblist->RunAsync(&cancel, b));
  // The flat call says so too: the refused run started nothing.
  EXPECT_EQ(0, ZteeStartJoblist(joblist, &cancel, b));
  // Must return at once: if it waited for the running render, the latch that frees that render
  // would not be opened in time.
  EXPECT_EQ(0, joblist->Run(nullptr, nullptr, b));
  release.Open();
  ASSERT_TRUE(WaitUntilIdle(*joblist)) << "the worker did not go idle";
  // The refused runs were not queued either, or `b` would be in the log.
  EXPECT_EQ((std::vector<std::string>{"render a"}), log);
  // Once idle, the joblist runs again.
  EXPECT_EQ(1, joblist->Run(nullptr, nullptr, b));
  EXPECT_EQ((std::vector<std::string>{"render a", "render b"}), log);
  delete joblist;
}

TEST(JoblistAsync, WorkerHasComAndGoesIdleAsSoonAsTheRenderReturned) {
  auto* joblist = new ZtJoblist("J", nullptr, nullptr, "");
  Latch rendered;
  HRESULT hrInside = E_FAIL;
  joblist->AddTarget(new ScriptTarget(joblist, [&](ScriptTarget&) {
    hrInside = CoInitialize(nullptr);  // the worker has initialised COM
    CoUninitialize();
    rendered.Open();
    return TRUE;
  }));
  int cancel = 0;
  joblist->RunAsync(&cancel, nullptr);
  ASSERT_TRUE(rendered.Wait()) << "the render did not run";
  // CoInitialize gives S_FALSE on a thread where COM is already initialised. That call counts too,
  // hence the CoUninitialize in the render.
  EXPECT_EQ(S_FALSE, hrInside);
  // No pause after the work: the flag clears well within the second that a
  // sleeping worker would hold it.
  const auto returned = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntilIdle(*joblist)) << "the worker did not go idle";
  EXPECT_LT(std::chrono::steady_clock::now() - returned, std::chrono::milliseconds(500));
  EXPECT_FALSE(joblist->IsRunning());
  delete joblist;
}

TEST(JoblistAsync, CancelFlagSetDuringTheRenderIsNoticed) {
  auto* joblist = new ZtJoblist("J", nullptr, nullptr, "");
  // Written here while the render thread reads it. RunAsync takes a plain int pointer, so the size
  // check below guards the cast.
  std::atomic<int> cancel{0};
  Latch started;
  std::atomic<bool> stopped{false};
  joblist->AddTarget(new ScriptTarget(joblist, [&](ScriptTarget& t) {
    started.Open();
    while (t.GetJoblist()->ShouldContinue()) std::this_thread::yield();
    stopped = true;
    return FALSE;
  }));
  static_assert(sizeof(std::atomic<int>) == sizeof(int));
  joblist->RunAsync(reinterpret_cast<int*>(&cancel), joblist->GetTarget(0));
  ASSERT_TRUE(started.Wait()) << "the render did not start";
  cancel = 1;
  EXPECT_TRUE(WaitUntil([&] { return stopped.load(); })) << "the render did not see the cancel";
  delete joblist;
}

TEST(JoblistAsync, DeletingWhileTheWorkerRendersStopsAndWaitsForIt) {
  std::vector<std::string> log;
  auto* joblist = new ZtJoblist("J", nullptr, nullptr, "");
  Latch started;
  std::atomic<bool> sawStop{false};
  joblist->AddTarget(new ScriptTarget(joblist, [&](ScriptTarget& t) {
    started.Open();
    while (t.GetJoblist()->ShouldContinue()) std::this_thread::yield();
    // Keeps the render busy after it was told to stop. A destructor that did not wait would log
    // the destruction first and leave sawStop false.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // still busy after the stop
    sawStop = true;
    return FALSE;
  }, &log, "a"));
  int cancel = 0;  // the client never cancels
  joblist->RunAsync(&cancel, nullptr);
  ASSERT_TRUE(started.Wait()) << "the render did not start";
  delete joblist;  // must not destroy the target under its render
  EXPECT_TRUE(sawStop);
  EXPECT_EQ((std::vector<std::string>{"render a", "destroyed a"}), log);
}

TEST(JoblistAsync, DeletingDuringTheWorkersPauseLeavesTheJoblistAlone) {
  auto* joblist = new ZtJoblist("J", nullptr, nullptr, "");
  Latch rendered;
  joblist->AddTarget(new ScriptTarget(joblist, [&](ScriptTarget&) {
    rendered.Open();
    return TRUE;
  }));
  int cancel = 0;
  // The baseline is taken before the run, so the count falls back to it only when the worker
  // thread has gone.
  const int threads = ThreadCount();
  ASSERT_GT(threads, 0);
  joblist->RunAsync(&cancel, nullptr);
  ASSERT_TRUE(rendered.Wait()) << "the render did not run";
  delete joblist;
  // Until the worker thread has ended: the address sanitizer reports a write
  // of its last steps into the deleted joblist.
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threads; })) << "the worker thread did not end";
}

}  // namespace

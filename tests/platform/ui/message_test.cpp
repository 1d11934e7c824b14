/*
 * Checks Windows-style messages carried by Qt events: direct and cross-thread sends, posts,
 * control identifiers and timers. A send returns the receiver's answer, while a post waits in the
 * queue until the event loop or Drain runs. Receivers run on the UI thread, so a worker's send
 * finishes only while that thread handles events or sits in the delivering wait.
 */
#include <ui/message.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

#include <win/sync.h>

#include <testsupport/gui_test.h>

namespace {
class Messages : public ::testing::Test {
 protected:
  void SetUp() override { ZtTestApp(); }
};

TEST_F(Messages, SendOnTheSameThreadIsADirectCall) {
  MessageRecorder target;
  target.answer = 42;
  EXPECT_EQ(SendMessage(&target, WM_USER + 5, 7, -3), 42);
  ASSERT_EQ(target.messages.size(), 1u);
  EXPECT_EQ(target.messages[0], (RecordedMessage{WM_USER + 5, 7, -3}));
  // A null target is tolerated: a send answers 0 and a post reports failure.
  EXPECT_EQ(SendMessage(nullptr, WM_USER, 0, 0), 0);
  EXPECT_FALSE(PostMessage(nullptr, WM_USER, 0, 0));
}

TEST_F(Messages, PostIsQueuedInOrder) {
  MessageRecorder target;
  EXPECT_TRUE(PostMessage(&target, 0x991, 20245, 10));
  EXPECT_TRUE(PostMessage(&target, 0x992, 20245, 11));
  // Posting returns before delivery even on the same thread, so nothing has arrived yet.
  EXPECT_TRUE(target.messages.empty());
  Drain();
  ASSERT_EQ(target.messages.size(), 2u);
  EXPECT_EQ(target.messages[0].message, 0x991u);
  EXPECT_EQ(target.messages[1].lParam, 11);
}

// A receiver that notes on which thread it runs and answers twice wParam.
class ThreadCheckingReceiver : public QObject {
 public:
  ThreadCheckingReceiver(QThread* ui, std::atomic<bool>& wrong) : ui_(ui), wrong_(wrong) {}
  bool event(QEvent* e) override {
    // Other events give null here and go on to QObject, which still has to handle them.
    if (CMessageEvent* m = IsMessage(e)) {
      if (QThread::currentThread() != ui_) wrong_ = true;
      // What is stored here becomes the return value of SendMessage, so a send with 21 yields 42.
      m->result = static_cast<LRESULT>(m->wParam) * 2;
      ++count;
      return true;
    }
    return QObject::event(e);
  }
  int count = 0;

 private:
  QThread* ui_;
  // Held by reference, so the flag has to outlive the receiver.
  std::atomic<bool>& wrong_;
};

TEST_F(Messages, OtherThreadsReachTheUiThreadOnly) {
  MessageRecorder target;
  target.answer = 9;
  QThread* ui = QThread::currentThread();
  std::atomic<bool> wrongThread{false};
  ThreadCheckingReceiver checker(ui, wrongThread);

  std::atomic<LRESULT> sent{0};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    PostMessage(&checker, WM_USER, 1, 0);
    sent = SendMessage(&checker, WM_USER, 21, 0);  // blocks until the UI thread answers
    done = true;
  });
  // Joining the worker right away would hang, because its send needs this thread to process
  // events. The wait keeps them running until the worker is done.
  ASSERT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 5000));
  worker.join();
  Drain();
  EXPECT_EQ(sent.load(), 42);
  // One posted and one sent message.
  EXPECT_EQ(checker.count, 2);
  EXPECT_FALSE(wrongThread.load());
}

// While the UI thread waits for a worker that sends to it, the wait delivers
// the sent messages (and only those), so the worker can end.
TEST_F(Messages, DeliveringWaitOnTheUiThreadAnswersTheSends) {
  std::atomic<bool> wrongThread{false};
  ThreadCheckingReceiver checker(QThread::currentThread(), wrongThread);
  // Manual reset and not signalled at first, so the wait below cannot end before the worker sets
  // it.
  HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // A plain array is enough, as it is read only after the worker has been joined.
  LRESULT sent[2] = {0, 0};
  std::thread worker([&] {
    PostMessage(&checker, WM_USER, 1, 0);
    sent[0] = SendMessage(&checker, WM_USER, 21, 0);
    sent[1] = SendMessage(&checker, WM_USER, 5, 0);
    SetEvent(done);
  });
  EXPECT_EQ(WaitDeliveringSentMessages(1, &done, FALSE, INFINITE), WAIT_OBJECT_0);
  worker.join();
  EXPECT_EQ(sent[0], 42);
  EXPECT_EQ(sent[1], 10);
  EXPECT_EQ(checker.count, 2);  // the posted message waits for the event loop
  Drain();
  EXPECT_EQ(checker.count, 3);
  EXPECT_FALSE(wrongThread.load());
  CloseHandle(done);
}

TEST_F(Messages, PendingPostsToADeletedTargetAreDropped) {
  auto* target = new MessageRecorder;
  PostMessage(target, WM_USER, 1, 1);
  // The post is still queued at this point.
  delete target;
  Drain();  // must not touch the deleted object
  SUCCEED();
}

TEST_F(Messages, ControlsAreFoundByTheirIds) {
  QWidget dlg;
  auto* inner = new QWidget(&dlg);
  auto* label = new QLabel("x", inner);
  SetDlgCtrlID(label, 20235);
  SetDlgCtrlID(inner, 5);
  // The label is a grandchild of the dialog, so the search has to go below the direct children.
  EXPECT_EQ(GetDlgItem(&dlg, 20235), label);
  EXPECT_EQ(GetDlgItemAs<QLabel>(&dlg, 20235), label);
  EXPECT_EQ(GetDlgItem(&dlg, 5), inner);
  EXPECT_EQ(GetDlgItem(&dlg, 1), nullptr);
  EXPECT_EQ(GetDlgCtrlID(label), 20235);
  // A widget that was never given an identifier reports 0.
  EXPECT_EQ(GetDlgCtrlID(&dlg), 0);
  EXPECT_EQ(GetParentWnd(label), inner);
}

TEST_F(Messages, TimersTickByIdUntilKilled) {
  MessageRecorder owner;
  EXPECT_EQ(SetTimer(&owner, 0x2000, 5), 0x2000u);
  SetTimer(&owner, 0x100, 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return owner.Only(WM_TIMER).size() >= 4; }, 5000));
  bool sawBoth[2] = {false, false};
  for (const auto& m : owner.Only(WM_TIMER)) {
    if (m.wParam == 0x2000) sawBoth[0] = true;
    if (m.wParam == 0x100) sawBoth[1] = true;
  }
  EXPECT_TRUE(sawBoth[0] && sawBoth[1]);
  EXPECT_TRUE(KillTimer(&owner, 0x2000));
  EXPECT_TRUE(KillTimer(&owner, 0x100));
  // The timer is already gone, so a second kill reports failure.
  EXPECT_FALSE(KillTimer(&owner, 0x100));
  // Ticks that are still queued are delivered before the list is cleared, so anything seen
  // afterwards would come from a live timer. The pause of 30 ms is many times the 1 ms interval.
  Drain();
  owner.messages.clear();
  QTest::qWait(30);
  EXPECT_TRUE(owner.messages.empty());
  // An id can be set again after it was killed.
  SetTimer(&owner, 0x100, 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !owner.messages.empty(); }, 5000));
  KillTimer(&owner, 0x100);
}
}  // namespace

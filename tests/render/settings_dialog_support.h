// Drives the export settings dialogs as a person does: each step acts on the
// modal dialog that is open at that moment (clicks and keys through QTest).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <render/ZtDShowEditTarget.h>
#include <ui/message.h>

#include <testsupport/ffmpeg_fixture.h>
#include <testsupport/gui_test.h>
#include <testsupport/scratch.h>

#include <cstdlib>

namespace zt_test {

using ModalStep = std::function<void(QWidget* modal)>;

// Runs `run` (which opens a modal dialog) while the steps act, one per tick,
// on the active modal widget. A dialog still open after the last step is
// closed with Escape and the test fails.
template <class Run>
auto RunWithSteps(Run run, std::vector<ModalStep> steps) {
  ZtTestApp();
  size_t next = 0;
  int idleTicks = 0;
  QTimer timer;
  timer.setInterval(15);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) return;
    if (next < steps.size()) {
      ModalStep step = steps[next++];
      step(modal);
      return;
    }
    if (++idleTicks > 20) {
      ADD_FAILURE() << "a dialog stayed open after the last step: "
                    << modal->windowTitle().toStdString();
      modal->close();
    }
  });
  timer.start();
  auto result = run();
  timer.stop();
  EXPECT_EQ(next, steps.size()) << "not every step ran";
  return result;
}

// Where a person clicks: the middle of a button, the box of a check or radio.
inline QPoint ClickPoint(QWidget* w) {
  if (qobject_cast<QCheckBox*>(w) != nullptr || qobject_cast<QRadioButton*>(w) != nullptr)
    return QPoint(7, w->height() / 2);
  return w->rect().center();
}

inline void Click(QWidget* modal, int id) {
  QWidget* w = GetDlgItem(modal, id);
  ASSERT_NE(w, nullptr) << "control " << id;
  ASSERT_TRUE(w->isEnabled()) << "control " << id << " is disabled";
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, ClickPoint(w));
}

// A click that opens another modal dialog: made after the step returns, so
// that the steps can go on in the new dialog.
inline void ClickLater(QWidget* modal, int id) {
  QWidget* w = GetDlgItem(modal, id);
  ASSERT_NE(w, nullptr) << "control " << id;
  QTimer::singleShot(0, w, [w] { QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, ClickPoint(w)); });
}

// Selects a combo entry with the arrow keys, as a person does.
inline void ChooseEntry(QWidget* modal, int id, int index) {
  auto* combo = GetDlgItemAs<QComboBox>(modal, id);
  ASSERT_NE(combo, nullptr) << "combo " << id;
  QTest::keyClick(combo, Qt::Key_Home);
  for (int i = 0; i < index; ++i) QTest::keyClick(combo, Qt::Key_Down);
  ASSERT_EQ(combo->currentIndex(), index) << "combo " << id;
}

// The entries of a combo box.
inline QStringList Entries(QWidget* modal, int id) {
  QStringList out;
  auto* combo = GetDlgItemAs<QComboBox>(modal, id);
  for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
  return out;
}

// Selects the combo entry of that text with the arrow keys.
inline void Choose(QWidget* modal, int id, const QString& text) {
  const int index = static_cast<int>(Entries(modal, id).indexOf(text));
  ASSERT_GE(index, 0) << text.toStdString() << " in " << id;
  ChooseEntry(modal, id, index);
}

// What a label, edit or combo box shows.
inline QString Text(QWidget* modal, int id) {
  QWidget* w = GetDlgItem(modal, id);
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
  if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentText();
  return QString();
}

inline void TypeText(QWidget* modal, int id, const QString& text) {
  auto* edit = GetDlgItemAs<QLineEdit>(modal, id);
  ASSERT_NE(edit, nullptr) << "edit " << id;
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, text);
}

inline void Screenshot(QWidget* w, const char* name) {
  QDir().mkpath(ZT_SCREENSHOT_DIR);
  w->grab().save(QString(ZT_SCREENSHOT_DIR) + "/" + name + ".png");
}

// The export target of an "Editor" joblist with one track, as the settings
// dialogs meet it through Configure.
struct ConfigureTarget {
  void Open() {
    ZteeInitialize();
    ZtInstallRenderTargets();
    hJoblist = ZteeCreateJoblist("Editor", nullptr, nullptr, nullptr);
    target = static_cast<ZtDShowEditTarget*>(ZteeCreateTarget(hJoblist, 3));
    track = ZteeAddTrack(target, 1, 0);
  }
  void Close() {
    ZteeUninitialize();
    ZtSetTargetFactory(nullptr);
  }
  // A one-second clip of the file that ffmpeg makes from args, copied as it is.
  void AddClip(const std::string& name, const std::vector<std::string>& args) {
    const std::string path = MakeWithFfmpeg(ScratchRoot() + "/" + name, args);
    ASSERT_FALSE(path.empty());
    ZtHandle file = ZteeOpenFile(path.c_str(), hJoblist);
    ASSERT_NE(file, nullptr);
    ZtHandle clip = ZteeAddClip(track, file, 0.0, 1.0, 0.0);
    ASSERT_NE(clip, nullptr);
    ZteeSetLabel(clip, "", 1, 0);
  }
  std::string Parameters() {
    std::string text;
    target->GetParameterString(&text, nullptr);
    return text;
  }
  ZtHandle hJoblist = nullptr;
  ZtDShowEditTarget* target = nullptr;
  ZtHandle track = nullptr;
};

}  // namespace zt_test

// Shared pieces of the widget tests: one QApplication for the process and a
// parent window that records the messages its controls report.
#pragma once

#include <ui/format.h>
#include <ui/message.h>
#include <ui/msgbox.h>

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdlib>
#include <vector>

inline QApplication* ZtTestApp() {
  static int argc = 1;
  static char name[] = "zt-gui-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    // Qt keeps dialog state (the file dialog's last folder) under the config
    // folder: a private one keeps runs from steering each other.
    static QTemporaryDir config;
    setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 0);
    auto* a = new QApplication(argc, argv);
    ZtPinNumericLocale();
    return a;
  }();
  return app;
}

// Answers every message box while it lives and keeps what they showed.
struct MessageBoxes {
  explicit MessageBoxes(int reply = IDOK) : answer(reply) {
    previous = ZtSetMessageBoxHook([this](const QString& text, UINT type) {
      shown << text;
      types.push_back(type);
      return answer;
    });
  }
  ~MessageBoxes() { ZtSetMessageBoxHook(previous); }
  MessageBoxes(const MessageBoxes&) = delete;
  MessageBoxes& operator=(const MessageBoxes&) = delete;
  QStringList shown;
  std::vector<UINT> types;
  int answer;
  ZtMessageBoxHook previous;
};

struct RecordedMessage {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  bool operator==(const RecordedMessage&) const = default;
};

// A parent window that records every window message it receives.
class MessageRecorder : public QWidget {
 public:
  explicit MessageRecorder(QWidget* parent = nullptr) : QWidget(parent) { resize(400, 300); }
  std::vector<RecordedMessage> messages;
  LRESULT answer = 0;
  // Only the messages with this number.
  std::vector<RecordedMessage> Only(UINT message) const {
    std::vector<RecordedMessage> out;
    for (const auto& m : messages)
      if (m.message == message) out.push_back(m);
    return out;
  }

 protected:
  bool event(QEvent* e) override {
    if (CMessageEvent* m = IsMessage(e)) {
      messages.push_back({m->message, m->wParam, m->lParam});
      m->result = answer;
      return true;
    }
    return QWidget::event(e);
  }
};

// Renders a widget off-screen and returns its pixels.
inline QImage Grab(QWidget* w) {
  QImage img(w->size(), QImage::Format_RGB32);
  img.fill(Qt::magenta);
  w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
  return img;
}

// Delivers queued events (posted messages) without waiting.
inline void Drain() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

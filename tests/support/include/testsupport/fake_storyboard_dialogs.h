// Storyboard dialogs that answer as a test sets them: each answer that is
// set replaces its dialog; the others go to the dialogs it stands in front
// of (the program's), or count as cancelled when there are none.
#pragma once

#include <storyboard/StoryboardDialogs.h>

#include <functional>

class FakeStoryboardDialogs : public IStoryboardDialogs {
 public:
  explicit FakeStoryboardDialogs(IStoryboardDialogs* behind = nullptr) : m_behind(behind) {}

  QString ChooseProjectFile(bool save, const QString& start) override {
    if (m_chooseProjectFile) return m_chooseProjectFile(save);
    return m_behind ? m_behind->ChooseProjectFile(save, start) : QString();
  }
  QStringList ChoosePictureFiles(QWidget* parent, const QString& filter, const QString& folder) override {
    return m_behind ? m_behind->ChoosePictureFiles(parent, filter, folder) : QStringList();
  }
  QString ChooseSoundFile(QWidget* parent, const QString& filter, const QString& folder) override {
    return m_behind ? m_behind->ChooseSoundFile(parent, filter, folder) : QString();
  }
  bool ChooseColor(COLORREF* color) override {
    return m_behind && m_behind->ChooseColor(color);
  }
  bool RunTitleDialog(CTitleSettings& s) override {
    if (m_runTitleDialog) return m_runTitleDialog(s);
    return m_behind && m_behind->RunTitleDialog(s);
  }
  int AskDeleteTextDuration() override {
    if (m_askDeleteTextDuration) return m_askDeleteTextDuration();
    return m_behind ? m_behind->AskDeleteTextDuration() : 0;
  }
  UINT RunStoryboardMenu(POINT point, const std::vector<StoryboardMenuItem>& items) override {
    return m_behind ? m_behind->RunStoryboardMenu(point, items) : 0;
  }
  void FrameDoubleClicked(ZtHandle clip) override {
    if (m_behind) m_behind->FrameDoubleClicked(clip);
  }

  // The answers: save=true for Save As; an empty name is a cancel.
  std::function<QString(bool save)> m_chooseProjectFile;
  std::function<bool(CTitleSettings&)> m_runTitleDialog;
  std::function<int()> m_askDeleteTextDuration;

 private:
  IStoryboardDialogs* m_behind;
};

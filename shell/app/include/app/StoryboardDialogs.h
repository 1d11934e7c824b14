// The storyboard's dialogs and menu as the main window runs them: the file
// and colour dialogs, Create Title, Delete Text and the storyboard menu at
// the timeline, each over the main window; a double-clicked frame goes to
// the live tools.
#pragma once

#include <storyboard/StoryboardDialogs.h>

class CStudioMainDlg;
class CStudioWiring;

class CStoryboardDialogs : public IStoryboardDialogs {
 public:
  CStoryboardDialogs(CStudioMainDlg& main, CStudioWiring& wiring) : m_main(main), m_wiring(wiring) {}

  QString ChooseProjectFile(bool save, const QString& start) override;
  QStringList ChoosePictureFiles(QWidget* parent, const QString& filter, const QString& folder) override;
  QString ChooseSoundFile(QWidget* parent, const QString& filter, const QString& folder) override;
  bool ChooseColor(COLORREF* color) override;
  bool RunTitleDialog(CTitleSettings& s) override;
  int AskDeleteTextDuration() override;
  UINT RunStoryboardMenu(POINT point, const std::vector<StoryboardMenuItem>& items) override;
  void FrameDoubleClicked(ZtHandle clip) override;

 private:
  CStudioMainDlg& m_main;
  CStudioWiring& m_wiring;
};

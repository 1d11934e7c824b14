// The dialogs and the menu that the storyboard's commands run, and the one
// notice that goes to the window's own tools (a frame double-clicked). The
// program implements it with its windows; without one every dialog counts
// as cancelled and the menu as dismissed.
#pragma once

#include <engine/ZtObject.h>
#include <storyboard/TitleSettings.h>
#include <win/types.h>

#include <QString>
#include <QStringList>

#include <vector>

class QWidget;

// The storyboard menu as it is about to be shown: each item's state.
struct StoryboardMenuItem {
  UINT id;
  bool enabled;
  QString text;  // empty: the menu's own text
};

class IStoryboardDialogs {
 public:
  virtual ~IStoryboardDialogs() = default;

  // The project file for Save As (save) or Open, starting at the path; empty
  // when cancelled.
  virtual QString ChooseProjectFile(bool save, const QString& start) = 0;
  // Existing picture files under the filter; empty when cancelled.
  virtual QStringList ChoosePictureFiles(QWidget* parent, const QString& filter, const QString& folder) = 0;
  // One existing sound file under the filter; empty when cancelled.
  virtual QString ChooseSoundFile(QWidget* parent, const QString& filter, const QString& folder) = 0;
  // The colour of a blank frame; false when cancelled.
  virtual bool ChooseColor(COLORREF* color) = 0;
  // Runs the Create Title dialog over the settings; false when cancelled.
  virtual bool RunTitleDialog(CTitleSettings& s) = 0;
  // Runs the Delete Text dialog: the duration in frames, 0 when cancelled.
  virtual int AskDeleteTextDuration() = 0;
  // Shows the storyboard menu with the items' states at a point of the
  // timeline window; the chosen command, 0 when none.
  virtual UINT RunStoryboardMenu(POINT point, const std::vector<StoryboardMenuItem>& items) = 0;
  // A frame was double-clicked (the rotoscope takes the frame's picture).
  virtual void FrameDoubleClicked(ZtHandle clip) = 0;
};

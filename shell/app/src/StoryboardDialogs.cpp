/*
 * Runs the storyboard's modal dialogs and its popup menu and hands the user's choice back as plain
 * values. A cancelled file dialog gives an empty result, and the menu and the duration prompt give
 * 0. A double click on a frame is passed on to the wiring.
 */
#include <app/StoryboardDialogs.h>

#include <app/StudioMainDlg.h>
#include <app/StudioWiring.h>

#include <controls/NumberPromptDlg.h>
#include <storyboard/CreateTitleDlg.h>
#include <storyboard/TimelineView.h>
#include <ui/resources.h>
#include <resources/ResourceIds.h>

#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>

#include <memory>

QString CStoryboardDialogs::ChooseProjectFile(bool save, const QString& start) {
  QString chosen;
  if (save) {
    chosen = QFileDialog::getSaveFileName(&m_main, QString(), start, ZtLoadString(IDS_PROJECT_FILE) + " (*.cms)");
    // Only a name without a suffix gets one: "film" becomes "film.cms", while "film.v2" stays as
    // typed.
    if (!chosen.isEmpty() && QFileInfo(chosen).suffix().isEmpty()) chosen += ".cms";
  } else {
    chosen = QFileDialog::getOpenFileName(&m_main, QString(), start, ZtLoadString(IDS_PROJECT_FILE) + " (*.cms)");
  }
  return chosen;
}

QStringList CStoryboardDialogs::ChoosePictureFiles(QWidget* parent, const QString& filter, const QString& folder) {
  return QFileDialog::getOpenFileNames(parent, QString(), folder, filter);
}

QString CStoryboardDialogs::ChooseSoundFile(QWidget* parent, const QString& filter, const QString& folder) {
  return QFileDialog::getOpenFileName(parent, QString(), folder, filter);
}

// Packs red into the lowest byte: red 255, green 128, blue 0 gives 0x0080FF. The target is written
// even on cancel, so use it only when the result is true.
bool CStoryboardDialogs::ChooseColor(COLORREF* color) {
  const QColor c = QColorDialog::getColor(Qt::black, &m_main);
  *color = static_cast<COLORREF>(c.red() | (c.green() << 8) | (c.blue() << 16));
  return c.isValid();
}

bool CStoryboardDialogs::RunTitleDialog(CTitleSettings& s) { return RunCreateTitleDialog(m_main.Storyboard(), s, &m_main); }

int CStoryboardDialogs::AskDeleteTextDuration() {
  CDeleteTextDlg dlg(&m_main);
  return dlg.exec() == QDialog::Accepted ? dlg.m_nDuration : 0;
}

UINT CStoryboardDialogs::RunStoryboardMenu(POINT point, const std::vector<StoryboardMenuItem>& states) {
  std::vector<ZtMenuItem> menu;
  // The storyboard popup is the third entry of the menu resource; the main window uses the first
  // two.
  if (!ZtLoadMenu(IDM_MAIN, menu) || menu.size() < 3) return 0;
  std::unique_ptr<QMenu> popup(ZtBuildMenu(menu[2], &m_main));
  if (!popup) return 0;
  // Items whose id is not in the given states keep the text and state of the resource.
  for (QAction* a : popup->actions()) {
    const UINT id = a->data().toUInt();
    for (const StoryboardMenuItem& item : states)
      if (item.id == id) {
        a->setEnabled(item.enabled);
        if (!item.text.isEmpty()) a->setText(item.text);
      }
  }
  // The point counts from the timeline's corner, or from the main window's while there is no
  // timeline.
  QWidget* origin = m_main.Timeline() ? static_cast<QWidget*>(m_main.Timeline()) : &m_main;
  QAction* chosen = popup->exec(origin->mapToGlobal(QPoint(point.x, point.y)));
  return chosen ? chosen->data().toUInt() : 0;
}

void CStoryboardDialogs::FrameDoubleClicked(ZtHandle clip) { m_wiring.OnFrameSelected(clip); }

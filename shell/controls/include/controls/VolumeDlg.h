// The background-music volume dialog (0 to 300 %).
#pragma once

#include <QDialog>

class QLabel;
class QSlider;

class CVolumeDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CVolumeDlg(QWidget* parent = nullptr);
  // In per cent on the 0 to 300 scale, so the starting 100 lies a third of the way along, not at
  // the top.
  int m_nVolume = 100;
  QSlider* Trackbar() const { return m_trackbar; }
  QLabel* ValueLabel() const { return m_value; }

 public slots:
  void accept() override;

 protected:
  void showEvent(QShowEvent*) override;

 private:
  void ShowValue();
  QSlider* m_trackbar;
  QLabel* m_value;
};

// Interlaced encoding, field order and deinterlacing of an MPEG export.
#pragma once

#include <render/EngineDialog.h>

class QCheckBox;

class CMpegAdvancedDlg : public CEngineDialog {
  Q_OBJECT
 public:
  explicit CMpegAdvancedDlg(QWidget* parent);
  QCheckBox* m_interlaceCheck;
  int m_bDeinterlace = 0;
  int m_bInterlaced = 0;
  // 0 field order not set, 1 bottom field first, 2 top field first.
  int m_nFieldOrder = 0;
  int m_bInterlaceAllowed = 0;
  void DoDataExchange(bool save) override;
  void OnInterlaceClicked();

 protected:
  void OnInitDialog() override;
};

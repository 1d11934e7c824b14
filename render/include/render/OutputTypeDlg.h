// The choice of the output type when the export's options do not settle it.
#pragma once

#include <render/EngineDialog.h>

class QButtonGroup;

class COutputTypeDlg : public CEngineDialog {
  Q_OBJECT
 public:
  explicit COutputTypeDlg(QWidget* parent);
  // 0 MPEG, 1 DV-AVI, 2 AVI, 3 WMV (the radio order).
  int m_nChoice = 0;
  // Offered types: bit 0 MPEG, bit 1 AVI, bit 2 DV-AVI, bit 3 WMV.
  DWORD m_dwMask = 15;
  void DoDataExchange(bool save) override;

 protected:
  void OnInitDialog() override;

 private:
  QButtonGroup* m_group;
};

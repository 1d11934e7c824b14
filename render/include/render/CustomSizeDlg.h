// A free frame size for the MPEG and AVI settings dialogs.
#pragma once

#include <render/EngineDialog.h>

class CCustomSizeDlg : public CEngineDialog {
  Q_OBJECT
 public:
  explicit CCustomSizeDlg(QWidget* parent);
  int m_nHeight = 240;  // 120 to 1024
  int m_nWidth = 352;   // 160 to 1208
  static constexpr int kMaxWidth = 1208;
  static constexpr int kMaxHeight = 1024;
  void DoDataExchange(bool save) override;

 protected:
  void OnInitDialog() override { UpdateData(false); }
  void OnOK() override;
};

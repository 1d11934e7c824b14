// The splitter's property page: the subtitle, AC-3 and LPCM streams of the
// loaded DVD title in three drop-down lists; a choice takes effect at once.
#pragma once

#include <splitter/Mpeg2Splitter.h>

enum : int {
  IDD_SPLITTER_PAGE = 101,
  IDC_SPLITTER_AC3 = 1000,
  IDC_SPLITTER_LPCM = 1001,
  IDC_SPLITTER_SUBTITLE = 1003,
};

class CSplitterPropertyPage : public CBasePropertyPage {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);

  HRESULT OnConnect(IUnknown* object) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnDeactivate() override;
  HRESULT OnApplyChanges() override { return S_OK; }
  void CreateControls(HWND page) override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  explicit CSplitterPropertyPage(IUnknown* outer);
  void FillLists();

  BOOL m_bActive = FALSE;
  ISplitterControl* m_pControl = nullptr;
  SplitterStreamInfo m_Info{};
  BYTE m_Ac3Ids[10] = {};
  int m_Ac3Count = 0;
  BYTE m_LpcmIds[10] = {};
  int m_LpcmCount = 0;
};

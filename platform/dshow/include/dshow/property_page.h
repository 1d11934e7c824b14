// Property pages of filters and the modal frame that shows them.
#pragma once

#include <dshow/base_util.h>
#include <dshow/interfaces.h>
#include <win/threadmsg.h>

class QDialog;

struct PROPPAGEINFO {
  ULONG cb;
  LPOLESTR pszTitle;  // task memory, freed by the caller
  SIZE size;          // 0 x 0: the page's own preferred size
  LPOLESTR pszDocString;
  LPOLESTR pszHelpFile;
  DWORD dwHelpContext;
};

#define PROPPAGESTATUS_DIRTY 0x1u
#define PROPPAGESTATUS_VALIDATE 0x2u
#define PROPPAGESTATUS_CLEAN 0x4u

struct IPropertyPageSite : IUnknown {
  virtual HRESULT OnStatusChange(DWORD dwFlags) = 0;
  virtual HRESULT GetLocaleID(DWORD* pLocaleID) = 0;
  virtual HRESULT GetPageContainer(IUnknown** ppUnk) = 0;
  virtual HRESULT TranslateAccelerator(MSG* pMsg) = 0;
};
DS_IID(IPropertyPageSite, IID_IPropertyPageSite)

// A page window is a QWidget (passed as HWND) made a child of the frame's.
struct IPropertyPage : IUnknown {
  virtual HRESULT SetPageSite(IPropertyPageSite* pPageSite) = 0;
  virtual HRESULT Activate(HWND hWndParent, LPCRECT pRect, BOOL bModal) = 0;
  virtual HRESULT Deactivate() = 0;
  virtual HRESULT GetPageInfo(PROPPAGEINFO* pPageInfo) = 0;
  virtual HRESULT SetObjects(ULONG cObjects, IUnknown** ppUnk) = 0;
  virtual HRESULT Show(UINT nCmdShow) = 0;
  virtual HRESULT Move(LPCRECT pRect) = 0;
  virtual HRESULT IsPageDirty() = 0;
  virtual HRESULT Apply() = 0;
  virtual HRESULT Help(LPCOLESTR pszHelpDir) = 0;
  virtual HRESULT TranslateAccelerator(MSG* pMsg) = 0;
};
DS_IID(IPropertyPage, IID_IPropertyPage)

// The base of the filters' pages: connection to the object, activation of
// the page window and the dirty state. A derived page builds its controls in
// CreateControls and receives their notifications in OnReceiveMessage.
class CBasePropertyPage : public IPropertyPage, public CUnknown {
 public:
  CBasePropertyPage(LPCSTR pName, IUnknown* pUnk, int dialogId, LPCWSTR title);
  ~CBasePropertyPage() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT SetPageSite(IPropertyPageSite* pPageSite) override;
  HRESULT Activate(HWND hWndParent, LPCRECT pRect, BOOL bModal) override;
  HRESULT Deactivate() override;
  HRESULT GetPageInfo(PROPPAGEINFO* pPageInfo) override;
  HRESULT SetObjects(ULONG cObjects, IUnknown** ppUnk) override;
  HRESULT Show(UINT nCmdShow) override;
  HRESULT Move(LPCRECT pRect) override;
  HRESULT IsPageDirty() override { return m_bDirty ? S_OK : S_FALSE; }
  HRESULT Apply() override;
  HRESULT Help(LPCOLESTR) override { return E_NOTIMPL; }
  HRESULT TranslateAccelerator(MSG*) override { return E_NOTIMPL; }

  // The page's hooks.
  virtual HRESULT OnConnect(IUnknown*) { return S_OK; }
  virtual HRESULT OnDisconnect() { return S_OK; }
  virtual HRESULT OnActivate() { return S_OK; }
  virtual HRESULT OnDeactivate() { return S_OK; }
  virtual HRESULT OnApplyChanges() { return S_OK; }
  // Puts the page's controls into `page` (a QWidget*).
  virtual void CreateControls(HWND page) = 0;
  // A message from one of the page's controls; TRUE when handled.
  virtual INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

  int DialogId() const { return m_DialogId; }

 protected:
  // Marks the page changed and tells the frame.
  void SetDirty();

  HWND m_hwnd = nullptr;  // the page window while active
  IPropertyPageSite* m_pPageSite = nullptr;
  BOOL m_bDirty = FALSE;
  BOOL m_bObjectSet = FALSE;

 private:
  int m_DialogId;
  LPCWSTR m_Title;
};

// The frame as a dialog, not yet shown: one tab per page that could be
// created (CoCreateInstance for IPropertyPage), each connected to the
// objects. OK applies the pages, Apply applies them and stays; closing the
// dialog deactivates and releases the pages. Null when no page could be made
// (*phr tells why).
QDialog* ZtCreatePropertyFrame(HWND owner, LPCOLESTR caption, ULONG cObjects, IUnknown** ppUnk, ULONG cPages,
                               const CLSID* pPages, HRESULT* phr);

// The modal property frame over the objects' pages, owned by the widget that
// `owner` stands for (a QWidget*, or null). S_OK once the user closed it.
HRESULT OleCreatePropertyFrame(HWND owner, UINT x, UINT y, LPCOLESTR caption, ULONG cObjects, IUnknown** ppUnk,
                               ULONG cPages, const CLSID* pPages, DWORD lcid, DWORD dwReserved, void* pvReserved);

// The property page base and the property frame, a modal Qt dialog.
#include <dshow/property_page.h>

#include <com/combase.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <vector>

CBasePropertyPage::CBasePropertyPage(LPCSTR pName, IUnknown* pUnk, int dialogId, LPCWSTR title)
    : CUnknown(pName, pUnk), m_DialogId(dialogId), m_Title(title) {}

CBasePropertyPage::~CBasePropertyPage() {
  if (m_pPageSite) m_pPageSite->Release();
}

// Only E_NOINTERFACE falls through to the base class; success and other errors are returned as
// they are.
HRESULT CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  const HRESULT hr = ZtQueryInterfaceFor<IPropertyPage>(this, riid, ppv);
  return hr != E_NOINTERFACE ? hr : CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Calls must alternate: a site can be set only when none is held and cleared only when one is. To
// change sites, pass null first.
HRESULT CBasePropertyPage::SetPageSite(IPropertyPageSite* pPageSite) {
  if (pPageSite) {
    if (m_pPageSite) return E_UNEXPECTED;
    m_pPageSite = pPageSite;
    m_pPageSite->AddRef();
  } else {
    if (!m_pPageSite) return E_UNEXPECTED;
    m_pPageSite->Release();
    m_pPageSite = nullptr;
  }
  return S_OK;
}

HRESULT CBasePropertyPage::Activate(HWND hWndParent, LPCRECT pRect, BOOL) {
  if (m_hwnd) return E_UNEXPECTED;
  auto* page = new QWidget(static_cast<QWidget*>(hWndParent));
  // The handle is really a QWidget pointer and also marks the page as active. It is set before
  // Move, which fails without it.
  m_hwnd = page;
  CreateControls(page);
  if (pRect) Move(pRect);
  page->show();
  // The widget stays in place even if OnActivate fails, so Deactivate is still needed to remove
  // it.
  return OnActivate();
}

HRESULT CBasePropertyPage::Deactivate() {
  if (!m_hwnd) return E_UNEXPECTED;
  // The hook runs while the controls still exist. Deleting the widget then destroys its child
  // controls, whatever the hook returned.
  const HRESULT hr = OnDeactivate();
  delete static_cast<QWidget*>(m_hwnd);
  m_hwnd = nullptr;
  return hr;
}

HRESULT CBasePropertyPage::GetPageInfo(PROPPAGEINFO* pPageInfo) {
  if (!pPageInfo) return E_POINTER;
  *pPageInfo = PROPPAGEINFO{};
  pPageInfo->cb = sizeof(PROPPAGEINFO);
  // Counts the terminator, so a title of 5 characters takes 6 WCHARs. The caller frees the copy
  // with CoTaskMemFree.
  const std::size_t n = std::char_traits<WCHAR>::length(m_Title) + 1;
  pPageInfo->pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc(n * sizeof(WCHAR)));
  if (!pPageInfo->pszTitle) return E_OUTOFMEMORY;
  std::copy(m_Title, m_Title + n, pPageInfo->pszTitle);
  return S_OK;
}

// Only the first object is used. A count of 0 disconnects, and a new object while one is connected
// disconnects the old one first. After a failed OnConnect the page counts as unconnected, so Apply
// is refused.
HRESULT CBasePropertyPage::SetObjects(ULONG cObjects, IUnknown** ppUnk) {
  if (cObjects == 0) {
    if (!m_bObjectSet) return E_UNEXPECTED;
    m_bObjectSet = FALSE;
    return OnDisconnect();
  }
  if (!ppUnk || !ppUnk[0]) return E_POINTER;
  if (m_bObjectSet) OnDisconnect();
  const HRESULT hr = OnConnect(ppUnk[0]);
  m_bObjectSet = SUCCEEDED(hr);
  return hr;
}

HRESULT CBasePropertyPage::Show(UINT nCmdShow) {
  if (!m_hwnd) return E_UNEXPECTED;
  static_cast<QWidget*>(m_hwnd)->setVisible(nCmdShow != 0);
  return S_OK;
}

HRESULT CBasePropertyPage::Move(LPCRECT pRect) {
  if (!pRect) return E_POINTER;
  if (!m_hwnd) return E_UNEXPECTED;
  // Qt wants a width and height where the rectangle has edges: left 10 and right 210 give a width
  // of 200.
  static_cast<QWidget*>(m_hwnd)->setGeometry(pRect->left, pRect->top, pRect->right - pRect->left,
                                             pRect->bottom - pRect->top);
  return S_OK;
}

HRESULT CBasePropertyPage::Apply() {
  if (!m_bObjectSet) return E_UNEXPECTED;
  if (!m_bDirty) return S_OK;
  const HRESULT hr = OnApplyChanges();
  // A failed apply leaves the page dirty, so the next Apply tries again instead of returning S_OK
  // early.
  if (SUCCEEDED(hr)) m_bDirty = FALSE;
  return hr;
}

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// The site is told on each call, even if the page was dirty already; PropertyFrame answers by
// enabling its Apply button.
void CBasePropertyPage::SetDirty() {
  m_bDirty = TRUE;
  if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

namespace {

// Modal host for a set of pages that is also their page site. AddPage connects and activates a
// page in its own tab, the buttons lead to ApplyAll, and Close undoes AddPage in reverse spirit:
// widget, objects, site, then reference.
class PropertyFrame final : public QDialog, public IPropertyPageSite {
 public:
  PropertyFrame(QWidget* owner, LPCOLESTR caption) : QDialog(owner) {
    setWindowTitle(caption && *caption ? QString::fromWCharArray(caption) : QStringLiteral("Properties"));
    m_tabs = new QTabWidget;
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply);
    m_buttons->button(QDialogButtonBox::Apply)->setEnabled(false);
    // The call is virtual, so OK reaches the override below and applies the pages before closing.
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, [this] { ApplyAll(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(m_buttons);
  }
  // Covers a dialog deleted without done having run. The pages must go here, before the QDialog
  // base destroys the holder widgets that contain their controls.
  ~PropertyFrame() override { Close(); }

  // Adds the page as a tab; false when it refuses the objects.
  bool AddPage(IPropertyPage* page, ULONG cObjects, IUnknown** objects) {
    // The site comes before the objects so that a page can already report changes while it
    // connects. A refusing page has it taken away again and is not added to m_pages.
    page->SetPageSite(this);
    if (FAILED(page->SetObjects(cObjects, objects))) {
      page->SetPageSite(nullptr);
      return false;
    }
    PROPPAGEINFO info{};
    QString title;
    if (SUCCEEDED(page->GetPageInfo(&info)) && info.pszTitle) {
      title = QString::fromWCharArray(info.pszTitle);
      CoTaskMemFree(info.pszTitle);
    }
    auto* holder = new QWidget;
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    m_tabs->addTab(holder, title);
    // This reference belongs to m_pages and is dropped in Close; the creator still releases its
    // own.
    page->AddRef();
    m_pages.push_back(page);
    page->Activate(holder, nullptr, TRUE);
    // The page was activated without a rectangle, so its top widget is put in the layout to follow
    // the tab's size. Searching direct children only leaves the page's inner controls where they
    // are.
    for (QWidget* child : holder->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      holderLayout->addWidget(child);
    return true;
  }
  bool Empty() const { return m_pages.empty(); }

  void accept() override {
    // If a page fails to apply, the dialog stays open.
    if (ApplyAll()) QDialog::accept();
  }
  void done(int result) override {
    QDialog::done(result);
    // Both OK and Cancel end up here. Close empties m_pages, so the later call from the destructor
    // finds nothing to do.
    Close();
  }

  // IPropertyPageSite: the frame lives as long as its dialog.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return ZtQueryInterfaceFor<ZtVia<IUnknown, IPropertyPageSite>, IPropertyPageSite>(this, riid, ppv);
  }
  // The counts are fixed, so a page's reference does not keep the frame alive. Close therefore
  // clears the site of each page before the frame goes away.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT OnStatusChange(DWORD flags) override {
    if (flags & PROPPAGESTATUS_DIRTY) m_buttons->button(QDialogButtonBox::Apply)->setEnabled(true);
    return S_OK;
  }
  HRESULT GetLocaleID(DWORD* locale) override {
    if (!locale) return E_POINTER;
    *locale = 0x0409;
    return S_OK;
  }
  HRESULT GetPageContainer(IUnknown** unk) override {
    if (unk) *unk = nullptr;
    return E_NOTIMPL;
  }
  HRESULT TranslateAccelerator(MSG*) override { return E_NOTIMPL; }

 private:
  // Stops at the first failure: pages before it keep their applied changes, later ones are not
  // asked, and the Apply button is left as it was.
  bool ApplyAll() {
    for (IPropertyPage* page : m_pages)
      if (FAILED(page->Apply())) return false;
    m_buttons->button(QDialogButtonBox::Apply)->setEnabled(false);
    return true;
  }
  void Close() {
    for (IPropertyPage* page : m_pages) {
      // Deactivation comes first, so a page's OnDeactivate still runs with its objects connected.
      page->Deactivate();
      page->SetObjects(0, nullptr);
      page->SetPageSite(nullptr);
      page->Release();
    }
    m_pages.clear();
  }

  QTabWidget* m_tabs;
  QDialogButtonBox* m_buttons;
  std::vector<IPropertyPage*> m_pages;
};

}  // namespace

QDialog* ZtCreatePropertyFrame(HWND owner, LPCOLESTR caption, ULONG cObjects, IUnknown** ppUnk, ULONG cPages,
                               const CLSID* pPages, HRESULT* phr) {
  HRESULT hr = S_OK;
  PropertyFrame* frame = nullptr;
  if (cObjects == 0 || !ppUnk || !ppUnk[0] || (cPages && !pPages)) {
    hr = E_INVALIDARG;
  } else {
    frame = new PropertyFrame(static_cast<QWidget*>(owner), caption);
    // Stays the result if no page is accepted and no creation fails, which includes cPages being
    // 0. A failed creation replaces it with its own code, and one accepted page turns the result
    // into S_OK.
    hr = E_NOINTERFACE;
    for (ULONG i = 0; i < cPages; ++i) {
      IPropertyPage* page = nullptr;
      const HRESULT made = CoCreateInstance(pPages[i], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                            reinterpret_cast<void**>(&page));
      if (FAILED(made) || !page) {
        hr = made;
        continue;
      }
      frame->AddPage(page, cObjects, ppUnk);
      // An accepted page lives on through the reference taken by AddPage, while a refused one
      // loses the reference made here.
      page->Release();
    }
    if (frame->Empty()) {
      delete frame;
      frame = nullptr;
    } else {
      hr = S_OK;
    }
  }
  if (phr) *phr = hr;
  // The caller owns the returned dialog and must delete it; null means that no page could be
  // shown.
  return frame;
}

HRESULT OleCreatePropertyFrame(HWND owner, UINT, UINT, LPCOLESTR caption, ULONG cObjects, IUnknown** ppUnk,
                               ULONG cPages, const CLSID* pPages, DWORD, DWORD, void*) {
  HRESULT hr = S_OK;
  QDialog* frame = ZtCreatePropertyFrame(owner, caption, cObjects, ppUnk, cPages, pPages, &hr);
  if (!frame) return hr;
  // Blocks until the dialog closes. Its result is dropped, so S_OK does not tell whether the user
  // chose OK or Cancel.
  frame->exec();
  delete frame;
  return S_OK;
}

/*
 * Builds a property page that lets the user pick the AC3, LPCM and subtitle stream of a connected
 * splitter. OnConnect stores the control interface and a snapshot of its stream list, and
 * FillLists turns that snapshot into three combo boxes with the selected streams marked. A user's
 * choice comes back through OnReceiveMessage, which maps the list row to a substream id and passes
 * it to the control. The row-to-id tables and counts written by FillLists are shared with that
 * handler, so both must number the rows alike.
 */
#include <splitter/SplitterPropertyPage.h>

#include <ui/message.h>
#include <ui/winuser.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QWidget>

#include <algorithm>
#include <new>

namespace {

// Dialog units of the page's layout to pixels at the page's font.
QRect Dlu(int x, int y, int w, int h) { return QRect(x * 7 / 4, y * 13 / 8, w * 7 / 4, h * 13 / 8); }

QComboBox* List(QWidget* page, int id) { return GetDlgItemAs<QComboBox>(page, id); }

}  // namespace

CSplitterPropertyPage::CSplitterPropertyPage(IUnknown* outer)
    : CBasePropertyPage("Splitter property page", outer, IDD_SPLITTER_PAGE, L"Spitter Property") {}

CUnknown* CSplitterPropertyPage::CreateInstance(IUnknown* outer, HRESULT* phr) {
  // The nothrow form makes a failed allocation return null, which becomes E_OUTOFMEMORY instead of
  // an exception.
  auto* page = new (std::nothrow) CSplitterPropertyPage(outer);
  if (phr) *phr = page ? S_OK : E_OUTOFMEMORY;
  return page;
}

HRESULT CSplitterPropertyPage::OnConnect(IUnknown* object) {
  if (!object) return E_POINTER;
  ISplitterControl* control = nullptr;
  // A successful query hands over a reference; the page keeps it until OnDisconnect releases it.
  if (FAILED(object->QueryInterface(IID_ISplitterControl, reinterpret_cast<void**>(&control))) || !control)
    return E_NOINTERFACE;
  m_pControl = control;
  // The stream list is read only here, so refilling the lists later refreshes the selection but
  // not the entries.
  m_pControl->GetStreamInfo(&m_Info);
  return S_OK;
}

HRESULT CSplitterPropertyPage::OnDisconnect() {
  if (!m_pControl) return E_UNEXPECTED;
  m_pControl->Release();
  m_pControl = nullptr;
  FillLists();
  return S_OK;
}

HRESULT CSplitterPropertyPage::OnActivate() {
  FillLists();
  m_bActive = TRUE;
  return S_OK;
}

HRESULT CSplitterPropertyPage::OnDeactivate() {
  m_bActive = FALSE;
  return S_OK;
}

void CSplitterPropertyPage::CreateControls(HWND window) {
  auto* page = static_cast<QWidget*>(window);
  page->setMinimumSize(Dlu(0, 0, 195, 138).size());
  auto* picture = new QLabel(page);
  picture->setGeometry(Dlu(7, 1, 87, 41));
  picture->setFrameStyle(QFrame::Box | QFrame::Sunken);
  picture->setAlignment(Qt::AlignCenter);
  picture->setText(QStringLiteral("MPEG-2"));
  auto* title = new QLabel(QStringLiteral("MPEG-2 Splitter\nDVD stream selection"), page);
  title->setGeometry(Dlu(99, 7, 96, 20));
  auto* group = new QGroupBox(QStringLiteral("StreamInfo"), page);
  group->setGeometry(Dlu(7, 49, 175, 68));
  struct Row {
    const char* label;
    int id, labelY, listY;
  };
  for (const Row& r : {Row{"Subtitle", IDC_SPLITTER_SUBTITLE, 62, 59}, Row{"AC3", IDC_SPLITTER_AC3, 79, 78},
                       Row{"LPCM", IDC_SPLITTER_LPCM, 99, 96}}) {
    auto* label = new QLabel(QString::fromLatin1(r.label), page);
    label->setAlignment(Qt::AlignCenter);
    label->setGeometry(Dlu(16, r.labelY, 46, 10));  // centred where the text is; wide enough for it
    auto* list = new QComboBox(page);
    SetDlgCtrlID(list, r.id);
    list->setGeometry(Dlu(62, r.listY, 112, 13));
    const int id = r.id;
    // The activated signal fires for user choices only, so the index changes made by FillLists do
    // not send a selection back to the control.
    QObject::connect(list, &QComboBox::activated, page, [this, id, list](int) {
      OnReceiveMessage(m_hwnd, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
    });
  }
}

void CSplitterPropertyPage::FillLists() {
  BYTE ac3 = 0, lpcm = 0, subpicture = 0;
  if (m_pControl) m_pControl->GetSelectedStreams(&ac3, &lpcm, &subpicture);
  // Reset before the early return below, so a missing list leaves no old rows that the handler
  // would accept.
  m_Ac3Count = 0;
  m_LpcmCount = 0;
  auto* page = static_cast<QWidget*>(m_hwnd);
  QComboBox* ac3List = page ? List(page, IDC_SPLITTER_AC3) : nullptr;
  QComboBox* lpcmList = page ? List(page, IDC_SPLITTER_LPCM) : nullptr;
  QComboBox* subList = page ? List(page, IDC_SPLITTER_SUBTITLE) : nullptr;
  if (!ac3List || !lpcmList || !subList) return;
  for (QComboBox* list : {ac3List, lpcmList, subList}) list->clear();
  int ac3At = -1, lpcmAt = -1, subAt = -1;
  const int audioCount = std::clamp(m_Info.audioCount, 0, 10);
  for (int i = 0; i < audioCount; ++i) {
    const SplitterAudioEntry& e = m_Info.audio[i];
    const bool isAc3 = e.kind == SPLITTER_STREAM_AC3;
    // Skipped kinds and the split over two lists make a row differ from i: for AC3, LPCM, AC3 the
    // third entry becomes row 1 of the AC3 list, with its id in m_Ac3Ids[1].
    if (!isAc3 && e.kind != SPLITTER_STREAM_LPCM) continue;
    QComboBox* list = isAc3 ? ac3List : lpcmList;
    BYTE* ids = isAc3 ? m_Ac3Ids : m_LpcmIds;
    int& count = isAc3 ? m_Ac3Count : m_LpcmCount;
    // The length is bounded by the array, so a name that fills it needs no terminating zero.
    list->insertItem(count, QString::fromLatin1(e.name, static_cast<int>(qstrnlen(e.name, sizeof(e.name)))));
    ids[count] = e.substreamId;
    if (e.substreamId == (isAc3 ? ac3 : lpcm)) (isAc3 ? ac3At : lpcmAt) = count;
    ++count;
  }
  // Row 0 stands for no subtitle and matches id 0xFF, which moves subpicture i to row i + 1.
  subList->insertItem(0, QStringLiteral("-- No Subtitle --"));
  if (subpicture == 0xFF) subAt = 0;
  const int subCount = std::clamp(m_Info.subpictureCount, 0, 64);
  for (int i = 0; i < subCount; ++i) {
    const SplitterSubpictureEntry& e = m_Info.subpictures[i];
    subList->insertItem(i + 1, QString::fromLatin1(e.name, static_cast<int>(qstrnlen(e.name, sizeof(e.name)))));
    if (e.substreamId == subpicture) subAt = i + 1;
  }
  // Set even when it is -1: Qt selects the first item added to an empty combo box, and -1 clears
  // that when no entry matches.
  ac3List->setCurrentIndex(ac3At);
  lpcmList->setCurrentIndex(lpcmAt);
  subList->setCurrentIndex(subAt);
  ac3List->setEnabled(m_Ac3Count > 0);
  lpcmList->setEnabled(m_LpcmCount > 0);
  // Tests the subpictures, not the rows, because the row for no subtitle is present even without
  // any.
  subList->setEnabled(subCount > 0);
}

INT_PTR CSplitterPropertyPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg != WM_COMMAND) return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
  const int id = LOWORD(wParam);
  if (id != IDC_SPLITTER_AC3 && id != IDC_SPLITTER_LPCM && id != IDC_SPLITTER_SUBTITLE)
    return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
  if (HIWORD(wParam) != CBN_SELCHANGE || !m_pControl || !m_hwnd) return TRUE;
  QComboBox* list = List(static_cast<QWidget*>(m_hwnd), id);
  const int at = list ? list->currentIndex() : -1;
  if (at < 0) return TRUE;
  if (id == IDC_SPLITTER_AC3 && at < m_Ac3Count) {
    m_pControl->SelectStream(SPLITTER_STREAM_AC3, m_Ac3Ids[at]);
  } else if (id == IDC_SPLITTER_LPCM && at < m_LpcmCount) {
    m_pControl->SelectStream(SPLITTER_STREAM_LPCM, m_LpcmIds[at]);
  } else if (id == IDC_SPLITTER_SUBTITLE && at <= std::clamp(m_Info.subpictureCount, 0, 64)) {
    // Undoes the shift made in FillLists: row 3 is subpictures[2], and row 0 sends 0xFF.
    m_pControl->SelectStream(SPLITTER_STREAM_SUBPICTURE, at == 0 ? 0xFF : m_Info.subpictures[at - 1].substreamId);
    m_pControl->EnableStream(SPLITTER_STREAM_SUBPICTURE);
  }
  return TRUE;
}

/*
 * Lets the user choose DV type, TV system, frame size and sound rate, by hand, from a profile or
 * from a reference clip. The members hold these choices as button and list indexes;
 * UpdateData(true) reads them from the controls and UpdateData(false) writes them back, so new
 * values must be set after a read and before a write. A size index means something only with the
 * list of the right TV system, which is why FillSizes comes before a size is selected. OnOK
 * settles the profile name before Close collects the choices.
 */
#include <render/DvAviSettingsDlg.h>

#include <controls/DialogLayout.h>
#include <engine/ZtAviFile.h>
#include <engine/ZtClip.h>
#include <engine/ZtParams.h>
#include <registry/profile.h>
#include <storyboard/IniDocument.h>
#include <ui/format.h>
#include <ui/message.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>

#include <cstdlib>

namespace {

// The order counts: the index that GetDvSize gives for a reference file is used as the row in
// these lists.
const char* const kNtscSizes[] = {"720x480", "360x240", "180x120", "88x66"};
const char* const kPalSizes[] = {"720x576", "360x288", "180x144", "88x72"};

// The controls of each tab page.
const std::vector<int> kPages[3] = {
    {1043, 1032, 1042, 1033},
    {1003, 1006, 1040, 1102, 1103, 1059, 1108, 1105, 1060, 1009},
    {1041, 1107, 1106},
};

// Null without a clip, and also when the clip's file is of another kind.
ZtAviFile* DvFile(ZtClip* pClip) {
  return pClip != nullptr ? dynamic_cast<ZtAviFile*>(pClip->GetFile()) : nullptr;
}

}  // namespace

CDvAviSettingsDlg::CDvAviSettingsDlg(QWidget* parent)
    : CProfileSettingsDlg(parent, 288, "DV-AVI Settings"),
      m_rateGroup(new QButtonGroup(this)),
      m_tvGroup(new QButtonGroup(this)),
      m_typeGroup(new QButtonGroup(this)) {
  const CDialogLayout layout(QStringLiteral("DvAviSettings"), font());
  setFixedSize(layout.Size());
  AddProfileTab(layout);
  auto* page = new QFrame(this);
  page->setFrameShape(QFrame::StyledPanel);
  page->setGeometry(layout.Rect(0));  // the one control without an id
  // Created after the tab bar, the frame would otherwise lie on top of it.
  page->lower();
  AddProfileFields(layout);
  AddSmartRender(layout);
  AddGroup(1040, layout.Text(1040), layout.Rect(1040));
  // The numbers given to the buttons are what the members store: type 0 is TYPE1, TV system 0 is
  // NTSC, and rate 1 is 48000 Hz with 0 for 32000.
  AddRadio(m_typeGroup, 0, 1102, layout.Text(1102), layout.Rect(1102));
  AddRadio(m_typeGroup, 1, 1103, layout.Text(1103), layout.Rect(1103));
  AddGroup(1059, layout.Text(1059), layout.Rect(1059));
  AddRadio(m_tvGroup, 0, 1108, layout.Text(1108), layout.Rect(1108));
  AddRadio(m_tvGroup, 1, 1105, layout.Text(1105), layout.Rect(1105));
  AddStatic(1060, layout.Text(1060), layout.Rect(1060));
  m_sizeCombo = AddCombo(1009, layout.Rect(1009));
  AddGroup(1041, layout.Text(1041), layout.Rect(1041));
  AddRadio(m_rateGroup, 1, 1107, layout.Text(1107), layout.Rect(1107));
  AddRadio(m_rateGroup, 0, 1106, layout.Text(1106), layout.Rect(1106));
  AddStatic(1038, layout.Text(1038), layout.Rect(1038))->hide();
  AddOkCancel(layout.Rect(IDOK), layout.Rect(IDCANCEL));

  connect(GetDlgItemAs<QRadioButton>(this, 1108), &QRadioButton::clicked, this, [this] { OnNtsc(); });
  connect(GetDlgItemAs<QRadioButton>(this, 1105), &QRadioButton::clicked, this, [this] { OnPal(); });
  connect(m_referenceSpin, &QSpinBox::valueChanged, this, [this](int v) { OnHScroll(v); });
}

CDvAviSettingsDlg::~CDvAviSettingsDlg() = default;

void CDvAviSettingsDlg::DoDataExchange(bool save) {
  if (save) {
    m_nSampleRate = m_rateGroup->checkedId();
    m_nTv = m_tvGroup->checkedId();
    m_nType = m_typeGroup->checkedId();
    m_nSize = m_sizeCombo->currentIndex();
  } else {
    // A group with nothing checked was saved as -1; it has no button of that number and stays as
    // it is.
    for (auto [group, index] : {std::pair{m_rateGroup, m_nSampleRate}, std::pair{m_tvGroup, m_nTv},
                                std::pair{m_typeGroup, m_nType}})
      if (QAbstractButton* b = group->button(index)) b->setChecked(true);
    // An index past the end, such as 5 among four sizes, clears the selection.
    m_sizeCombo->setCurrentIndex(m_nSize < m_sizeCombo->count() ? m_nSize : -1);
  }
  CProfileSettingsDlg::DoDataExchange(save);
}

void CDvAviSettingsDlg::FillSizes(bool ntsc) {
  m_sizeCombo->clear();
  AddEntries(m_sizeCombo, ntsc ? std::span(kNtscSizes) : std::span(kPalSizes));
  m_sizeCombo->setCurrentIndex(0);
}

void CDvAviSettingsDlg::OnInitDialog() {
  // The sizes have to be there before UpdateData(false), which would find an empty list and select
  // nothing.
  FillSizes(true);
  m_pReference = OfferReferenceClips(m_referenceSpin, m_candidates);
  UpdateData(false);
  EnterFullMode();
  if (OpenSmartRender()) {
    m_options.m_strProfileName.clear();
    m_options.m_strProfileDesc.clear();
  }
  SelectCurrentSettings();
}

// Rebuilds the tabs and, when there is a profile or smart rendering is on, turns the option texts
// into button and list positions. m_bValuesApplied records whether that happened; OnOK relies on
// it to accept an unchanged profile name.
void CDvAviSettingsDlg::SelectCurrentSettings() {
  m_bValuesApplied = 0;
  m_options.m_strProfileName = m_options.m_strProfileName.trimmed();
  // Removing and adding tabs moves the current index, and each move would run OnTabChange on a
  // half-built bar. It is called once by hand when the page is settled.
  m_tab->blockSignals(true);
  while (m_tab->count() > 0) m_tab->removeTab(0);
  m_tab->addTab(ResString(1112, "Name"));
  m_tab->addTab(ResString(1113, "Video"));
  m_tab->addTab(ResString(1114, "Audio"));
  int page = 0;
  if (m_bSmart) {
    page = 1;
  } else if (m_options.m_strProfileName.isEmpty()) {
    // Without a profile name there are no values to apply. The dialog opens on the name page, or
    // on the video page when the profile is locked.
    m_tab->setCurrentIndex(m_bProfileLock ? 1 : 0);
    m_tab->blockSignals(false);
    OnTabChange();
    return;
  }
  m_tab->setCurrentIndex(page);
  m_tab->blockSignals(false);
  OnTabChange();

  m_bValuesApplied = 1;
  // Set only now, because OnTabChange above has just overwritten the members with the state of the
  // controls.
  m_nType = m_options.m_strSubtype == "TYPE1" ? 0 : 1;
  const QString ntsc = m_options.m_strNtsc;
  // Other texts, an empty one included, select PAL.
  m_nTv = ntsc == "YES" || ntsc == "1" || ntsc == "TRUE" ? 0 : 1;
  FillSizes(m_nTv == 0);
  m_nSampleRate = m_options.m_strRealSampleRate == "32000" ? 0 : 1;
  m_nSize = m_sizeCombo->currentIndex();
  UpdateData(false);
  ShowProfile(m_options.m_strProfileName, m_options.m_strProfileDesc);
  const QString size = ZtFormat("%dx%d", std::atoi(m_options.m_strWidth.toLatin1().constData()),
                                std::atoi(m_options.m_strHeight.toLatin1().constData()));
  // A width of 720 and a height of 576 look for "720x576", the first PAL row. m_nSize still holds
  // the row FillSizes chose until the controls are next read.
  m_sizeCombo->setCurrentIndex(FindPrefix(m_sizeCombo, size));
}

// Hides the controls of all pages before showing one, so an index outside 0 to 2 leaves none of
// them visible.
void CDvAviSettingsDlg::ShowPage(int page) {
  for (const std::vector<int>& ids : kPages)
    for (int id : ids) Show(id, false);
  if (m_bProfileLock) {
    m_nameEdit->setEnabled(false);
    m_descEdit->setEnabled(false);
  }
  if (page >= 0 && page < 3)
    for (int id : kPages[page]) Show(id, true);
}

void CDvAviSettingsDlg::OnTabChange() {
  UpdateData(true);
  ShowPage(m_tab->currentIndex());
}

void CDvAviSettingsDlg::EnterSmartMode() {
  m_descEdit->setEnabled(false);
  m_nameEdit->setEnabled(false);
  Enable(1108, false);
  Enable(1105, false);
  m_sizeCombo->setEnabled(false);
  ApplyReference();
  // With fewer than two candidates there is nothing to switch between.
  m_referenceSpin->setEnabled(m_candidates.size() >= 2);
}

void CDvAviSettingsDlg::EnterFullMode() {
  ApplyReference();
  Enable(1108, true);
  Enable(1105, true);
  m_sizeCombo->setEnabled(true);
  m_referenceSpin->setEnabled(false);
}

void CDvAviSettingsDlg::ApplyReference() {
  ZtAviFile* pFile = DvFile(m_pReference);
  if (pFile == nullptr) return;
  // Reads the controls first so that the fields the reference does not decide survive the write at
  // the end.
  UpdateData(true);
  int index = 0, ntsc = 1;
  pFile->GetDvSize(&index, &ntsc);
  m_nType = pFile->IsDvType1() ? 0 : 1;
  m_nTv = ntsc ? 0 : 1;
  // The dialog offers two rates, so anything but 48000 Hz counts as 32000.
  m_nSampleRate = pFile->GetAudioFormat()->nSamplesPerSec == 48000 ? 1 : 0;
  // Callers may have disabled both TV buttons; the one that fits the reference becomes usable
  // again.
  Enable(ntsc ? 1108 : 1105, true);
  // The size list follows the reference's TV system, so that the index
  // names the reference's size.
  FillSizes(ntsc != 0);
  m_nSize = index;
  UpdateData(false);
}

void CDvAviSettingsDlg::OnHScroll(int position) {
  // The position is an index into the candidates, and it may arrive while that list is empty.
  if (position < 0 || position >= static_cast<int>(m_candidates.size())) return;
  Enable(1108, false);
  Enable(1105, false);
  m_sizeCombo->setEnabled(false);
  m_pReference = m_candidates[static_cast<size_t>(position)];
  ApplyReference();
}

void CDvAviSettingsDlg::Close() {
  // A size is always chosen: the reference's, else the full DV frame.
  if (m_sizeCombo->currentIndex() < 0) {
    int index = 0, ntsc = 1;
    if (ZtAviFile* pFile = DvFile(m_pReference); pFile == nullptr || !pFile->GetDvSize(&index, &ntsc))
      index = 0;
    m_sizeCombo->setCurrentIndex(index);
  }
  UpdateData(true);
  EndDialogOk();
}

void CDvAviSettingsDlg::OnOK() {
  if (m_smartCheck->isChecked()) {
    Close();
    return;
  }
  const QString name = m_nameEdit->text().trimmed();
  // A locked profile's name cannot be edited, so it isn't compared with the existing ones.
  if (m_bProfileLock) {
    m_nameEdit->setText(name);
    Close();
    return;
  }
  bool pass = false;
  if (!name.isEmpty()) {
    // Keeping the name of the profile whose values were applied is allowed, whatever its case. Any
    // other name must not be in the list yet.
    pass = (m_bValuesApplied && name.compare(m_options.m_strProfileName, Qt::CaseInsensitive) == 0) ||
           IsNewProfileName(name);
  }
  if (pass) {
    m_nameEdit->setText(name);
    Close();
    return;
  }
  // A refused name keeps the dialog open and brings the user back to the name page.
  m_nameEdit->setFocus();
  Beep();
  m_tab->setCurrentIndex(0);
  ShowPage(0);
}

std::string CDvAviSettingsDlg::ProfileListPath() { return ZtSettingsFolder() + "profile.ini"; }

bool CDvAviSettingsDlg::IsNewProfileName(const QString& name) {
  CIniDocument doc;
  // A list that can't be opened holds no names, so any name counts as new.
  if (!doc.Open(ProfileListPath(), false)) return true;
  const QString target = "profile_name=" + name;
  std::string key, value;
  bool isNew = true;
  for (int i = 0; isNew && doc.GetEntry("Profile", i, key, value); ++i) {
    if (QString::fromStdString(key).compare("Info", Qt::CaseInsensitive) != 0) continue;
    std::string token;
    std::string rest = value;
    // Only the first part of an entry is compared. For "profile_name=Home;..." that is
    // "profile_name=Home", which also matches a new name of "home".
    if (!ZtNextToken(rest, ";", token)) continue;
    if (QString::fromStdString(token).compare(target, Qt::CaseInsensitive) == 0) isNew = false;
  }
  doc.Save();
  return isNew;
}

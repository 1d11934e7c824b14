/*
 * Lets the user choose the format of an MPEG export and turns the choice into encoder settings.
 * OnInitDialog offers the presets that the options allow, filters the reference clips and enters
 * the merge, smart or full path. Each path goes through SelectPresetForReference, which applies a
 * preset and may then put the reference clip's own values over it; a stored profile is laid over
 * the result last. OnOK reads the controls into the members and checks the bit rate, and GetResult
 * converts the members. List indexes serve as codes throughout, so the order of the list entries
 * matters.
 */
#include <render/MpegSettingsDlg.h>

#include <render/CustomSizeDlg.h>
#include <render/MpegAdvancedDlg.h>

#include <controls/DialogLayout.h>
#include <engine/ZtClip.h>
#include <engine/ZtMpegFile.h>
#include <engine/ZtParams.h>
#include <ui/format.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>

#include <cstdlib>

namespace {

struct Preset {
  const char* text;
  DWORD subtype;  // bit of the offered subtypes
  DWORD tv;       // bit of the offered TV systems, 0 for both
  int muxType;
  // Unused places are null and are skipped by ApplyPreset.
  const char* sizes[6];
  const char* bitRate;  // locked text; null: suggested or the DVD rate
  int fallback;         // 0: the DVD bit rate
};

// The position in this table is the preset code. Code elsewhere compares it by range, for example
// 3 and up for interlacing or 5 and 6 for DVD, so rows cannot be moved or inserted without
// changing those tests.
const Preset kPresets[8] = {
    {"MPEG1", 1, 0, 0, {"160x128", "320x240", "352x240", "352x288"}, nullptr, 1150000},
    {"VCD (NTSC)", 2, 1, 1, {"352x240"}, "1150000", 1150000},
    {"VCD (PAL)", 2, 2, 1, {"352x288"}, "1150000", 1150000},
    {"SVCD (NTSC)", 4, 1, 3, {"480x480"}, "2500000", 2500000},
    {"SVCD (PAL)", 4, 2, 3, {"480x576"}, "2500000", 2500000},
    {"DVD (NTSC)", 8, 1, 4, {"720x480"}, nullptr, 0},
    {"DVD (PAL)", 8, 2, 4, {"720x576"}, nullptr, 0},
    {"MPEG2", 16, 0, 2, {"480x480", "480x576", "640x480", "720x480", "720x576"}, nullptr, 4000000},
};

// Both limits are themselves allowed. OnOK refuses a rate outside them, and GetResult treats it as
// not given.
constexpr int kMinBitRate = 500000;
constexpr int kMaxBitRate = 14000000;

// Reads up to the first character that is not a digit: "29.97" gives 29, and an empty text gives
// 0.
int TextNumber(const QString& text) { return std::atoi(text.toLatin1().constData()); }

// For values from 0 up: 100 in steps of 16 becomes 115 / 16 * 16 = 112, and 96 stays 96.
int RoundUp(int value, int step) { return (value + step - 1) / step * step; }

}  // namespace

CMpegSettingsDlg::CMpegSettingsDlg(QWidget* parent)
    : CEngineDialog(parent, 547, "MPEG Settings"), m_renderGroup(new QButtonGroup(this)) {
  const CDialogLayout layout(QStringLiteral("MpegSettings"), font());
  setFixedSize(layout.Size());
  AddGroup(1062, layout.Text(1062), layout.Rect(1062));
  AddStatic(1044, layout.Text(1044), layout.Rect(1044));
  m_sizeCombo = AddCombo(1105, layout.Rect(1105));
  m_customSizeButton = AddPushButton(1012, layout.Text(1012), layout.Rect(1012));
  AddStatic(1045, layout.Text(1045), layout.Rect(1045));
  m_frameRateCombo = AddCombo(1106, layout.Rect(1106));
  AddStatic(1046, layout.Text(1046), layout.Rect(1046));
  m_qualityCombo = AddCombo(1013, layout.Rect(1013));
  m_qualityCombo->addItems({"Good (1.15 Mbit/s)", "Better (2 Mbit/s)", "Best (3 Mbit/s)"});
  AddGroup(1041, layout.Text(1041), layout.Rect(1041));
  AddStatic(1048, layout.Text(1048), layout.Rect(1048));
  m_sampleRateCombo = AddCombo(1111, layout.Rect(1111));
  AddStatic(1047, layout.Text(1047), layout.Rect(1047));
  m_audioBitRateCombo = AddCombo(1112, layout.Rect(1112));
  AddOkCancel(layout.Rect(IDOK), layout.Rect(IDCANCEL));

  // The profile page of the template; the dialog shows its simple page only.
  m_tab = AddTab(1037, layout.Rect(1037));
  m_tab->addTab("Video");
  m_tab->addTab("Settings");
  AddStatic(1049, layout.Text(1049), layout.Rect(1049));
  m_presetCombo = AddCombo(1104, layout.Rect(1104));
  AddStatic(1038, layout.Text(1038), layout.Rect(1038));
  AddRadio(m_renderGroup, MPEG_RENDER_MERGE, 1002, layout.Text(1002), layout.Rect(1002));
  AddRadio(m_renderGroup, MPEG_RENDER_SMART, 1003, layout.Text(1003), layout.Rect(1003));
  AddRadio(m_renderGroup, MPEG_RENDER_FULL, 1004, layout.Text(1004), layout.Rect(1004));
  AddStatic(1039, layout.Text(1039), layout.Rect(1039));
  m_referenceSpin = AddSpin(1006, layout.Rect(1006));
  AddStatic(1043, layout.Text(1043), layout.Rect(1043));
  m_nameEdit = AddEdit(1032, layout.Rect(1032));
  AddStatic(1042, layout.Text(1042), layout.Rect(1042));
  m_descEdit = AddEdit(1033, layout.Rect(1033));
  m_bitRateLabel = AddStatic(1016, layout.Text(1016), layout.Rect(1016));
  m_bitRateEdit = AddEdit(1113, layout.Rect(1113));
  m_vbrCheck = AddCheck(1009, layout.Text(1009), layout.Rect(1009));
  m_advancedButton = AddPushButton(1023, layout.Text(1023), layout.Rect(1023));

  // The activated signal comes from the user's choice and not from setCurrentIndex, so code that
  // selects a preset has to call ApplyPreset itself.
  connect(m_presetCombo, &QComboBox::activated, this, [this] { ApplyPreset(); });
  connect(m_sizeCombo, &QComboBox::activated, this, [this] { SuggestBitRate(); });
  connect(m_renderGroup, &QButtonGroup::idClicked, this, [this](int id) {
    if (id == MPEG_RENDER_MERGE) OnRenderMerge();
    else if (id == MPEG_RENDER_SMART) OnRenderSmart();
    else OnRenderFull();
  });
  connect(m_customSizeButton, &QPushButton::clicked, this, [this] { OnCustomSize(); });
  connect(m_vbrCheck, &QCheckBox::clicked, this, [this] { OnVbrClicked(); });
  connect(m_advancedButton, &QPushButton::clicked, this, [this] { OnAdvanced(); });
  // Unlike activated, valueChanged is also emitted when code changes the value.
  connect(m_referenceSpin, &QSpinBox::valueChanged, this, [this](int v) { OnReferenceScroll(v); });
  // Connected after the tabs are added, because adding the first tab already emits currentChanged.
  connect(m_tab, &QTabBar::currentChanged, this, [this] { OnTabChange(); });
}

CMpegSettingsDlg::~CMpegSettingsDlg() = default;

void CMpegSettingsDlg::DoDataExchange(bool save) {
  if (save) {
    m_nAudioBitRate = m_audioBitRateCombo->currentIndex();
    m_nFrameRate = m_frameRateCombo->currentIndex();
    m_nSampleRate = m_sampleRateCombo->currentIndex();
    m_strBitRate = m_bitRateEdit->text();
    m_nSize = m_sizeCombo->currentIndex();
    m_nRender = m_renderGroup->checkedId();
    m_bVbr = m_vbrCheck->isChecked() ? 1 : 0;
    m_nQuality = m_qualityCombo->currentIndex();
    m_strDesc = m_descEdit->text();
    m_strName = m_nameEdit->text();
    return;
  }
  // An index past the end clears the choice. This matters for the first exchange in OnInitDialog,
  // which runs while several of the lists are still empty.
  auto select = [](QComboBox* c, int i) { c->setCurrentIndex(i < c->count() ? i : -1); };
  select(m_audioBitRateCombo, m_nAudioBitRate);
  select(m_frameRateCombo, m_nFrameRate);
  select(m_sampleRateCombo, m_nSampleRate);
  m_bitRateEdit->setText(m_strBitRate);
  select(m_sizeCombo, m_nSize);
  // An id without a button leaves the group as it is.
  if (QAbstractButton* b = m_renderGroup->button(m_nRender)) b->setChecked(true);
  m_vbrCheck->setChecked(m_bVbr != 0);
  select(m_qualityCombo, m_nQuality);
  m_descEdit->setText(m_strDesc);
  m_nameEdit->setText(m_strName);
}

// Rows shift when presets are left out, so each item carries its code as data. With subtypes 8 and
// TV systems 2, "DVD (PAL)" is row 0 but still code 6.
void CMpegSettingsDlg::FillPresets(DWORD subtypes, DWORD tvSystems) {
  m_presetCombo->clear();
  for (int code = 0; code < 8; ++code) {
    const Preset& p = kPresets[code];
    if ((subtypes & p.subtype) == 0) continue;
    if (p.tv != 0 && (tvSystems & p.tv) == 0) continue;
    m_presetCombo->addItem(p.text, code);
  }
}

void CMpegSettingsDlg::OnInitDialog() {
  UpdateData(false);
  // Both texts are kept so that OnVbrClicked can switch between them without building on a label
  // it has already changed.
  m_strBitRateLabel = m_bitRateLabel->text();
  m_strBitRateLabelVbr = m_strBitRateLabel + "(" + ResString(1111, "variable") + ")";
  m_strCurrentSize = ZtFormat("%dx%d", m_nWidth, m_nHeight);

  FillPresets(m_dwSubtypes, m_dwTvSystems);
  if (m_presetCombo->count() == 0) {
    // Options that name no known preset or TV system: every preset is
    // offered, so that the dialog can still be confirmed.
    m_dwSubtypes = 31;
    // The members are changed, not just the arguments, because FilterCandidates below judges the
    // clips by the same bits.
    m_dwTvSystems = 3;
    FillPresets(m_dwSubtypes, m_dwTvSystems);
  }
  m_presetCombo->setCurrentIndex(0);

  // GetResult turns these indexes into codes by arithmetic, so the order is fixed: "29.97" at
  // index 3 becomes frame rate code 4, and "224" at index 4 becomes audio bit rate index 11.
  m_frameRateCombo->addItems({"23.976", "24", "25", "29.97", "30"});
  m_frameRateCombo->setCurrentIndex(3);
  m_sampleRateCombo->addItems({"44.1 KHz", "48 KHz", "32 KHz"});
  m_sampleRateCombo->setCurrentIndex(0);
  m_audioBitRateCombo->addItems({"112", "128", "160", "192", "224", "256", "320", "384"});
  m_audioBitRateCombo->setCurrentIndex(4);

  FilterCandidates();
  m_pReference = OfferReferenceClips(m_referenceSpin, m_candidates);

  // Just the button of the mode the caller set is enabled again below.
  for (int id : {1002, 1003, 1004}) Enable(id, false);
  if (m_nRender == MPEG_RENDER_MERGE || m_nRender == MPEG_RENDER_SMART) {
    Enable(m_nRender == MPEG_RENDER_MERGE ? 1002 : 1003, true);
    // The rate lists are filled by now, so this second exchange can select indexes that the first
    // one had to clear.
    UpdateData(false);
    if (m_nRender == MPEG_RENDER_MERGE) OnRenderMerge();
    else OnRenderSmart();
    // Without a profile name SelectCurrentSettings returns at once, so the values taken from the
    // reference clip stand.
    m_options.m_strProfileName.clear();
    m_options.m_strProfileDesc.clear();
  } else {
    Enable(1004, true);
    UpdateData(false);
    OnRenderFull();
  }

  m_tab->hide();
  OnTabChange();
  // Has to follow the render path above, whose ApplyPreset refills the size list and resets the
  // rates.
  SelectCurrentSettings();
  if (m_presetCombo->currentIndex() >= 0)
    setWindowTitle(ZtFormat("%s - %s", windowTitle().toUtf8().constData(),
                            m_presetCombo->currentText().toUtf8().constData()));
  // Called by hand because setChecked does not emit clicked, and the label would otherwise not
  // match the box.
  OnVbrClicked();
}

// Keeps the clips that one of the offered presets could produce. The plain MPEG1 and MPEG2 bits
// accept a clip whatever its TV system, while the VCD, SVCD and DVD bits also want its system to
// be offered. With subtypes 4 and TV systems 1, an SVCD clip that is not at 29.97 is dropped;
// adding bit 16 keeps it.
void CMpegSettingsDlg::FilterCandidates() {
  m_pReference = nullptr;
  std::vector<ZtClip*> kept;
  for (ZtClip* pClip : m_candidates) {
    auto* pFile = pClip != nullptr ? dynamic_cast<ZtMpegFile*>(pClip->GetFile()) : nullptr;
    // Clips without an MPEG file are dropped here too, since the cast gives null for them.
    if (pFile == nullptr || static_cast<int>(pFile->m_info.bMultiplexed) <= 0) continue;
    const ZtMpegStreamInfo* info = pFile->GetStreamInfo();
    const bool tv = pFile->IsFrameRate2997() ? (m_dwTvSystems & 1) != 0 : (m_dwTvSystems & 2) != 0;
    bool keep;
    if (info->nSubtype == 0 || info->nSubtype == 1)
      keep = (m_dwSubtypes & 1) || (pFile->IsVcd() && (m_dwSubtypes & 2) && tv);
    else
      keep = (m_dwSubtypes & 16) || (pFile->IsSvcd() && (m_dwSubtypes & 4) && tv) ||
             (pFile->IsDvd() && (m_dwSubtypes & 8) && tv);
    if (keep) kept.push_back(pClip);
  }
  // The reference spin box counts positions in this filtered list, as OnReferenceScroll shows.
  m_candidates = kept;
}

// The code comes from the item's data and not from its row; -1 means that nothing is selected.
int CMpegSettingsDlg::PresetCode() const {
  return m_presetCombo->currentIndex() < 0 ? -1 : m_presetCombo->currentData().toInt();
}

// Loads the controls from the selected preset. The two free presets, codes 0 and 7, leave size,
// rates and VBR open to the user; the others fix them. It overwrites whatever the controls held,
// so callers set their own values afterwards.
void CMpegSettingsDlg::ApplyPreset() {
  const int code = PresetCode();
  if (code < 0) return;
  m_sizeCombo->clear();
  if (code > 7) return;
  const Preset& p = kPresets[code];
  for (const char* size : p.sizes)
    if (size != nullptr) m_sizeCombo->addItem(size);
  const bool free = code == 0 || code == 7;
  if (free)
    AddUniqueAndSelect(m_sizeCombo, m_strCurrentSize);
  else
    m_sizeCombo->setCurrentIndex(0);
  for (QWidget* w : std::initializer_list<QWidget*>{m_sizeCombo, m_bitRateEdit, m_customSizeButton,
                                                     m_vbrCheck, m_frameRateCombo})
    w->setEnabled(free);
  if (free) {
    if (!m_strSourceFrameRate.isEmpty())
      SelectPrefix(m_frameRateCombo, m_strSourceFrameRate);
    else
      m_frameRateCombo->setCurrentIndex(3);
  } else {
    m_bitRateEdit->setText(p.bitRate != nullptr ? QString(p.bitRate) : QString::number(m_nDvdBitRate));
    // An exception to the lock set by the loop above, so it has to come after it.
    if (code == 5 || code == 6) m_bitRateEdit->setEnabled(m_bDvdBitRateEditable != 0);
    // TV system 1 selects 29.97, the other one 25.
    m_frameRateCombo->setCurrentIndex(p.tv == 1 ? 3 : 2);
  }
  m_sampleRateCombo->setCurrentIndex(code <= 4 ? 0 : 1);
  m_sampleRateCombo->setEnabled(free);
  m_audioBitRateCombo->setCurrentIndex(4);
  m_audioBitRateCombo->setEnabled(free);
  // Comes last because it reads the selected size and does nothing while the bit rate field is
  // disabled.
  if (free) SuggestBitRate();
}

// The usual VCD, SVCD and DVD sizes get their fixed rates; others are rated by area in units of
// 10000 bit/s, with the fraction cut off. 320x240 has 76800 pixels, which gives 104.5 and so
// 1040000; 640x480 gives 250 + 233.3 and so 4830000. The four pieces meet at 115, 250 and 600, so
// the rate does not jump where one passes into the next.
int CMpegSettingsDlg::SuggestedBitRate(int w, int h, int dvdBitRate) {
  if (w == 352 && (h == 240 || h == 288)) return 1150000;
  if (w == 480 && (h == 480 || h == 576)) return 2500000;
  if (w == 720 && (h == 480 || h == 576)) return dvdBitRate;
  const double p = static_cast<double>(w) * h;
  double r;
  if (p <= 84480) r = p * 0.0013612689393939395;
  else if (p <= 230400) r = 115 + (p - 84480) * 0.0009251644736842106;
  else if (p <= 345600) r = 250 + (p - 230400) * 0.0030381944444444445;
  else r = p * 0.001736111111111111;
  return static_cast<int>(r) * 10000;
}

void CMpegSettingsDlg::SuggestBitRate() {
  // A disabled field holds a fixed rate, which must not be replaced by a suggestion.
  if (!m_bitRateEdit->isEnabled() || m_sizeCombo->currentIndex() < 0) return;
  int w = 0, h = 0;
  if (!ParseSizeText(m_sizeCombo->currentText(), &w, &h)) return;
  m_bitRateEdit->setText(QString::number(SuggestedBitRate(w, h, m_nDvdBitRate)));
}

// The second name is normally the same format in the other TV system, for when the first is not
// offered. If neither is in the list the selection stays.
void CMpegSettingsDlg::SelectPresetText(const char* first, const char* fallback) {
  int i = m_presetCombo->findText(first);
  if (i < 0) i = m_presetCombo->findText(fallback);
  if (i >= 0) m_presetCombo->setCurrentIndex(i);
}

// Chooses the preset that matches the reference clip and then copies the clip's own size, rates
// and VBR flag into the controls. With bKeepStandard set, a VCD, SVCD or DVD clip stops at the
// preset's values instead.
void CMpegSettingsDlg::SelectPresetForReference(int bKeepStandard) {
  auto* pFile = m_pReference != nullptr ? dynamic_cast<ZtMpegFile*>(m_pReference->GetFile()) : nullptr;
  if (pFile == nullptr) {
    // With no reference the width decides: from 640 up the last preset offered, otherwise the
    // first.
    m_presetCombo->setCurrentIndex(m_nWidth >= 640 ? m_presetCombo->count() - 1 : 0);
    ApplyPreset();
    SuggestBitRate();
    return;
  }
  const ZtMpegStreamInfo info = *pFile->GetStreamInfo();
  bool standard = true;
  // Code 4 is 29.97, which is index 3 of the frame rate list.
  const bool ntsc = info.nFrameRateCode == 4;
  if (pFile->IsVcd())
    ntsc ? SelectPresetText("VCD (NTSC)", "VCD (PAL)") : SelectPresetText("VCD (PAL)", "VCD (NTSC)");
  else if (pFile->IsSvcd())
    ntsc ? SelectPresetText("SVCD (NTSC)", "SVCD (PAL)") : SelectPresetText("SVCD (PAL)", "SVCD (NTSC)");
  else if (pFile->IsDvd())
    ntsc ? SelectPresetText("DVD (NTSC)", "DVD (PAL)") : SelectPresetText("DVD (PAL)", "DVD (NTSC)");
  else {
    standard = false;
    m_presetCombo->setCurrentIndex(info.nSubtype == 2 ? m_presetCombo->count() - 1 : 0);
  }
  // Must run before the clip's values are set, as it clears the size list and resets the rates.
  ApplyPreset();
  if (standard && bKeepStandard) return;
  AddUniqueAndSelect(m_sizeCombo, ZtFormat("%dx%d", pFile->GetWidth(), pFile->GetHeight()));
  // The reverse of the conversion in GetResult: code 4 selects index 3, and audio index 11 selects
  // index 4 below.
  m_frameRateCombo->setCurrentIndex(static_cast<int>(info.nFrameRateCode) - 1);
  m_bitRateEdit->setText(QString::number(pFile->GetBitRate()));
  m_vbrCheck->setChecked(info.bVbr != 0);
  m_sampleRateCombo->setCurrentIndex(static_cast<int>(info.nSampleRateIndex));
  m_audioBitRateCombo->setCurrentIndex(static_cast<int>(info.nAudioBitRateIndex) - 7);
}

// Merging leaves nothing to choose, so the controls just show the clip's values. They are disabled
// after the preset is applied, because ApplyPreset enables some of them again.
void CMpegSettingsDlg::OnRenderMerge() {
  SelectPresetForReference(0);
  for (QWidget* w : std::initializer_list<QWidget*>{
           m_presetCombo, m_sizeCombo, m_frameRateCombo, m_bitRateEdit, m_customSizeButton,
           m_advancedButton, m_vbrCheck, m_qualityCombo, m_sampleRateCombo, m_audioBitRateCombo,
           m_referenceSpin})
    w->setEnabled(false);
}

// The quality stays open here, and the reference can be changed when there are at least two
// candidates.
void CMpegSettingsDlg::OnRenderSmart() {
  SelectPresetForReference(0);
  for (QWidget* w : std::initializer_list<QWidget*>{m_descEdit, m_nameEdit, m_presetCombo, m_sizeCombo,
                                                     m_frameRateCombo, m_bitRateEdit,
                                                     m_customSizeButton, m_advancedButton, m_vbrCheck})
    w->setEnabled(false);
  m_qualityCombo->setEnabled(true);
  m_referenceSpin->setEnabled(m_candidates.size() >= 2);
}

void CMpegSettingsDlg::OnRenderFull() {
  m_descEdit->setEnabled(true);
  m_nameEdit->setEnabled(true);
  m_advancedButton->setEnabled(true);
  m_presetCombo->setEnabled(true);
  // Passes 1 so that a standard clip brings its preset and not its own deviating values.
  // ApplyPreset then decides which fields are open.
  SelectPresetForReference(1);
  m_referenceSpin->setEnabled(false);
  m_qualityCombo->setEnabled(true);
}

void CMpegSettingsDlg::OnReferenceScroll(int position) {
  if (position < 0 || position >= static_cast<int>(m_candidates.size())) return;
  m_pReference = m_candidates[static_cast<size_t>(position)];
  // Applying the new clip's preset can enable fields again, so they are locked once more below.
  SelectPresetForReference(0);
  for (QWidget* w : std::initializer_list<QWidget*>{m_presetCombo, m_sizeCombo, m_frameRateCombo,
                                                     m_bitRateEdit, m_customSizeButton,
                                                     m_advancedButton, m_vbrCheck})
    w->setEnabled(false);
}

void CMpegSettingsDlg::OnCustomSize() {
  CCustomSizeDlg dlg(this);
  int w = 0, h = 0;
  if (m_sizeCombo->currentIndex() >= 0 && ParseSizeText(m_sizeCombo->currentText(), &w, &h)) {
    dlg.m_nWidth = w;
    dlg.m_nHeight = h;
  }
  if (dlg.DoModal() != IDOK) return;
  // Rounded up to whole macroblocks, but never past the largest size the
  // size dialog accepts.
  auto round16 = [](int v, int max) {
    const int up = RoundUp(v, 16);
    return up <= max ? up : max / 16 * 16;
  };
  w = round16(dlg.m_nWidth, CCustomSizeDlg::kMaxWidth);
  h = round16(dlg.m_nHeight, CCustomSizeDlg::kMaxHeight);
  AddUniqueAndSelect(m_sizeCombo, ZtFormat("%dx%d", w, h));
  SuggestBitRate();
}

void CMpegSettingsDlg::OnVbrClicked() {
  m_bitRateLabel->setText(m_vbrCheck->isChecked() ? m_strBitRateLabelVbr : m_strBitRateLabel);
  m_bitRateLabel->repaint();
}

void CMpegSettingsDlg::OnAdvanced() {
  const int code = PresetCode();
  if (code < 0) return;
  CMpegAdvancedDlg dlg(this);
  dlg.m_bInterlaced = m_bInterlaced;
  // The member counts from -1 (not set) through 0 (bottom first) to 1 (top first), the dialog's
  // list from 0; the offset is taken off again after OK.
  dlg.m_nFieldOrder = m_nTopFirst + 1;
  dlg.m_bDeinterlace = m_bDeinterlace;
  // Codes 0 to 2, MPEG1 and VCD, do not offer interlacing.
  dlg.m_bInterlaceAllowed = code >= 3 ? 1 : 0;
  if (dlg.DoModal() != IDOK) return;
  m_bDeinterlace = dlg.m_bDeinterlace;
  m_bInterlaced = dlg.m_bInterlaced;
  m_nTopFirst = dlg.m_nFieldOrder - 1;
}

void CMpegSettingsDlg::OnTabChange() {
  // Saves the controls into the members before the page is laid out again.
  UpdateData(true);
  ShowSimplePage();
}

void CMpegSettingsDlg::ShowSimplePage() {
  for (int id : {1062, 1041, 1044, 1045, 1046, 1047, 1048, 1105, 1012, 1106, 1013, 1111, 1112})
    Show(id, true);
  for (int id : {1049, 1104, 1038, 1039, 1042, 1043, 1002, 1003, 1004, 1006, 1032, 1033, 1016, 1113,
                 1009, 1023})
    Show(id, false);
  // This also keeps SuggestBitRate from touching the rate until ApplyPreset enables the field
  // again.
  m_bitRateEdit->setEnabled(false);
}

// Puts a stored profile into the controls; without a name there is none, and the values chosen so
// far stay.
void CMpegSettingsDlg::SelectCurrentSettings() {
  const QString name = m_options.m_strProfileName.trimmed();
  m_options.m_strProfileName = name;
  if (name.isEmpty()) return;
  m_nameEdit->setText(name.toLower());
  m_descEdit->setText(ProfileDescText(m_options.m_strProfileDesc));
  m_nWidth = TextNumber(m_options.m_strWidth);
  m_nHeight = TextNumber(m_options.m_strHeight);
  m_strCurrentSize = ZtFormat("%dx%d", m_nWidth, m_nHeight);
  SelectPrefix(m_sizeCombo, m_strCurrentSize);
  // Compared by whole number, so "29.97" looks for 29 and finds the entry "29.97"; the first match
  // wins.
  const QString rate = QString::number(TextNumber(m_options.m_strFrameRate));
  for (int i = 0; i < m_frameRateCombo->count(); ++i)
    if (m_frameRateCombo->itemText(i).contains(rate)) {
      m_frameRateCombo->setCurrentIndex(i);
      break;
    }
  m_bitRateEdit->setText(m_options.m_strBitRate);
  // 44100 becomes "44", which is found in "44.1 KHz".
  const QString khz = ZtFormat("%.0f", TextNumber(m_options.m_strSampleRate) * 0.001);
  for (int i = 0; i < m_sampleRateCombo->count(); ++i)
    if (m_sampleRateCombo->itemText(i).contains(khz)) {
      m_sampleRateCombo->setCurrentIndex(i);
      break;
    }
  SelectPrefix(m_audioBitRateCombo, m_options.m_strAudioBitRate);
  m_vbrCheck->setChecked(m_options.m_bVbr != 0);
  m_bInterlaced = m_options.m_bInterlaceEncoding;
  m_bDeinterlace = m_options.m_bDeinterlace;
  m_nTopFirst = m_options.m_nTopFirst;
}

void CMpegSettingsDlg::OnOK() {
  UpdateData(true);
  if (m_presetCombo->currentIndex() < 0 || m_strBitRate.isEmpty() || m_sizeCombo->currentIndex() < 0)
    return;
  m_nPreset = PresetCode();
  ParseSizeText(m_sizeCombo->currentText(), &m_nWidth, &m_nHeight);
  const int value = TextNumber(m_strBitRate);
  if (value >= kMinBitRate && value <= kMaxBitRate) {
    EndDialogOk();
    return;
  }
  // The dialog stays open with a usable rate in the field, so pressing OK again can succeed. A VCD
  // entry of 300000, for example, is replaced by 1150000.
  const int replacement = m_nPreset <= 2 ? 1150000 : m_nPreset <= 4 ? 2500000 : m_nDvdBitRate;
  m_strBitRate = QString::number(replacement);
  m_bitRateEdit->setText(m_strBitRate);
  m_bitRateEdit->setFocus();
  Beep();
  m_tab->setCurrentIndex(1);
  OnTabChange();
}

// Relies on the members that OnOK stored.
void CMpegSettingsDlg::GetResult(CMpegResult* r) const {
  const int code = m_nPreset;
  r->nWidth = m_nWidth;
  r->nHeight = m_nHeight;
  r->nMuxType = code >= 0 && code <= 7 ? kPresets[code].muxType : 0;
  r->nFrameRateCode = m_nFrameRate + 1;
  int rate = TextNumber(m_strBitRate);
  // From here on 0 stands for no usable rate.
  if (rate < kMinBitRate || rate > kMaxBitRate) rate = 0;
  // A selected quality overrides the typed rate, which counts just when the quality list has no
  // selection.
  if (m_nQuality == 0) rate = 1152000;
  else if (m_nQuality == 1) rate = 2000000;
  else if (m_nQuality == 2) rate = 3000000;
  // The DVD presets have a fallback of 0 in the table and so end up with the DVD rate, as does an
  // unknown code.
  if (rate == 0) rate = code >= 0 && code <= 7 && kPresets[code].fallback != 0 ? kPresets[code].fallback
                                                                               : m_nDvdBitRate;
  r->nBitRate = rate;
  r->nAspectRatio = 0;
  r->nProfile = code >= 3 ? 4 : 0;
  r->nLevel = code >= 3 ? 8 : 0;
  r->nAudioBitRateIndex = m_nAudioBitRate + 7;
  r->nAudioMode = 0;
  r->nSampleRateIndex = m_nSampleRate;
  r->bVbr = m_bVbr;
  r->nEncoderOption = 1;
  r->bInterlaced = m_bInterlaced;
  r->nTopFirst = m_nTopFirst;
  r->bDeinterlace = m_bDeinterlace;
}

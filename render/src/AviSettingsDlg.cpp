/*
 * Collects the picture, codec and sound settings for an AVI export and returns them in members
 * when OK is pressed. Initialization fills the lists, takes defaults from a reference clip and
 * then lays the stored profile or last chosen values over them. Choosing a video compressor opens
 * its codec, which decides what quality, key frame and size controls are offered; that handle
 * stays open until the next choice or the destructor, and OK reads the codec's state through it.
 * Choosing an audio compressor refills the format list, and a selected format is required for OK.
 */
#include <render/AviSettingsDlg.h>

#include <render/CustomSizeDlg.h>

#include <controls/DialogLayout.h>
#include <engine/ZtAviFile.h>
#include <engine/ZtClip.h>
#include <ui/format.h>
#include <ui/message.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>

#include <cstdlib>

#include "CompressorLists.h"

namespace {

// Audio compressors that cannot write into an AVI file.
const char* const kRefusedAudio[] = {"IAC2", "INTERVIDEO", "LERNOUT", "MICROSOFT G", "SHARP G", "VORBIS ENCODER"};

// Null for no clip, for a clip without a file and for a file of another kind; callers treat all
// three as having no reference.
ZtAviFile* AviFile(ZtClip* pClip) {
  return pClip != nullptr ? dynamic_cast<ZtAviFile*>(pClip->GetFile()) : nullptr;
}

// Reads the leading digits only; empty text or text without a number gives 0.
int Number(const QString& text) { return std::atoi(text.toLatin1().constData()); }

}  // namespace

CAviSettingsDlg::CAviSettingsDlg(QWidget* parent) : CProfileSettingsDlg(parent, 132, "AVI Settings") {
  const CDialogLayout layout(QStringLiteral("AviSettings"), font());
  setFixedSize(layout.Size());
  AddProfileTab(layout);
  AddGroup(1062, layout.Text(1062), layout.Rect(1062));
  AddStatic(1056, layout.Text(1056), layout.Rect(1056));
  m_sizeCombo = AddCombo(1009, layout.Rect(1009));
  m_customSizeButton = AddPushButton(1012, layout.Text(1012), layout.Rect(1012));
  AddStatic(1055, layout.Text(1055), layout.Rect(1055));
  m_frameRateCombo = AddCombo(1067, layout.Rect(1067), true);
  AddStatic(1054, layout.Text(1054), layout.Rect(1054));
  m_videoCombo = AddCombo(1010, layout.Rect(1010));
  AddPushButton(1008, layout.Text(1008), layout.Rect(1008));
  AddStatic(1046, layout.Text(1046), layout.Rect(1046));
  m_qualityLabel = AddStatic(1015, layout.Text(1015), layout.Rect(1015));
  m_qualitySlider = AddSlider(1013, layout.Rect(1013));
  AddStatic(1053, layout.Text(1053), layout.Rect(1053));
  m_keyFrameEdit = AddEdit(1014, layout.Rect(1014));
  AddGroup(1063, layout.Text(1063), layout.Rect(1063));
  AddStatic(1052, layout.Text(1052), layout.Rect(1052));
  m_audioCombo = AddCombo(1011, layout.Rect(1011));
  AddStatic(1051, layout.Text(1051), layout.Rect(1051));
  m_formatCombo = AddCombo(1072, layout.Rect(1072));
  // The smart-render and profile controls, which the simple page hides.
  AddSmartRender(layout);
  AddStatic(1057, layout.Text(1057), layout.Rect(1057));
  AddProfileFields(layout);
  AddStatic(1038, layout.Text(1038), layout.Rect(1038));
  AddStatic(1039, layout.Text(1039), layout.Rect(1039));
  AddOkCancel(layout.Rect(IDOK), layout.Rect(IDCANCEL));

  // The activated signal comes only from the user's own choice. Code that sets an index must
  // therefore call the matching change handler itself, as ApplyReference and SelectValues do.
  connect(m_videoCombo, &QComboBox::activated, this, [this] { OnVideoCompressorChange(); });
  connect(m_audioCombo, &QComboBox::activated, this, [this] { OnAudioCompressorChange(); });
  connect(GetDlgItemAs<QPushButton>(this, 1008), &QPushButton::clicked, this, [this] { OnConfigureCodec(); });
  connect(m_customSizeButton, &QPushButton::clicked, this, [this] { OnCustomSize(); });
  // The valueChanged signal also fires when code changes the value, which is why the slider's
  // signals are blocked around some updates.
  connect(m_referenceSpin, &QSpinBox::valueChanged, this, [this](int v) { OnHScroll(m_referenceSpin, v); });
  connect(m_qualitySlider, &QSlider::valueChanged, this, [this](int v) { OnHScroll(m_qualitySlider, v); });
}

CAviSettingsDlg::~CAviSettingsDlg() { CloseCodec(); }

void CAviSettingsDlg::DoDataExchange(bool save) {
  if (save) m_strFrameRate = m_frameRateCombo->currentText();
  else m_frameRateCombo->setEditText(m_strFrameRate);
  CProfileSettingsDlg::DoDataExchange(save);
}

void CAviSettingsDlg::CloseCodec() {
  if (m_hic != nullptr) ICClose(m_hic);
  // Cleared so that a second call, as when the destructor follows a failed open, closes nothing.
  m_hic = nullptr;
}

// The slider runs from 0 to 10000, so 7550 is shown as "75 %"; the fraction is dropped.
void CAviSettingsDlg::ShowQuality(int position) { m_qualityLabel->setText(ZtFormat("%d %%", position / 100)); }

void CAviSettingsDlg::OnInitDialog() {
  UpdateData(false);
  m_strNoCompression = ResString(1110, " - No compression -");

  AddEntries(m_frameRateCombo, kOfferedFrameRates);
  // A rate outside the offered ones is added to the list, so that it can be selected.
  if (FindExact(m_frameRateCombo, m_strFrameRate) < 0) m_frameRateCombo->addItem(m_strFrameRate);
  SelectPrefix(m_frameRateCombo, m_strFrameRate);
  AddEntries(m_sizeCombo, kOfferedSizes);
  AddUniqueAndSelect(m_sizeCombo, ZtFormat("%dx%d", m_nWidth, m_nHeight));
  m_qualitySlider->blockSignals(true);
  m_qualitySlider->setRange(0, 10000);
  m_qualitySlider->blockSignals(false);

  ZtEnumCompressors(true, false, &m_videoNames, &m_videoIds);
  ZtEnumCompressors(false, true, &m_audioNames, &m_audioIds);
  FillCompressorLists();
  // The first codec after the "no compression" entry, or that entry when no codec is installed.
  m_videoCombo->setCurrentIndex(m_videoCombo->count() > 1 ? 1 : 0);
  m_frameRateCombo->setCurrentIndex(6);

  // Must come before EnterFullMode, which takes the size, rate and compressors from this clip.
  m_pReference = OfferReferenceClips(m_referenceSpin, m_candidates);
  EnterFullMode();

  m_tab->hide();
  m_bSmartOpened = OpenSmartRender();
  // With the profile name empty and the flag set, SelectCurrentSettings changes nothing, and the
  // values of the reference clip stay in place.
  if (m_bSmartOpened) {
    m_options.m_strProfileName.clear();
    m_options.m_strProfileDesc.clear();
  }
  OnTabChange();
  // Runs last so that stored values win over those the reference clip put into the controls.
  SelectCurrentSettings();

  const QRect screen = this->screen() != nullptr ? this->screen()->availableGeometry() : QRect();
  if (parentWidget() != nullptr) move(parentWidget()->geometry().center() - rect().center());
  else if (!screen.isEmpty()) move(screen.center() - rect().center());
}

void CAviSettingsDlg::FillCompressorLists() {
  ZtFillCompressorList(m_videoCombo, m_strNoCompression, m_videoNames, -1);
  ZtFillCompressorList(m_audioCombo, m_strNoCompression, m_audioNames, -1);
  m_videoCombo->setCurrentIndex(m_videoCombo->count() > 1 ? 1 : -1);
}

void CAviSettingsDlg::OnTabChange() {
  // Saves what the controls hold before the page is shown again.
  UpdateData(true);
  ShowSimplePage();
}

void CAviSettingsDlg::ShowSimplePage() {
  for (int id : {1062, 1063, 1046, 1051, 1052, 1053, 1054, 1055, 1056, 1015, 1009, 1010, 1011, 1067, 1072, 1008,
                 1012, 1013, 1014})
    Show(id, true);
  for (int id : {1003, 1006, 1032, 1033, 1038, 1039, 1042, 1043, 1057}) Show(id, false);
}

// Everything can be chosen freely here, and the reference clip only supplies starting values; its
// selector is therefore disabled.
void CAviSettingsDlg::EnterFullMode() {
  FillCompressorLists();
  ApplyReference();
  m_sizeCombo->setEnabled(true);
  // DV allows two fixed sizes only, so a custom one is not offered with it.
  m_customSizeButton->setEnabled(!m_bDvSizes);
  m_frameRateCombo->setEnabled(true);
  m_videoCombo->setEnabled(true);
  m_referenceSpin->setEnabled(false);
  // ApplyReference leaves no selection when the clip's codec is not in the list.
  if (m_videoCombo->currentIndex() < 0) m_videoCombo->setCurrentIndex(0);
  if (m_audioCombo->currentIndex() < 0) {
    m_audioCombo->setCurrentIndex(0);
    // The format list is filled by this call, so its last entry can be selected only afterwards.
    OnAudioCompressorChange();
    m_formatCombo->setCurrentIndex(m_formatCombo->count() - 1);
  }
}

// Size, rate and video compressor are locked to those of the reference clip, because copied frames
// keep them. The audio controls are left as they are.
void CAviSettingsDlg::EnterSmartMode() {
  ApplyReference();
  m_descEdit->setEnabled(false);
  m_nameEdit->setEnabled(false);
  m_sizeCombo->setEnabled(false);
  m_frameRateCombo->setEnabled(false);
  m_videoCombo->setEnabled(false);
  m_customSizeButton->setEnabled(false);
  // With fewer than two candidates there is no other clip to switch to.
  m_referenceSpin->setEnabled(m_candidates.size() >= 2);
}

void CAviSettingsDlg::ApplyReference() {
  ZtAviFile* pFile = AviFile(m_pReference);
  // Without an AVI reference the current selection stays, and only the codec controls are brought
  // up to date with it.
  if (pFile == nullptr) {
    OnVideoCompressorChange();
    return;
  }
  AddUniqueAndSelect(m_sizeCombo, ZtFormat("%dx%d", pFile->GetWidth(), pFile->GetHeight()));
  const double rate = pFile->GetFrameRate();
  // Decides between two ways of writing the rate: 29.97 gives 2997, with a remainder of 97, and is
  // shown as "29.97"; 25.0 gives 2500 and is shown as "25".
  const int hundredths = static_cast<int>(rate * 100);
  const QString rateText = hundredths % 100 != 0 ? ZtFormat("%.2f", rate) : ZtFormat("%d", static_cast<int>(rate));
  AddUniqueAndSelect(m_frameRateCombo, rateText);

  // Starts from no selection, so a handler without a matching entry is not shown as some other
  // codec.
  m_videoCombo->setCurrentIndex(-1);
  if (pFile->IsDv()) {
    SelectPrefix(m_videoCombo, "DV Video Encoder");
  } else if (QString::fromStdString(pFile->m_strVideoHandler).compare("DIB ", Qt::CaseInsensitive) == 0) {
    m_videoCombo->setCurrentIndex(0);
  } else {
    // A compressor's id has its four-character code after a backslash. For the handler "cvid" the
    // search is for "\CVID", with both sides in capitals.
    const QString wanted = "\\" + QString::fromStdString(pFile->m_strVideoHandler).toUpper();
    for (int i = 0; i < m_videoIds.size(); ++i)
      if (m_videoIds[i].toUpper().indexOf(wanted) > 0) {
        // The ids and names are parallel lists, but the combo box may order its entries
        // differently, so the entry is found by its name.
        m_videoCombo->setCurrentIndex(FindExact(m_videoCombo, m_videoNames[i]));
        break;
      }
  }
  OnVideoCompressorChange();

  const WAVEFORMATEX* audio = pFile->HasAudio() ? pFile->GetAudioFormat() : nullptr;
  // A clip without sound leaves the audio selection untouched.
  if (audio == nullptr || audio->wFormatTag == 0) return;
  // Asks the system for the display name of the clip's format tag, as the audio list is searched
  // by name and not by number.
  ACMFORMATTAGDETAILSA tag{};
  tag.cbStruct = sizeof(tag);
  tag.dwFormatTag = audio->wFormatTag;
  if (acmFormatTagDetailsA(nullptr, &tag, ACM_FORMATTAGDETAILSF_FORMATTAG) == MMSYSERR_NOERROR)
    SelectPrefix(m_audioCombo, QString::fromLocal8Bit(tag.szFormatTag));
  OnAudioCompressorChange();
  int best = 0, bestScore = 0;
  for (int i = 0; i < m_formatCombo->count(); ++i) {
    QByteArray holder;
    const WAVEFORMATEX* f = ZtFormatOfEntry(m_formatCombo, i, &holder);
    if (f == nullptr) continue;
    // Each weight exceeds the sum of the smaller ones, so the sample rate decides first, then
    // channels, sample width and data rate. A format matching only the rate scores 8 and beats one
    // matching the other three, which scores 7.
    const int score = (f->nSamplesPerSec == audio->nSamplesPerSec ? 8 : 0) + (f->nChannels == audio->nChannels ? 4 : 0) +
                      (f->wBitsPerSample == audio->wBitsPerSample ? 2 : 0) +
                      (f->nAvgBytesPerSec == audio->nAvgBytesPerSec ? 1 : 0);
    // The first of several equal formats is kept; if nothing matches, entry 0 is selected.
    if (score > bestScore) {
      best = i;
      bestScore = score;
    }
  }
  if (m_formatCombo->count() > 0) m_formatCombo->setCurrentIndex(best);
}

// Closes the previous codec and resets its controls first, then enables only what the new codec
// answers for. Each early return therefore leaves the controls disabled and empty.
void CAviSettingsDlg::OnVideoCompressorChange() {
  CloseCodec();
  Enable(1008, false);
  m_qualitySlider->setEnabled(false);
  m_keyFrameEdit->setEnabled(false);
  m_qualitySlider->blockSignals(true);
  m_qualitySlider->setValue(0);
  m_qualitySlider->blockSignals(false);
  m_qualityLabel->clear();
  m_keyFrameEdit->clear();
  if (m_videoCombo->currentIndex() < 0) return;
  const QString id = ZtCompressorId(m_videoNames, m_videoIds, SelectedText(m_videoCombo));
  const qsizetype slash = id.lastIndexOf('\\');
  // Comes before the return for ids without a code, so that switching from DV to uncompressed
  // video also brings back the full size list.
  OfferSizesFor(slash > 0 && id.mid(slash + 1).trimmed().compare(QStringLiteral("dvsd"), Qt::CaseInsensitive) == 0);
  if (slash <= 0) return;
  const QByteArray code = id.mid(slash + 1).trimmed().toLatin1();
  // A codec is opened by a code of exactly four characters; anything else cannot name one.
  if (code.size() != 4) return;
  m_hic = ICOpen(mmioFOURCC('V', 'I', 'D', 'C'), mmioFOURCC(code[0], code[1], code[2], code[3]), ICMODE_COMPRESS);
  // A codec without a settings dialog leaves the button, quality and key frame controls disabled.
  // If it did open, its handle is kept and OnOK still asks it for its state.
  if (m_hic == nullptr || ICSendMessage(m_hic, ICM_CONFIGURE, ICQUERY_DIALOG, ICMF_CONFIGURE_QUERY) != ICERR_OK) return;
  Enable(1008, true);
  // The format list is disabled while the audio choice is unusable; in that case a new video codec
  // must not make OK available.
  if (m_formatCombo->isEnabled()) Enable(IDOK, true);
  DWORD value = 0;
  if (ICSendMessage(m_hic, ICM_GETDEFAULTQUALITY, reinterpret_cast<DWORD_PTR>(&value), sizeof(value)) == ICERR_OK) {
    m_qualitySlider->setEnabled(true);
    m_qualitySlider->blockSignals(true);
    m_qualitySlider->setValue(static_cast<int>(value));
    m_qualitySlider->blockSignals(false);
    ShowQuality(static_cast<int>(value));
  }
  if (ICSendMessage(m_hic, ICM_GETDEFAULTKEYFRAMERATE, reinterpret_cast<DWORD_PTR>(&value), sizeof(value)) ==
      ICERR_OK) {
    m_keyFrameEdit->setEnabled(true);
    m_keyFrameEdit->setText(ZtFormat("%d", static_cast<int>(value)));
  }
}

void CAviSettingsDlg::OnConfigureCodec() {
  if (m_hic != nullptr) ICSendMessage(m_hic, ICM_CONFIGURE, reinterpret_cast<DWORD_PTR>(static_cast<QWidget*>(this)), 0);
}

// The instance value is the dialog pointer given to ZtListAudioFormats; TRUE asks for the next
// format.
BOOL CAviSettingsDlg::AddAudioFormat(HACMDRIVERID, ACMFORMATDETAILSA* pafd, DWORD_PTR instance, DWORD) {
  ZtAddAudioFormatEntry(reinterpret_cast<CAviSettingsDlg*>(instance)->m_formatCombo, pafd);
  return TRUE;
}

void CAviSettingsDlg::OnAudioCompressorChange() {
  m_formatCombo->clear();
  m_formatCombo->setEnabled(false);
  m_dwFormatTag = 0;
  if (m_audioCombo->currentIndex() < 0) return;
  QString name = SelectedText(m_audioCombo);
  // The display text has no id of its own, so uncompressed sound is looked up as "PCM".
  if (name == m_strNoCompression) name = "PCM";
  const QString id = ZtCompressorId(m_audioNames, m_audioIds, name);
  // The device names are part of what identifies a compressor here.
  const QString words = (id + "\\" + name).toUpper();
  for (const char* refused : kRefusedAudio)
    if (words.contains(refused)) {
      // OK stays disabled until a usable compressor is chosen. The format list is left empty and
      // disabled, which OnVideoCompressorChange checks as well.
      Enable(IDOK, false);
      return;
    }
  m_dwFormatTag = ZtFormatTagOfId(id);
  if (!ZtListAudioFormats(m_formatCombo, m_dwFormatTag, &CAviSettingsDlg::AddAudioFormat,
                          reinterpret_cast<DWORD_PTR>(this))) {
    // Entries added before the enumeration failed are removed, so OnOK finds no format and keeps
    // the dialog open.
    m_formatCombo->clear();
    return;
  }
  m_formatCombo->setEnabled(true);
  Enable(IDOK, true);
  if (m_formatCombo->currentIndex() < 0) m_formatCombo->setCurrentIndex(0);
}

void CAviSettingsDlg::OnHScroll(QWidget* from, int position) {
  if (from == m_referenceSpin) {
    // The spin box position is an index into the candidates, so values outside the list are
    // ignored.
    if (position < 0 || position >= static_cast<int>(m_candidates.size())) return;
    m_pReference = m_candidates[static_cast<size_t>(position)];
    ApplyReference();
  } else if (from == m_qualitySlider) {
    ShowQuality(position);
  }
}

// Swaps the size list between the general sizes and the two DV sizes. Changing between two codecs
// of the same group returns at once and leaves the chosen size alone.
void CAviSettingsDlg::OfferSizesFor(bool dv) {
  if (dv == m_bDvSizes) return;
  m_bDvSizes = dv;
  const QString current = SelectedText(m_sizeCombo);
  m_sizeCombo->clear();
  m_customSizeButton->setEnabled(!dv);
  if (!dv) {
    // The size chosen before the DV encoder came back with the other codecs.
    AddEntries(m_sizeCombo, kOfferedSizes);
    AddUniqueAndSelect(m_sizeCombo, m_strSizeBeforeDv.isEmpty() ? current : m_strSizeBeforeDv);
    return;
  }
  // Kept so that leaving DV can restore the user's own size.
  m_strSizeBeforeDv = current;
  m_sizeCombo->addItems({QStringLiteral("720x480"), QStringLiteral("720x576")});
  // The frame kept when it is one of them; else the one of the frame rate.
  int index = m_sizeCombo->findText(current);
  // The index follows the order of the two entries above: a rate of 25 selects 720x576, any other
  // rate 720x480.
  if (index < 0) index = m_frameRateCombo->currentText().toDouble() == 25.0 ? 1 : 0;
  m_sizeCombo->setCurrentIndex(index);
}

void CAviSettingsDlg::OnCustomSize() {
  CCustomSizeDlg dlg(this);
  int width = 0, height = 0;
  // If the current text is not a size, the dialog opens with its own values.
  if (ParseSizeText(SelectedText(m_sizeCombo), &width, &height)) {
    dlg.m_nWidth = width;
    dlg.m_nHeight = height;
  }
  if (dlg.DoModal() != IDOK) return;
  // Rounds the width up to a multiple of 8 and the height up to an even number: 721x481 becomes
  // 728x482.
  width = (dlg.m_nWidth + 7) / 8 * 8;
  height = (dlg.m_nHeight + 1) / 2 * 2;
  AddUniqueAndSelect(m_sizeCombo, ZtFormat("%dx%d", width, height));
}

void CAviSettingsDlg::SelectCurrentSettings() {
  const CAviOptionValues& o = m_options;
  // A blank profile name means that no profile is in use, so the last chosen values are taken if
  // there are any.
  if (o.m_strProfileName.trimmed().isEmpty()) {
    // A smart render takes its values from the reference clip.
    if (m_bHasLastChosen && !m_bSmartOpened) SelectValues(m_lastChosen);
    return;
  }
  ShowProfile(o.m_strProfileName, o.m_strProfileDesc);
  SelectValues(o);
}

// The order matters: each compressor handler resets the controls that depend on it, so the
// compressor is selected first and its quality, key frame or format afterwards.
void CAviSettingsDlg::SelectValues(const CAviOptionValues& o) {
  m_nWidth = Number(o.m_strWidth);
  m_nHeight = Number(o.m_strHeight);
  SelectPrefix(m_sizeCombo, ZtFormat("%dx%d", m_nWidth, m_nHeight));
  const double rate = o.m_strFrameRate.toDouble();
  // Rates are compared as numbers, so "25" and "25.00" are the same rate.
  for (int i = 0; i < m_frameRateCombo->count(); ++i)
    if (m_frameRateCombo->itemText(i).toDouble() == rate) {
      m_frameRateCombo->setCurrentIndex(i);
      break;
    }
  // Text that is not in the list leaves the selection unchanged.
  auto selectIgnoringCase = [](QComboBox* combo, const QString& text) {
    for (int i = 0; i < combo->count(); ++i)
      if (combo->itemText(i).compare(text, Qt::CaseInsensitive) == 0) {
        combo->setCurrentIndex(i);
        return;
      }
  };
  selectIgnoringCase(m_videoCombo, o.m_strVideoName);
  OnVideoCompressorChange();
  // Selected again because the codec may have exchanged the size list in the meantime.
  SelectPrefix(m_sizeCombo, ZtFormat("%dx%d", m_nWidth, m_nHeight));
  m_qualitySlider->setValue(Number(o.m_strQuality));
  // Called directly because the slider sends no signal when its value is already the same. It
  // reads the slider, which has limited the stored number to its range.
  ShowQuality(m_qualitySlider->value());
  m_keyFrameEdit->setText(o.m_strKeyFrame);
  selectIgnoringCase(m_audioCombo, o.m_strAudioName);
  OnAudioCompressorChange();
  selectIgnoringCase(m_formatCombo, o.m_strAudioFormatName);
}

// Stays open when the format, size or video compressor is missing. The ids are cleared before that
// check, and an uncompressed choice leaves them empty.
void CAviSettingsDlg::OnOK() {
  m_strVideoId.clear();
  m_strAudioId.clear();
  if (m_formatCombo->currentIndex() < 0 || m_sizeCombo->currentIndex() < 0 || m_videoCombo->currentIndex() < 0)
    return;
  m_strAudioFormatName = SelectedText(m_formatCombo);
  ParseSizeText(SelectedText(m_sizeCombo), &m_nWidth, &m_nHeight);
  const QString video = SelectedText(m_videoCombo);
  if (m_videoNames.contains(video)) {
    m_strVideoId = ZtCompressorId(m_videoNames, m_videoIds, video);
    m_strVideoName = video;
  }
  m_state.clear();
  if (m_hic != nullptr) {
    // The first call, without a buffer, returns the size of the codec's state and the second fills
    // it in. If the second reports another size, the state is discarded and not stored half
    // filled.
    const LRESULT size = ICSendMessage(m_hic, ICM_GETSTATE, 0, 0);
    if (size > 0) {
      m_state.resize(static_cast<size_t>(size));
      if (ICSendMessage(m_hic, ICM_GETSTATE, reinterpret_cast<DWORD_PTR>(m_state.data()), m_state.size()) != size)
        m_state.clear();
    }
    // A disabled control means the codec gave no default for it, so the member keeps its earlier
    // value.
    if (m_qualitySlider->isEnabled()) m_nQuality = m_qualitySlider->value();
    if (m_keyFrameEdit->isEnabled()) m_nKeyFrame = Number(m_keyFrameEdit->text());
  }
  const QString audio = SelectedText(m_audioCombo);
  if (m_audioCombo->currentIndex() >= 0 && m_audioNames.contains(audio)) {
    m_strAudioId = ZtCompressorId(m_audioNames, m_audioIds, audio);
    m_strAudioName = audio;
  }
  m_audioFormat = ZtSelectedFormat(m_formatCombo);
  // Moves the remaining controls, the typed frame rate among them, into their members.
  UpdateData(true);
  // Smart rendering copies from the reference: without one there is nothing
  // to copy.
  if (m_pReference == nullptr) m_bSmart = 0;
  EndDialogOk();
}

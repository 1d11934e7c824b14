/*
 * Finds the installed compressors and the formats of the audio ones, and keeps both in a shape
 * that combo boxes can hold. A chosen name leads to an identifier, an audio identifier to its
 * format tag, and the tag to the formats listed by the compression manager. Listing works through
 * the caller's callback, which has to put its entries into the same combo that is passed in. COM
 * must already be initialised on the calling thread for the enumeration.
 */
#include "CompressorLists.h"

#include <com/comptr.h>
#include <dshow/dshow.h>
#include <vfw/compressors.h>

#include <QComboBox>

#include <algorithm>
#include <cstring>

namespace {

constexpr int kFormatRole = Qt::UserRole + 1;

// ok tells an empty text from one that is missing or of another type; both come back as an empty
// string.
QString ReadText(IPropertyBag* bag, const wchar_t* name, bool* ok) {
  VARIANT v{};
  v.vt = VT_BSTR;
  *ok = SUCCEEDED(bag->Read(name, &v, nullptr)) && v.vt == VT_BSTR && v.bstrVal != nullptr;
  QString text = *ok ? QString::fromWCharArray(v.bstrVal) : QString();
  VariantClear(&v);
  return text;
}

}  // namespace

void ZtEnumCompressors(bool video, bool skipIac2, QStringList* names, QStringList* ids) {
  names->clear();
  ids->clear();
  ZtRegisterCompressorCategories();
  ComPtr<ICreateDevEnum> devices;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                              reinterpret_cast<void**>(devices.GetAddressOf()))))
    return;
  ComPtr<IEnumMoniker> monikers;
  // An empty category gives S_FALSE and no enumerator, which a plain failure test would let
  // through.
  if (devices->CreateClassEnumerator(video ? CLSID_VideoCompressorCategory : CLSID_AudioCompressorCategory,
                                     monikers.GetAddressOf(), 0) != S_OK ||
      !monikers)
    return;
  IMoniker* raw = nullptr;
  while (monikers->Next(1, &raw, nullptr) == S_OK) {
    ComPtr<IMoniker> moniker;
    // Next has already counted a reference for the caller. Attach takes it over without adding
    // one, so each way out of the loop body releases it.
    moniker.Attach(raw);
    ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(bag.GetAddressOf()))))
      continue;
    bool named = false, hasClass = false;
    const QString name = ReadText(bag.Get(), L"FriendlyName", &named);
    // The text itself is dropped; an entry merely has to have a class to be listed.
    ReadText(bag.Get(), L"CLSID", &hasClass);
    if (!named || !hasClass) continue;
    if (skipIac2 && name == "IAC2") continue;
    ComPtr<IBindCtx> ctx;
    LPOLESTR display = nullptr;
    if (FAILED(CreateBindCtx(0, ctx.GetAddressOf())) || FAILED(moniker->GetDisplayName(ctx.Get(), nullptr, &display)) ||
        display == nullptr)
      continue;
    // Both lists grow only after everything has been read, which keeps them matched index for
    // index.
    names->append(name);
    ids->append(QString::fromWCharArray(display));
    CoTaskMemFree(display);
  }
}

void ZtFillCompressorList(QComboBox* combo, const QString& noCompression, const QStringList& names, int index) {
  combo->clear();
  combo->addItem(noCompression);
  combo->addItems(names);
  combo->setCurrentIndex(index);
}

QString ZtCompressorId(const QStringList& names, const QStringList& ids, const QString& name) {
  const int i = static_cast<int>(names.indexOf(name));
  // With two compressors of the same name the first one's identifier is returned.
  return i >= 0 && i < ids.size() ? ids[i] : QString();
}

DWORD ZtFormatTagOfId(const QString& id) {
  const qsizetype slash = id.lastIndexOf('\\');
  if (slash <= 0) return 0;
  // The decimal tag followed by the name; an identifier of the earlier form
  // holds four hexadecimal digits alone.
  const QString code = QString::fromStdString(ZtCurrentAudioCompressorId(id.toStdString())).mid(slash + 1);
  // When the converted identifier ends in "\85MPEG Layer-3", the scan stops after two digits and
  // the tag is 85. The cut uses the backslash position of the identifier as passed in, so the
  // conversion has to leave the part before it at the same length.
  qsizetype digits = 0;
  while (digits < code.size() && code[digits].isDigit()) ++digits;
  bool ok = false;
  const uint tag = code.left(digits).toUInt(&ok, 10);
  // Digits with no name behind them give 0, as does a number that would not fit the 16-bit tag
  // field.
  return ok && digits < code.size() && tag >= 1 && tag <= 0xFFFF ? tag : 0;
}

void ZtAddAudioFormatEntry(QComboBox* formats, const ACMFORMATDETAILSA* pafd) {
  // 16 bytes is a PCM block that ends before the extra-size field.
  if (pafd == nullptr || pafd->pwfx == nullptr || pafd->cbwfx < 16) return;
  static const DWORD kRates[] = {48000, 44100, 32000, 22050, 11025, 8000};
  const WAVEFORMATEX* wf = pafd->pwfx;
  if (std::find(std::begin(kRates), std::end(kRates), wf->nSamplesPerSec) == std::end(kRates)) return;
  // PCM is 18 bytes with no extra bytes; the others as long as their extra
  // bytes say, but never past what the manager filled.
  size_t size = sizeof(WAVEFORMATEX);
  if (wf->wFormatTag != WAVE_FORMAT_PCM && pafd->cbwfx >= sizeof(WAVEFORMATEX))
    size = std::min<size_t>(sizeof(WAVEFORMATEX) + wf->cbSize, pafd->cbwfx);
  // Filled with zeros first, so a 16-byte source still yields a whole 18-byte header. A non-PCM
  // format with 12 extra bytes takes 30, provided the manager filled that many.
  QByteArray copy(static_cast<qsizetype>(size), '\0');
  std::memcpy(copy.data(), wf, std::min<size_t>(size, pafd->cbwfx));
  auto* head = reinterpret_cast<WAVEFORMATEX*>(copy.data());
  head->cbSize = static_cast<WORD>(size - sizeof(WAVEFORMATEX));
  // The text may fill its array without a closing zero, so the search for its end is bounded.
  formats->addItem(QString::fromLocal8Bit(pafd->szFormat, static_cast<qsizetype>(strnlen(pafd->szFormat, sizeof(pafd->szFormat)))));
  formats->setItemData(formats->count() - 1, copy, kFormatRole);
}

bool ZtListAudioFormats(QComboBox* formats, DWORD tag, ACMFORMATENUMCBA callback, DWORD_PTR instance) {
  if (tag == 0) return false;
  // The manager states the largest format block of its drivers, so one buffer serves for whatever
  // is enumerated.
  DWORD largest = 0;
  if (acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &largest) != MMSYSERR_NOERROR || largest < sizeof(WAVEFORMATEX))
    return false;
  std::vector<BYTE> buffer(largest, 0);
  auto* wf = reinterpret_cast<WAVEFORMATEX*>(buffer.data());
  // The flag used below restricts the enumeration to this tag, and it requires the tag to be the
  // same here and in the details.
  wf->wFormatTag = static_cast<WORD>(tag);
  ACMFORMATDETAILSA details{};
  details.cbStruct = sizeof(details);
  details.dwFormatTag = tag;
  details.pwfx = wf;
  details.cbwfx = largest;
  if (acmFormatEnumA(nullptr, &details, callback, instance, ACM_FORMATENUMF_WFORMATTAG) != MMSYSERR_NOERROR)
    return false;
  // Entries present before the call count too, so the answer is about this tag only if the combo
  // was empty.
  return formats->count() > 0;
}

const WAVEFORMATEX* ZtFormatOfEntry(const QComboBox* formats, int index, QByteArray* holder) {
  if (index < 0 || index >= formats->count()) return nullptr;
  *holder = formats->itemData(index, kFormatRole).toByteArray();
  // The pointer leads into holder and is good only while the caller keeps that array alive and
  // unchanged.
  return holder->size() >= static_cast<qsizetype>(sizeof(WAVEFORMATEX)) ? reinterpret_cast<const WAVEFORMATEX*>(holder->constData())
                                                                         : nullptr;
}

std::vector<BYTE> ZtSelectedFormat(const QComboBox* formats) {
  QByteArray holder;
  const WAVEFORMATEX* wf = ZtFormatOfEntry(formats, formats->currentIndex(), &holder);
  if (wf == nullptr) return {};
  // The block is its 18 bytes and its extra bytes, all inside the entry's copy.
  const size_t size = std::min<size_t>(sizeof(WAVEFORMATEX) + wf->cbSize, static_cast<size_t>(holder.size()));
  const auto* bytes = reinterpret_cast<const BYTE*>(holder.constData());
  std::vector<BYTE> out(bytes, bytes + size);
  reinterpret_cast<WAVEFORMATEX*>(out.data())->cbSize = static_cast<WORD>(size - sizeof(WAVEFORMATEX));
  return out;
}

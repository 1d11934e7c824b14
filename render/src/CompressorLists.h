// What the AVI, WMV and WAV settings dialogs share: the frame rates and sizes
// they offer, the compressors of a device category as names and identifiers,
// and the audio formats of a compressor as combo entries that own a copy of
// their format block.
#pragma once

#include <win/types.h>
#include <vfw/vfw.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

class QComboBox;

// The frame rates and frame sizes the AVI and WMV dialogs offer.
inline constexpr const char* kOfferedFrameRates[] = {"10", "20", "23", "23.976", "24", "25", "29.97", "30"};
inline constexpr const char* kOfferedSizes[] = {"160x120", "320x240", "352x240", "352x288", "480x480",
                                                "480x576", "640x480", "720x480", "720x576"};

// Friendly names and moniker display names, index for index. skipIac2
// leaves out the audio compressor named exactly "IAC2".
void ZtEnumCompressors(bool video, bool skipIac2, QStringList* names, QStringList* ids);

// A compressor list: the no-compression entry, then the names; index is
// selected (-1 for none).
void ZtFillCompressorList(QComboBox* combo, const QString& noCompression, const QStringList& names, int index);

// The identifier of the entry named exactly name; empty when none is.
QString ZtCompressorId(const QStringList& names, const QStringList& ids, const QString& name);

// The wave format tag that ends an audio compressor's identifier (after its
// last backslash, four hexadecimal digits); 0 when there is none.
DWORD ZtFormatTagOfId(const QString& id);

// Adds one format that the compression manager lists: skipped below 16
// bytes or at a sample rate other than 48000, 44100, 32000, 22050, 11025 and
// 8000 Hz. The entry owns a copy of at most cbwfx bytes, at least 18, whose
// extra-size field counts only the bytes copied.
void ZtAddAudioFormatEntry(QComboBox* formats, const ACMFORMATDETAILSA* pafd);

// Lists the formats of the compressor of tag through the compression
// manager; false when it lists none.
bool ZtListAudioFormats(QComboBox* formats, DWORD tag, ACMFORMATENUMCBA callback, DWORD_PTR instance);

// The selected entry's format block (empty without a selection).
std::vector<BYTE> ZtSelectedFormat(const QComboBox* formats);
const WAVEFORMATEX* ZtFormatOfEntry(const QComboBox* formats, int index, QByteArray* holder);

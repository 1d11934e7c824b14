/*
 * Turns the first sector and program-chain table of a DVD title-set information file into the
 * stream list the splitter shows and selects from. Ifo_Open does the bounds checking once, so the
 * counting and attribute functions index the sector and the PGC bytes without checks of their own.
 * Ifo_ParseFile runs them over each PGC and stores the results in g_records; Ifo_FillStreamInfo
 * calls it, copies one record into the caller's structure and frees them all. g_records is shared
 * by the whole process and has no lock, so calls that parse, read or free it must not overlap.
 */
#include <splitter/IfoReader.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

std::uint32_t Be16(const BYTE* p) { return (static_cast<std::uint32_t>(p[0]) << 8) | p[1]; }
// The casts come before the shifts because a BYTE promotes to int, and a first byte of 0x80 or
// more shifted left by 24 would not fit there.
std::uint32_t Be32(const BYTE* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

// Two letters and a terminator, then the name; with char members only there is no padding, so an
// entry is 3 + 20 = 23 bytes.
struct LanguageEntry {
  char code[3];
  char name[20];
};

// The first entry stands for an unspecified language, the last for any code not listed.
constexpr LanguageEntry kLanguages[] = {
    {"  ", "Not Specified"},
    {"aa", "Afar"},
    {"ab", "Abkhazian"},
    {"af", "Afrikaans"},
    {"am", "Amharic"},
    {"ar", "Arabic"},
    {"as", "Assamese"},
    {"ay", "Aymara"},
    {"az", "Azerbaijani"},
    {"ba", "Bashkir"},
    {"be", "Byelorussian"},
    {"bg", "Bulgarian"},
    {"bh", "Bihari"},
    {"bi", "Bislama"},
    {"bn", "Bengali"},
    {"bo", "Tibetan"},
    {"br", "Breton"},
    {"ca", "Catalan"},
    {"co", "Corsican"},
    {"cs", "Czech"},
    {"cy", "Welsh"},
    {"da", "Danish"},
    {"de", "German"},
    {"dz", "Bhutani"},
    {"el", "Greek"},
    {"en", "English"},
    {"eo", "Esperanto"},
    {"es", "Spanish"},
    {"et", "Estonian"},
    {"eu", "Basque"},
    {"fa", "Persian"},
    {"fi", "Finnish"},
    {"fj", "Fiji"},
    {"fo", "Faroese"},
    {"fr", "French"},
    {"fy", "Frisian"},
    {"ga", "Irish"},
    {"gd", "Scots Gaelic"},
    {"gl", "Galician"},
    {"gn", "Guarani"},
    {"gu", "Gujarati"},
    {"ha", "Hausa"},
    {"he", "Hebrew"},
    {"hi", "Hindi"},
    {"hr", "Croatian"},
    {"hu", "Hungarian"},
    {"hy", "Armenian"},
    {"ia", "Interlingua"},
    {"id", "Indonesian"},
    {"ie", "Interlingue"},
    {"ik", "Inupiak"},
    {"in", "Indonesian"},
    {"is", "Icelandic"},
    {"it", "Italian"},
    {"iu", "Inuktitut"},
    {"iw", "Hebrew"},
    {"ja", "Japanese"},
    {"ji", "Yiddish"},
    {"jw", "Javanese"},
    {"ka", "Georgian"},
    {"kk", "Kazakh"},
    {"kl", "Greenlandic"},
    {"km", "Cambodian"},
    {"kn", "Kannada"},
    {"ko", "Korean"},
    {"ks", "Kashmiri"},
    {"ku", "Kurdish"},
    {"ky", "Kirghiz"},
    {"la", "Latin"},
    {"ln", "Lingala"},
    {"lo", "Laothian"},
    {"lt", "Lithuanian"},
    {"lv", "Latvian"},
    {"mg", "Malagasy"},
    {"mi", "Maori"},
    {"mk", "Macedonian"},
    {"ml", "Malayalam"},
    {"mn", "Mongolian"},
    {"mo", "Moldavian"},
    {"mr", "Marathi"},
    {"ms", "Malay"},
    {"mt", "Maltese"},
    {"my", "Burmese"},
    {"na", "Nauru"},
    {"ne", "Nepali"},
    {"nl", "Dutch"},
    {"no", "Norwegian"},
    {"oc", "Occitan"},
    {"om", "Oromo"},
    {"or", "Oriya"},
    {"pa", "Punjabi"},
    {"pl", "Polish"},
    {"ps", "Pashto"},
    {"pt", "Portuguese"},
    {"qu", "Quechua"},
    {"rm", "Rhaeto-Romance"},
    {"rn", "Kirundi"},
    {"ro", "Romanian"},
    {"ru", "Russian"},
    {"rw", "Kinyarwanda"},
    {"sa", "Sanskrit"},
    {"sd", "Sindhi"},
    {"sg", "Sangho"},
    {"sh", "Serbo-Croatian"},
    {"si", "Sinhalese"},
    {"sk", "Slovak"},
    {"sl", "Slovenian"},
    {"sm", "Samoan"},
    {"sn", "Shona"},
    {"so", "Somali"},
    {"sq", "Albanian"},
    {"sr", "Serbian"},
    {"ss", "Siswati"},
    {"st", "Sesotho"},
    {"su", "Sundanese"},
    {"sv", "Swedish"},
    {"sw", "Swahili"},
    {"ta", "Tamil"},
    {"te", "Telugu"},
    {"tg", "Tajik"},
    {"th", "Thai"},
    {"ti", "Tigrinya"},
    {"tk", "Turkmen"},
    {"tl", "Tagalog"},
    {"tn", "Setswana"},
    {"to", "Tonga"},
    {"tr", "Turkish"},
    {"ts", "Tsonga"},
    {"tt", "Tatar"},
    {"tw", "Twi"},
    {"ug", "Uighur"},
    {"uk", "Ukrainian"},
    {"ur", "Urdu"},
    {"uz", "Uzbek"},
    {"vi", "Vietnamese"},
    {"vo", "Volapuk"},
    {"wo", "Wolof"},
    {"xh", "Xhosa"},
    {"yi", "Yiddish"},
    {"yo", "Yoruba"},
    {"za", "Zhuang"},
    {"zh", "Chinese"},
    {"zu", "Zulu"},
    {{0, 0, 0}, "???"},
};
static_assert(sizeof(kLanguages) / sizeof(kLanguages[0]) == 144);
static_assert(sizeof(LanguageEntry) == 23);

// Byte offsets into the first sector. The counts are 16-bit; the attribute arrays behind them have
// 8 bytes per audio stream and 6 per subpicture stream.
constexpr std::size_t kAudioCountOffset = 0x202;
constexpr std::size_t kAudioAttrOffset = 0x204;
constexpr std::size_t kSubpictureCountOffset = 0x254;
constexpr std::size_t kSubpictureAttrOffset = 0x256;
constexpr std::size_t kVideoAttrOffset = 0x200;
constexpr std::size_t kPgcTableSectorOffset = 0xCC;

std::vector<IfoPgcRecord> g_records;

// The limit of 8 keeps the two-byte audio controls in PGC bytes 12 to 27, just before the
// subpicture controls that start at byte 28.
int AudioControlCount(const IfoFile* ifo) {
  const std::uint32_t n = Be16(ifo->sector.data() + kAudioCountOffset);
  return static_cast<int>(n > 8 ? 8 : n);
}

// The limit of 32 keeps the four-byte controls in PGC bytes 28 to 155, clear of the palette at
// 164.
int SubpictureControlCount(const IfoFile* ifo) {
  const std::uint32_t n = Be16(ifo->sector.data() + kSubpictureCountOffset);
  return static_cast<int>(n > 32 ? 32 : n);
}

// The stream numbers that subpicture control k names for the set's display modes.
int SubpictureNumbers(const IfoFile* ifo, const BYTE* control, int numbers[3]) {
  // The low two bits of the video attributes pick the bytes to use. For a control 80 01 02 03, bit
  // 0 set gives stream 0 alone, bit 1 alone gives 2 and 1, and neither gives 2, 1 and 3. The mask
  // 0x1F drops the availability flag and keeps each number below 32, the size of the arrays it
  // indexes.
  const BYTE f = ifo->sector[kVideoAttrOffset];
  if (f & 1) {
    numbers[0] = control[0] & 0x1F;
    return 1;
  }
  numbers[0] = control[2] & 0x1F;
  numbers[1] = control[1] & 0x1F;
  if (f & 2) return 2;
  numbers[2] = control[3] & 0x1F;
  return 3;
}

}  // namespace

BufFile* BufFile_Create(const char* path) {
  if (!path) return nullptr;
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return nullptr;
  BufFile* f = new (std::nothrow) BufFile;
  if (!f) {
    std::fclose(file);
    return nullptr;
  }
  f->file = file;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long end = std::ftell(file);
    // ftell returns -1 on failure; the length then becomes 0 and Ifo_Open refuses the file, since
    // no table fits in it.
    f->length = end > 0 ? end : 0;
  }
  std::fseek(file, 0, SEEK_SET);
  return f;
}

int BufFile_Seek(BufFile* f, std::int64_t offset, int origin) {
  if (!f || !f->file) return -1;
  return std::fseek(f->file, static_cast<long>(offset), origin);
}

// The result can be less than size at the end of the file or on an error, so callers compare it
// with the count they need; -1 means there is no open file.
std::int64_t BufFile_Read(BufFile* f, void* buffer, std::size_t size) {
  if (!f || !f->file) return -1;
  return static_cast<std::int64_t>(std::fread(buffer, 1, size, f->file));
}

void BufFile_Close(BufFile* f) {
  if (!f) return;
  if (f->file) std::fclose(f->file);
  delete f;
}

// Each stage runs only while ok holds, and all paths meet at one exit that closes the file and, on
// failure, deletes the half-built object. A non-null result belongs to the caller, who ends it
// with Ifo_Close.
IfoFile* Ifo_Open(const char* path) {
  BufFile* f = BufFile_Create(path);
  if (!f) return nullptr;
  IfoFile* ifo = new (std::nothrow) IfoFile;
  bool ok = ifo != nullptr;
  try {
    if (ok) {
      ifo->sector.assign(kIfoSector, 0);
      // The signature is compared only after a full sector was read, so a shorter file is refused.
      ok = BufFile_Read(f, ifo->sector.data(), kIfoSector) == static_cast<std::int64_t>(kIfoSector) &&
           std::memcmp(ifo->sector.data(), "DVDVIDEO-VTS", 12) == 0;
    }
    // The PGC information table must lie inside the file, whatever its header says.
    std::int64_t tableOffset = 0;
    if (ok) {
      // The header gives a sector number, multiplied in 64 bits so that even the largest value
      // cannot wrap. Sector 0 is refused, and the 8-byte table header must fit before the end of
      // the file.
      tableOffset = static_cast<std::int64_t>(Be32(ifo->sector.data() + kPgcTableSectorOffset)) * 2048;
      ok = tableOffset > 0 && tableOffset + 8 <= f->length;
    }
    std::uint64_t tableSize = 0;
    if (ok) {
      // The table's size is not known yet, so at most one sector is read first; the check above
      // leaves at least 8 bytes, enough for the size field at offset 4.
      const std::int64_t first = std::min<std::int64_t>(kIfoSector, f->length - tableOffset);
      ifo->table.assign(static_cast<std::size_t>(first), 0);
      ok = BufFile_Seek(f, tableOffset, SEEK_SET) == 0 && BufFile_Read(f, ifo->table.data(), ifo->table.size()) == first;
      if (ok) {
        // The field holds the offset of the table's last byte, hence the 1: 0x7F means 128 bytes.
        // Adding in 64 bits keeps 0xFFFFFFFF from wrapping to 0.
        tableSize = static_cast<std::uint64_t>(Be32(ifo->table.data() + 4)) + 1;
        ok = tableSize >= 8 && tableSize <= static_cast<std::uint64_t>(f->length - tableOffset);
      }
    }
    // A table longer than the first read is read again from its start. Its size is already bounded
    // by the file, so a false header cannot ask for more memory than the file is long.
    if (ok && tableSize > ifo->table.size()) {
      ifo->table.assign(static_cast<std::size_t>(tableSize), 0);
      ok = BufFile_Seek(f, tableOffset, SEEK_SET) == 0 &&
           BufFile_Read(f, ifo->table.data(), ifo->table.size()) == static_cast<std::int64_t>(tableSize);
    }
    if (ok) {
      // Cuts off what the first read took beyond a short table, so that table.size() is the
      // declared size Ifo_PgcAt checks against.
      ifo->table.resize(static_cast<std::size_t>(tableSize));
      ifo->pgcCount = Be16(ifo->table.data());
      // An 8-byte header is followed by 8 bytes per PGC, so 3 PGCs need at least 32 bytes.
      ok = 8 + 8 * static_cast<std::uint64_t>(ifo->pgcCount) <= tableSize;
    }
    // Every PGC must lie whole inside the table.
    for (std::uint32_t i = 0; ok && i < ifo->pgcCount; ++i) {
      // The second half of an entry is the PGC's offset from the table start; a value below 8
      // would point into the header.
      const std::uint64_t off = Be32(ifo->table.data() + 8 + 8 * i + 4);
      ok = off >= 8 && off + kIfoPgcBytes <= tableSize;
    }
  } catch (const std::bad_alloc&) {
    // A failed allocation becomes an ordinary refusal, so the file is still closed below.
    ok = false;
  }
  BufFile_Close(f);
  if (!ok) {
    delete ifo;
    return nullptr;
  }
  return ifo;
}

void Ifo_Close(IfoFile* ifo) { delete ifo; }

std::uint32_t Ifo_GetPgcCount(const IfoFile* ifo) { return ifo ? ifo->pgcCount : 0; }

// The pointer leads into ifo->table and is valid only until Ifo_Close. For a file that passed
// Ifo_Open, null means an index out of range.
const BYTE* Ifo_PgcAt(const IfoFile* ifo, std::uint32_t index) {
  if (!ifo || index >= ifo->pgcCount) return nullptr;
  const std::uint64_t off = Be32(ifo->table.data() + 8 + 8 * index + 4);
  if (off + kIfoPgcBytes > ifo->table.size()) return nullptr;
  return ifo->table.data() + off;
}

const char* Ifo_LanguageName(const BYTE code[2]) {
  constexpr std::size_t count = sizeof(kLanguages) / sizeof(kLanguages[0]);
  for (std::size_t i = 0; i < count; ++i)
    if (static_cast<BYTE>(kLanguages[i].code[0]) == code[0] && static_cast<BYTE>(kLanguages[i].code[1]) == code[1])
      return kLanguages[i].name;
  return kLanguages[count - 1].name;
}

const char* Ifo_AudioCodingName(int codingMode) {
  static constexpr const char* kNames[8] = {"AC3", "???", "MPEG1", "MPEG2ext", "LPCM", "???", "DTS", ""};
  return kNames[codingMode & 7];
}

// Streams inside private stream 0xBD get a sub-stream id counted from a base per coding: AC3
// number 2 is 0x82, LPCM number 1 is 0xA1. The other codings set streamId to 0 and put their
// number or id in substreamId.
void Ifo_FormatStreamId(int codingMode, int n, BYTE* streamId, BYTE* substreamId) {
  switch (codingMode & 7) {
    case 0: *streamId = 0xBD; *substreamId = static_cast<BYTE>(0x80 + n); break;
    case 1: *streamId = 0; *substreamId = static_cast<BYTE>(n); break;
    case 2: *streamId = 0; *substreamId = static_cast<BYTE>(0xC0 + n); break;
    case 3: *streamId = 0; *substreamId = static_cast<BYTE>(0xC8 + n); break;
    case 4: *streamId = 0xBD; *substreamId = static_cast<BYTE>(0xA0 + n); break;
    case 5:
    case 6: *streamId = 0xBD; *substreamId = static_cast<BYTE>(0x88 + n); break;
    default: *streamId = 0; *substreamId = static_cast<BYTE>(n + 1); break;
  }
}

// Each available audio control is one stream of the PGC: its stream number
// gives the DVD sub-stream id, its index the attributes.
int Ifo_CountAudioStreams(const IfoFile* ifo, const BYTE* pgc) {
  const int n = AudioControlCount(ifo);
  int count = 0;
  for (int k = 0; k < n; ++k) count += (pgc[12 + 2 * k] & 0x80) ? 1 : 0;
  return count;
}

// n counts available controls only: with controls 0 and 2 available, n = 1 selects control 2. The
// attributes are then taken at index 2, while the id uses the stream number in that control's low
// three bits.
IfoAudioAttributes Ifo_GetAudioAttributes(const IfoFile* ifo, const BYTE* pgc, int n) {
  IfoAudioAttributes a;
  const int controls = AudioControlCount(ifo);
  int seen = 0;
  for (int k = 0; k < controls; ++k) {
    const BYTE c = pgc[12 + 2 * k];
    if (!(c & 0x80) || seen++ != n) continue;
    const int s = c & 7;
    const BYTE* attr = ifo->sector.data() + kAudioAttrOffset + 8 * k;
    const int coding = attr[0] >> 5;
    a.language = Ifo_LanguageName(attr + 2);
    a.coding = Ifo_AudioCodingName(coding);
    // The field stores channels less one, so 5 means 6 channels.
    a.channels = (attr[1] & 7) + 1;
    Ifo_FormatStreamId(coding, s, &a.streamId, &a.substreamId);
    const int freq = (attr[1] >> 4) & 3;
    // Codes 2 and 3 give 0, which stands for an unknown rate.
    a.sampleRateKHz = freq == 0 ? 48 : freq == 1 ? 96 : 0;
    a.available = true;
    break;
  }
  return a;
}

int Ifo_CountSubpictureStreams(const IfoFile* ifo, const BYTE* pgc) {
  // Several controls, or several modes of one control, may name the same stream; marking numbers
  // instead of adding them up counts it once.
  bool marked[32] = {};
  const int controls = SubpictureControlCount(ifo);
  for (int k = 0; k < controls; ++k) {
    const BYTE* c = pgc + 28 + 4 * k;
    if (!(c[0] & 0x80)) continue;
    int numbers[3];
    const int m = SubpictureNumbers(ifo, c, numbers);
    for (int i = 0; i < m; ++i) marked[numbers[i]] = true;
  }
  int count = 0;
  for (bool m : marked) count += m ? 1 : 0;
  return count;
}

IfoSubpictureAttributes Ifo_GetSubpictureAttributes(const IfoFile* ifo, const BYTE* pgc, int n,
                                                    BYTE palette[16][3]) {
  // Maps a stream number to the control naming it, -1 for none; a later control replaces an
  // earlier one. Walking it upwards makes n follow the stream numbers: with streams 0 and 3 named,
  // n = 1 gives stream 3, id 0x23.
  int control[32];
  for (int& c : control) c = -1;
  const int controls = SubpictureControlCount(ifo);
  for (int k = 0; k < controls; ++k) {
    const BYTE* c = pgc + 28 + 4 * k;
    if (!(c[0] & 0x80)) continue;
    int numbers[3];
    const int m = SubpictureNumbers(ifo, c, numbers);
    // Every stream a control names is listed, whatever its number.
    for (int i = 0; i < m; ++i) control[numbers[i]] = k;
    // The palette is written whatever n is, but only if some control is available; byte 0 of each
    // four-byte colour is skipped.
    for (int col = 0; col < 16; ++col) {
      const BYTE* p = pgc + 164 + 4 * col;
      palette[col][0] = p[1];
      palette[col][1] = p[2];
      palette[col][2] = p[3];
    }
  }
  IfoSubpictureAttributes a;
  int seen = 0;
  for (int s = 0; s < 32; ++s) {
    if (control[s] < 0) continue;
    if (seen++ != n) continue;
    const BYTE* attr = ifo->sector.data() + kSubpictureAttrOffset + 6 * control[s];
    a.language = Ifo_LanguageName(attr + 2);
    a.streamId = 0xBD;
    a.substreamId = static_cast<BYTE>(0x20 + s);
    a.available = true;
    break;
  }
  return a;
}

// Old records go first, so after a failure the list is empty rather than that of an earlier file.
bool Ifo_ParseFile(const char* path) {
  Ifo_FreeRecords();
  IfoFile* ifo = (path && *path) ? Ifo_Open(path) : nullptr;
  if (!ifo) {
    std::fprintf(stderr, "* Unable to parse \"%s\" as IFO-File\n", path ? path : "");
    return false;
  }
  try {
    g_records.resize(ifo->pgcCount);
  } catch (const std::bad_alloc&) {
    Ifo_Close(ifo);
    std::fprintf(stderr, "* Unable to parse \"%s\" as IFO-File\n", path);
    return false;
  }
  for (std::uint32_t i = 0; i < ifo->pgcCount; ++i) {
    // Not null here, since Ifo_Open checked each offset; the counting functions rely on that. They
    // return at most 8 audio and 32 subpicture streams.
    const BYTE* pgc = Ifo_PgcAt(ifo, i);
    IfoPgcRecord& rec = g_records[i];
    const int audio = Ifo_CountAudioStreams(ifo, pgc);
    for (int n = 0; n < audio; ++n) rec.audio[n] = Ifo_GetAudioAttributes(ifo, pgc, n);
    const int subs = Ifo_CountSubpictureStreams(ifo, pgc);
    for (int n = 0; n < subs; ++n) rec.subpictures[n] = Ifo_GetSubpictureAttributes(ifo, pgc, n, rec.palette);
  }
  Ifo_Close(ifo);
  return true;
}

const std::vector<IfoPgcRecord>& Ifo_Records() { return g_records; }

// Swapping with an empty vector gives the memory back, which clear() would not.
void Ifo_FreeRecords() { std::vector<IfoPgcRecord>().swap(g_records); }

// With an unusable path or a file that does not parse, info stays as it was; the counts are reset
// only after success.
void Ifo_FillStreamInfo(int titleIndex, const char* path, SplitterStreamInfo* info) {
  if (!path || !*path || !info) return;
  if (!Ifo_ParseFile(path)) return;
  info->audioCount = 0;
  info->subpictureCount = 0;
  if (g_records.empty()) {
    Ifo_FreeRecords();
    return;
  }
  // A title index outside the list selects the first record.
  const std::size_t index =
      titleIndex >= 0 && static_cast<std::size_t>(titleIndex) < g_records.size() ? static_cast<std::size_t>(titleIndex) : 0;
  const IfoPgcRecord& rec = g_records[index];
  for (const IfoAudioAttributes& a : rec.audio) {
    if (!a.available) continue;
    SplitterAudioEntry& e = info->audio[info->audioCount++];
    e.streamId = a.streamId;
    e.substreamId = a.substreamId;
    e.channels = static_cast<BYTE>(a.channels);
    e.sampleRateKHz = static_cast<BYTE>(a.sampleRateKHz);
    if (a.substreamId >= 0x80 && a.substreamId <= 0x8F) {
      e.kind = SPLITTER_STREAM_AC3;
      info->hasAc3 = 1;
    } else if (a.substreamId >= 0xA0 && a.substreamId <= 0xAF) {
      e.kind = SPLITTER_STREAM_LPCM;
      info->hasLpcm = 1;
    } else {
      e.kind = SPLITTER_STREAM_NONE;
    }
    // Gives texts such as "AC3[0x80] - English"; snprintf cuts a text that is too long and still
    // terminates it.
    std::snprintf(e.name, sizeof(e.name), "%s[0x%x] - %s", a.coding, a.substreamId, a.language);
  }
  for (const IfoSubpictureAttributes& s : rec.subpictures) {
    if (!s.available) continue;
    SplitterSubpictureEntry& e = info->subpictures[info->subpictureCount++];
    e.streamId = s.streamId;
    e.substreamId = s.substreamId;
    std::snprintf(e.name, sizeof(e.name), "%s[0x%x]", s.language, s.substreamId);
  }
  // Subpictures are stored from slot 0 on, so an empty slot 0 means there are none, and the
  // caller's palette is kept.
  if (rec.subpictures[0].available) std::memcpy(info->palette, rec.palette, sizeof(info->palette));
  Ifo_FreeRecords();
}

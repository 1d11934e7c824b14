// Reader of DVD video-title-set information files: the audio and subpicture
// streams and the palette of each program chain (PGC).
#pragma once

#include <splitter/SplitterTypes.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// A file opened for binary, sequential reading.
struct BufFile {
  std::FILE* file = nullptr;
  std::int64_t length = 0;
};

BufFile* BufFile_Create(const char* path);
int BufFile_Seek(BufFile* f, std::int64_t offset, int origin);
std::int64_t BufFile_Read(BufFile* f, void* buffer, std::size_t size);
void BufFile_Close(BufFile* f);

inline constexpr std::size_t kIfoSector = 2048;

// The first sector and the PGC information table of an opened IFO file.
struct IfoFile {
  std::vector<BYTE> sector;  // 2,048 bytes
  std::vector<BYTE> table;   // the whole PGC information table
  std::uint32_t pgcCount = 0;
};

IfoFile* Ifo_Open(const char* path);
void Ifo_Close(IfoFile* ifo);
std::uint32_t Ifo_GetPgcCount(const IfoFile* ifo);
// The bytes of PGC index (at least kIfoPgcBytes of them), or none.
const BYTE* Ifo_PgcAt(const IfoFile* ifo, std::uint32_t index);
inline constexpr std::size_t kIfoPgcBytes = 164 + 16 * 4;

struct IfoAudioAttributes {
  const char* language = "";
  const char* coding = "";
  int channels = 0;
  BYTE streamId = 0;
  BYTE substreamId = 0;
  int sampleRateKHz = 0;
  bool available = false;
};

struct IfoSubpictureAttributes {
  const char* language = "";
  BYTE streamId = 0;
  BYTE substreamId = 0;
  bool available = false;
};

int Ifo_CountAudioStreams(const IfoFile* ifo, const BYTE* pgc);
IfoAudioAttributes Ifo_GetAudioAttributes(const IfoFile* ifo, const BYTE* pgc, int n);
int Ifo_CountSubpictureStreams(const IfoFile* ifo, const BYTE* pgc);
// Also copies the PGC's palette (16 x Y, Cr, Cb) to palette when a control is available.
IfoSubpictureAttributes Ifo_GetSubpictureAttributes(const IfoFile* ifo, const BYTE* pgc, int n,
                                                    BYTE palette[16][3]);

const char* Ifo_LanguageName(const BYTE code[2]);
const char* Ifo_AudioCodingName(int codingMode);
void Ifo_FormatStreamId(int codingMode, int streamNumber, BYTE* streamId, BYTE* substreamId);

// One record per PGC, made by Ifo_ParseFile.
struct IfoPgcRecord {
  IfoAudioAttributes audio[8];
  IfoSubpictureAttributes subpictures[32];
  BYTE palette[16][3] = {};
};

bool Ifo_ParseFile(const char* path);
// The records of the last Ifo_ParseFile; valid until Ifo_FreeRecords.
const std::vector<IfoPgcRecord>& Ifo_Records();
void Ifo_FreeRecords();

void Ifo_FillStreamInfo(int titleIndex, const char* path, SplitterStreamInfo* info);

// Developer tool: prints what the IFO reader reads from a title-set IFO file,
// one block per PGC, then the stream description of title 0.
#include <splitter/IfoReader.h>

#include <cstdio>
#include <cstring>

// Exits with 2 for wrong usage, 1 when the file cannot be parsed and 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ifo-tool FILE.IFO\n");
    return 2;
  }
  if (!Ifo_ParseFile(argv[1])) return 1;
  // A reference to the reader's own list, so the printing must be finished before Ifo_FreeRecords.
  const auto& records = Ifo_Records();
  std::printf("PGCs: %zu\n", records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const IfoPgcRecord& r = records[i];
    std::printf("PGC %zu\n", i);
    for (int a = 0; a < 8; ++a) {
      const IfoAudioAttributes& s = r.audio[a];
      // Empty slots are skipped but keep their number: with slots 0 and 2 in use, "audio 0" and
      // "audio 2" are printed.
      if (!s.available) continue;
      std::printf("  audio %d: %s, %s, %d channels, %d kHz, stream 0x%02x, sub-stream 0x%02x\n", a, s.coding,
                  s.language, s.channels, s.sampleRateKHz, s.streamId, s.substreamId);
    }
    for (int p = 0; p < 32; ++p) {
      const IfoSubpictureAttributes& s = r.subpictures[p];
      if (!s.available) continue;
      std::printf("  subpicture %d: %s, stream 0x%02x, sub-stream 0x%02x\n", p, s.language, s.streamId,
                  s.substreamId);
    }
    std::printf("  palette (Y Cr Cb):");
    // Each entry is three bytes in hex; 16, 128, 128 prints as 108080.
    for (int c = 0; c < 16; ++c) std::printf(" %02x%02x%02x", r.palette[c][0], r.palette[c][1], r.palette[c][2]);
    std::printf("\n");
  }
  Ifo_FreeRecords();
  SplitterStreamInfo info;
  // Zeroed first, so the counts are 0 and the loops below print nothing if the call fills nothing
  // in.
  std::memset(&info, 0, sizeof(info));
  // Takes the path again, as the records are already freed.
  Ifo_FillStreamInfo(0, argv[1], &info);
  std::printf("title 0: %d audio, %d subpicture, has AC-3 %d, has LPCM %d\n", info.audioCount, info.subpictureCount,
              info.hasAc3, info.hasLpcm);
  for (int a = 0; a < info.audioCount; ++a) std::printf("  %s\n", info.audio[a].name);
  for (int s = 0; s < info.subpictureCount; ++s) std::printf("  %s\n", info.subpictures[s].name);
  return 0;
}

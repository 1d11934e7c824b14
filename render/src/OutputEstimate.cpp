// The export target's estimate of an export: three seconds of grey noise
// rendered with the export's settings, measured and scaled to the edit.
#include <render/ZtDShowEditTarget.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <vector>

#include <engine/ZtClip.h>
#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <engine/ZtJoblist.h>
#include <engine/ZtMpegFile.h>
#include <engine/ZtUserClip.h>

namespace {

// State of one noise clip, which the callbacks below receive as their void pointer. EstimateOutput
// sets the size before the clip is used; the frame buffer lives from the first open to the close.
struct NoiseData {
  int width;
  int height;
  BYTE* frame;
  int counter;
};

// Bytes in a 24-bit row, padded up to a multiple of four as a DIB needs: width 6 gives 7 * 3 = 21,
// cut to 20, enough for its 18 bytes.
int RowBytes(const NoiseData* d) { return (d->width + 1) * 3 / 4 * 4; }

void FillHeader(const NoiseData* d, BITMAPINFOHEADER* h) {
  *h = BITMAPINFOHEADER{};
  h->biSize = sizeof(BITMAPINFOHEADER);
  h->biWidth = d->width;
  h->biHeight = d->height;
  h->biPlanes = 1;
  h->biBitCount = 24;
  h->biCompression = 0;
  h->biSizeImage = static_cast<DWORD>(RowBytes(d) * d->height);
}

int NoiseClip_GetFormat(void* data, BITMAPINFOHEADER* h) {
  FillHeader(static_cast<NoiseData*>(data), h);
  return 1;
}

int NoiseClip_Open(void* data, BITMAPINFOHEADER* h) {
  auto* d = static_cast<NoiseData*>(data);
  FillHeader(d, h);
  // A repeated open keeps its buffer. The zero fill matters because NoiseClip_GetFrame leaves the
  // end of each row unwritten.
  if (d->frame == nullptr) d->frame = new BYTE[h->biSizeImage]();
  d->counter = 0;
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  return 1;
}

int NoiseClip_GetFrame(void* data, double, void** pixels) {
  auto* d = static_cast<NoiseData*>(data);
  // The picture changes every fourth frame: rows of five-byte runs of one
  // random grey level.
  if (d->counter % 4 == 0) {
    const int r = RowBytes(d);
    for (int y = 0; y < d->height; ++y) {
      BYTE* row = d->frame + static_cast<size_t>(y) * r;
      // The runs stop one to five bytes short of the row's end: r = 24 gives 18 / 5 + 1 = 4 runs,
      // 20 bytes, and the last four stay zero.
      for (int x = 0; r > 5 && x < (r - 6) / 5 + 1; ++x) {
        const BYTE v = static_cast<BYTE>(static_cast<long>(std::rand() % 32768) * 255 / 32767);
        for (int k = 0; k < 5 && x * 5 + k < r; ++k) row[x * 5 + k] = v;
      }
    }
  }
  ++d->counter;
  *pixels = d->frame;
  return 1;
}

int NoiseClip_ReleaseFrame(void*) { return 1; }

int NoiseClip_Close(void* data) {
  auto* d = static_cast<NoiseData*>(data);
  delete[] d->frame;
  // Nulling the pointer makes a second close harmless, which EstimateOutput relies on in its
  // cleanup.
  d->frame = nullptr;
  return 1;
}

// Registers the callbacks on first use and hands later estimates the same handle; call_once makes
// concurrent first callers wait for it.
ZtHandle NoiseClass() {
  static std::once_flag once;
  static ZtHandle noise = nullptr;
  std::call_once(once, [] {
    noise = ZteeRegisterUserClipClass(NoiseClip_GetFormat, NoiseClip_Open, NoiseClip_GetFrame,
                                      NoiseClip_ReleaseFrame, NoiseClip_Close);
  });
  return noise;
}

// Rounds up, so 1048577 bytes count as 2 MiB and zero bytes as 0.
int WholeMiB(double bytes) {
  const double mib = 1048576.0;
  return static_cast<int>((static_cast<long long>(bytes) + static_cast<long long>(mib) - 1) /
                          static_cast<long long>(mib));
}

}  // namespace

// Takes the size of the first file-backed clip on the first video track, or the target's own
// format if there is no such clip or it has no video format. Width goes up to a multiple of 8 and
// height to an even number, so 1366 x 767 becomes 1368 x 768.
void ZtDShowEditTarget::EstimateFrameSize(int* pWidth, int* pHeight) {
  int w = 0, h = 0;
  if (!m_videoTracks.empty()) {
    ZtClip* pTrack = m_videoTracks.front();
    for (int i = 0; i < pTrack->GetChildCount(); ++i) {
      ZtClip* pClip = pTrack->GetChild(i);
      if (pClip->IsKindOf(ZT_RUNTIME_CLASS(ZtUserClip)) || pClip->GetFile() == nullptr) continue;
      const BITMAPINFOHEADER* v = pClip->GetFile()->GetVideoFormat();
      if (v != nullptr) {
        w = v->biWidth;
        h = v->biHeight < 0 ? -v->biHeight : v->biHeight;
      }
      break;
    }
  }
  if (w == 0 || h == 0) {
    w = m_videoFormat.biWidth;
    h = m_videoFormat.biHeight < 0 ? -m_videoFormat.biHeight : m_videoFormat.biHeight;
  }
  *pWidth = (w + 7) / 8 * 8;
  *pHeight = (h + 1) / 2 * 2;
}

// Writes size and temporary space in MiB and the time in seconds only when it returns TRUE; edits
// under 60 seconds and failed test renders leave all three untouched.
BOOL ZtDShowEditTarget::EstimateOutput(void* pSize, void* pTemp, void* pSeconds) {
  const double D = static_cast<double>(ComputeRange()) * 1e-7;
  if (D < 60.0 || m_pJoblist == nullptr) return FALSE;
  auto* data = new NoiseData{0, 0, nullptr, 0};
  EstimateFrameSize(&data->width, &data->height);

  ZtHandle job = ZteeCreateJoblist("Test", nullptr, nullptr, m_pJoblist->GetTempFolder().c_str());
  auto* test = static_cast<ZtDShowEditTarget*>(ZteeCreateTarget(job, 3));
  BOOL result = FALSE;
  const std::string temp = m_pJoblist->MakeTempFileName("_estimate.tmp");
  if (test != nullptr && test->IsKindOf(ZT_RUNTIME_CLASS(ZtDShowEditTarget))) {
    ZtHandle video = ZteeAddTrack(test, 1, 0);
    ZteeAddTrack(test, 0, 0);
    ZteeAddUserClip(video, NoiseClass(), 0.0, 3.0, data);
    ZteeSetJoblistProperty(job, "ProgressView", "");
    ZteeCopyTargetSettings(test, this);
    // Set after the copy so that they override the copied settings, on the test target alone.
    test->m_nMpegQuality = 1;
    test->m_nRenderMode = ZtRenderFull;
    test->m_mpegInfo.bVbr = 0;
    if (ZteeOpenTargetOutput(test, temp.c_str())) {
      const auto t0 = std::chrono::steady_clock::now();
      ZteeRunJoblist(job, nullptr, nullptr, nullptr);
      const double E = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      struct stat st{};
      if (ZteeGetRenderResult(test) && ::stat(temp.c_str(), &st) == 0 && st.st_size > 0) {
        const double S = static_cast<double>(st.st_size);
        int size = 0, tempSpace = 0;
        if (m_nOutputType == ZtOutputMpeg) {
          // Bytes per second that the file holds beyond its two streams, averaged over the
          // three-second test.
          const long long O = static_cast<long long>(
              (S - static_cast<double>(test->m_llVideoStreamBytes + test->m_llAudioStreamBytes)) / 3);
          const int kbps = ZtMpegFile::AudioBitRateFromIndex(static_cast<int>(m_mpegInfo.nAudioLayer),
                                                             static_cast<int>(m_mpegInfo.nAudioBitRateIndex));
          const long long B = GetBitRate() / 8 + O + static_cast<long long>(kbps) * 1000 / 8;
          // Only whole seconds count: 90.5 s at 1000000 bytes per second is 90000000 bytes, so 86
          // MiB.
          size = tempSpace = WholeMiB(static_cast<double>(static_cast<long long>(D) * B));
        } else {
          // Counts whole test lengths: 100 s gives 33 times S.
          size = WholeMiB(static_cast<double>(static_cast<long long>(D / 3)) * S);
          tempSpace = m_nRenderMode != ZtRenderFull ? size : 0;
        }
        *static_cast<int*>(pSize) = size;
        *static_cast<int*>(pTemp) = tempSpace;
        *static_cast<double*>(pSeconds) = E * 0.001 * D / 3;
        result = TRUE;
      }
    }
  }
  m_pJoblist->DeleteTempFile(temp.c_str());
  // The joblist goes before the noise data, because its clip was given that pointer.
  ZteeDeleteJoblist(job);
  NoiseClip_Close(data);
  delete data;
  return result;
}

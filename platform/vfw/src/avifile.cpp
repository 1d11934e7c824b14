// AVIFile reading: the stream headers and formats of the header list of an
// AVI file, read straight from its RIFF chunks.
#include <vfw/vfw.h>

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include <win/windows.h>

struct ZtAviStreamData {
  std::atomic<ULONG> refs{1};
  AVISTREAMINFOA info{};
  std::vector<BYTE> format;
};

struct ZtAviFileData {
  std::atomic<ULONG> refs{1};
  std::vector<ZtAviStreamData*> streams;
  ~ZtAviFileData() {
    for (ZtAviStreamData* s : streams) AVIStreamRelease(s);
  }
};

namespace {

constexpr DWORD kHeaderLimit = 16u << 20;  // largest header list read

DWORD Le32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) |
         (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
}
WORD Le16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
bool Is(const BYTE* p, const char* code) { return std::memcmp(p, code, 4) == 0; }

bool ReadAt(HANDLE h, LONGLONG offset, void* buffer, DWORD size) {
  LARGE_INTEGER at;
  at.QuadPart = offset;
  DWORD got = 0;
  return SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && ReadFile(h, buffer, size, &got, nullptr) &&
         got == size;
}

// One "strl" list: its "strh", "strf" and "strn" chunks.
ZtAviStreamData* ParseStreamList(const BYTE* p, size_t n) {
  auto* s = new (std::nothrow) ZtAviStreamData;
  if (s == nullptr) return nullptr;
  bool header = false;
  for (size_t at = 0; at + 8 <= n;) {
    const BYTE* chunk = p + at;
    size_t size = Le32(chunk + 4);
    if (size > n - at - 8) size = n - at - 8;
    const BYTE* body = chunk + 8;
    if (Is(chunk, "strh") && size >= 48) {
      AVISTREAMINFOA& i = s->info;
      i.fccType = Le32(body);
      i.fccHandler = Le32(body + 4);
      i.dwFlags = Le32(body + 8);
      i.wPriority = Le16(body + 12);
      i.wLanguage = Le16(body + 14);
      i.dwInitialFrames = Le32(body + 16);
      i.dwScale = Le32(body + 20);
      i.dwRate = Le32(body + 24);
      i.dwStart = Le32(body + 28);
      i.dwLength = Le32(body + 32);
      i.dwSuggestedBufferSize = Le32(body + 36);
      i.dwQuality = Le32(body + 40);
      i.dwSampleSize = Le32(body + 44);
      if (size >= 56) {
        i.rcFrame.left = static_cast<SHORT>(Le16(body + 48));
        i.rcFrame.top = static_cast<SHORT>(Le16(body + 50));
        i.rcFrame.right = static_cast<SHORT>(Le16(body + 52));
        i.rcFrame.bottom = static_cast<SHORT>(Le16(body + 54));
      }
      header = true;
    } else if (Is(chunk, "strf")) {
      s->format.assign(body, body + size);
    } else if (Is(chunk, "strn")) {
      const size_t len = size < sizeof(s->info.szName) - 1 ? size : sizeof(s->info.szName) - 1;
      std::memcpy(s->info.szName, body, len);
      s->info.szName[len] = 0;
    }
    at += 8 + size + (size & 1);
  }
  if (!header) {
    delete s;
    return nullptr;
  }
  return s;
}

}  // namespace

void AVIFileInit() {}
void AVIFileExit() {}

HRESULT AVIFileOpenA(PAVIFILE* ppfile, LPCSTR szFile, UINT uMode, const GUID*) {
  if (ppfile == nullptr) return AVIERR_BADPARAM;
  *ppfile = nullptr;
  if (szFile == nullptr || (uMode & 3) != OF_READ) return AVIERR_UNSUPPORTED;
  HANDLE h = CreateFileA(szFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return AVIERR_FILEOPEN;
  HRESULT hr = AVIERR_BADFORMAT;
  BYTE riff[12];
  std::vector<BYTE> header;
  if (ReadAt(h, 0, riff, 12) && Is(riff, "RIFF") && Is(riff + 8, "AVI ")) {
    // The header list is the first "LIST" "hdrl" among the top-level chunks.
    LONGLONG at = 12;
    BYTE chunk[12];
    for (int guard = 0; guard < 64 && ReadAt(h, at, chunk, 12); ++guard) {
      const DWORD size = Le32(chunk + 4);
      if (Is(chunk, "LIST") && Is(chunk + 8, "hdrl")) {
        if (size >= 4 && size - 4 <= kHeaderLimit) {
          header.resize(size - 4);
          // A cut file keeps what it has of its header list.
          DWORD got = 0;
          if (!ReadFile(h, header.data(), size - 4, &got, nullptr)) got = 0;
          header.resize(got);
          hr = AVIERR_OK;
        }
        break;
      }
      at += 8 + static_cast<LONGLONG>(size) + (size & 1);
    }
  }
  CloseHandle(h);
  if (hr != AVIERR_OK) return hr;

  auto* file = new (std::nothrow) ZtAviFileData;
  if (file == nullptr) return AVIERR_MEMORY;
  const BYTE* p = header.data();
  const size_t n = header.size();
  for (size_t at = 0; at + 8 <= n;) {
    size_t size = Le32(p + at + 4);
    if (size > n - at - 8) size = n - at - 8;
    if (Is(p + at, "LIST") && size >= 4 && Is(p + at + 8, "strl")) {
      if (ZtAviStreamData* s = ParseStreamList(p + at + 12, size - 4)) file->streams.push_back(s);
    }
    at += 8 + size + (size & 1);
  }
  *ppfile = file;
  return AVIERR_OK;
}

ULONG AVIFileAddRef(PAVIFILE pfile) { return pfile != nullptr ? ++pfile->refs : 0; }

ULONG AVIFileRelease(PAVIFILE pfile) {
  if (pfile == nullptr) return 0;
  const ULONG left = --pfile->refs;
  if (left == 0) delete pfile;
  return left;
}

HRESULT AVIFileGetStream(PAVIFILE pfile, PAVISTREAM* ppavi, DWORD fccType, LONG lParam) {
  if (ppavi == nullptr) return AVIERR_BADPARAM;
  *ppavi = nullptr;
  if (pfile == nullptr || lParam < 0) return AVIERR_BADPARAM;
  LONG seen = 0;
  for (ZtAviStreamData* s : pfile->streams) {
    if (fccType != 0 && s->info.fccType != fccType) continue;
    if (seen++ == lParam) {
      ++s->refs;
      *ppavi = s;
      return AVIERR_OK;
    }
  }
  return AVIERR_NODATA;
}

HRESULT AVIStreamInfoA(PAVISTREAM pavi, AVISTREAMINFOA* psi, LONG lSize) {
  if (pavi == nullptr || psi == nullptr || lSize < 0) return AVIERR_BADPARAM;
  const size_t n = static_cast<size_t>(lSize) < sizeof(AVISTREAMINFOA) ? static_cast<size_t>(lSize)
                                                                       : sizeof(AVISTREAMINFOA);
  std::memcpy(psi, &pavi->info, n);
  return AVIERR_OK;
}

LONG AVIStreamStart(PAVISTREAM pavi) {
  return pavi != nullptr ? static_cast<LONG>(pavi->info.dwStart) : -1;
}

LONG AVIStreamLength(PAVISTREAM pavi) {
  return pavi != nullptr ? static_cast<LONG>(pavi->info.dwLength) : -1;
}

HRESULT AVIStreamReadFormat(PAVISTREAM pavi, LONG, LPVOID lpFormat, LONG* lpcbFormat) {
  if (pavi == nullptr || lpcbFormat == nullptr) return AVIERR_BADPARAM;
  const LONG size = static_cast<LONG>(pavi->format.size());
  if (lpFormat != nullptr && *lpcbFormat > 0 && size > 0)
    std::memcpy(lpFormat, pavi->format.data(), static_cast<size_t>(*lpcbFormat < size ? *lpcbFormat : size));
  const bool small = lpFormat != nullptr && *lpcbFormat < size;
  *lpcbFormat = size;
  return small ? AVIERR_BUFFERTOOSMALL : AVIERR_OK;
}

ULONG AVIStreamAddRef(PAVISTREAM pavi) { return pavi != nullptr ? ++pavi->refs : 0; }

ULONG AVIStreamRelease(PAVISTREAM pavi) {
  if (pavi == nullptr) return 0;
  const ULONG left = --pavi->refs;
  if (left == 0) delete pavi;
  return left;
}

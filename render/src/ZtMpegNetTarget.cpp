/*
 * Exports a movie by sharing the rendering among network processors and joining what they return.
 * RenderTo plans segments, cuts the copyable ones locally, and has BuildPartList split the others
 * into parts, each tied to a processor. SetUpProcessor must describe the project to a processor
 * before its parts are queued, and "run" is sent only once all parts are queued. After the wait,
 * FetchRemoteFile brings each part to a local file, the parts are appended in timeline order, and
 * the result is multiplexed with audio rendered by the first processor.
 */
#include <render/ZtMpegNetTarget.h>

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include <engine/ZtClip.h>
#include <engine/ZtFile.h>
#include <engine/ZtJoblist.h>
#include <engine/ZtNetStream.h>
#include <mpeg/GopJoiner.h>
#include <render/ZtDShowEditTarget.h>
#include <render/ZtMpegSmartTarget.h>

namespace {

constexpr const char* kRule = "==============================================";
constexpr const char* kScheme = "ztee://";
constexpr const char* kFolder = "/ztee_tmp/";

// The attribute lets the compiler check the arguments against the format string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The result holds at most 2047 characters; vsnprintf cuts off anything longer.
std::string Format(const char* format, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return buffer;
}

// Counts started units, plus one when the length is an exact multiple: with a unit of 1800, a
// length of 1799 gives 1 and 3600 gives 3.
int Units(double start, double end, int unit) {
  return static_cast<int>(std::trunc((end - start) / unit)) + 1;
}

}  // namespace

BOOL ZtMpegNetTarget::Render() { return RenderTo(nullptr); }

// Spreads the rendered segments over the processors in proportion to the load each has left. With
// two processors, U = 1800 and one segment from 0 to 9000, the total is 6 units and the share 3.
// The first part is 0 to 5400 on processor 0, charged 4 units; the rest, 5400 to 9000, goes to
// processor 1.
void ZtMpegNetTarget::BuildPartList(const ZtSmartSegments& segments, ZtSmartSegments& parts) {
  const int P = static_cast<int>(m_processors.size());
  // A minimum of zero or less, which includes a property text that atoi cannot read, falls back to
  // 1800 frames.
  const int U = m_nMinimumPart > 0 ? m_nMinimumPart : 1800;
  if (P == 0) return;
  std::vector<int> load(static_cast<size_t>(P), 0);
  int total = 0;
  for (const ZtSmartSegment& s : segments)
    if (s.render) total += Units(s.start, s.end, U);
  const int share = total / P;
  // Copies keep their place in the timeline, so that the parts join in order.
  for (const ZtSmartSegment& s : segments) {
    if (!s.render) {
      parts.push_back(s);
      continue;
    }
    int a = static_cast<int>(std::trunc(s.start));
    const int b = static_cast<int>(std::trunc(s.end));
    while (b > a) {
      const int n = (b - a) / U + 1;
      // Picks the processor furthest below its share; on a tie the lowest index wins.
      int j = 0;
      for (int k = 1; k < P; ++k)
        if (share - load[static_cast<size_t>(k)] > share - load[static_cast<size_t>(j)]) j = k;
      int d = share - load[static_cast<size_t>(j)];
      // With integer division the shares can run out before the segment does. A positive step is
      // needed then, or the loop would not advance.
      if (d <= 0) d = 2;
      // A remainder of up to d + 1 units is taken whole, which avoids leaving a tiny last part.
      const int end = n > d + 1 ? std::min(a + U * d, b) : b;
      ZtSmartSegment part = ZtSmartSegment::Make(1, a, end, s.clip);
      part.processor = m_processors[static_cast<size_t>(j)];
      // Each part charges its processor with its own length.
      load[static_cast<size_t>(j)] += Units(a, end, U);
      parts.push_back(part);
      a = end;
    }
  }
}

BOOL ZtMpegNetTarget::SetUpProcessor(ZtNetProcessor* pProcessor) {
  if (!pProcessor->IsAvailable() || pProcessor->Command("add target", nullptr) <= 0) return FALSE;
  std::string profile;
  m_pParent->GetParameterString(&profile, nullptr);
  if (pProcessor->Command("set profile", profile.c_str()) <= 0) return FALSE;
  if (m_pParent->m_videoTracks.empty()) return TRUE;
  // Maps each file to the number the processor gave it, so a file used by several clips is
  // announced once and "add clip" can refer to it.
  std::map<ZtFile*, int> numbers;
  const std::string host = ZtGetLocalHost();
  ZtClip* pTrack = m_pParent->m_videoTracks.front();
  for (int i = 0; i < pTrack->GetChildCount(); ++i) {
    ZtClip* pClip = pTrack->GetChild(i);
    ZtFile* pFile = pClip->GetFile();
    if (pFile == nullptr) continue;
    auto it = numbers.find(pFile);
    if (it == numbers.end()) {
      std::string info;
      pFile->GetInfo(&info, nullptr);
      const int number = pProcessor->Command(
          "add file", Format("ztee://%s/%s|%s", host.c_str(), pFile->GetName().c_str(), info.c_str()).c_str());
      if (number <= 0) {
        m_pJoblist->Notice("Remote add file fail!");
        return FALSE;
      }
      it = numbers.emplace(pFile, number).first;
    }
    pProcessor->Command("add clip", Format("%d|%f|%f|%f", it->second, pClip->m_dInPoint,
                                           pClip->GetOutPoint(), pClip->m_dStart).c_str());
  }
  return TRUE;
}

// Turns an address into a local file name. A stream is copied to a temporary file that the caller
// then has to delete; an address that resolves to a path is returned as that path, with no copy
// made.
BOOL ZtMpegNetTarget::FetchRemoteFile(const char* pszAddress, std::string* pLocal) {
  ZtNetStream* pStream = nullptr;
  const std::string address = pszAddress != nullptr ? pszAddress : "";
  // The target's own processors serve their results by name.
  if (address.rfind(kScheme, 0) == 0) {
    const std::string rest = address.substr(std::string(kScheme).size());
    const size_t slash = rest.find('/');
    for (ZtNetProcessor* p : m_processors)
      if (slash != std::string::npos && rest.compare(0, slash, p->GetName()) == 0)
        pStream = p->OpenStream(rest.substr(slash + 1).c_str());
  }
  if (pStream == nullptr) {
    std::string path;
    if (!m_pJoblist->ResolveUrl(pszAddress, &pStream, &path)) return FALSE;
    if (pStream == nullptr) {
      *pLocal = path;
      return TRUE;
    }
  }
  const std::string copy = m_pJoblist->MakeTempFileName("copy_file");
  FILE* out = std::fopen(copy.c_str(), "wb");
  bool ok = out != nullptr;
  std::vector<char> block(65536);
  // Until the stream ends: a short block is not the end of it.
  while (ok) {
    DWORD got = 0;
    if (pStream->Read(block.data(), static_cast<DWORD>(block.size()), &got) <= 0 || got == 0) break;
    ok = std::fwrite(block.data(), 1, got, out) == got;
  }
  pStream->Release();
  // Buffered data may be written only at fclose, so its failure counts as a failed copy.
  if (out != nullptr && std::fclose(out) != 0) ok = false;
  if (!ok) {
    m_pJoblist->DeleteTempFile(copy.c_str());
    return FALSE;
  }
  *pLocal = copy;
  return TRUE;
}

int ZtMpegNetTarget::RenderTo(const char* pszOutput) {
  ZtDShowEditTarget& parent = *m_pParent;
  ZtJoblist* pJob = m_pJoblist;
  std::string value;
  if (pJob->GetProperty("NetMinimumFrames", &value)) m_nMinimumPart = std::atoi(value.c_str());
  // Processors already in the list are kept; the job's own are taken only when there are none.
  if (m_processors.empty())
    for (int i = 0; i < pJob->GetNetProcessorCount(); ++i) m_processors.push_back(pJob->GetNetProcessor(i));
  parent.m_bRenderResult = 0;
  if (m_processors.empty()) {
    pJob->Error("Render : no network processor is there to render the movie");
    return 0;
  }
  const std::string output = pszOutput != nullptr ? pszOutput : parent.m_strOutputName;
  double S = 0, E = 0;
  ZtSmartSegments segments;
  ZtPlanSmartSegments(ZtSmartKind::Net, parent,
                      [this, &parent](ZtFile* f) {
                        return m_bCopy != 0 && ZtIsCopyableFile(ZtSmartKind::Net, parent, f);
                      },
                      &S, &E, segments);
  const double rate = parent.GetFrameRate();
  ZtSmartStages stages;
  // A rendered frame weighs five times a copied one: 100 frames count 500 or 100. The multiplexer
  // gets an eighth of the sum.
  for (const ZtSmartSegment& s : segments)
    stages.Add((s.render ? 5 : 1) * static_cast<UINT>(std::trunc(s.end - s.start)));
  stages.Add(stages.total / 8);
  pJob->BeginStages(stages.weights);
  pJob->Notice("%s", kRule);
  pJob->NoticeId(1108);
  int counter = 0;
  ZtSmartSegments parts;
  // Deletes only the locally cut copies. The file of a rendered part is an address on a processor,
  // not a local file.
  auto cleanUp = [&] {
    for (ZtSmartSegment& s : parts)
      if (!s.render && !s.file.empty()) pJob->DeleteTempFile(s.file.c_str());
    for (ZtSmartSegment& s : segments)
      if (!s.render && !s.file.empty()) pJob->DeleteTempFile(s.file.c_str());
  };
  if (!ZtMpegSmartTarget::CutCopies(pJob, segments, &counter)) {
    cleanUp();
    return 0;
  }
  ZtSmartPlanner::NormalizeSegments(segments, S, E);
  BuildPartList(segments, parts);
  // BuildPartList has put the copies into parts, which now owns their files. Clearing this list
  // keeps cleanUp from deleting a file through both, above all the one that becomes the join's
  // destination.
  segments.clear();
  for (ZtNetProcessor* p : m_processors) SetUpProcessor(p);
  int number = 0;
  for (ZtSmartSegment& part : parts) {
    if (!part.render) continue;
    // Only rendered parts are numbered, in one sequence across all processors, so no two share a
    // name.
    const std::string name = Format("%svidpart_%d", kFolder, number++);
    // Frames become seconds here: at 25 frames a second, frame 5400 is sent as 216. The third
    // field is 1 for these parts and 0 for the audio.
    part.processor->Command("add part", Format("%f|%f|%d|%s", std::trunc(part.start) / rate,
                                               std::trunc(part.end) / rate, 1, name.c_str()).c_str());
    part.file = std::string(kScheme) + part.processor->GetName() + "/" + name;
  }
  const std::string audioName = std::string(kFolder) + "audio_full";
  // The audio is not split: the first processor makes it for the whole range. The factor 1e-7
  // turns units of 100 ns into seconds.
  m_processors[0]->Command("add part", Format("%f|%f|%d|%s", parent.m_llRangeStart * 1e-7,
                                              parent.m_llRangeStop * 1e-7, 0, audioName.c_str()).c_str());
  const std::string audioAddress = std::string(kScheme) + m_processors[0]->GetName() + "/" + audioName;
  for (size_t i = 0; i < m_processors.size(); ++i) {
    pJob->Log("Start processor %d", static_cast<int>(i));
    m_processors[i]->Command("run", nullptr);
  }
  // Waiting: a pass asks every processor; a cancel ends the export at once,
  // whatever the processors answer.
  for (bool running = true; running;) {
    running = false;
    for (ZtNetProcessor* p : m_processors) {
      if (!pJob->ShouldContinue()) {
        cleanUp();
        return 0;
      }
      // The first busy processor ends the pass, and after a pause the asking starts over. The wait
      // is finished only after a pass that found none busy.
      if (p->Command("is run", nullptr) > 0) {
        running = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  pJob->NoticeId(1026);
  std::string video, audio;
  // Without any part there is nothing to multiplex, so the export ends below with 0.
  bool joined = !parts.empty();
  for (ZtSmartSegment& part : parts) {
    if (part.file.empty()) continue;
    std::string local;
    if (!FetchRemoteFile(part.file.c_str(), &local)) {
      pJob->Error("Render : the part %s cannot be fetched", part.file.c_str());
      joined = false;
      break;
    }
    // The first file becomes the destination, and the later ones are appended to it in place.
    if (video.empty()) {
      video = local;
      if (local == part.file) part.file.clear();  // the destination: not deleted with the parts
      continue;
    }
    ZtMpegGopJoiner joiner(pJob, static_cast<int>(parent.m_mpegInfo.nFrameRateCode), parent.GetBitRate());
    const BOOL appended = joiner.Append(video.c_str(), local.c_str(), 1);
    // A differing name means a fetched temporary copy, which is done with after the append. A
    // local cut is left for cleanUp.
    if (local != part.file) pJob->DeleteTempFile(local.c_str());
    if (!appended) {
      pJob->Error("Render : the part %s could not be joined", part.file.c_str());
      joined = false;
      break;
    }
    if (!pJob->ShouldContinue()) break;
  }
  cleanUp();
  parts.clear();
  // A cancel during the join leaves joined true, so both conditions are needed before the
  // unfinished video is dropped.
  if (!pJob->ShouldContinue() || !joined) {
    pJob->DeleteTempFile(video.c_str());
    return 0;
  }
  pJob->NextStage(counter, 3);
  // Failing to fetch the audio does not stop the export; Multiplex is then called with an empty
  // audio name.
  if (!FetchRemoteFile(audioAddress.c_str(), &audio)) audio.clear();
  const BOOL result = ZtMpegSmartTarget::Multiplex(pJob, parent, video, audio, output);
  pJob->NextStage(counter + 1, 0);
  parent.m_bRenderResult = result ? 1 : 0;
  return result;
}

/*
 * Copies a storyboard project by building the new project document and a list of file copies
 * together, then carrying them out. Copy settles the paths and clears what an earlier run left,
 * and CopyProject reads the version and picks the version 1.0 or 2.0 walk over the sections. Each
 * walk passes stored file names through Reference, which returns the name to write and may add a
 * file to the plan or to the missing list. CheckPlan must pass before RunPlan copies files, and
 * the new project is saved only after both succeed. The helpers at the top hold the field parsing
 * and the file operations that refuse to replace an existing entry.
 */
#include <relocator/ProjectCopier.h>
#include <relocator/RelocatorStrings.h>

#include <storyboard/IniDocument.h>
#include <storyboard/ProjectFile.h>

#include <ui/winuser.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

std::string SlashPath(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// In the project's comma-separated values a ',' inside a name is stored as '?'.
std::string UnescapeName(std::string s) {
  std::replace(s.begin(), s.end(), '?', ',');
  return s;
}
std::string EscapeName(std::string s) {
  std::replace(s.begin(), s.end(), ',', '?');
  return s;
}

// Empty fields are kept so that positions stay meaningful: "a,,b" gives "a", "" and "b". An empty
// value gives one empty field, and a trailing comma adds an empty last one.
std::vector<std::string> SplitFields(const std::string& value) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t comma = value.find(',', start);
    fields.push_back(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return fields;
}

// Lets callers read short records without checking the size. The reference points into the
// caller's vector or at a static empty string, so it must not outlive the vector.
const std::string& FieldAt(const std::vector<std::string>& fields, size_t i) {
  static const std::string empty;
  return i < fields.size() ? fields[i] : empty;
}

// Takes the leading number and ignores what follows it, so "12abc" gives 12; text without a number
// gives 0. The parsing follows the process's numeric locale, which must use '.' because ','
// already separates the fields.
double NumberAt(const std::vector<std::string>& fields, size_t i) {
  const std::string& f = FieldAt(fields, i);
  char* end = nullptr;
  const double v = std::strtod(f.c_str(), &end);
  return end == f.c_str() ? 0.0 : v;
}

int IntegerAt(const std::vector<std::string>& fields, size_t i) {
  const std::string& f = FieldAt(fields, i);
  char* end = nullptr;
  const long v = std::strtol(f.c_str(), &end, 10);
  if (end == f.c_str()) return 0;
  // strtol stops at the limits of long, which can be wider than int, so the value is clamped
  // before it is narrowed.
  return static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX));
}

// Six decimals, whatever the source had: 2.5 becomes "2.500000".
std::string Fixed(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

// Blank text becomes empty, which is how CopyVideoTrackV1 recognises the single space that stands
// for no sound.
std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return std::string();
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// Only '/' separates here, so backslashes must be converted by the caller first. A path ending in
// '/' gives an empty name, which Reference refuses to copy.
std::string BareName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// stat follows links, so a link to a regular file counts as one.
bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The path made absolute against the working folder, names kept as they are.
std::string Absolute(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::absolute(SlashPath(path), ec);
  // The normalising works on the text alone: "." and ".." are folded without looking at the disk,
  // and links stay unresolved. On an error the path comes back unchanged.
  return ec ? path : abs.lexically_normal().string();
}

// Resolves links so that two spellings of one file compare equal; Reference uses the result as the
// file's identity. Empty means that the path could not be resolved. The buffer comes from malloc,
// hence the free.
std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return std::string();
  std::string out = real;
  std::free(real);
  return out;
}

// A folder of the target: made when missing, and never a link to elsewhere.
bool MakeRealFolder(const std::string& path) {
  // An existing entry is accepted here and judged below: lstat does not follow links, so a link to
  // a folder is refused. Just the last level is created, so the parent must exist.
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Reads a whole file in blocks into a callback; false on a read error.
template <typename Sink>
bool ReadBlocks(int fd, Sink sink) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal has failed without delivering data, so it is simply tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    // The sink can stop the reading early, and that also gives false; SameBytes uses this to leave
    // at the first difference.
    if (!sink(buffer, static_cast<size_t>(n))) return false;
  }
}

// Two regular files of the same bytes.
bool SameBytes(const std::string& a, const std::string& b) {
  // O_NONBLOCK keeps the open from hanging on a pipe, since the file type can be checked only once
  // the file is open.
  const int fa = open(a.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fa < 0) return false;
  const int fb = open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  struct stat sa {}, sb {};
  // Type and size are compared first, so files of different length are told apart without reading
  // them.
  bool same = fb >= 0 && fstat(fa, &sa) == 0 && fstat(fb, &sb) == 0 && S_ISREG(sa.st_mode) &&
              S_ISREG(sb.st_mode) && sa.st_size == sb.st_size;
  if (same) {
    std::string other;
    same = ReadBlocks(fa, [&](const char* data, size_t n) {
      other.resize(n);
      size_t got = 0;
      // A read may return less than asked for, so the second file is read until it matches the
      // block from the first. Reaching its end early means that the files differ.
      while (got < n) {
        const ssize_t r = read(fb, other.data() + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
      }
      return std::equal(data, data + n, other.data());
    });
    char extra;
    // The second file must end here too; it could have grown since its size was taken.
    same = same && read(fb, &extra, 1) == 0;
  }
  close(fa);
  if (fb >= 0) close(fb);
  return same;
}

// What stands at a destination for a source file.
enum class DestState { Free, InPlace, Taken };
DestState StateOf(const std::string& dest, const std::string& from) {
  struct stat d {}, s {};
  // lstat sees a dangling link as an entry, so its name counts as Taken. A missing folder gives
  // ENOENT as well, so names can be planned before the folder is made. Any other error counts as
  // Taken.
  if (lstat(dest.c_str(), &d) != 0) return errno == ENOENT ? DestState::Free : DestState::Taken;
  if (!S_ISREG(d.st_mode) || stat(from.c_str(), &s) != 0) return DestState::Taken;
  // The source itself, or a file that already holds its bytes: nothing to copy.
  return SameFile(d, s) || SameBytes(from, dest) ? DestState::InPlace : DestState::Taken;
}

// Copies through a temporary file beside the destination, moved into place
// only where no entry stands: an existing file or link is never replaced.
bool CopyFileNoReplace(const std::string& from, const std::string& dest) {
  // Only a regular file is read; nothing that could block the open.
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return false;
  struct stat st {};
  // With the type confirmed as a regular file, the descriptor goes back to ordinary blocking
  // reads.
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(in, F_SETFL, fcntl(in, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(in);
    return false;
  }
  // The temporary file lies in the destination's folder because neither a rename nor a hard link
  // can cross file systems. mkstemp replaces the six X characters in place, so tmp then holds the
  // real name.
  std::string tmp = dest + ".XXXXXX";
  const int out = mkstemp(tmp.data());
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = true;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    // write may take only part of the block, so the rest is offered again from where it stopped.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  // The umask can be read only by setting it, so it is put back at once. mkstemp makes the file
  // private to its owner; this gives it the usual mode instead, for example 0644 under a mask of
  // 022.
  const mode_t mask = umask(0);
  umask(mask);
  ok = ok && fchmod(out, 0666 & ~mask) == 0;
  // Some file systems report a failed write only at close, so its result counts. The close stands
  // first in the expression so that it runs even when ok is already false.
  ok = close(out) == 0 && ok;
  close(in);
  // After a successful rename the temporary name is gone and nothing is left to remove. If the
  // destination exists, errno is EEXIST, which skips the hard link below and ends in failure.
  if (ok && renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0) return true;
  // A file system without that kind of rename: a hard link, which fails on
  // an existing name as well.
  ok = ok && (errno == EINVAL || errno == ENOSYS) && link(tmp.c_str(), dest.c_str()) == 0;
  // Needed on both outcomes: after a link the file keeps its destination name, and after a failure
  // the partial copy must go.
  unlink(tmp.c_str());
  return ok;
}

}  // namespace

// The result ends in '/', as TargetProjectPath needs: "/x/film.cms" gives "/x/", and a bare
// "film.cms" gives "./".
std::string CProjectCopier::FolderOf(const std::string& path) {
  const std::string p = SlashPath(path);
  const size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? std::string("./") : p.substr(0, slash + 1);
}

// Only the last extension is dropped, so "film.v2.cms" gives "film.v2". A name whose only dot
// comes first, such as ".cms", is kept whole.
std::string CProjectCopier::TitleOf(const std::string& path) {
  const std::string name = BareName(SlashPath(path));
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string CProjectCopier::TargetProjectPath(const std::string& targetFolder,
                                              const std::string& sourcePath) {
  // The folder must already end in '/': "/out/" with "/x/film.cms" gives "/out/film_Copy.cms".
  return targetFolder + TitleOf(sourcePath) + "_Copy.cms";
}

bool CProjectCopier::Copy(const std::string& sourcePath, std::string targetFolder, Option option) {
  if (sourcePath.empty()) {
    m_host.Message(kStrChooseProject, {}, false);
    return false;
  }
  if (targetFolder.empty()) targetFolder = FolderOf(sourcePath);
  targetFolder = Absolute(targetFolder);
  if (targetFolder.back() != '/') targetFolder += '/';
  const std::string targetPath = TargetProjectPath(targetFolder, sourcePath);
  struct stat st {};
  // lstat also notices a dangling link under the target name, so the user is asked in that case
  // too.
  if (lstat(targetPath.c_str(), &st) == 0 && m_host.Message(kStrOverwrite, {}, true) != IDYES) return false;

  m_option = option;
  m_version = 0;
  m_sourceProject = Absolute(sourcePath);
  m_pictureFolder = targetFolder + "Capture";
  m_soundFolder = targetFolder + "AudioCapture";
  // The plan and the name tables belong to one run; entries left from an earlier one would reserve
  // names and copy files for the wrong project.
  m_plan.clear();
  m_missing.clear();
  m_destBySource.clear();
  m_sourceByDest.clear();
  if (!CopyProject(sourcePath, targetPath)) return false;
  m_host.SetStatus(RelocatorString(kStrDone));
  return true;
}

bool CProjectCopier::CopyProject(const std::string& sourcePath, const std::string& targetPath) {
  if (!IsRegularFile(sourcePath)) {
    m_host.Message(kStrCannotOpen, {sourcePath}, false);
    return false;
  }
  CIniDocument src;
  if (!src.Open(sourcePath, false)) {
    m_host.MessageText(sourcePath + "\n" + RelocatorString(kStrOpenFailed));
    return false;
  }
  std::string key, value;
  // The first VERSION entry decides. An unknown value gives -1 rather than 0, so a later entry
  // cannot replace it, while 0 means that no entry was found; both are refused below. The text
  // must match exactly: "2" is not "2.0".
  for (int i = 0; src.GetEntry("PROJECT", i, key, value); ++i)
    if (key == "VERSION" && m_version == 0) m_version = value == "1.0" ? 1 : value == "2.0" ? 2 : -1;
  if (m_version <= 0) {
    m_host.Message(kStrIncompatible, {}, false);
    return false;
  }
  CIniDocument dst;
  if (!dst.Open(targetPath, true)) {
    m_host.MessageText(targetPath + "\n" + RelocatorString(kStrOpenFailed));
    return false;
  }
  const bool built = m_version == 1 ? CopyProjectV1(src, dst) : CopyProjectV2(src, dst);
  // Nothing is written unless every file the copy needs is there and copied:
  // a partial copy never looks like a whole project.
  if (!built || !CheckPlan() || !RunPlan()) return false;
  if (!dst.Save()) {
    m_host.MessageText(targetPath + "\n" + RelocatorString(kStrOpenFailed));
    return false;
  }
  return true;
}

void CProjectCopier::CopyProjectSection(const CIniDocument& src, CIniDocument& dst) {
  std::string key, value;
  for (int i = 0; src.GetEntry("PROJECT", i, key, value); ++i) {
    if (key == "VERSION" || key == "TITLE" || key == "AUTHOR" || key == "COMMENTS" || key == "WIDTH" ||
        key == "HEIGHT" || key == "FRAMERATE" || key == "IMAGECOUNT" || key == "BACKGROUNDMUSICFADE") {
      dst.AddEntry("PROJECT", key, value);
    } else if (key == "BACKGROUNDMUSIC" && !value.empty()) {
      // Version 1.0 keeps full paths, and its music is not played: copied
      // along when it is there, never a reason to fail.
      if (m_version == 1)
        dst.AddEntry("PROJECT", key, m_soundFolder + "/" + Reference(value, false, false, Need::IfPresent));
      else
        dst.AddEntry("PROJECT", key, Reference(value, false, false));
    }
  }
  // Written for both versions, always empty; a COMPANY entry in the source is not carried over.
  dst.AddEntry("PROJECT", "COMPANY", "");
}

// KEYDRAWING is copied as it stands, so names inside it are not passed through Reference.
bool CProjectCopier::CopyProjectV2(const CIniDocument& src, CIniDocument& dst) {
  CopyProjectSection(src, dst);
  CopyVideoTrack(src, dst);
  CopyAudioTrack(src, dst);
  CopySection(src, dst, "KEYDRAWING");
  return true;
}

bool CProjectCopier::CopyProjectV1(const CIniDocument& src, CIniDocument& dst) {
  CopyProjectSection(src, dst);
  CopyVideoTrackV1(src, dst);
  return true;
}

void CProjectCopier::CopyVideoTrack(const CIniDocument& src, CIniDocument& dst) {
  std::string key, value;
  for (int i = 0; src.GetEntry("VIDEO1TRACK", i, key, value); ++i) {
    if (key == "COLORCLIP") {
      dst.AddEntry("VIDEO1TRACK", key, value);
    } else if (key == "USERCLIP") {
      // The name is unescaped to find the file and escaped again on writing, or its comma would
      // split the record. For example "a?b.bmp,1,2.5,3,4" looks for "a,b.bmp" and, if that name is
      // free, is written as "a?b.bmp,1.000000,2.500000,3,4". Missing numbers become 0.
      const std::vector<std::string> f = SplitFields(value);
      const std::string name = Reference(UnescapeName(FieldAt(f, 0)), true, true);
      dst.AddEntry("VIDEO1TRACK", key,
                   EscapeName(name) + "," + Fixed(NumberAt(f, 1)) + "," + Fixed(NumberAt(f, 2)) + "," +
                       std::to_string(IntegerAt(f, 3)) + "," + std::to_string(IntegerAt(f, 4)));
    }
  }
  // Filters are gathered in a pass of their own, so they follow all the clips in the copy, in
  // their own order.
  CopyFilters(src, dst);
}

void CProjectCopier::CopyVideoTrackV1(const CIniDocument& src, CIniDocument& dst) {
  std::string key, value;
  for (int i = 0; src.GetEntry("FILELIST", i, key, value); ++i) {
    if (key == "IMAGEFILE" || key == "AUDIOFILE") {
      const bool picture = key == "IMAGEFILE";
      // The file list may name files that no clip uses, so an entry here reserves a destination
      // name without copying and may be missing. When a clip below names the same file, Reference
      // turns the reservation into a copy under that same name, so the list and the clip agree.
      const std::string name = Reference(UnescapeName(value), picture, false, Need::Reserve);
      dst.AddEntry("FILELIST", key, EscapeName((picture ? m_pictureFolder : m_soundFolder) + "/" + name));
    } else {
      dst.AddEntry("FILELIST", key, value);
    }
  }
  for (int i = 0; src.GetEntry("VIDEO1TRACK", i, key, value); ++i) {
    if (key == "COLORCLIP") {
      dst.AddEntry("VIDEO1TRACK", key, value);
    } else if (key == "USERCLIP") {
      const std::vector<std::string> f = SplitFields(value);
      const std::string picture = m_pictureFolder + "/" + Reference(UnescapeName(FieldAt(f, 0)), true, true);
      const std::string soundPath = Trim(UnescapeName(FieldAt(f, 5)));
      // A clip without sound keeps a single space in this field, which Trim reads back as empty.
      // Asking Reference about an empty name would report a missing file.
      const std::string sound =
          soundPath.empty() ? std::string(" ") : m_soundFolder + "/" + Reference(soundPath, false, true);
      dst.AddEntry("VIDEO1TRACK", key,
                   EscapeName(picture) + "," + Fixed(NumberAt(f, 1)) + "," + Fixed(NumberAt(f, 2)) + "," +
                       Fixed(NumberAt(f, 3)) + "," + std::to_string(IntegerAt(f, 4)) + "," + EscapeName(sound) +
                       "," + Fixed(NumberAt(f, 6)) + "," + Fixed(NumberAt(f, 7)) + "," + Fixed(NumberAt(f, 8)) +
                       "," + std::to_string(IntegerAt(f, 9)) + "," + std::to_string(IntegerAt(f, 10)) + "," +
                       EscapeName(UnescapeName(FieldAt(f, 11))) + ",");
    }
  }
  CopyFilters(src, dst);
}

void CProjectCopier::CopyFilters(const CIniDocument& src, CIniDocument& dst) {
  std::string key, value;
  for (int i = 0; src.GetEntry("VIDEO1TRACK", i, key, value); ++i) {
    if (key != "FILTER") continue;
    dst.AddEntry("VIDEO1TRACK", key, value);
    const std::vector<std::string> f = SplitFields(value);
    if (f.size() < 4) continue;  // no section number: the entry alone
    // The fourth field names the section holding the filter's settings: a value "x,0,5,7" brings
    // "FILTER_7" along.
    CopySection(src, dst, "FILTER_" + std::to_string(IntegerAt(f, 3)));
  }
}

// Each entry is treated as a sound whatever its key, and is rewritten as a name and two numbers;
// further fields are dropped.
void CProjectCopier::CopyAudioTrack(const CIniDocument& src, CIniDocument& dst) {
  std::string key, value;
  for (int i = 0; src.GetEntry("AUDIOMIX1TRACK", i, key, value); ++i) {
    const std::vector<std::string> f = SplitFields(value);
    const std::string name = Reference(UnescapeName(FieldAt(f, 0)), false, true);
    dst.AddEntry("AUDIOMIX1TRACK", key,
                 EscapeName(name) + "," + Fixed(NumberAt(f, 1)) + "," + Fixed(NumberAt(f, 2)));
  }
}

// Keeps the order and repeated keys as GetEntry delivers them; a section that yields no entries
// adds nothing.
void CProjectCopier::CopySection(const CIniDocument& src, CIniDocument& dst, const std::string& name) {
  std::string key, value;
  for (int i = 0; src.GetEntry(name, i, key, value); ++i) dst.AddEntry(name, key, value);
}

std::string CProjectCopier::Reference(const std::string& stored, bool picture, bool showStatus, Need need) {
  // Found as the studio finds them: version 2.0 names that are not absolute
  // lie in the project's own folders; names of another system's drive or
  // share by their file name there.
  const char* sub = picture ? "Capture" : "AudioCapture";
  const std::string from = m_version == 2 || IsDriveOrShareName(stored) ? ResolveProjectPath(m_sourceProject, stored, sub)
                                                                        : SlashPath(stored);
  const std::string bare = BareName(from);
  // Rewriting touches no disk: the file is not looked for, none is reported missing, and names are
  // not numbered.
  if (m_option == RewriteOnly) return bare;
  // Joined to the folder, an empty name or "." would mean the folder itself and ".." its parent,
  // so none of them can be a destination.
  const bool nameOk = !bare.empty() && bare != "." && bare != "..";
  const std::string real = nameOk && IsRegularFile(from) ? RealPath(from) : std::string();
  if (real.empty()) {
    // Missing files are gathered rather than reported here, so the walk goes on and CheckPlan can
    // show them together. The returned name then matters only for files that are allowed to be
    // absent.
    if (need == Need::Required) m_missing.push_back(from);
    return bare;
  }
  const bool copy = need != Need::Reserve;
  // One file used as a picture and as a sound goes into both folders.
  const std::string folder = picture ? m_pictureFolder : m_soundFolder;
  // A path cannot contain a zero character, so it separates the two parts without ambiguity.
  const std::string sourceKey = folder + '\0' + real;
  const auto known = m_destBySource.find(sourceKey);
  if (known != m_destBySource.end()) {
    // A file used by several clips is planned once, and later uses get the same name. One that was
    // only reserved is planned at its first real use, and the flag stops a second copy.
    if (copy && !known->second.second) {
      known->second.second = true;
      m_plan.push_back({from, known->second.first, showStatus});
    }
    return BareName(known->second.first);
  }
  // A name that another file of this copy takes, or that a different file
  // already holds on the disk, is never reused: the copy is numbered.
  const size_t dot = bare.find_last_of('.');
  // The number goes before the extension. With /a/x.bmp already placed, a different /b/x.bmp
  // becomes "x_2.bmp", then "x_3.bmp" if that is taken too. A name already holding the same bytes
  // on disk is reused, so repeating a copy does not number its files again.
  const std::string stem = dot == std::string::npos || dot == 0 ? bare : bare.substr(0, dot);
  const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : bare.substr(dot);
  std::string name = bare;
  for (int n = 2; m_sourceByDest.count(folder + "/" + name) || StateOf(folder + "/" + name, from) == DestState::Taken;
       ++n)
    name = stem + "_" + std::to_string(n) + ext;
  const std::string dest = folder + "/" + name;
  m_sourceByDest[dest] = real;
  m_destBySource[sourceKey] = {dest, copy};
  // The reservation above is recorded even when nothing is planned, so that a later file of the
  // same name gets another number.
  if (copy) m_plan.push_back({from, dest, showStatus});
  return name;
}

bool CProjectCopier::CheckPlan() {
  if (m_missing.empty()) return true;
  std::string list;
  // One message lists the missing files, one per line.
  for (const std::string& m : m_missing) list += (list.empty() ? "" : "\n") + m;
  m_host.Message(kStrNotFound, {list}, false);
  return false;
}

bool CProjectCopier::RunPlan() {
  if (m_option == RewriteOnly) return true;
  // Both folders are made even when no file goes into one of them, and before any copying starts.
  for (const std::string& folder : {m_pictureFolder, m_soundFolder}) {
    if (!MakeRealFolder(folder)) {
      m_host.Message(kStrCannotOpen, {folder}, false);
      return false;
    }
  }
  for (const PlannedCopy& c : m_plan) {
    if (c.showStatus) m_host.SetStatus(FormatRelocatorString(kStrCopying, {c.from}));
    // Looked at again because the disk may have changed since the name was chosen. A destination
    // that already holds the right bytes is skipped, which lets a run repeated after a failure
    // pass over the files it had finished.
    const DestState state = StateOf(c.dest, c.from);
    if (state == DestState::InPlace) continue;
    if (state == DestState::Taken || !CopyFileNoReplace(c.from, c.dest)) {
      m_host.Message(kStrCannotOpen, {c.dest}, false);
      return false;
    }
  }
  return true;
}

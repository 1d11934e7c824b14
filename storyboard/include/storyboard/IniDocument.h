// A small INI-style document held in memory: an ordered list of named
// sections, each an ordered list of key/value entries in which a key may
// repeat. Section names and keys are stored upper-case, values unchanged.
//
// Reading accepts lines ended by CR LF, LF alone, CR alone or NUL; a last line
// without an end is kept. Writing goes to a temporary file beside the target,
// renamed over it only by a successful Save, so a document that is destroyed
// without Save, or whose Save fails, leaves the previous file as it was.
// CR and LF inside a key or value are written as spaces, so that no value can
// break the line structure of the file.
//
// This unit depends on the C++ standard library and POSIX only, so that other
// programs can compile it into themselves.
#pragma once

#include <memory>
#include <string>
#include <vector>

// Cuts the first token off src at any of the delimiter characters, skipping
// leading delimiters (empty fields vanish). With no delimiters the token is
// the whole source. Returns false when no token is left; the token is then
// unchanged.
bool CutToken(std::string& src, const char* delimiters, std::string& token);

class CIniSection {
 public:
  explicit CIniSection(std::string name) : m_strName(std::move(name)) {}
  virtual ~CIniSection() = default;

  std::string m_strName;
  std::vector<std::string> m_arrKeys;
  std::vector<std::string> m_arrValues;
};

// Returns the file's lines one at a time from a buffer read at once.
class CIniLineReader {
 public:
  explicit CIniLineReader(std::string text) : m_text(std::move(text)) {}
  // The next line without its end; false when the text is used up.
  bool ReadLine(std::string& line);

 private:
  std::string m_text;
  size_t m_pos = 0;
};

class CIniDocument {
 public:
  // Files larger than this are refused by Open for reading.
  static constexpr size_t kMaxFileBytes = 64u << 20;

  CIniDocument() = default;
  CIniDocument(const CIniDocument&) = delete;
  CIniDocument& operator=(const CIniDocument&) = delete;
  ~CIniDocument();

  // Reading: parses the whole file and closes it; false when it cannot be
  // read or is no regular file (the document stays empty). Writing: makes sure a file can be
  // created beside the path and remembers the path; nothing is written
  // before Save.
  bool Open(const std::string& path, bool bWrite);
  // Parses text as the contents of a file (used by Open and by tools).
  void Parse(const std::string& text);

  CIniSection* FindSection(const std::string& name) const;
  bool GetEntry(const std::string& section, int index, std::string& key,
                std::string& value) const;
  bool AddEntry(const std::string& section, const std::string& key, const std::string& value);
  bool AddSectionText(const std::string& section, const std::string& text);

  // Write mode: writes the document to a temporary file, flushes it and
  // renames it over the path; false (the previous file untouched) when any
  // step fails. Read mode: does nothing and returns true.
  bool Save();
  // The bytes Save writes.
  std::string Serialize() const;

  int GetSectionCount() const { return static_cast<int>(m_sections.size()); }
  const CIniSection* GetSection(int index) const { return m_sections[static_cast<size_t>(index)].get(); }

 private:
  CIniSection* FindOrAddSection(const std::string& name);

  std::vector<std::unique_ptr<CIniSection>> m_sections;
  bool m_bWriteMode = false;
  std::string m_strPath;
  mutable CIniSection* m_pLastSection = nullptr;
};

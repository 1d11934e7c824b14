/*
 * Reads and writes parameter text of the form KEY=value;KEY=value. ZtNextToken eats its input from
 * the front, and the parsers call it until it returns FALSE, splitting each piece into a trimmed,
 * uppercase pair. In option lists a bar separates the choices within a value, which is why the
 * escape functions cover both semicolon and bar. The hex functions carry binary data as text.
 */
#include <engine/ZtParams.h>

#include <cstring>

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Moving past the inserted text keeps it from being searched again.
    pos += to.size();
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

BOOL ZtNextToken(std::string& text, const char* separators, std::string& token) {
  if (separators == nullptr || *separators == '\0') {
    token = text;
    text.clear();
    return token.size() > 1 ? TRUE : FALSE;
  }
  // Leading separators are skipped, so empty tokens never come out: ";;A;B" yields A and leaves
  // "B".
  size_t first = text.find_first_not_of(separators);
  if (first == std::string::npos) {
    text.clear();
    token.clear();
    return FALSE;
  }
  size_t stop = text.find_first_of(separators, first);
  if (stop == std::string::npos) {
    token = text.substr(first);
    text.clear();
  } else {
    token = text.substr(first, stop - first);
    text.erase(0, stop + 1);
  }
  return TRUE;
}

std::string ZtTrim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Changes ASCII letters only, whatever the locale; other bytes stay as they are.
std::string ZtUpper(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

void ZtSplitPair(const std::string& pair, std::string& key, std::string& value) {
  // Only the first equals sign splits, so "a = b=c" gives A and B=C. Without one, both results are
  // empty.
  size_t eq = pair.find('=');
  if (eq == std::string::npos) {
    key.clear();
    value.clear();
    return;
  }
  key = ZtUpper(ZtTrim(pair.substr(0, eq)));
  value = ZtUpper(ZtTrim(pair.substr(eq + 1)));
}

void ZtParseParameters(const char* text, ZtParamMap& params) {
  if (text == nullptr) return;
  std::string rest = text;
  std::string pair;
  while (ZtNextToken(rest, ";", pair)) {
    std::string key, value;
    ZtSplitPair(pair, key, value);
    // The last of several equal keys wins, and a piece without an equals sign is stored under the
    // empty key.
    params[key] = value;
  }
}

void ZtParseOptionLists(const char* text, ZtOptionMap& options) {
  if (text == nullptr) return;
  std::string rest = text;
  std::string pair;
  while (ZtNextToken(rest, ";", pair)) {
    std::string key, value;
    ZtSplitPair(pair, key, value);
    // Here the first of several equal keys wins: "MODE=A|B;MODE=C" keeps A and B.
    if (options.count(key) != 0) continue;
    ZtOptionList list;
    std::string choice;
    while (ZtNextToken(value, "|", choice)) list.push_back(choice);
    options.emplace(key, std::move(list));
  }
}

std::string ZtFindParameter(const std::string& text, const char* key) {
  if (key == nullptr) return std::string();
  // Only the key asked for is uppercased, so the text must already hold it in capitals with no
  // space before the equals sign. The value comes back untrimmed and in its own case.
  const std::string needle = ZtUpper(key) + "=";
  size_t pos = 0;
  while ((pos = text.find(needle, pos)) != std::string::npos) {
    // A match counts only at the start of a pair, so RATE is not found inside "BITRATE=5".
    if (pos == 0 || text[pos - 1] == ';') break;
    ++pos;
  }
  if (pos == std::string::npos) return std::string();
  size_t at = pos + needle.size();
  // An empty value has to be caught here, since ZtNextToken would skip the semicolon and return
  // the next pair: A in "A=;B=1" would give "B=1".
  if (at >= text.size() || text[at] == ';') return std::string();
  std::string rest = text.substr(at);
  std::string value;
  ZtNextToken(rest, ";", value);
  return value;
}

std::string ZtEscapeParameterValue(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == ';') out += "[SEMICOLON]";
    else if (c == '|') out += "[OR]";
    else out += c;
  }
  return out;
}

std::string ZtUnescapeParameterValue(const std::string& value) {
  std::string out = value;
  ReplaceAll(out, "[SEMICOLON]", ";");
  ReplaceAll(out, "[OR]", "|");
  return out;
}

std::string ZtBytesToHex(const void* data, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  const BYTE* bytes = static_cast<const BYTE*>(data);
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

// Fails on an odd length or a non-hex character and then leaves the output empty. Empty text
// succeeds with no bytes. "7F" becomes 7 * 16 + 15 = 127.
bool ZtHexToBytes(const std::string& hex, std::vector<BYTE>& bytes) {
  bytes.clear();
  if (hex.size() % 2 != 0) return false;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = HexDigit(hex[i]);
    int lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      bytes.clear();
      return false;
    }
    bytes.push_back(static_cast<BYTE>(hi * 16 + lo));
  }
  return true;
}

// Parameter strings: "KEY=VALUE;" pairs, option lists ("A|B|C") and the
// escapes producers put into values. Keys and values are trimmed and
// upper-cased when parsed; the parser never undoes the escapes.
#pragma once

#include <win/types.h>

#include <map>
#include <string>
#include <vector>

using ZtParamMap = std::map<std::string, std::string>;
using ZtOptionList = std::vector<std::string>;
using ZtOptionMap = std::map<std::string, ZtOptionList>;

// Drops separators from the front of text; returns 0 when nothing else was
// left. Otherwise moves the text up to the next separator into token, removes
// it and that one separator from text and returns 1. With no separator set
// (NULL or empty) the whole rest becomes the token, text is emptied, and the
// result is 1 only when the token is longer than one character.
BOOL ZtNextToken(std::string& text, const char* separators, std::string& token);

// Trims white space from both ends.
std::string ZtTrim(const std::string& text);
// ASCII upper case, whatever the locale.
std::string ZtUpper(const std::string& text);

// Splits one pair at its first "=" into a trimmed, upper-cased key and value.
// A pair without "=" gives an empty key and an empty value.
void ZtSplitPair(const std::string& pair, std::string& key, std::string& value);

// Adds every pair of text to params; a later pair replaces an earlier one.
void ZtParseParameters(const char* text, ZtParamMap& params);

// Adds the option lists of text to options: each value is split at "|"
// (empty entries skipped); the first list of a key wins.
void ZtParseOptionLists(const char* text, ZtOptionMap& options);

// The value of key in a built parameter text: the key (upper-cased, "="
// appended) must start the text or follow a ";". Empty when it is missing,
// when nothing follows it or when a ";" follows it directly.
std::string ZtFindParameter(const std::string& text, const char* key);

// Producer side: "[SEMICOLON]" and "[OR]" stand for ";" and "|" in values.
std::string ZtEscapeParameterValue(const std::string& value);
std::string ZtUnescapeParameterValue(const std::string& value);

// Byte blocks in values: upper-case hexadecimal, two digits per byte.
std::string ZtBytesToHex(const void* data, size_t size);
// Decodes hex (either case); false on an odd length or a non-hex digit.
bool ZtHexToBytes(const std::string& hex, std::vector<BYTE>& bytes);

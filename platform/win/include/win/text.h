// Case-insensitive comparison, path splitting and code-page conversion.
// Multibyte text is UTF-8.
#pragma once

#include <string>

#include <win/types.h>
#include <win/winerror.h>

// ASCII letters only, as in the "C" locale.
int _stricmp(const char* a, const char* b);
int _strnicmp(const char* a, const char* b, size_t count);

// Multibyte aware: UTF-8 characters compare by their lower-case forms;
// bytes that are not valid UTF-8 compare by value. count is in characters.
int _mbsicmp(const unsigned char* a, const unsigned char* b);
int _mbsnicmp(const unsigned char* a, const unsigned char* b, size_t count);
int lstrcmpiA(LPCSTR a, LPCSTR b);
inline int lstrcmpi(LPCSTR a, LPCSTR b) { return lstrcmpiA(a, b); }

#define _MAX_PATH 260
#define _MAX_DRIVE 3
#define _MAX_DIR 256
#define _MAX_FNAME 256
#define _MAX_EXT 256

// Splits a path into drive (always empty here), folder (with its trailing
// separator), file title and extension (with its dot). '/' and '\' both
// separate. Any output may be NULL; outputs are cut to their _MAX_ sizes.
void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext);

#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_UTF8 65001u
#define MB_ERR_INVALID_CHARS 0x00000008u

// Every code page is treated as UTF-8; wide text is one wchar_t per
// character. A length of -1 means "up to and including the NUL". With an
// output size of 0 the needed size is returned.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH multiByte, int multiByteCount,
                        LPWSTR wide, int wideCount);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWCH wide, int wideCount,
                        LPSTR multiByte, int multiByteCount, LPCCH defaultChar,
                        LPBOOL usedDefaultChar);

// The letters of a printf format's conversions in order, "%%" skipped, into
// letters; false when a conversion has more than flags, width and precision
// (a '*', a position or a length modifier) or the format ends inside one.
bool ZtFormatConversions(const char* format, std::string* letters);
// True when the format's conversions are exactly the letters of conversions,
// in order: used before a format text that comes from a resource library is
// given arguments.
bool ZtFormatMatches(const char* format, const char* conversions);

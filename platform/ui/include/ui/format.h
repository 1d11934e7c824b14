// Numbers in texts are written in the "C" locale whatever the user's locale.
#pragma once

#include <QString>

// Call right after the QApplication is constructed (it sets the process
// locale from the environment): numbers go back to the "C" locale.
void ZtPinNumericLocale();

// printf-style formatting into a QString; %s takes UTF-8 text. Numbers always
// use '.' as the decimal point.
QString ZtFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True when the printf conversions of `format` (apart from "%%") are exactly
// the letters of `conversions`, in order: used before a format string that
// comes from a resource library is given arguments.
bool ZtFormatMatches(const QString& format, const char* conversions);

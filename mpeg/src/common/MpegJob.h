// The joblist services used by the multiplexer, the cutter and the joiner.
// A null joblist is allowed: events are dropped, the run always continues
// and temporary names are made in the system's temporary folder.
#pragma once

#include <cstdio>
#include <string>

class ZtJoblist;

namespace mpegjob {

void Log(ZtJoblist* job, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Error(ZtJoblist* job, const char* format, ...) __attribute__((format(printf, 2, 3)));
void NoticeId(ZtJoblist* job, unsigned id);
bool ShouldContinue(ZtJoblist* job);
void NextStep(ZtJoblist* job, int index);
void ReportProgress(ZtJoblist* job, double percent);
std::string MakeTempFileName(ZtJoblist* job, const char* name);
bool DeleteTempFile(ZtJoblist* job, const std::string& path);
unsigned TickCount();
// A file opened for writing from its start, as fopen's "wb" does, except that
// a file already empty (a temporary name just taken) is not truncated: on
// ext4 a truncation makes the file's close wait until its data is on disk.
std::FILE* OpenForWriting(const std::string& path);

}  // namespace mpegjob

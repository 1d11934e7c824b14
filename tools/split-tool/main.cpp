// Developer tool: split-tool IN.mpg OUTDIR [--seek SECONDS]
// Runs the splitter over a program stream and writes each connected output's
// payload to OUTDIR/<pin name> and its sample start times (100 ns, one per
// line) to OUTDIR/<pin name>.times. A missing OUTDIR is created.
#include "split_graph.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// The output folder, made when it is missing; false after telling why not.
bool MakeOutputFolder(const char* path) {
  std::error_code ec;
  const std::filesystem::path folder(path);
  if (std::filesystem::is_directory(folder, ec)) return true;
  if (std::filesystem::exists(folder, ec)) {
    std::fprintf(stderr, "split-tool: %s is not a folder\n", path);
    return false;
  }
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    std::fprintf(stderr, "split-tool: cannot create the output folder %s: %s\n", path, ec.message().c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 5 && std::strcmp(argv[3], "--seek") == 0)) {
    std::fprintf(stderr, "usage: split-tool IN.mpg OUTDIR [--seek SECONDS]\n");
    return 2;
  }
  if (!MakeOutputFolder(argv[2])) return 1;
  CoInitialize(nullptr);
  int status = 0;
  {
    std::wstring in;
    for (const char* p = argv[1]; *p; ++p) in += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    SplitGraph g;
    HRESULT hr = g.Build(in, argv[2]);
    if (FAILED(hr)) {
      std::fprintf(stderr, "split-tool: cannot build the graph (0x%08x)\n", static_cast<unsigned>(hr));
      status = 1;
    } else {
      if (argc == 5) {
        const REFERENCE_TIME start = static_cast<REFERENCE_TIME>(std::atof(argv[4]) * 10000000.0);
        const std::wstring pin = g.Find(L"Video") ? L"Video" : g.outputs.empty() ? L"" : g.outputs[0].name;
        hr = g.SeekPin(pin, start);
        if (FAILED(hr)) std::fprintf(stderr, "split-tool: seek failed (0x%08x)\n", static_cast<unsigned>(hr));
      }
      const long code = g.RunToEnd(60000);
      if (code != EC_COMPLETE) {
        std::fprintf(stderr, "split-tool: the graph ended with event %ld\n", code);
        status = 1;
      }
    }
  }
  CoUninitialize();
  return status;
}

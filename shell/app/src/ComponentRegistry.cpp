/*
 * Registers the studio's COM components from the program folder: each listed file is looked up,
 * loaded and asked to register itself through its DllRegisterServer. A failure does not stop the
 * run, so the caller gets one outcome per listed name, in list order, and the same outcome goes to
 * the step log.
 */
#include <app/ComponentRegistry.h>
#include <host/StepLog.h>

#include <win/module.h>

#include <QFileInfo>

const QStringList& ZtComponentFiles() {
  static const QStringList files = {"ZtEditTitle.ocx",   "wavdest.ax",           "ZtSkinCom.dll",
                                    "ztmpeg2enc.ax",     "ztmpeg2splitter.ax",   "ztmpg2Video.ax",
                                    "ztLPCMdec.ax",      "ztAudioTransFilter.ax", "ZTColorSpaceConverter.ax",
                                    "ZTVideoDump.ax"};
  return files;
}

namespace {
// The file that LoadLibrary would take: the name itself or, for the Windows
// component suffixes, the same base name with ".so".
bool ComponentExists(const QString& path) {
  if (QFileInfo(path).isFile()) return true;
  // For example, "ZtSkinCom.dll" is also accepted when only "ZtSkinCom.so" is there. A path
  // without a dot has no second form to try.
  const int dot = path.lastIndexOf('.');
  return dot > 0 && QFileInfo(path.left(dot) + ".so").isFile();
}

const char* Describe(ZtRegisterResult r) {
  switch (r) {
    case ZtRegisterResult::Registered: return "registered";
    case ZtRegisterResult::Missing: return "not found";
    case ZtRegisterResult::NotLoadable: return "does not load";
    case ZtRegisterResult::NoEntryPoint: return "no DllRegisterServer";
    case ZtRegisterResult::Failed: return "DllRegisterServer failed";
  }
  return "";
}
}  // namespace

std::vector<ZtComponentOutcome> ZtRegisterComponents(const QString& programFolder) {
  std::vector<ZtComponentOutcome> out;
  for (const QString& file : ZtComponentFiles()) {
    const QString path = programFolder + "/" + file;
    // The outcome starts as Missing, so a file that is not found needs no branch of its own and is
    // still logged and returned.
    ZtComponentOutcome o{file, ZtRegisterResult::Missing, 0};
    if (ComponentExists(path)) {
      const QByteArray native = QFile::encodeName(path);
      HMODULE module = LoadLibrary(native.constData());
      if (!module) {
        o.result = ZtRegisterResult::NotLoadable;
      } else {
        using RegisterProc = HRESULT (*)();
        auto proc = reinterpret_cast<RegisterProc>(GetProcAddress(module, "DllRegisterServer"));
        if (!proc) {
          o.result = ZtRegisterResult::NoEntryPoint;
        } else {
          o.hr = proc();
          o.result = FAILED(o.hr) ? ZtRegisterResult::Failed : ZtRegisterResult::Registered;
        }
        // Runs for every module that loaded, with or without an entry point, and only after the
        // call, since the function pointer is invalid once the library is unloaded.
        FreeLibrary(module);
      }
    }
    QString text = Describe(o.result);
    // Only a failed registration has a result code worth showing, padded to eight hex digits;
    // E_FAIL reads 0x80004005.
    if (o.result == ZtRegisterResult::Failed) text += QString::asprintf(" 0x%08lX", static_cast<unsigned long>(o.hr));
    WriteStepLogEntry("Register", file.toUtf8().constData(), text);
    out.push_back(o);
  }
  return out;
}

// The media-file classes by the flat layer's file class.
#include <engine/ZtAviFile.h>
#include <engine/ZtFlat.h>
#include <engine/ZtMpegFile.h>

ZtFile* ZtCreateMediaFile(int nClass, ZtJoblist* pJoblist) {
  switch (nClass) {
    case ZtFileClassAvi:
      return new ZtAviFile(pJoblist);
    case ZtFileClassAsf:
      return new ZtAsfFile(pJoblist);
    case ZtFileClassMpeg:
      return new ZtMpegFile(pJoblist);
    default:
      return new ZtFile(pJoblist);
  }
}

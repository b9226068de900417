// mfc/main/appmain.cpp - the programs' entry on the host.
//
// Starts the unit (the image named by UNIT_ROOT) and checks the program's
// resource script, then runs the one application object as the class
// library does: InitInstance; Run when it returned TRUE (Run ends with
// ExitInstance), else ExitInstance at once. The exit code is ExitInstance's.
// A unit image or resource script that is not usable ends the program with
// code 70 and "<program>: <what>" on stderr.
#include <cstdio>
#include <filesystem>
#include <string>

#include "afxwin.h"
#include "ce/text.h"
#include "core/image.h"
#include "core/resource_script.h"

namespace {

constexpr int kExitSoftware = 70;  // the unit cannot be used (sysexits' EX_SOFTWARE)

}  // namespace

int main(int argc, char** argv) {
  std::string program = argc > 0 && argv[0] ? std::filesystem::path(argv[0]).stem().string() : "program";
  try {
    ce::host::StartUnit(program);
    ce::host::CheckResources();
  } catch (const std::exception& e) {  // ImageError, ResourceError
    std::fprintf(stderr, "%s: %s\n", program.c_str(), e.what());
    return kExitSoftware;
  }
  ce::CWinApp* app = ce::AfxGetApp();
  if (!app) {
    std::fprintf(stderr, "%s: the program has no application object\n", program.c_str());
    return kExitSoftware;
  }
  app->AfxInit(ce::FromUtf8(program).c_str());
  if (!app->InitInstance()) return app->ExitInstance();
  return app->Run();
}

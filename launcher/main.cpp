// main.cpp - QZ_LAUNCHER: the one application object. The class library's
// entry runs it.
#include "launcher_app.h"

CLauncherApp theApp;

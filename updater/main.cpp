// main.cpp - Instar: the one application object. The class library's entry
// runs it.
#include "update_app.h"

CUpdateApp theApp;

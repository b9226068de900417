// package_fixture.cpp - the host tests' install packages made in code
// (tests/support/package_fixture.h), built into the Windows tests' support
// as well: the maker is portable, and one copy of the package layout is
// enough.
#include "../../support/package_fixture.cpp"

// sim/memory.h - the process's address-space reservations (VirtualAlloc).
#pragma once

#include "ce/types.h"

namespace ce::sim {

// Makes [start, start + size) readable and writable when it lies inside one
// reservation (what the kernel does when it maps an area there). False with
// nothing changed otherwise.
bool MapIntoReservation(DWORD start, DWORD size);

}  // namespace ce::sim

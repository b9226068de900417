// posix/process_table.h - the child processes this process started.
//
// Each child has one record, shared by every handle to it (process and
// thread handles, duplicates): the record reaps the child once and keeps
// its exit code.
//
// May contain: declarations of the POSIX backend, seen only by platform/posix/ and its own tests.
#pragma once

#include <sys/types.h>

#include <memory>

#include "ce/types.h"

namespace ce::host {

struct ChildProcess;

// Registers a started child (`pidfd` -1 when the host has no pidfd; owned
// from now on). `terminal`: the child was given this terminal as stdin.
std::shared_ptr<ChildProcess> AddChild(pid_t pid, int pidfd, bool terminal);
// Waits until the child ends or `unitMs` (unit clock; INFINITE) pass: true
// when it has ended.
bool WaitChild(ChildProcess& child, DWORD unitMs);
// Reaps without waiting; true when it has ended; `exitCode` then set.
bool PollChild(ChildProcess& child, DWORD* exitCode);
// SIGKILL; the exit code reported afterwards is `exitCode`.
bool KillChild(ChildProcess& child, DWORD exitCode);
pid_t PidOf(const ChildProcess& child);

// True while a child that was given this terminal as its stdin runs: the
// terminal reader (posix/screen.cpp) leaves typed lines to it.
bool ChildHoldsTerminal();

}  // namespace ce::host

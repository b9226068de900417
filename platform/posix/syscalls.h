// posix/syscalls.h - the host system calls the layer makes, through one table.
//
// Files, folders and streams reach POSIX only through these entries, so a
// test can replace one (make the N-th write fail with ENOSPC, say) and watch
// what the system code does with the Windows error that results.
//
// May contain: declarations of the POSIX backend, seen only by platform/posix/ and its own tests.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>

namespace ce::host {

struct Syscalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buf, size_t n);
  ssize_t (*write)(int fd, const void* buf, size_t n);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*fstat)(int fd, struct stat* st);
  int (*lstat)(const char* path, struct stat* st);
  int (*ftruncate)(int fd, off_t length);
  int (*fsync)(int fd);
  int (*unlink)(const char* path);
  int (*rename)(const char* from, const char* to);
  int (*mkdir)(const char* path, mode_t mode);
  int (*rmdir)(const char* path);
  int (*chmod)(const char* path, mode_t mode);
  DIR* (*opendir)(const char* path);
  FILE* (*fdopen)(int fd, const char* mode);
  int (*stat)(const char* path, struct stat* st);  // follows links
  ssize_t (*readlink)(const char* path, char* buf, size_t size);
  int (*flock)(int fd, int operation);
  int (*futimens)(int fd, const struct timespec times[2]);
  int (*statvfs)(const char* path, struct statvfs* st);
};

// The table in use (the real calls unless a test replaced entries).
Syscalls& sys();
// The real calls, for restoring.
const Syscalls& RealSyscalls();

}  // namespace ce::host

// posix/append_file.h - log files opened for appending, on POSIX.
//
// May contain: declarations of the POSIX backend, seen only by platform/posix/ and its own tests.
#pragma once

#include <filesystem>
#include <string>

namespace ce::host {

// A log file opened for appending (O_APPEND: each write lands whole at the
// end, whatever other processes append), its folder made when missing; -1
// when it cannot be opened.
int OpenForAppend(const std::filesystem::path& path);

// Writes all of `bytes` to `fd`, again after an interrupted or short write;
// what cannot be written is dropped.
void WriteWhole(int fd, const std::string& bytes);

}  // namespace ce::host

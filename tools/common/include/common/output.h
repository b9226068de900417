// output.h - what the host tools write, written so that nothing is lost
// without a word.
//
// Standard output: a full disk or a file-size limit shows only when the
// buffered bytes are flushed, after the command thought it was done;
// FinishOutput flushes and checks it. Files: written beside their name and
// renamed when whole (SafeFile), so that a failure never leaves a cut file
// under the name a person or the unit will read.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace tools {

// Call once at start: a write past `ulimit -f` then fails with "File too
// large" instead of killing the program with SIGXFSZ (no message, no exit
// code of ours).
void PrepareOutput();

// Flushes standard output (both the C and the C++ stream) and returns
// `code`, or kUsage after "<program>: standard output: <reason>" on
// standard error when any of it could not be written.
int FinishOutput(const char* program, int code);

// The text of errno `error` ("No space left on device", "File too large").
std::string ErrorText(int error);

// A file written under a temporary name beside `target` and renamed onto it
// by Commit; removed by the destructor when not committed. Messages name
// `target`, never the temporary file.
class SafeFile {
 public:
  explicit SafeFile(std::filesystem::path target);
  SafeFile(const SafeFile&) = delete;
  SafeFile& operator=(const SafeFile&) = delete;
  ~SafeFile();

  // Opens the temporary file; false with Error() set.
  bool Open();
  bool Write(const void* data, std::size_t n);
  bool Write(std::string_view text) { return Write(text.data(), text.size()); }
  // Closes, keeps the mode `perms` when given (-1: the default), renames.
  bool Commit(int perms = -1);
  std::FILE* Stream() { return file_; }
  const std::filesystem::path& Temporary() const { return temp_; }
  // "<target>: cannot write: No space left on device".
  const std::string& Error() const { return error_; }

 private:
  void Fail(const std::string& what, int error);
  std::filesystem::path target_;  // the name the file will have
  std::filesystem::path temp_;    // where it is written meanwhile
  std::FILE* file_ = nullptr;     // open while writing
  bool committed_ = false;        // renamed onto target_
  std::string error_;             // the first failure
};

}  // namespace tools

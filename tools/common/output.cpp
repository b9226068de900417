// output.cpp - see output.h.
#include "common/output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>

#include "common/exit_codes.h"

namespace tools {

// Reports failed writes on standard output and in files instead of letting them pass as success.
// With SIGXFSZ ignored, a write past the file size limit returns an error rather than ending the
// process. SafeFile gathers bytes in a temporary file beside the target through Open and Write;
// Commit renames it over the target, and the destructor removes it if that never happened.
void PrepareOutput() { std::signal(SIGXFSZ, SIG_IGN); }

std::string ErrorText(int error) { return std::strerror(error); }

int FinishOutput(const char* program, int code) {
  std::cout.flush();
  const bool streamFailed = std::cout.fail();
  // Cleared so that a nonzero value below comes from this flush, not an older call.
  errno = 0;
  const bool flushFailed = std::fflush(stdout) != 0 || std::ferror(stdout);
  int error = errno;
  if (!streamFailed && !flushFailed) return code;
  // A write that failed earlier left only the stream's error flag; the
  // same write again gives the reason (the output is lost all the same).
  if (error == 0 && ::write(1, "\n", 1) < 0) error = errno;
  std::cerr << program << ": standard output: "
            << (error != 0 ? ErrorText(error) : std::string("the output could not be written whole")) << '\n';
  return kUsage;
}

SafeFile::SafeFile(std::filesystem::path target) : target_(std::move(target)) {
  temp_ = target_;
  // Staying in the target's folder lets rename replace it in one step.
  temp_ += ".part-" + std::to_string(::getpid());
}

SafeFile::~SafeFile() {
  if (file_ != nullptr) std::fclose(file_);
  if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void SafeFile::Fail(const std::string& what, int error) {
  // Only the first failure is kept, so later ones cannot hide the cause.
  if (error_.empty()) error_ = target_.string() + ": " + what + (error != 0 ? ": " + ErrorText(error) : "");
}

bool SafeFile::Open() {
  file_ = std::fopen(temp_.c_str(), "wb");
  if (file_ == nullptr) {
    Fail("cannot write", errno);
    return false;
  }
  return true;
}

bool SafeFile::Write(const void* data, std::size_t n) {
  if (file_ == nullptr) return false;
  errno = 0;
  if (n != 0 && std::fwrite(data, 1, n, file_) != n) {
    Fail("cannot write", errno);
    return false;
  }
  return true;
}

bool SafeFile::Commit(int perms) {
  if (file_ == nullptr) return false;
  errno = 0;
  const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
  // Saved now because fclose may overwrite errno.
  const int flushError = errno;
  const bool closed = std::fclose(file_) == 0;
  const int closeError = errno;
  file_ = nullptr;
  if (!flushed || !closed) {
    Fail("cannot write", !flushed ? flushError : closeError);
    return false;
  }
  // A negative perms skips this; otherwise the mode is set before the target name shows the new
  // file.
  if (perms >= 0 && ::chmod(temp_.c_str(), static_cast<mode_t>(perms)) != 0) {
    Fail("cannot set its permissions", errno);
    return false;
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    Fail("cannot write", errno);
    return false;
  }
  committed_ = true;
  return true;
}

}  // namespace tools

// afx.h - the base of the class library subset: CObject, CException, the
// string and the string array.
//
// The subset lives in namespace ce, beside the Windows functions it is built
// on. As on the device, where afx.h brings in windows.h, this header brings
// in the layer's Windows API (not ce/crt.h, whose names would clash with the
// host's C library under afxwin.h's "using namespace ce").
#pragma once

#include <cstdint>

#include "ce/debug.h"
#include "ce/device.h"
#include "ce/errors.h"
#include "ce/files.h"
#include "ce/process.h"
#include "ce/registry.h"
#include "ce/sync.h"
#include "ce/text.h"
#include "ce/types.h"
#include "ce/window.h"

namespace ce {

class CObject {
 public:
  virtual ~CObject() = default;

 protected:
  CObject() = default;
  CObject(const CObject&) = default;
  CObject& operator=(const CObject&) = default;
};

// The class library throws its exceptions as pointers (throw new ...); the
// catcher calls Delete(). An exception that leaves a window message reaches
// CWinThread::ProcessWndProcException, which reports it with ReportError.
class CException : public CObject {
 public:
  explicit CException(BOOL autoDelete = TRUE) : m_bAutoDelete(autoDelete) {}
  void Delete() {
    if (m_bAutoDelete) delete this;
  }
  // The text for the user; FALSE when there is none.
  virtual BOOL GetErrorMessage(WCHAR* buffer, UINT maxCount, UINT* helpContext = nullptr) const;
  // Tells the user (the class library's error box, stop icon); returns the
  // box's result.
  virtual int ReportError(UINT type = 0x10 /* MB_ICONSTOP */, UINT messageId = 0) const;

 protected:
  BOOL m_bAutoDelete;  // Delete() frees the object
};

}  // namespace ce

#include "afxstr.h"
#include "afxcoll.h"

namespace ce {

using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;

// ---- CTime: a point in time, in whole seconds since 1970 (UTC) -----------------------
class CTime {
 public:
  CTime() = default;
  explicit CTime(std::int64_t time) : m_time(time) {}
  // From a FILETIME (100 ns ticks since 1601); 0 stays 0 (no time).
  explicit CTime(const FILETIME& ft);
  std::int64_t GetTime() const { return m_time; }
  // The FILETIME of this time (whole seconds).
  FILETIME ToFileTime() const;
  bool operator==(const CTime& other) const { return m_time == other.m_time; }
  bool operator!=(const CTime& other) const { return m_time != other.m_time; }

 private:
  std::int64_t m_time = 0;  // seconds since 1970-01-01 00:00:00 UTC; 0: none
};

// ---- CFile and its exception ------------------------------------------------------
struct CFileStatus {
  CTime m_ctime;                // creation
  CTime m_mtime;                // last write
  CTime m_atime;                // last access
  ULONGLONG m_size = 0;         // bytes
  BYTE m_attribute = 0;         // CFile::Attribute bits
  BYTE m_padding = 0;           // (layout of the original)
  WCHAR m_szFullName[MAX_PATH] = {};  // the name as given to GetStatus
};

// A file error: the cause (below), the Windows error behind it (-1: none)
// and the file's name. Texts, with %1 the name ("an unnamed file" when
// there is none), are the class library's English ones:
//   none              "No error occurred."
//   genericException  "An unknown error occurred while accessing %1."
//   fileNotFound      "%1 was not found."
//   badPath           "%1 contains an incorrect path."
//   tooManyOpenFiles  "%1 could not be opened because there are too many open files."
//   accessDenied      "Access to %1 was denied."
//   invalidFile       "An incorrect file handle was associated with %1."
//   removeCurrentDir  "%1 could not be removed because it is the current directory."
//   directoryFull     "%1 could not be created because the directory is full."
//   badSeek           "Seek failed on %1"
//   hardIO            "A hardware I/O error was reported while accessing %1."
//   sharingViolation  "A sharing violation occurred while accessing %1."
//   lockViolation     "A locking violation occurred while accessing %1."
//   diskFull          "Disk full while accessing %1."
//   endOfFile         "An attempt was made to access %1 past its end."
class CFileException : public CException {
 public:
  enum {
    none,
    genericException,
    fileNotFound,
    badPath,
    tooManyOpenFiles,
    accessDenied,
    invalidFile,
    removeCurrentDir,
    directoryFull,
    badSeek,
    hardIO,
    sharingViolation,
    lockViolation,
    diskFull,
    endOfFile,
  };
  explicit CFileException(int cause = none, LONG osError = -1, const WCHAR* fileName = nullptr);

  int m_cause;            // one of the causes above
  LONG m_lOsError;        // the Windows error code, -1 when there is none
  CString m_strFileName;  // the file's name as the program gave it

  BOOL GetErrorMessage(WCHAR* buffer, UINT maxCount, UINT* helpContext = nullptr) const override;
  // The cause for a Windows error code (the class library's table).
  static int OsErrorToException(LONG osError);
  // Throws a new CFileException for a Windows error code (nothing for 0).
  static void ThrowOsError(LONG osError, const WCHAR* fileName = nullptr);
};

// Throws a new CFileException (as the class library does: a pointer, which
// the catcher frees with Delete()).
[[noreturn]] void AfxThrowFileException(int cause, LONG osError = -1, const WCHAR* fileName = nullptr);

// A file over the layer's CreateFileW. Failures of Read, Write, Seek,
// SetLength, GetLength, Flush and Close throw CFileException; Open reports
// through its result and the optional exception object instead. The
// destructor closes a file still open without throwing (as Abort does).
class CFile : public CObject {
 public:
  enum OpenFlags : UINT {
    modeRead = 0x00000,
    modeWrite = 0x00001,
    modeReadWrite = 0x00002,
    shareCompat = 0x00000,     // as shareExclusive
    shareExclusive = 0x00010,
    shareDenyWrite = 0x00020,
    shareDenyRead = 0x00030,
    shareDenyNone = 0x00040,
    modeNoInherit = 0x00080,
    modeCreate = 0x01000,      // create; truncate an existing file unless modeNoTruncate
    modeNoTruncate = 0x02000,
    typeText = 0x04000,        // for CStdioFile; ignored here
    typeBinary = 0x08000,
    osNoBuffer = 0x10000,
    osWriteThrough = 0x20000,
    osRandomAccess = 0x40000,
    osSequentialScan = 0x80000,
  };
  enum Attribute : BYTE {
    normal = 0x00,
    readOnly = 0x01,
    hidden = 0x02,
    system = 0x04,
    volume = 0x08,
    directory = 0x10,
    archive = 0x20,
  };
  enum SeekPosition : UINT { begin = 0, current = 1, end = 2 };

  static HANDLE const hFileNull;  // INVALID_HANDLE_VALUE: no file open

  CFile();
  explicit CFile(HANDLE file);                     // takes an open handle (closed at the end)
  CFile(const WCHAR* fileName, UINT openFlags);    // opens or throws
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;
  ~CFile() override;

  HANDLE m_hFile;            // the open file, hFileNull when none
  BOOL m_bCloseOnDelete;     // the destructor closes m_hFile
  CString m_strFileName;     // the name given to Open

  // FALSE when the file cannot be opened; `error` (when given) then tells why.
  virtual BOOL Open(const WCHAR* fileName, UINT openFlags, CFileException* error = nullptr);
  virtual UINT Read(void* buffer, UINT count);  // the bytes read; 0 at the end
  virtual void Write(const void* buffer, UINT count);
  virtual ULONGLONG Seek(LONGLONG offset, UINT from);
  void SeekToBegin() { Seek(0, begin); }
  ULONGLONG SeekToEnd() { return Seek(0, end); }
  virtual ULONGLONG GetLength() const;
  virtual void SetLength(ULONGLONG newLength);
  virtual ULONGLONG GetPosition() const;
  virtual void Flush();
  virtual void Close();
  virtual void Abort();  // closes, never throws
  CString GetFileName() const;  // the last part of the name
  CString GetFilePath() const { return m_strFileName; }
  operator HANDLE() const { return m_hFile; }

  BOOL GetStatus(CFileStatus& status) const;
  // FALSE when the file does not exist.
  static BOOL GetStatus(const WCHAR* fileName, CFileStatus& status);
  // Writes the attributes and the times that differ from the file's (a
  // time of 0 is left alone); throws CFileException on failure.
  static void SetStatus(const WCHAR* fileName, const CFileStatus& status);
  static void Rename(const WCHAR* oldName, const WCHAR* newName);  // throws
  static void Remove(const WCHAR* fileName);                      // throws
};

}  // namespace ce

// mfc/file.cpp - CFile, CFileException and CTime over the layer's file calls.
//
// As in the class library: Open reports failures through its result, every
// other operation throws a CFileException made with new, whose cause comes
// from the Windows error by the class library's table.
#include <algorithm>
#include <cstdio>

#include "afx.h"
#include "ce/files.h"
#include "ce/text.h"

namespace ce {

namespace {

// Wraps file handles in CFile objects, splitting 64-bit offsets and sizes into the 32-bit halves
// the file calls take and joining them again. Open stores the handle, the name and the flag that
// says the object must close the handle; Close and Abort reset these together. Failed calls are
// translated through a table into a CFileException that carries the cause, the Windows error and
// the file name. CTime reduces FILETIME values to whole seconds since 1970, the form in which
// GetStatus reports times and SetStatus compares them before writing.
constexpr std::int64_t kEpochDiff = 11644473600LL;  // seconds from 1601 to 1970
constexpr std::int64_t kTicksPerSecond = 10000000;  // FILETIME ticks

// Windows errors that are not in ce/errors.h but are in the class
// library's table.
enum : DWORD {
  kBadFormat = 11,
  kInvalidAccess = 12,
  kInvalidDrive = 15,
  kCurrentDirectory = 16,
  kNotSameDevice = 17,
  kBadUnit = 20,
  kBadCommand = 22,
  kCrc = 23,
  kBadLength = 24,
  kNotDosDisk = 26,
  kSectorNotFound = 27,
  kLockViolation = 33,
  kWrongDisk = 34,
  kSharingBufferExceeded = 36,
  kBadNetPath = 53,
  kCannotMake = 82,
  kSeekOnDevice = 132,
  kLockFailed = 167,
  kBusy = 170,
};

struct CauseRow {
  DWORD error;  // Windows error code
  int cause;    // CFileException cause
};

// Searched from the top by OsErrorToException. Several errors share one cause, so the original
// error cannot be recovered from the cause; the exception carries both.
constexpr CauseRow kCauses[] = {
    {ERROR_SUCCESS, CFileException::none},
    {ERROR_FILE_NOT_FOUND, CFileException::fileNotFound},
    {ERROR_PATH_NOT_FOUND, CFileException::badPath},
    {ERROR_TOO_MANY_OPEN_FILES, CFileException::tooManyOpenFiles},
    {ERROR_ACCESS_DENIED, CFileException::accessDenied},
    {ERROR_INVALID_HANDLE, CFileException::fileNotFound},
    {kBadFormat, CFileException::invalidFile},
    {kInvalidAccess, CFileException::accessDenied},
    {kInvalidDrive, CFileException::badPath},
    {kCurrentDirectory, CFileException::removeCurrentDir},
    {kNotSameDevice, CFileException::badPath},
    {ERROR_NO_MORE_FILES, CFileException::fileNotFound},
    {ERROR_WRITE_PROTECT, CFileException::accessDenied},
    {kBadUnit, CFileException::hardIO},
    {ERROR_NOT_READY, CFileException::hardIO},
    {kBadCommand, CFileException::hardIO},
    {kCrc, CFileException::hardIO},
    {kBadLength, CFileException::badSeek},
    {ERROR_SEEK, CFileException::badSeek},
    {kNotDosDisk, CFileException::invalidFile},
    {kSectorNotFound, CFileException::badSeek},
    {ERROR_WRITE_FAULT, CFileException::accessDenied},
    {ERROR_READ_FAULT, CFileException::badSeek},
    {ERROR_GEN_FAILURE, CFileException::hardIO},
    {ERROR_SHARING_VIOLATION, CFileException::sharingViolation},
    {kLockViolation, CFileException::lockViolation},
    {kWrongDisk, CFileException::badPath},
    {kSharingBufferExceeded, CFileException::tooManyOpenFiles},
    {ERROR_HANDLE_EOF, CFileException::endOfFile},
    {ERROR_HANDLE_DISK_FULL, CFileException::diskFull},
    {kBadNetPath, CFileException::badPath},
    {ERROR_DEV_NOT_EXIST, CFileException::badPath},
    {ERROR_FILE_EXISTS, CFileException::accessDenied},
    {kCannotMake, CFileException::accessDenied},
    {ERROR_DISK_FULL, CFileException::diskFull},
    {ERROR_INVALID_NAME, CFileException::badPath},
    {ERROR_NEGATIVE_SEEK, CFileException::badSeek},
    {kSeekOnDevice, CFileException::badSeek},
    {ERROR_DIR_NOT_EMPTY, CFileException::removeCurrentDir},
    {ERROR_BAD_PATHNAME, CFileException::badPath},
    {kLockFailed, CFileException::lockViolation},
    {kBusy, CFileException::accessDenied},
    {ERROR_ALREADY_EXISTS, CFileException::accessDenied},
    {ERROR_BAD_EXE_FORMAT, CFileException::invalidFile},
    {ERROR_FILENAME_EXCED_RANGE, CFileException::badPath},
    {ERROR_DIRECTORY, CFileException::badPath},
};

// The class library's texts, by cause; %1 is the file's name.
const WCHAR* const kTexts[] = {
    u"No error occurred.",
    u"An unknown error occurred while accessing %1.",
    u"%1 was not found.",
    u"%1 contains an incorrect path.",
    u"%1 could not be opened because there are too many open files.",
    u"Access to %1 was denied.",
    u"An incorrect file handle was associated with %1.",
    u"%1 could not be removed because it is the current directory.",
    u"%1 could not be created because the directory is full.",
    u"Seek failed on %1",
    u"A hardware I/O error was reported while accessing %1.",
    u"A sharing violation occurred while accessing %1.",
    u"A locking violation occurred while accessing %1.",
    u"Disk full while accessing %1.",
    u"An attempt was made to access %1 past its end.",
};

[[noreturn]] void ThrowLastError(const CString& fileName) {
  // The error is read before anything else here can change it. Callers likewise have to come here
  // straight after the failing call.
  DWORD err = GetLastError();
  AfxThrowFileException(CFileException::OsErrorToException(static_cast<LONG>(err)), static_cast<LONG>(err),
                        fileName);
}

}  // namespace

// ---- CTime ---------------------------------------------------------------------

CTime::CTime(const FILETIME& ft) {
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  // Zero ticks stands for "no time" and stays 0 instead of becoming a date in 1601. Otherwise the
  // fraction of a second is dropped: 116444736010000000 ticks are 11644473601 seconds since 1601,
  // which gives 1.
  m_time = ticks == 0 ? 0 : ticks / kTicksPerSecond - kEpochDiff;
}

FILETIME CTime::ToFileTime() const {
  // Zero gets no special treatment in this direction: it becomes the first moment of 1970, not an
  // empty FILETIME. SetStatus therefore tests for 0 before it uses the result.
  const auto ticks = static_cast<ULONGLONG>((m_time + kEpochDiff) * kTicksPerSecond);
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
}

// ---- CFileException ---------------------------------------------------------------

CFileException::CFileException(int cause, LONG osError, const WCHAR* fileName)
    : m_cause(cause), m_lOsError(osError), m_strFileName(fileName) {}

int CFileException::OsErrorToException(LONG osError) {
  for (const CauseRow& r : kCauses)
    if (r.error == static_cast<DWORD>(osError)) return r.cause;
  // An error without a row is still reported, as the generic cause with its own error number
  // beside it.
  return genericException;
}

void CFileException::ThrowOsError(LONG osError, const WCHAR* fileName) {
  // With an error of 0 this returns normally, so control can continue behind the call.
  if (osError != 0) AfxThrowFileException(OsErrorToException(osError), osError, fileName);
}

BOOL CFileException::GetErrorMessage(WCHAR* buffer, UINT maxCount, UINT* helpContext) const {
  if (helpContext) *helpContext = 0;
  // With no room for even a terminator, nothing is written and the caller is told there is no
  // text.
  if (!buffer || maxCount == 0) return FALSE;
  // The cause is used directly as an index into kTexts, so one outside the range is replaced
  // first. The texts have to stay in the numeric order of the causes.
  const int cause = m_cause >= none && m_cause <= endOfFile ? m_cause : genericException;
  const std::u16string name = m_strFileName.IsEmpty() ? u"an unnamed file" : m_strFileName.str();
  std::u16string text = kTexts[cause];
  // The search continues behind the inserted name. A file name that itself contains "%1" would
  // otherwise be replaced inside itself without end.
  for (size_t at = text.find(u"%1"); at != std::u16string::npos; at = text.find(u"%1", at + name.size()))
    text.replace(at, 2, name);
  // One unit is held back for the terminator: a maxCount of 10 takes at most 9 units of text. A
  // shortened text still counts as success.
  const size_t n = std::min<size_t>(text.size(), maxCount - 1);
  std::copy_n(text.begin(), n, buffer);
  buffer[n] = 0;
  return TRUE;
}

void AfxThrowFileException(int cause, LONG osError, const WCHAR* fileName) {
  // What is thrown is a pointer, so a handler has to catch CFileException* and becomes responsible
  // for the object.
  throw new CFileException(cause, osError, fileName);
}

// ---- CFile -------------------------------------------------------------------------

HANDLE const CFile::hFileNull = INVALID_HANDLE_VALUE;

CFile::CFile() : m_hFile(hFileNull), m_bCloseOnDelete(FALSE) {}

// The object takes over the handle and closes it when destroyed. No name is known, so error texts
// speak of an unnamed file.
CFile::CFile(HANDLE file) : m_hFile(file), m_bCloseOnDelete(TRUE) {}

// Starting from the default constructor gives the members a valid closed state before Open runs.
// If the throw below happens, the destructor still runs and finds no handle to close.
CFile::CFile(const WCHAR* fileName, UINT openFlags) : CFile() {
  CFileException e;
  if (!Open(fileName, openFlags, &e)) AfxThrowFileException(e.m_cause, e.m_lOsError, e.m_strFileName);
}

CFile::~CFile() {
  // Abort is used rather than Close because Close can throw, and an exception leaving a destructor
  // would end the program.
  if (m_hFile != hFileNull && m_bCloseOnDelete) Abort();
}

BOOL CFile::Open(const WCHAR* fileName, UINT openFlags, CFileException* error) {
  if (error) {
    error->m_cause = CFileException::none;
    // -1 means that no Windows error is recorded; after a successful open it stays together with
    // the cause none.
    error->m_lOsError = -1;
    error->m_strFileName = fileName;
  }
  // The members are reset without closing anything, so a file already held by this object has to
  // be closed before Open is called again.
  m_bCloseOnDelete = FALSE;
  m_hFile = hFileNull;
  m_strFileName.Empty();

  DWORD access;
  switch (openFlags & 3) {
    case modeRead: access = GENERIC_READ; break;
    case modeWrite: access = GENERIC_WRITE; break;
    case modeReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
    default: access = GENERIC_READ; break;  // an invalid mode: read, as the release library does
  }
  DWORD share;
  // The flags name what others are denied, while the Windows value names what they are still
  // allowed: denying writes leaves FILE_SHARE_READ.
  switch (openFlags & 0x70) {
    case shareDenyWrite: share = FILE_SHARE_READ; break;
    case shareDenyRead: share = FILE_SHARE_WRITE; break;
    case shareDenyNone: share = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
    default: share = 0; break;  // shareCompat and shareExclusive
  }
  // Without modeCreate the file has to exist. With it a missing file is created, and an existing
  // one is emptied unless modeNoTruncate is also given; modeNoTruncate alone changes nothing.
  DWORD disposition = OPEN_EXISTING;
  if (openFlags & modeCreate) disposition = (openFlags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;

  HANDLE h = CreateFileW(fileName, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) {
      error->m_lOsError = static_cast<LONG>(GetLastError());
      error->m_cause = CFileException::OsErrorToException(error->m_lOsError);
    }
    return FALSE;
  }
  // Handle, ownership and name are set only after success, so a failed Open leaves an object that
  // holds no file.
  m_hFile = h;
  m_bCloseOnDelete = TRUE;
  m_strFileName = fileName;
  return TRUE;
}

UINT CFile::Read(void* buffer, UINT count) {
  if (count == 0) return 0;
  DWORD read = 0;
  if (!ReadFile(m_hFile, buffer, count, &read, nullptr)) ThrowLastError(m_strFileName);
  // Fewer bytes than asked for, or 0 at the end of the file, is a normal result and not an error.
  return read;
}

void CFile::Write(const void* buffer, UINT count) {
  if (count == 0) return;
  DWORD written = 0;
  if (!WriteFile(m_hFile, buffer, count, &written, nullptr)) ThrowLastError(m_strFileName);
  // A call that succeeds but writes less than asked is treated as a full disk. There is no Windows
  // error to pass on, hence -1.
  if (written != count) AfxThrowFileException(CFileException::diskFull, -1, m_strFileName);
}

ULONGLONG CFile::Seek(LONGLONG offset, UINT from) {
  // The upper half carries the sign: an offset of -1 is passed as high -1 and low 0xFFFFFFFF. The
  // call also returns the upper half of the new position in `high`.
  LONG high = static_cast<LONG>(offset >> 32);
  DWORD low = SetFilePointer(m_hFile, static_cast<LONG>(offset & 0xFFFFFFFF), &high, from);
  // The failure value 0xFFFFFFFF is also a valid lower half, as in position 0x1FFFFFFFF, so the
  // last error decides which it is.
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) ThrowLastError(m_strFileName);
  // Going through DWORD keeps the sign of `high` from spreading into the wider result.
  return (static_cast<ULONGLONG>(static_cast<DWORD>(high)) << 32) | low;
}

ULONGLONG CFile::GetPosition() const {
  LONG high = 0;
  // A move by 0 from the current position changes nothing and returns where the file stands.
  DWORD low = SetFilePointer(m_hFile, 0, &high, FILE_CURRENT);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) ThrowLastError(m_strFileName);
  return (static_cast<ULONGLONG>(static_cast<DWORD>(high)) << 32) | low;
}

ULONGLONG CFile::GetLength() const {
  DWORD high = 0;
  DWORD low = GetFileSize(m_hFile, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) ThrowLastError(m_strFileName);
  return (static_cast<ULONGLONG>(high) << 32) | low;
}

void CFile::SetLength(ULONGLONG newLength) {
  // SetEndOfFile cuts or extends at the current position, so the seek has to come first.
  // Afterwards the position is the new end, not where it was before.
  Seek(static_cast<LONGLONG>(newLength), begin);
  if (!SetEndOfFile(m_hFile)) ThrowLastError(m_strFileName);
}

void CFile::Flush() {
  if (m_hFile == hFileNull) return;
  if (!FlushFileBuffers(m_hFile)) ThrowLastError(m_strFileName);
}

void CFile::Close() {
  BOOL failed = FALSE;
  if (m_hFile != hFileNull) failed = !CloseHandle(m_hFile);
  // The object is put into its closed state before a failure is thrown, so the destructor does not
  // close the handle a second time. The name is copied first because the exception still needs it.
  m_hFile = hFileNull;
  m_bCloseOnDelete = FALSE;
  CString name = m_strFileName;
  m_strFileName.Empty();
  if (failed) ThrowLastError(name);
}

// Closes without reporting: a failure of CloseHandle is ignored and nothing is thrown for it.
// Calling it with no file open is harmless.
void CFile::Abort() {
  if (m_hFile != hFileNull) CloseHandle(m_hFile);
  m_hFile = hFileNull;
  m_bCloseOnDelete = FALSE;
  m_strFileName.Empty();
}

CString CFile::GetFileName() const {
  int cut = m_strFileName.ReverseFind(u'\\');
  int slash = m_strFileName.ReverseFind(u'/');
  // The later of the two separators counts. For "C:\a/b.txt" they are at 2 and 4, so the name
  // starts at 5. With neither, cut is -1 and the whole string is returned.
  if (slash > cut) cut = slash;
  return m_strFileName.Mid(cut + 1);
}

BOOL CFile::GetStatus(CFileStatus& status) const {
  status = CFileStatus{};
  wcsncpy(status.m_szFullName, m_strFileName, MAX_PATH - 1);
  // The name is already filled in at this point, so a FALSE result can come with a status that is
  // partly set.
  if (m_hFile == hFileNull) return FALSE;
  FILETIME c, a, w;
  if (!GetFileTime(m_hFile, &c, &a, &w)) return FALSE;
  status.m_ctime = CTime(c);
  status.m_atime = CTime(a);
  status.m_mtime = CTime(w);
  DWORD high = 0;
  DWORD low = GetFileSize(m_hFile, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return FALSE;
  status.m_size = (static_cast<ULONGLONG>(high) << 32) | low;
  DWORD attributes = GetFileAttributesW(m_strFileName);
  // Attributes are looked up by name, not through the handle, and failing to get them yields 0
  // rather than a failed call. The normal flag (0x80) is dropped so that a plain file shows 0, and
  // the cast keeps only the low eight bits: 0x820 becomes 0x20.
  status.m_attribute = attributes == INVALID_FILE_ATTRIBUTES ? 0 : static_cast<BYTE>(attributes & ~FILE_ATTRIBUTE_NORMAL);
  return TRUE;
}

// Takes everything from the directory entry, so the file is not opened. The stored name is the one
// passed in, not expanded to a full path; it is cleared again when nothing is found.
BOOL CFile::GetStatus(const WCHAR* fileName, CFileStatus& status) {
  status = CFileStatus{};
  if (!fileName) return FALSE;
  wcsncpy(status.m_szFullName, fileName, MAX_PATH - 1);
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(fileName, &data);
  if (find == INVALID_HANDLE_VALUE) {
    status.m_szFullName[0] = 0;
    return FALSE;
  }
  FindClose(find);
  status.m_attribute = static_cast<BYTE>(data.dwFileAttributes & ~FILE_ATTRIBUTE_NORMAL);
  status.m_size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  status.m_ctime = CTime(data.ftCreationTime);
  status.m_atime = CTime(data.ftLastAccessTime);
  status.m_mtime = CTime(data.ftLastWriteTime);
  return TRUE;
}

void CFile::SetStatus(const WCHAR* fileName, const CFileStatus& status) {
  const DWORD current = GetFileAttributesW(fileName);
  if (current == INVALID_FILE_ATTRIBUTES) CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), fileName);
  // A plain file's own value is FILE_ATTRIBUTE_NORMAL while GetStatus reports 0 for it, so the two
  // differ and the attribute is written even after an unchanged round trip.
  const DWORD wanted = status.m_attribute;
  // A read-only file loses the attribute first, so that its times can be
  // written; a file that becomes read-only gets it last.
  if (wanted != current && (current & FILE_ATTRIBUTE_READONLY) && !SetFileAttributesW(fileName, wanted))
    CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), fileName);

  // Times in whole seconds: one that equals the file's to the second is
  // left alone, so a round trip keeps the finer time the file has.
  CFileStatus now;
  GetStatus(fileName, now);
  // A time of 0 means "leave this one alone". A file stamped 0.7 seconds past a full second reads
  // as that full second, compares equal and keeps its fraction.
  const bool writeM = status.m_mtime.GetTime() != 0 && status.m_mtime != now.m_mtime;
  const bool writeA = status.m_atime.GetTime() != 0 && status.m_atime != now.m_atime;
  if (writeM || writeA) {
    HANDLE h = CreateFileW(fileName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), fileName);
    const FILETIME m = status.m_mtime.ToFileTime();
    const FILETIME a = status.m_atime.ToFileTime();
    // The creation time is not written, whatever the status holds. A null pointer likewise leaves
    // out whichever of the other two is not to change.
    if (!SetFileTime(h, nullptr, writeA ? &a : nullptr, writeM ? &m : nullptr)) {
      // The error is saved first because CloseHandle may replace it.
      DWORD err = GetLastError();
      CloseHandle(h);
      CFileException::ThrowOsError(static_cast<LONG>(err), fileName);
    }
    if (!CloseHandle(h)) CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), fileName);
  }
  // Tests the attributes the file had at the start, as the earlier branch does, so at most one of
  // the two branches sets them.
  if (wanted != current && !(current & FILE_ATTRIBUTE_READONLY) && !SetFileAttributesW(fileName, wanted))
    CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), fileName);
}

void CFile::Rename(const WCHAR* oldName, const WCHAR* newName) {
  // The exception names the old file, even when the new name is what caused the failure.
  if (!MoveFileW(oldName, newName)) CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), oldName);
}

void CFile::Remove(const WCHAR* fileName) {
  if (!DeleteFileW(fileName)) CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), fileName);
}

}  // namespace ce

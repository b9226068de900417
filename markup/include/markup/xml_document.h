// xml_document.h - XmlDocument: a lenient one-pass XML parser over UTF-16
// text with an element index, navigation and attribute reading.
//
// Sections: element records and flags, the document (load and parse, index,
// navigation, attributes), navigation helpers.
//
// Parsing never stops at an error: the first problem goes into the result
// message, record 0 gets DocumentIllFormed, the element structure is
// repaired and the index is complete. Nothing is copied out of the text at
// parse time; names and attribute values are read from it when asked for.
// An element is named by a signed 32-bit index; 0 is the document node and
// stands for "no element" in every link and position field.
#pragma once

#include <memory>

#include "afx.h"
#include "ce/types.h"
#include "markup/xml_token.h"

// ---- element records and flags ------------------------------------------------------

// One element of the index: eight 32-bit words.
struct ElementRecord {
  ce::LONG start;        // offset of the '<' that opens the start tag
  ce::LONG length;       // start tag through end tag; the tag alone when empty or unclosed
  ce::DWORD tagLengths;  // bits 0-21 start tag length, bits 22-31 end tag length (modulo)
  ce::DWORD flags;       // level in bits 0-15, Element* bits, DocumentIllFormed on record 0
  ce::LONG parent;       // parent element, 0 for top-level elements
  ce::LONG firstChild;   // first child, 0 when none
  ce::LONG nextSibling;  // next sibling, 0 for the last one
  ce::LONG prevSibling;  // previous sibling; the first child holds the last child
};
static_assert(sizeof(ElementRecord) == 32, "an element record is eight 32-bit words");

constexpr ce::DWORD ElementLevelMask = 0x0000FFFF;     // flags: nesting level
constexpr ce::DWORD ElementFirstChild = 0x00080000;    // flags: first child appended to its parent
constexpr ce::DWORD ElementUnclosed = 0x00100000;      // flags: no end tag was found
constexpr ce::DWORD ElementDamaged = 0x00200000;       // flags: an error met while innermost open
constexpr ce::DWORD DocumentIllFormed = 0x00800000;    // record 0 only: the parse met an error
constexpr ce::DWORD StartTagLengthMask = 0x003FFFFF;   // tagLengths: start tag length
constexpr int EndTagLengthShift = 22;                  // tagLengths: end tag length above this

constexpr int ElementBlockShift = 16;                       // index >> 16 is the block
constexpr ce::LONG ElementBlockSize = 1 << ElementBlockShift;  // records in a full block

inline ce::LONG StartTagLength(const ElementRecord& r) { return static_cast<ce::LONG>(r.tagLengths & StartTagLengthMask); }
inline ce::LONG EndTagLength(const ElementRecord& r) { return static_cast<ce::LONG>(r.tagLengths >> EndTagLengthShift); }
inline ce::LONG ElementLevel(const ElementRecord& r) { return static_cast<ce::LONG>(r.flags & ElementLevelMask); }

// ---- the document -------------------------------------------------------------------------

class XmlDocument {
 public:
  // An empty document, already parsed: 8 records, used 1, "Empty document".
  XmlDocument();
  // A copy that keeps the source's position (its own index, the text shared).
  XmlDocument(const XmlDocument& source);
  XmlDocument& operator=(const XmlDocument& source);
  ~XmlDocument();

  // Assignment: position, used, text (shared) and message; the index is
  // copied into room for max(source used, 8) records.
  void CopyFrom(const XmlDocument& source);

  // ---- loading and parsing ----
  // Reads the file (code page 936) and parses it. With offset > 0, `size`
  // bytes from that offset are read and unscrambled with the package
  // constant; otherwise the whole file is read as it is. False when the file
  // cannot be opened (the document is left untouched) or the parse is not
  // clean.
  bool LoadFile(const ce::WCHAR* path, ce::LONG offset = 0, ce::LONG size = 0);
  // The text becomes `text` (empty for NULL), the message is cleared, then Parse.
  bool SetText(const ce::WCHAR* text = nullptr);
  bool SetText(const ce::CString& text);
  bool SetText(ce::CString&& text);
  // Rebuilds the index from the text; the result of StructureOk.
  bool Parse();
  // True when the parse met no error and there is exactly one root element.
  bool StructureOk() const;

  // ---- navigation (position moves; the index and the text never change) ----
  bool SeekSibling(const ce::WCHAR* name = nullptr);
  bool SeekChild(const ce::WCHAR* name = nullptr);
  bool EnterElement();
  bool LeaveElement();
  // The next element after `after` among the children of `parent` (from the
  // first child when `after` is 0) whose name is `name` (any name when NULL
  // or empty); 0 when none.
  ce::LONG FindNextElement(ce::LONG parent, ce::LONG after, const ce::WCHAR* name) const;

  // ---- attributes ----
  // The value of the attribute `name` of `element`, references decoded;
  // empty when absent, when nothing is current or for an empty/NULL name.
  ce::CString AttributeOf(ce::LONG element, const ce::WCHAR* name) const;
  ce::CString CurrentAttribute(const ce::WCHAR* name) const;

  // ---- the index and the state, read-only ----
  const ce::CString& GetText() const { return *text_; }
  const ce::CString& GetResultMessage() const { return resultMessage_; }
  ce::LONG GetParentIndex() const { return parentIndex_; }
  ce::LONG GetCurrentIndex() const { return currentIndex_; }
  ce::LONG GetChildIndex() const { return childIndex_; }
  bool IsCurrentElement() const { return currentIsElement_ == 1; }
  ce::LONG GetUsed() const { return used_; }            // records in use, record 0 included
  ce::LONG GetCapacity() const { return capacity_; }    // records allocated over all blocks
  ce::LONG GetBlockSlots() const { return blockSlots_; }  // slots of the block table
  // The first top-level element (record 0's first child); 0 when none.
  ce::LONG RootElement() const { return capacity_ ? Record(0).firstChild : 0; }
  // The record of `index` (0..used-1); NULL outside that range.
  const ElementRecord* GetElement(ce::LONG index) const;
  // The element's tag name as read from the text; empty for 0 or out of range.
  ce::CString ElementName(ce::LONG index) const;

  // ---- the index, for the builder ----
  // Makes room for `count` records (0: used + used / 2); adds at most one
  // block per call.
  void ReserveElements(ce::LONG count);
  // Reads tokens from `cursor` to the end of the text and builds the index
  // under `parent`; the index of the first element created, 0 if none.
  ce::LONG BuildElementIndex(ce::LONG parent, ScanCursor& cursor);

 private:
  ElementRecord& Record(ce::LONG index) {
    return blocks_[index >> ElementBlockShift][index & (ElementBlockSize - 1)];
  }
  const ElementRecord& Record(ce::LONG index) const {
    return blocks_[index >> ElementBlockShift][index & (ElementBlockSize - 1)];
  }
  bool ReadTextFile(ce::HANDLE file, ce::LONG offset, ce::LONG size);
  void ResetPosition();
  void FreeIndex();
  friend struct XmlIndexBuilder;  // the element builder's working state (xml_builder.cpp)

  // The whole document (UTF-16). Copies of a document share it: a text is
  // never changed once made, a new one replaces it (SetText, LoadFile). The
  // updater copies the manifest for every file it installs; a deep copy was
  // half a megabyte of text moved per file.
  std::shared_ptr<const ce::CString> text_;
  ce::CString resultMessage_;   // what the last load and parse had to say
  ce::LONG parentIndex_;        // position: the element whose children are the current level
  ce::LONG currentIndex_;       // position: the current element at that level
  ce::LONG childIndex_;         // position: the child the last SeekChild stopped on
  ce::LONG used_;               // records in use, record 0 included
  ce::LONG currentIsElement_;   // 1 when the position stands on an element
  ElementRecord** blocks_;      // table of blocks of records
  ce::LONG capacity_;           // records allocated over all blocks
  ce::LONG blockSlots_;         // slots in the block table
};

// ---- navigation helpers ---------------------------------------------------------------------

// Scans the start tag whose name begins at cursor.next for the attribute
// `name`; on success the value is in the cursor's start/end (CursorQuoted
// when it was quoted; the name itself for an attribute without a value).
bool FindAttribute(ScanCursor& cursor, const ce::WCHAR* name);

// Copies `count` characters, replacing character references (&#65; &#x41;)
// and the five predefined entities; anything malformed is copied as written.
ce::CString DecodeReferences(const ce::WCHAR* characters, ce::LONG count);

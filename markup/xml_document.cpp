// xml_document.cpp - XmlDocument: construction, copies, the element index's
// blocks, parsing and the structure check.
//
// Sections: construction and copies, the element index, parsing, reading
// the index.
//
// Records live in blocks of 65,536 behind a small table of block pointers,
// so growing the index copies at most the last block and never moves the
// others. A reparse keeps the blocks it already has.
#include "markup/xml_document.h"

#include <stdlib.h>
#include <string.h>

#include "ce/crt.h"

using namespace ce;

// ---- construction and copies --------------------------------------------------------

XmlDocument::XmlDocument()
    : parentIndex_(0), currentIndex_(0), childIndex_(0), used_(0), currentIsElement_(0),
      blocks_(NULL), capacity_(0), blockSlots_(0) {
  // text_ is still a null pointer here, so this gives GetText and Parse a string to dereference.
  // The index fields have to be zeroed before it, because ReserveElements decides from them what
  // to allocate and free.
  SetText(NULL);
}

XmlDocument::XmlDocument(const XmlDocument& source)
    : parentIndex_(0), currentIndex_(0), childIndex_(0), used_(0), currentIsElement_(0),
      blocks_(NULL), capacity_(0), blockSlots_(0) {
  // CopyFrom begins by freeing the index it finds, which is why the initializers above must leave
  // blocks_ NULL and capacity_ 0.
  CopyFrom(source);
}

XmlDocument& XmlDocument::operator=(const XmlDocument& source) {
  if (this != &source) CopyFrom(source);
  return *this;
}

XmlDocument::~XmlDocument() { FreeIndex(); }

void XmlDocument::FreeIndex() {
  if (blocks_) {
    // The block count comes from capacity_, not blockSlots_, since slots past the last block are
    // never set. A capacity of 65536 gives 1 block, 65537 gives 2.
    const LONG inUse = capacity_ ? ((capacity_ - 1) >> ElementBlockShift) + 1 : 0;
    for (LONG b = 0; b < inUse; ++b) free(blocks_[b]);
    free(blocks_);
  }
  blocks_ = NULL;
  capacity_ = 0;
  blockSlots_ = 0;
}

void XmlDocument::CopyFrom(const XmlDocument& source) {
  if (this == &source) return;
  parentIndex_ = source.parentIndex_;
  currentIndex_ = source.currentIndex_;
  childIndex_ = source.childIndex_;
  used_ = source.used_;
  currentIsElement_ = source.currentIsElement_;
  text_ = source.text_;
  resultMessage_ = source.resultMessage_;

  FreeIndex();
  const LONG capacity = used_ > 8 ? used_ : 8;
  // With used_ at 70000 this gives 2 blocks, the first of 65536 records and the second of 4464.
  const LONG blockCount = ((capacity - 1) >> ElementBlockShift) + 1;
  blocks_ = static_cast<ElementRecord**>(ce::malloc(sizeof(ElementRecord*) * blockCount));
  if (!blocks_) {
    used_ = 0;
    return;
  }
  for (LONG b = 0; b < blockCount; ++b) {
    const LONG first = b << ElementBlockShift;
    const LONG size = capacity - first < ElementBlockSize ? capacity - first : ElementBlockSize;
    blocks_[b] = static_cast<ElementRecord*>(ce::malloc(sizeof(ElementRecord) * size));
    // A failure at b = 1 leaves capacity_ at 65536, so FreeIndex later frees block 0 and does not
    // touch the unset slots.
    if (!blocks_[b]) {
      // Keep what was allocated; the copy holds fewer records than the source.
      capacity_ = first;
      blockSlots_ = blockCount;
      used_ = first;
      return;
    }
    // Blocks match one to one because every block before the last is full. Only records in use are
    // copied; when used_ is 0 the source's table is not read at all.
    const LONG copy = used_ - first < size ? used_ - first : size;
    if (copy > 0) memcpy(blocks_[b], source.blocks_[b], sizeof(ElementRecord) * copy);
  }
  capacity_ = capacity;
  blockSlots_ = blockCount;
}

// ---- the element index ----------------------------------------------------------------

void XmlDocument::ReserveElements(LONG count) {
  if (count == 0) count = used_ + used_ / 2;
  if (capacity_ >= count) return;

  const LONG lastBlock = capacity_ ? (capacity_ - 1) >> ElementBlockShift : 0;
  LONG target = (count - 1) >> ElementBlockShift;
  // From a capacity of 8, a request for 200000 has target 3, which is cut to block 1 and a count
  // of 131072. Callers must check capacity_ afterwards, as it may be below what they asked for.
  if (target > lastBlock + 1) {
    // One call adds at most one block.
    target = lastBlock + 1;
    count = (lastBlock + 2) << ElementBlockShift;
  }

  if (blockSlots_ <= target) {
    // Spare slots let later blocks be added without copying the table: target 1 allocates 6.
    const LONG slots = 2 * (target + 2);
    ElementRecord** table = static_cast<ElementRecord**>(ce::malloc(sizeof(ElementRecord*) * slots));
    if (!table) return;
    const LONG inUse = capacity_ ? lastBlock + 1 : 0;
    if (inUse) memcpy(table, blocks_, sizeof(ElementRecord*) * inUse);
    free(blocks_);
    blocks_ = table;
    blockSlots_ = slots;
  }

  const LONG oldFill = capacity_ - (lastBlock << ElementBlockShift);
  if (target > lastBlock && oldFill < ElementBlockSize) {
    // The last block becomes a full one before a block is added after it.
    ElementRecord* full = static_cast<ElementRecord*>(ce::malloc(sizeof(ElementRecord) * ElementBlockSize));
    if (!full) return;
    if (capacity_) {
      memcpy(full, blocks_[lastBlock], sizeof(ElementRecord) * oldFill);
      free(blocks_[lastBlock]);
    }
    blocks_[lastBlock] = full;
    // Recorded at once, so the index stays consistent at this larger size if the next allocation
    // fails.
    capacity_ = (lastBlock + 1) << ElementBlockShift;
  }

  const LONG size = count - (target << ElementBlockShift);
  ElementRecord* block = static_cast<ElementRecord*>(ce::malloc(sizeof(ElementRecord) * size));
  if (!block) return;
  // Growth within the last block replaces that block, so a reference from Record() must not be
  // held across a call to ReserveElements.
  if (target == lastBlock && capacity_ > 0) {
    memcpy(block, blocks_[lastBlock], sizeof(ElementRecord) * oldFill);
    free(blocks_[lastBlock]);
  }
  blocks_[target] = block;
  capacity_ = count;
}

// ---- parsing ------------------------------------------------------------------------------

void XmlDocument::ResetPosition() {
  parentIndex_ = 0;
  currentIndex_ = 0;
  childIndex_ = 0;
  currentIsElement_ = 0;
}

bool XmlDocument::SetText(const WCHAR* text) {
  text_ = std::make_shared<const CString>(text);  // NULL gives the empty string
  // Parse puts any message it finds in front of its own, so one left from an earlier text would
  // carry over.
  resultMessage_.Empty();
  return Parse();
}

bool XmlDocument::SetText(const CString& text) {
  // The new string is complete before text_ releases the old one, so passing this document's own
  // GetText() works. Copies that share the old text keep it.
  text_ = std::make_shared<const CString>(text);
  resultMessage_.Empty();
  return Parse();
}

bool XmlDocument::SetText(CString&& text) {
  // A named parameter is an lvalue; without the cast the text would be copied.
  text_ = std::make_shared<const CString>(static_cast<CString&&>(text));
  resultMessage_.Empty();
  return Parse();
}

bool XmlDocument::Parse() {
  // BuildElementIndex empties the message, so the note from LoadFile is saved here and joined back
  // below. After a load the message is therefore not empty even when the parse succeeds.
  const CString kept = resultMessage_;
  ResetPosition();
  used_ = 1;
  const LONG length = text_->GetLength();
  // A first guess of one element per 64 characters: 6400 characters reserve 108 records. The
  // builder grows the index when that runs out.
  ReserveElements(length / 64 + 8);
  if (capacity_ == 0) return false;  // no memory for record 0
  // Blocks come uncleared or hold the previous parse. The builder reads record 0's firstChild and
  // ORs flags into it, while it fills in every field of the records it creates.
  memset(&Record(0), 0, sizeof(ElementRecord));

  if (length == 0) {
    resultMessage_ = TEXT("Empty document");
  } else {
    ScanCursor cursor(text_->GetString());
    const LONG first = BuildElementIndex(0, cursor);
    // Taken only after the build, which may have replaced the block holding record 0.
    ElementRecord& document = Record(0);
    document.length = length;
    if (first == 0) {
      resultMessage_ = TEXT("No root element");
    } else {
      document.firstChild = first;
      // An unclosed root can end up here too: the builder turns its children into its following
      // siblings.
      if (Record(first).nextSibling != 0) resultMessage_ = TEXT("Root element has sibling");
    }
  }
  ResetPosition();

  if (!kept.IsEmpty()) {
    if (resultMessage_.IsEmpty()) {
      resultMessage_ = kept;
    } else {
      resultMessage_ = kept + TEXT(", ") + resultMessage_;
    }
  }
  return StructureOk();
}

bool XmlDocument::StructureOk() const {
  if (capacity_ == 0) return false;
  const ElementRecord& document = Record(0);
  // The verdict rests on the flag and the links, not on the message text.
  if (document.flags & DocumentIllFormed) return false;
  if (document.firstChild == 0) return false;
  return Record(document.firstChild).nextSibling == 0;
}

// ---- reading the index ----------------------------------------------------------------------

const ElementRecord* XmlDocument::GetElement(LONG index) const {
  // After a Parse that got no memory, used_ is 1 but capacity_ is 0; the last test keeps index 0
  // from reaching a missing block.
  if (index < 0 || index >= used_ || index >= capacity_) return NULL;
  return &Record(index);
}

CString XmlDocument::ElementName(LONG index) const {
  if (index <= 0 || index >= used_) return CString();
  // The record's start is the '<', so a tag at offset 10 has its name read from 11.
  ScanCursor cursor(text_->GetString(), Record(index).start + 1);
  if (!cursor.ReadName()) return CString();
  return cursor.TokenText();
}

// xml_navigate.cpp - navigation over the element index and attribute reading.
//
// Sections: finding elements, moving, attributes, the start-tag scanner,
// references.
//
// Nothing here changes the index or the text; only the four position fields
// move. Names and values are read from the text when asked for.
#include <string.h>

#include "char_class.h"
#include "markup/xml_document.h"

using namespace ce;
using namespace markup_detail;

// ---- finding elements -------------------------------------------------------------------

LONG XmlDocument::FindNextElement(LONG parent, LONG after, const WCHAR* name) const {
  if (after < 0 || after >= used_ || parent < 0 || parent >= used_) return 0;
  LONG e = after != 0 ? Record(after).nextSibling : Record(parent).firstChild;
  if (!name || !name[0]) return e;
  const WCHAR* text = text_->GetString();
  for (; e != 0; e = Record(e).nextSibling) {
    ScanCursor cursor(text, Record(e).start + 1);
    if (cursor.ReadName() && TokenEquals(cursor, name)) return e;
  }
  return 0;
}

// ---- moving -----------------------------------------------------------------------------

bool XmlDocument::SeekSibling(const WCHAR* name) {
  const LONG e = FindNextElement(parentIndex_, currentIndex_, name);
  if (e == 0) return false;
  parentIndex_ = Record(e).parent;
  currentIndex_ = e;
  childIndex_ = 0;
  currentIsElement_ = 1;
  return true;
}

bool XmlDocument::SeekChild(const WCHAR* name) {
  // Nothing current yet: step onto the first element of this level first
  // (after a parse, the root), whatever the search below finds.
  if (currentIndex_ == 0) SeekSibling(NULL);
  const LONG e = FindNextElement(currentIndex_, childIndex_, name);
  if (e == 0) return false;
  const LONG current = Record(e).parent;
  parentIndex_ = current != 0 ? Record(current).parent : 0;
  currentIndex_ = current;
  childIndex_ = e;
  currentIsElement_ = current != 0 ? 1 : 0;
  return true;
}

bool XmlDocument::EnterElement() {
  if (currentIndex_ == 0 || currentIsElement_ != 1) return false;
  parentIndex_ = currentIndex_;
  currentIndex_ = childIndex_;
  childIndex_ = 0;
  currentIsElement_ = currentIndex_ != 0 ? 1 : 0;
  return true;
}

bool XmlDocument::LeaveElement() {
  if (parentIndex_ == 0) return false;
  const LONG oldParent = parentIndex_;
  childIndex_ = currentIndex_;
  currentIndex_ = oldParent;
  parentIndex_ = Record(oldParent).parent;
  currentIsElement_ = 1;
  return true;
}

// ---- attributes ---------------------------------------------------------------------------

CString XmlDocument::AttributeOf(LONG element, const WCHAR* name) const {
  if (element <= 0 || element >= used_ || currentIsElement_ != 1 || !name) return CString();
  ScanCursor cursor(text_->GetString(), Record(element).start + 1);
  if (!FindAttribute(cursor, name)) return CString();
  return DecodeReferences(cursor.text + cursor.start, cursor.end - cursor.start + 1);
}

CString XmlDocument::CurrentAttribute(const WCHAR* name) const {
  return AttributeOf(currentIndex_, name);
}

// ---- the start-tag scanner ------------------------------------------------------------------

namespace {

// Reads the next item of a start tag from cursor.next (white space first
// skipped; `*skipped` is its length). `value`: the item follows '=' and is
// an unquoted value. False at the end of the text.
bool ReadItem(ScanCursor& c, bool value, LONG* skipped) {
  const WCHAR* t = c.text;
  LONG p = c.next;
  const bool more = SkipWhitespace(t, p);
  *skipped = p - c.next;
  if (!more) {
    c.start = p;
    c.end = p - 1;
    c.next = p;
    c.flags &= ~CursorQuoted;
    return false;
  }
  const WCHAR ch = t[p];
  if (ch == u'"' || ch == u'\'') {
    LONG q = p + 1;
    while (t[q] != ch && t[q] != 0) ++q;
    c.start = p + 1;
    c.end = q - 1;
    c.next = t[q] != 0 ? q + 1 : q;  // never past the end of the text
    c.flags |= CursorQuoted;
    return true;
  }
  c.flags &= ~CursorQuoted;
  const WORD stop = value ? CC_VALUE_STOP : CC_ITEM_STOP;
  c.start = p;
  p = HasClass(ch, stop) ? p + 1 : ScanToClass(t, p + 1, stop);
  c.end = p - 1;
  c.next = p;
  return true;
}

}  // namespace

bool FindAttribute(ScanCursor& cursor, const WCHAR* name) {
  if (!cursor.text || !name) return false;
  const WCHAR* t = cursor.text;
  bool nameSkipped = false;  // the first item, the element's name, is behind us
  bool valueNext = false;    // the last item was '='
  bool matched = false;      // the matching attribute name was read
  LONG nameStart = 0, nameEnd = -1, nameNext = 0;  // where the match lies

  for (;;) {
    const LONG readFrom = cursor.next;
    LONG skipped = 0;
    if (!ReadItem(cursor, valueNext, &skipped)) break;  // end of the text
    const bool quoted = (cursor.flags & CursorQuoted) != 0;

    if (matched) {
      // Only "=" followed by a value gives the match its value.
      if (valueNext) return true;
      if (!quoted && cursor.end == cursor.start && t[cursor.start] == u'=') {
        valueNext = true;
        continue;
      }
      break;  // another name, a quoted string or the end of the tag
    }
    if (quoted || valueNext) {
      valueNext = false;  // a value or a quoted string without a name
      continue;
    }
    const WCHAR first = t[cursor.start];
    if (!nameSkipped) {
      nameSkipped = true;
      continue;
    }
    if (first == u'=' && cursor.end == cursor.start) {
      valueNext = true;
      continue;
    }
    if (first == u'>' || first == u'/' || first == u'?') return false;  // end of the tag
    if (TokenEquals(cursor, name)) {
      matched = true;
      cursor.matchPos = readFrom;
      cursor.matchSkip = skipped;
      nameStart = cursor.start;
      nameEnd = cursor.end;
      nameNext = cursor.next;
    }
  }
  if (!matched) return false;
  // An attribute without a value reads as its own name.
  cursor.start = nameStart;
  cursor.end = nameEnd;
  cursor.next = nameNext;
  cursor.flags &= ~CursorQuoted;
  return true;
}

// ---- references ---------------------------------------------------------------------------

namespace {

struct Entity {
  const WCHAR* name;  // after the '&', with the ';'
  LONG length;        // units of `name`
  WCHAR ch;           // what it stands for
};
const Entity kEntities[] = {
    {TEXT("lt;"), 3, u'<'},     {TEXT("amp;"), 4, u'&'},   {TEXT("gt;"), 3, u'>'},
    {TEXT("apos;"), 5, u'\''}, {TEXT("quot;"), 5, u'"'},
};

}  // namespace

CString DecodeReferences(const WCHAR* characters, LONG count) {
  CString out;
  if (!characters || count <= 0) return out;
  WCHAR* buf = out.GetBuffer(count);  // decoding never lengthens
  LONG k = 0;
  LONG i = 0;
  while (i < count) {
    const WCHAR c = characters[i];
    if (c != u'&') {
      buf[k++] = c;
      ++i;
      continue;
    }
    bool replaced = false;
    if (i + 1 < count && characters[i + 1] == u'#') {
      LONG digits = i + 2;
      int base = 10;
      if (digits < count && characters[digits] == u'x') {
        base = 16;
        ++digits;
      }
      // The ';' must come within reach, and inside the value.
      LONG semi = -1;
      for (LONG j = digits; j <= digits + 7 && j < count; ++j) {
        if (characters[j] == u';') {
          semi = j;
          break;
        }
      }
      if (semi >= 0) {
        WCHAR number[9];
        const LONG n = semi - digits;
        memcpy(number, characters + digits, sizeof(WCHAR) * n);
        number[n] = 0;
        const long value = wcstol(number, NULL, base);
        if (value != 0) {
          buf[k++] = static_cast<WCHAR>(value & 0xFFFF);
          i = semi + 1;
          replaced = true;
        }
      }
    } else {
      for (const Entity& entity : kEntities) {
        if (i + 1 + entity.length <= count &&
            memcmp(characters + i + 1, entity.name, sizeof(WCHAR) * entity.length) == 0) {
          buf[k++] = entity.ch;
          i += 1 + entity.length;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) {
      buf[k++] = u'&';
      ++i;
    }
  }
  out.ReleaseBuffer(k);
  return out;
}

// xml_builder.cpp - BuildElementIndex: the element index from the tokens.
//
// Sections: working state, closing elements, the token loop.
//
// Start tags that open an element stay on the token stack (their names are
// compared with later end tags and quoted in messages); every other token
// is read into the free slot at the top and overwritten by the next one.
// The first problem met is the one kept in the result message.
#include <new>

#include "markup/xml_document.h"

using namespace ce;

// ---- working state ----------------------------------------------------------------------

// One slot of the token stack: the token and, for an open element, its index.
struct TokenSlot {
  Token token;     // the start tag of an open element, or the token being read
  LONG element;    // the element the start tag opened
};

struct XmlIndexBuilder {
  XmlDocument& doc;    // the document being indexed
  TokenSlot* stack;    // open start tags below `top`, the read slot at `top`
  LONG slots;          // slots allocated
  LONG top;            // the read slot; also the number of open elements
  LONG parent;         // the element the build was asked to fill
  LONG open;           // the innermost open element (`parent` when none)

  ElementRecord& Record(LONG index) { return doc.Record(index); }

  void Note(const CString& message) {
    if (doc.resultMessage_.IsEmpty()) doc.resultMessage_ = message;
  }

  void MarkError() {
    Record(0).flags |= DocumentIllFormed;
    Record(open).flags |= ElementDamaged;
  }

  // Room for one more slot above the top; false when memory ran out.
  bool GrowStack() {
    const LONG grown = (slots + 3) * 2;
    TokenSlot* bigger = new (std::nothrow) TokenSlot[grown];
    if (!bigger) return false;
    for (LONG i = 0; i < slots; ++i) {
      bigger[i].token.kind = stack[i].token.kind;
      bigger[i].token.start = stack[i].token.start;
      bigger[i].token.length = stack[i].token.length;
      bigger[i].token.flags = stack[i].token.flags;
      bigger[i].token.name = static_cast<CString&&>(stack[i].token.name);
      bigger[i].element = stack[i].element;
    }
    delete[] stack;
    stack = bigger;
    slots = grown;
    return true;
  }

  // ---- closing elements ----

  // Closes the innermost open element as one without an end tag: its
  // children become its following siblings, a damage mark moves up to its
  // parent. `endName`/`endOffset` name the end tag that closed over it, or
  // NULL when the text ended.
  void CloseUnclosed(const CString* endName, LONG endOffset) {
    const LONG e = stack[top - 1].element;
    ElementRecord& r = Record(e);
    Record(0).flags |= DocumentIllFormed;
    r.length = static_cast<LONG>(r.tagLengths & StartTagLengthMask);
    r.tagLengths &= StartTagLengthMask;
    r.flags |= ElementUnclosed;
    const LONG up = r.parent;
    if (r.flags & ElementDamaged) {
      r.flags &= ~ElementDamaged;
      Record(up).flags |= ElementDamaged;
    }
    const LONG child = r.firstChild;
    if (child != 0) {
      // An open element is always the last child of its parent, so its
      // children simply continue the parent's row of children.
      const LONG lastChild = Record(child).prevSibling;
      for (LONG k = child; k != 0; k = Record(k).nextSibling) Record(k).parent = up;
      r.nextSibling = child;
      Record(child).prevSibling = e;
      Record(Record(up).firstChild).prevSibling = lastChild;
      r.firstChild = 0;
    }
    --top;
    open = top > 0 ? stack[top - 1].element : parent;
    if (doc.resultMessage_.IsEmpty()) {
      CString message;
      const Token& tag = stack[top].token;
      if (endName) {
        message.Format(TEXT("End tag '%s' at offset %d does not match start tag '%s' at offset %d"),
                       endName->GetString(), static_cast<int>(endOffset), tag.name.GetString(),
                       static_cast<int>(r.start));
      } else {
        message.Format(TEXT("Element '%s' at offset %d not ended"), tag.name.GetString(),
                       static_cast<int>(r.start));
      }
      doc.resultMessage_ = message;
    }
  }
};

// ---- the token loop -------------------------------------------------------------------------

LONG XmlDocument::BuildElementIndex(LONG parent, ScanCursor& cursor) {
  resultMessage_.Empty();
  if (parent < 0 || parent >= used_ || !cursor.text) return 0;
  XmlIndexBuilder b{*this, new (std::nothrow) TokenSlot[6], 6, 0, parent, parent};
  if (!b.stack) return 0;
  LONG first = 0;

  for (;;) {
    Token& token = b.stack[b.top].token;
    const LONG kind = NextToken(cursor, token);

    if (kind == TokenStartTag) {
      if (used_ == capacity_) {
        ReserveElements(0);
        if (used_ == capacity_) {
          // Out of memory: the rest of the document cannot be indexed.
          b.MarkError();
          b.Note(CString(TEXT("Out of memory for the element index")));
          continue;
        }
      }
      const LONG e = used_++;
      ElementRecord& r = Record(e);
      ElementRecord& up = Record(b.open);
      r.parent = b.open;
      r.nextSibling = 0;
      r.firstChild = 0;
      r.flags = static_cast<DWORD>(b.top) & ElementLevelMask;
      if (up.firstChild == 0) {
        up.firstChild = e;
        r.prevSibling = e;
        r.flags |= ElementFirstChild;
      } else {
        ElementRecord& firstChild = Record(up.firstChild);
        const LONG last = firstChild.prevSibling;
        Record(last).nextSibling = e;
        r.prevSibling = last;
        firstChild.prevSibling = e;
      }
      r.start = token.start;
      r.length = token.length;
      r.tagLengths = static_cast<DWORD>(token.length) & StartTagLengthMask;
      if (first == 0) first = e;
      if (!(token.flags & TokenEmptyElement)) {
        b.stack[b.top].element = e;
        ++b.top;
        b.open = e;
        if (b.top == b.slots && !b.GrowStack()) {
          // No room to read on: treat the rest as the end of the text.
          --b.top;
          b.open = b.top > 0 ? b.stack[b.top - 1].element : parent;
          b.MarkError();
          b.Note(CString(TEXT("Out of memory for the element index")));
          break;
        }
      }
    } else if (kind == TokenEndTag) {
      LONG i = b.top - 1;
      while (i >= 0 && !TokenEquals(cursor, b.stack[i].token.name)) --i;
      if (i >= 0) {
        if (i < b.top - 1) {
          const CString endName = cursor.TokenText();
          while (b.top - 1 > i) b.CloseUnclosed(&endName, token.start + 1);
        }
        ElementRecord& r = Record(b.stack[i].element);
        r.length = token.start + token.length - r.start;
        r.tagLengths = (r.tagLengths & StartTagLengthMask) |
                       (static_cast<DWORD>(token.length) << EndTagLengthShift);
        b.top = i;
        b.open = i > 0 ? b.stack[i - 1].element : parent;
      } else {
        b.MarkError();
        if (resultMessage_.IsEmpty()) {
          resultMessage_.Format(TEXT("No start tag for end tag '%s' at offset %d"),
                                cursor.TokenText().GetString(), static_cast<int>(token.start));
        }
      }
    } else if (kind == TokenError) {
      b.MarkError();
      b.Note(token.name);
    } else if (kind == TokenEndOfText) {
      break;
    }
    // Character data, white space, CDATA, PIs, comments, declarations: skipped.
  }

  while (b.top > 0) b.CloseUnclosed(NULL, 0);
  delete[] b.stack;
  return first;
}

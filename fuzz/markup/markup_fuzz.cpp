// markup_fuzz.cpp - fuzz target of the markup parser: SetText on arbitrary
// text, then a walk over every element and attribute as the updater walks a
// manifest, reads of names, attributes and references, a copy and a reparse.
//
// Input: bytes widened one to one (so the corpus stays readable text and
// mutations of ASCII markup stay markup); an input that begins with 0xFF is
// UTF-16LE after that byte, to reach every character. Text ends at the
// first NUL, as LoadFile cuts it.
//
// Checks beyond the sanitizers: every record lies inside the text and every
// link names a record in use.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "markup/xml_document.h"
#include "fuzz_support.h"

namespace {

constexpr int kMaxDepth = 64;        // deeper levels are indexed, not walked (stack)
constexpr int kMaxNamesPerTag = 16;  // attribute names tried per start tag

using qzfuzz::Require;

std::vector<ce::WCHAR> TextOf(const uint8_t* data, size_t size) {
  std::vector<ce::WCHAR> text;
  if (size > 0 && data[0] == 0xFF) {
    for (size_t i = 1; i + 1 < size; i += 2) text.push_back(static_cast<ce::WCHAR>(data[i] | (data[i + 1] << 8)));
  } else {
    text.assign(data, data + size);
  }
  text.push_back(0);
  return text;
}

void CheckIndex(const XmlDocument& doc) {
  const ce::LONG textLength = doc.GetText().GetLength();
  const ce::LONG used = doc.GetUsed();
  Require(used >= 1 && used <= doc.GetCapacity());
  for (ce::LONG i = 0; i < used; ++i) {
    const ElementRecord* r = doc.GetElement(i);
    Require(r != nullptr);
    Require(r->start >= 0 && r->length >= 0 && r->start + r->length <= textLength);
    if (i > 0) Require(StartTagLength(*r) <= r->length);
    for (ce::LONG link : {r->parent, r->firstChild, r->nextSibling, r->prevSibling}) Require(link >= 0 && link < used);
  }
  Require(doc.GetElement(used) == nullptr);
}

// Every attribute name the start tag of `element` holds, and a few that it
// does not, read through AttributeOf and through FindAttribute directly.
void ReadAttributes(const XmlDocument& doc, ce::LONG element) {
  const ElementRecord* r = doc.GetElement(element);
  if (r == nullptr) return;
  const ce::WCHAR* text = doc.GetText().GetString();
  const ce::CString name = doc.ElementName(element);
  doc.AttributeOf(element, name.GetString());
  doc.CurrentAttribute(u"NAME");
  doc.AttributeOf(element, u"");
  doc.AttributeOf(element, nullptr);

  const ce::LONG tagEnd = r->start + StartTagLength(*r);
  ScanCursor names(text, r->start + 1);
  for (int n = 0; n < kMaxNamesPerTag && names.ReadName() && names.start < tagEnd; ++n) {
    const ce::CString item = names.TokenText();
    doc.AttributeOf(element, item.GetString());
    ScanCursor find(text, r->start + 1);
    if (FindAttribute(find, item.GetString())) {
      Require(find.start >= 0 && find.end >= find.start - 1);
      DecodeReferences(text + find.start, find.end - find.start + 1);
    }
  }
  DecodeReferences(text + r->start, StartTagLength(*r));
}

// The updater's walk: SeekChild with no name, EnterElement, read, go down,
// LeaveElement.
void Walk(XmlDocument& doc, int depth) {
  while (doc.SeekChild(nullptr)) {
    if (!doc.EnterElement()) break;
    ReadAttributes(doc, doc.GetCurrentIndex());
    if (depth < kMaxDepth) Walk(doc, depth + 1);
    if (!doc.LeaveElement()) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<ce::WCHAR> text = TextOf(data, size);
  XmlDocument doc;
  const bool ok = doc.SetText(text.data());
  Require(ok == doc.StructureOk());
  CheckIndex(doc);

  // Top level (a repaired document may have many elements there): every
  // element and its subtree, walked in place; the walk leaves the position
  // on the element, so the sibling moves go on from there. The first one is
  // also walked in a positioned copy, as the group installer gets it.
  bool first = true;
  while (doc.SeekSibling(nullptr)) {
    ReadAttributes(doc, doc.GetCurrentIndex());
    if (first) {
      XmlDocument copy(doc);
      Walk(copy, 0);
      first = false;
    }
    Walk(doc, 0);
  }
  for (ce::LONG e = doc.FindNextElement(0, 0, u"FILE"); e != 0; e = doc.FindNextElement(0, e, u"FILE")) {
  }
  XmlDocument root;
  root.SetText(text.data());
  if (root.SeekChild(u"TOTAL") && root.EnterElement()) root.CurrentAttribute(u"TOTAL");

  // A reparse reuses the blocks; a copy of a larger document shrinks nothing it should not.
  doc.SetText(u"<a><b x='1'/></a>");
  doc.CopyFrom(root);
  CheckIndex(doc);
  DecodeReferences(text.data(), static_cast<ce::LONG>(text.size() - 1));
  return 0;
}

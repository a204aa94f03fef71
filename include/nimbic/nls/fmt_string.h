// Format strings: text with "$name$" variables and "$n<...$>" numbered
// segments, filled from a set of named variables. The string bundles keep
// one process-wide set (ZTStringBundle::AddFmtString) for the strings they
// mark as format strings.
#pragma once

#include <vector>

#include <nimbic/base/zt_string.h>
#include <nimbic/export.h>
#include <nimbic/platform/types.h>

// One run of formatted text and the segment it belongs to: n for the text
// between "$n<" and "$>", 0 outside any segment.
struct tagStringItem {
  CZTStringW strText;
  int nSegment;
};

class NIMBIC_API CFmtString {
 public:
  CFmtString();
  CFmtString(const CFmtString& other);
  CFmtString& operator=(const CFmtString& other);
  ~CFmtString();

  // Variables. Names are case-sensitive; a null or empty name is ignored,
  // a null value stores an empty one. Setting a name again overwrites it.
  void SetVariable(LPCWSTR name, LPCWSTR value);
  // The value, or null when the name is unknown. Valid until the variable
  // is set again or removed.
  LPCWSTR GetVariable(LPCWSTR name) const;
  void RemoveVariable(LPCWSTR name);
  void ClearVariables();
  int GetVariableCount() const;
  // Copies every variable of `other` into this set, overwriting same names.
  void MergeFrom(const CFmtString& other);

  // Template syntax, read left to right in one pass:
  //   "$$"          a literal "$";
  //   "$name$"      the variable's value, nothing when unknown. A name starts
  //                 with an ASCII letter or '_' and goes on with ASCII letters,
  //                 digits, '_' and '.'; other characters inside it are skipped.
  //                 The value is copied as it stands, never scanned again;
  //   "$n<"         ends the current run and starts segment n (decimal; other
  //                 characters before the '<' are skipped; a number past
  //                 INT_MAX saturates there). "$0<" starts segment 0;
  //   "$>"          ends the current run and returns to segment 0; outside a
  //                 numbered segment it does nothing;
  //   "$" + other   the other character is skipped and the mark goes on.
  // A mark the template ends inside ("ab$", "ab$12", "ab$name") is dropped;
  // the text before it stays. Segments do not nest: "$2<" inside segment 1
  // ends segment 1. A text longer than a string can hold throws
  // CZTStringException(E_OUTOFMEMORY), as the strings themselves do.

  // The template with its variables filled in and segment marks removed.
  // The pointer stays valid until the next DoFormat on this object or its
  // destruction. A null template gives "".
  LPCWSTR DoFormat(LPCWSTR tmpl);
  // The same text cut into runs at every "$n<" and closing "$>", in order,
  // each with its segment; a run that would be empty is left out, so runs are
  // never empty and their texts joined are DoFormat's text. A null or empty
  // template gives no runs. Leaves DoFormat's buffer alone.
  std::vector<tagStringItem> DoFormatEx(LPCWSTR tmpl);

 private:
  struct Impl;
  Impl* impl_;
};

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

  // The template with its variables filled in and segment marks removed.
  // The pointer stays valid until the next DoFormat on this object or its
  // destruction. A null template gives "".
  LPCWSTR DoFormat(LPCWSTR tmpl);
  // The same text cut into runs by segment, in order; runs are never empty.
  std::vector<tagStringItem> DoFormatEx(LPCWSTR tmpl);

 private:
  struct Impl;
  Impl* impl_;
};

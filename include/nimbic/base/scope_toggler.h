// CScopeToggler: puts a chosen value back into a flag on every way out of a
// scope (re-entry guards set the flag themselves, then make a toggler).
#pragma once

#include <nimbic/export.h>

class NIMBIC_API CScopeToggler {
 public:
  // Stores both; writes nothing yet. A null flag is never written.
  CScopeToggler(bool* pFlag, bool bValue);
  ~CScopeToggler();
  CScopeToggler(const CScopeToggler& other);
  CScopeToggler& operator=(const CScopeToggler& other);

 private:
  bool* flag_;
  bool value_;
};

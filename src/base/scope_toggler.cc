// CScopeToggler.
#include <nimbic/base/scope_toggler.h>

CScopeToggler::CScopeToggler(bool* pFlag, bool bValue) : flag_(pFlag), value_(bValue) {}

CScopeToggler::~CScopeToggler() {
  if (flag_) *flag_ = value_;
}

// Both objects then hold the same flag pointer, and each destructor writes its own value_ through
// it.
CScopeToggler::CScopeToggler(const CScopeToggler& other) = default;

CScopeToggler& CScopeToggler::operator=(const CScopeToggler& other) = default;

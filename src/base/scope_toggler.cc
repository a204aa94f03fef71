// CScopeToggler.
#include <nimbic/base/scope_toggler.h>

CScopeToggler::CScopeToggler(bool* pFlag, bool bValue) : m_pFlag(pFlag), m_bValue(bValue) {}

CScopeToggler::~CScopeToggler() {
  if (m_pFlag) *m_pFlag = m_bValue;
}

CScopeToggler::CScopeToggler(const CScopeToggler& other) = default;

CScopeToggler& CScopeToggler::operator=(const CScopeToggler& other) = default;

#include <map>
#include <string>

#include <nimbic/nls/fmt_string.h>

struct CFmtString::Impl {
  std::map<std::u16string, std::u16string> variables;
  CZTStringW output;
};

CFmtString::CFmtString() : impl_(new Impl) {}
CFmtString::CFmtString(const CFmtString& other) : impl_(new Impl(*other.impl_)) {}
CFmtString& CFmtString::operator=(const CFmtString& other) {
  if (this != &other) *impl_ = *other.impl_;
  return *this;
}
CFmtString::~CFmtString() { delete impl_; }

void CFmtString::SetVariable(LPCWSTR, LPCWSTR) {}
LPCWSTR CFmtString::GetVariable(LPCWSTR) const { return nullptr; }
void CFmtString::RemoveVariable(LPCWSTR) {}
void CFmtString::ClearVariables() {}
int CFmtString::GetVariableCount() const { return 0; }
void CFmtString::MergeFrom(const CFmtString&) {}
LPCWSTR CFmtString::DoFormat(LPCWSTR) { return u""; }
std::vector<tagStringItem> CFmtString::DoFormatEx(LPCWSTR) { return {}; }

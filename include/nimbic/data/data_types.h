// Field type codes shared by bags, arrays and their documents, and the
// mixin that answers the reserved interface slots.
#pragma once

#include <nimbic/platform/types.h>

// The values are explicit because documents carry them: renumbering one would make existing
// documents read as other types. The BYTE base lets a code fit the one-byte outputs of GetType and
// FieldType.
enum ZT_DATA_TYPE : BYTE {
  ZT_DATA_TYPE_NONE = 0,  // any type in queries; absent as FieldType's answer
  ZT_DATA_TYPE_BOOL = 1,
  ZT_DATA_TYPE_BYTE = 2,
  ZT_DATA_TYPE_CHAR = 3,
  ZT_DATA_TYPE_WORD = 4,
  ZT_DATA_TYPE_SHORT = 5,
  ZT_DATA_TYPE_DWORD = 6,
  // The codes are not grouped by kind. A test such as "at most 7" finds the small scalars but
  // misses GUID (13), INT64 (14) and DOUBLE (15).
  ZT_DATA_TYPE_INT = 7,
  ZT_DATA_TYPE_STR = 8,
  ZT_DATA_TYPE_BUF = 9,
  ZT_DATA_TYPE_INTERFACE = 10,
  ZT_DATA_TYPE_DATA = 11,
  ZT_DATA_TYPE_ARRAY = 12,
  ZT_DATA_TYPE_GUID = 13,
  ZT_DATA_TYPE_INT64 = 14,
  // This type and BUFTYPED have no place in the SSO family: ConvertZTDataToZTSSOData fails with
  // ZT_E_MALFORMED_DOCUMENT when a tree holds either.
  ZT_DATA_TYPE_DOUBLE = 15,
  ZT_DATA_TYPE_BUFTYPED = 16,
};

// The 21 reserved slots closing IZTDataRead and IZTArrayRead.
#define NIMBIC_ZT_RESERVED_SLOTS \
  virtual HRESULT ZBegReserve() = 0;  \
  virtual HRESULT ZF01Reserve() = 0;  \
  virtual HRESULT ZF02Reserve() = 0;  \
  virtual HRESULT ZF03Reserve() = 0;  \
  virtual HRESULT ZF04Reserve() = 0;  \
  virtual HRESULT ZF05Reserve() = 0;  \
  virtual HRESULT ZF06Reserve() = 0;  \
  virtual HRESULT ZF07Reserve() = 0;  \
  virtual HRESULT ZF08Reserve() = 0;  \
  virtual HRESULT ZF09Reserve() = 0;  \
  virtual HRESULT ZF10Reserve() = 0;  \
  virtual HRESULT ZF11Reserve() = 0;  \
  virtual HRESULT ZF12Reserve() = 0;  \
  virtual HRESULT ZF13Reserve() = 0;  \
  virtual HRESULT ZF14Reserve() = 0;  \
  virtual HRESULT ZF15Reserve() = 0;  \
  virtual HRESULT ZF16Reserve() = 0;  \
  virtual HRESULT ZF17Reserve() = 0;  \
  virtual HRESULT ZF18Reserve() = 0;  \
  virtual HRESULT ZF19Reserve() = 0;  \
  virtual HRESULT ZEndReserve() = 0;  \
  static_assert(true)

// Mixin answering E_NOTIMPL from every reserved slot of Base.
template <class Base>
struct ZTReservedNotImpl : Base {
  // Each override must match a slot of NIMBIC_ZT_RESERVED_SLOTS. One missing here leaves the
  // implementing class abstract, and one missing there makes "override" fail to compile, so change
  // both lists together. Base can be IZTArray as well as IZTArrayRead, since the slots are
  // inherited; its other pure methods stay for the deriving class to implement.
  HRESULT ZBegReserve() override { return E_NOTIMPL; }
  HRESULT ZF01Reserve() override { return E_NOTIMPL; }
  HRESULT ZF02Reserve() override { return E_NOTIMPL; }
  HRESULT ZF03Reserve() override { return E_NOTIMPL; }
  HRESULT ZF04Reserve() override { return E_NOTIMPL; }
  HRESULT ZF05Reserve() override { return E_NOTIMPL; }
  HRESULT ZF06Reserve() override { return E_NOTIMPL; }
  HRESULT ZF07Reserve() override { return E_NOTIMPL; }
  HRESULT ZF08Reserve() override { return E_NOTIMPL; }
  HRESULT ZF09Reserve() override { return E_NOTIMPL; }
  HRESULT ZF10Reserve() override { return E_NOTIMPL; }
  HRESULT ZF11Reserve() override { return E_NOTIMPL; }
  HRESULT ZF12Reserve() override { return E_NOTIMPL; }
  HRESULT ZF13Reserve() override { return E_NOTIMPL; }
  HRESULT ZF14Reserve() override { return E_NOTIMPL; }
  HRESULT ZF15Reserve() override { return E_NOTIMPL; }
  HRESULT ZF16Reserve() override { return E_NOTIMPL; }
  HRESULT ZF17Reserve() override { return E_NOTIMPL; }
  HRESULT ZF18Reserve() override { return E_NOTIMPL; }
  HRESULT ZF19Reserve() override { return E_NOTIMPL; }
  HRESULT ZEndReserve() override { return E_NOTIMPL; }
};

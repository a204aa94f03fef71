// The property bag next to msgpack and protobuf holding the same records: a
// session record of 20 fields (one nested bag, one array of 100 words) and a
// large record of 10,000 fields. For each: building the record, reading every
// field, writing its document and reading the document back (bytes/s).
// The SSO bag holds the same records too (its Double values as the Int64 of
// their bits). Prints one ratio line per pair at the end (ours ÷ theirs in
// time; for "sso/bag", the SSO bag ÷ the general bag).
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <msgpack.hpp>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nimbic/data/array_interfaces.h>
#include <nimbic/data/data_interfaces.h>
#include <nimbic/data/data_util.h>
#include <nimbic/data/sso_interfaces.h>
#include <nimbic/platform/com_ptr.h>

#include "bench_ratio.h"
#include "data_record.pb.h"

namespace {

using Packer = msgpack::packer<msgpack::sbuffer>;

// ---------------------------------------------------------------------------
// Values as each side wants them.

// ASCII text in both forms: UTF-16 for the bag, UTF-8 for the others.
struct Text {
  // Each char becomes one char16_t, which is valid UTF-16 only for ASCII. It also makes both forms
  // equally long: the msgpack and protobuf readers add UTF-8 byte counts while Expected() adds
  // w.size(), so a non-ASCII text would make the sums differ.
  explicit Text(std::string_view ascii) : a(ascii), w(ascii.begin(), ascii.end()) {}
  std::string a;
  std::u16string w;
};

// Bytes, with buffer components of both families holding a copy for SetBuf.
struct Bytes {
  // Reads raw and not the parameter, which has been moved from. For empty input both buffer
  // pointers stay null and For() returns null. In the large record that is the case for fields of
  // a kind other than kBuf, whose buffers are not passed to SetBuf.
  explicit Bytes(std::string bytes) : raw(std::move(bytes)) {
    if (raw.empty()) return;
    const auto* p = reinterpret_cast<const BYTE*>(raw.data());
    if (Util::Data::CreateZTBuffer(&buf)) buf->CopyFrom(p, static_cast<UINT>(raw.size()));
    if (Util::SSOData::CreateZTBuffer(&ssoBuf)) ssoBuf->CopyFrom(p, static_cast<UINT>(raw.size()));
  }
  // The unnamed parameter is a tag: the static type of the bag pointer picks the overload, so the
  // SetBag templates can write For(bag) for both families. The pointer is borrowed; this object
  // keeps the reference.
  IZTBuffer* For(IZTData*) const { return buf.Get(); }
  IZTSSOBuffer* For(IZTSSOData*) const { return ssoBuf.Get(); }
  std::string raw;
  ComPtr<IZTBuffer> buf;
  ComPtr<IZTSSOBuffer> ssoBuf;
};

// Deterministic filler, so each side and each run gets the same bytes. With seed 11 it starts 11,
// 48, 85 and wraps at i = 7: 11 + 259 = 270, stored as 14. As 37 is odd, no value repeats within
// 256 bytes.
std::string PatternBytes(std::size_t n, unsigned seed) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((seed + i * 37) & 0xFF);
  return out;
}

// Checksum of what a reader saw: integers by value, texts and buffers by
// length, doubles truncated, identifiers by their first 32 bits. Every side
// must give the same sum as the values themselves.
struct Sum {
  template <class T>
  void Add(T v) {
    // The cast sign-extends negative values and the sum wraps modulo 2^64, so the order of the
    // adds does not matter but the type does: -1 adds 2^64 - 1 as an INT and 2^32 - 1 as a DWORD.
    // Readers therefore bring a value to its field type before adding it.
    total += static_cast<std::uint64_t>(v);
  }
  // Goes through int64 because converting a negative double straight to an unsigned type is
  // undefined. The value must fit an int64; 2.75 adds 2, so a difference in the fraction alone
  // does not show in the sum.
  void AddDouble(double d) { total += static_cast<std::uint64_t>(static_cast<std::int64_t>(d)); }
  // The caller must supply at least four readable bytes. memcpy is used because the pointer may
  // lead into a msgpack object or a protobuf string, where nothing promises the alignment of a
  // uint32.
  void AddGuidHead(const void* p) {
    std::uint32_t head;
    std::memcpy(&head, p, 4);
    total += head;
  }
  std::uint64_t total = 0;
};

// ---------------------------------------------------------------------------
// Reading the bag.

// The read interface of a bag of either family.
template <class Bag>
using ReadOf = std::conditional_t<std::is_base_of_v<IZTDataRead, Bag>, IZTDataRead, IZTSSODataRead>;

// The value a getter gives, or T{} when it fails.
template <class Read, class T>
T BagGet(Read* bag, HRESULT (Read::*get)(LPCWSTR, T*), LPCWSTR name) {
  // The getter's HRESULT is dropped, so a failed read adds zero instead of stopping the run; it
  // becomes visible as a sum that differs from Expected().
  T value{};
  (bag->*get)(name, &value);
  return value;
}

// The BSTR belongs to the caller and is freed here, so the timed read of a text includes making
// and freeing that copy. The length is in UTF-16 units, taken from the BSTR itself without
// scanning for a terminator.
template <class Read>
UINT BagStrLen(Read* bag, LPCWSTR name) {
  BSTR s = nullptr;
  if (FAILED(bag->GetStr(name, &s))) return 0;
  UINT n = SysStringLen(s);
  SysFreeString(s);
  return n;
}

// Buf follows from Read, so callers name neither. The size stays 0 when the getter fails or
// succeeds with a null buffer, and the ComPtr releases the buffer on return.
template <class Read, class Buf = std::conditional_t<std::is_same_v<Read, IZTDataRead>, IZTBuffer, IZTSSOBuffer>>
UINT BagBufSize(Read* bag, LPCWSTR name) {
  ComPtr<Buf> buf;
  UINT n = 0;
  if (SUCCEEDED(bag->GetBuf(name, &buf)) && buf) buf->GetSize(&n);
  return n;
}

// Double values: the SSO family has none, so its bag holds their bits.
void SetDoubleField(IZTData* bag, LPCWSTR name, double d) { bag->SetDouble(name, d); }
// bit_cast keeps all 64 bits, where a plain conversion would drop the fraction. A field written
// here must be read with the matching GetDoubleField overload, since GetInt64 on its own gives the
// bit pattern and not the number.
void SetDoubleField(IZTSSOData* bag, LPCWSTR name, double d) { bag->SetInt64(name, std::bit_cast<LONGLONG>(d)); }
double GetDoubleField(IZTDataRead* bag, LPCWSTR name) { return BagGet(bag, &IZTDataRead::GetDouble, name); }
double GetDoubleField(IZTSSODataRead* bag, LPCWSTR name) {
  return std::bit_cast<double>(BagGet(bag, &IZTSSODataRead::GetInt64, name));
}

// The array interface of a bag's family.
template <class Bag>
struct BagTypes {
  using Array = IZTArray;
};
// The primary template gives IZTArray for any other bag type, so a further family would need its
// own specialisation to get the right array in Session::SetBag.
template <>
struct BagTypes<IZTSSOData> {
  using Array = IZTSSOArray;
};

// ---------------------------------------------------------------------------
// Looking keys up in an unpacked msgpack map, two ways.

const msgpack::object kNil;

// The view points into the object's storage without copying, so it is valid only as long as that
// storage. A key that is not a string gives an empty view, which would match a lookup of an empty
// name; the records here use none.
std::string_view KeyOf(const msgpack::object& k) {
  return k.type == msgpack::type::STR ? std::string_view(k.via.str.ptr, k.via.str.size) : std::string_view();
}

// Linear scan over the pairs in the order msgpack gives them.
struct ScanMap {
  // Borrowed: the unpacked map must outlive this view of it.
  const msgpack::object* map;
  const msgpack::object& operator[](std::string_view key) const {
    // A missing key or a non-map gives kNil instead of an error. StrSize and BinSize then give 0,
    // while as<T>() for a number throws, which CheckMsgpack turns into an error text.
    if (map->type != msgpack::type::MAP) return kNil;
    const msgpack::object_kv* kv = map->via.map.ptr;
    // Finding the pair at position i takes i + 1 key comparisons, so reading n fields in packed
    // order takes n(n + 1) / 2: 210 for the 20 session fields, 50,005,000 for the 10,000 of the
    // large record. With duplicate keys the first one wins, as in HashMap.
    for (std::uint32_t i = 0; i < map->via.map.size; ++i)
      if (KeyOf(kv[i].key) == key) return kv[i].val;
    return kNil;
  }
  // Taking the address is valid because operator[] returns a reference to a value in the map or to
  // kNil, not to a temporary. A missing child becomes a ScanMap over kNil, whose lookups give kNil
  // in turn.
  ScanMap Child(std::string_view key) const { return ScanMap{&(*this)[key]}; }
};

// A hash index over the pairs (and over nested maps), built once.
class HashMap {
 public:
  // Recurses into nested maps. Keys are views and values are pointers into the unpacked object, so
  // the object must stay alive and unmoved while the index is used.
  explicit HashMap(const msgpack::object& map) {
    if (map.type != msgpack::type::MAP) return;
    for (std::uint32_t i = 0; i < map.via.map.size; ++i) {
      const msgpack::object_kv& kv = map.via.map.ptr[i];
      // emplace keeps the first entry of a duplicate key. A nested map is entered twice: here as a
      // plain value, and in children_ with an index of its own for Child().
      index_.emplace(KeyOf(kv.key), &kv.val);
      if (kv.val.type == msgpack::type::MAP) children_.emplace(KeyOf(kv.key), std::make_unique<HashMap>(kv.val));
    }
  }
  const msgpack::object& operator[](std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? kNil : *it->second;
  }
  const HashMap& Child(std::string_view key) const {
    // Built from kNil, which is no map, so the constructor leaves both tables empty and each
    // lookup in it gives kNil. Being static, it can be returned by reference for a missing child.
    static const HashMap empty(kNil);
    auto it = children_.find(key);
    return it == children_.end() ? empty : *it->second;
  }

 private:
  std::unordered_map<std::string_view, const msgpack::object*> index_;
  std::unordered_map<std::string_view, std::unique_ptr<HashMap>> children_;
};

// The type is tested first because via is a union: reading via.str of a number would give a
// meaningless size. A value of the wrong type counts as length 0 and so shows up in the checksum.
std::uint32_t StrSize(const msgpack::object& o) { return o.type == msgpack::type::STR ? o.via.str.size : 0; }
std::uint32_t BinSize(const msgpack::object& o) { return o.type == msgpack::type::BIN ? o.via.bin.size : 0; }

// Packs a map key; the value follows on the returned packer.
Packer& Key(Packer& pk, std::string_view key) {
  // The header carries the length and the body must then supply exactly that many bytes. Returning
  // the packer lets the value be chained on, which keeps key and value paired as a msgpack map
  // requires. "cRetryLimit" takes 1 header byte and 11 text bytes.
  pk.pack_str(static_cast<std::uint32_t>(key.size()));
  return pk.pack_str_body(key.data(), static_cast<std::uint32_t>(key.size()));
}
// Written as bin rather than str, because the readers accept byte fields only as BIN: BinSize
// gives 0 for a str.
void PackBin(Packer& pk, const void* p, std::size_t n) {
  pk.pack_bin(static_cast<std::uint32_t>(n));
  pk.pack_bin_body(static_cast<const char*>(p), static_cast<std::uint32_t>(n));
}

// ---------------------------------------------------------------------------
// The session record: the fields a login session carries, with the proxy
// settings as a nested bag and a list of 100 ports.

class Session {
 public:
  using Proto = nimbic::bench::SessionRecord;
  // Counts top-level fields: the nested bag is one and the port array is one. Pack writes it as
  // the map header and CheckBag compares it with GetFieldCount, so a new field means changing
  // this, the three writers, the three readers and Expected() together.
  static constexpr UINT kFields = 20;

  Session() {
    // Ports run from 1024 to 1024 + 99 * 7 = 1717, all within a WORD. All are above 255, so
    // msgpack needs three bytes for each.
    for (int i = 0; i < 100; ++i) ports_.push_back(static_cast<WORD>(1024 + i * 7));
  }

  // One body serves both bag families; For(bag), SetDoubleField and BagTypes settle the
  // differences. The setters' results are ignored here, and CheckBag finds a lost field by its
  // count and checksum. The names must be spelled as in ReadBag.
  template <class Bag>
  void SetBag(Bag* bag) const {
    bag->SetByte(u"cRetryLimit", cRetryLimit_);
    bag->SetDWord(u"dwRetryInterval", dwRetryInterval_);
    bag->SetBuf(u"bufIP", bufIP_.For(bag));
    bag->SetStr(u"strProxy_Addr", strProxyAddr_.w.c_str());
    bag->SetWord(u"wPort", wPort_);
    bag->SetInt(u"nTimeout", nTimeout_);
    bag->SetStr(u"strUserName", strUserName_.w.c_str());
    bag->SetBool(u"bEnable", bEnable_);
    bag->SetInt64(u"llSessionId", llSessionId_);
    SetDoubleField(bag, u"dTimeStamp", dTimeStamp_);
    bag->SetGuid(u"guidSession", guidSession_);
    bag->SetStr(u"strServer_Addr", strServerAddr_.w.c_str());
    bag->SetWord(u"wServer_Port", wServerPort_);
    bag->SetDWord(u"dwProxy_Type", dwProxyType_);
    bag->SetByte(u"cVersion", cVersion_);
    bag->SetInt(u"nSeq", nSeq_);
    bag->SetBuf(u"bufToken", bufToken_.For(bag));
    bag->SetStr(u"strClientVersion", strClientVersion_.w.c_str());
    ComPtr<Bag> proxy;
    // The parent creates the nested bag and the fields go in through the returned pointer. Two of
    // its names also occur in the outer bag: strProxy_Addr has a different value there
    // (strProxyAddr_, not proxyAddr_), while dwProxy_Type is the same member in both.
    if (SUCCEEDED(bag->SetNewData(u"dataProxy", &proxy))) {
      proxy->SetStr(u"strProxy_Addr", proxyAddr_.w.c_str());
      proxy->SetWord(u"wProxy_Port", proxyPort_);
      proxy->SetStr(u"strProxy_User", proxyUser_.w.c_str());
      proxy->SetDWord(u"dwProxy_Type", dwProxyType_);
    }
    // The array type depends on the bag family. Ports are appended one call at a time, so the
    // timed set includes 100 AddWord calls.
    ComPtr<typename BagTypes<Bag>::Array> ports;
    if (SUCCEEDED(bag->SetNewArray(u"arrPorts", &ports)))
      for (WORD w : ports_) ports->AddWord(w);
  }

  void Pack(Packer& pk) const {
    // The header promises kFields pairs, and nothing in the format marks the end of a map. One key
    // too few or too many below would make the unpacker misread what follows.
    pk.pack_map(kFields);
    Key(pk, "cRetryLimit").pack_uint8(cRetryLimit_);
    // msgpack stores integers in the shortest form that holds the value, whatever the width in the
    // method name: 5000 takes three bytes, not five. The reader's as<DWORD>() accepts the shorter
    // forms.
    Key(pk, "dwRetryInterval").pack_uint32(dwRetryInterval_);
    PackBin(Key(pk, "bufIP"), bufIP_.raw.data(), bufIP_.raw.size());
    Key(pk, "strProxy_Addr").pack(strProxyAddr_.a);
    Key(pk, "wPort").pack_uint16(wPort_);
    Key(pk, "nTimeout").pack_int32(nTimeout_);
    Key(pk, "strUserName").pack(strUserName_.a);
    // Packed as a msgpack boolean because the reader asks for as<bool>(), which throws on an
    // integer. The readers add 1 or 0 and Expected() adds bEnable_ itself, so the member must be
    // exactly 0 or 1.
    Key(pk, "bEnable").pack(bEnable_ != 0);
    Key(pk, "llSessionId").pack_int64(llSessionId_);
    Key(pk, "dTimeStamp").pack_double(dTimeStamp_);
    // The 16 bytes go out in the host's memory layout, which is what AddGuidHead expects when it
    // reads the first four back.
    PackBin(Key(pk, "guidSession"), &guidSession_, sizeof guidSession_);
    Key(pk, "strServer_Addr").pack(strServerAddr_.a);
    Key(pk, "wServer_Port").pack_uint16(wServerPort_);
    Key(pk, "dwProxy_Type").pack_uint32(dwProxyType_);
    Key(pk, "cVersion").pack_uint8(cVersion_);
    Key(pk, "nSeq").pack_int32(nSeq_);
    PackBin(Key(pk, "bufToken"), bufToken_.raw.data(), bufToken_.raw.size());
    Key(pk, "strClientVersion").pack(strClientVersion_.a);
    Key(pk, "dataProxy").pack_map(4);  // its four fields follow
    Key(pk, "strProxy_Addr").pack(proxyAddr_.a);
    Key(pk, "wProxy_Port").pack_uint16(proxyPort_);
    Key(pk, "strProxy_User").pack(proxyUser_.a);
    Key(pk, "dwProxy_Type").pack_uint32(dwProxyType_);
    // With the nested map's four pairs complete, this key belongs to the outer map again, as its
    // 20th. The array size must equal the number of values the loop packs.
    Key(pk, "arrPorts").pack_array(static_cast<std::uint32_t>(ports_.size()));
    for (WORD w : ports_) pk.pack_uint16(w);
  }

  // Expects an empty message: the scalar setters overwrite, but add_arrports appends, so filling
  // the same message twice would leave 200 ports. The callers pass a new message each time.
  void Fill(Proto& m) const {
    m.set_cretrylimit(cRetryLimit_);
    m.set_dwretryinterval(dwRetryInterval_);
    m.set_bufip(bufIP_.raw);
    m.set_strproxy_addr(strProxyAddr_.a);
    m.set_wport(wPort_);
    m.set_ntimeout(nTimeout_);
    m.set_strusername(strUserName_.a);
    m.set_benable(bEnable_ != 0);
    m.set_llsessionid(llSessionId_);
    m.set_dtimestamp(dTimeStamp_);
    m.set_guidsession(&guidSession_, sizeof guidSession_);
    m.set_strserver_addr(strServerAddr_.a);
    m.set_wserver_port(wServerPort_);
    m.set_dwproxy_type(dwProxyType_);
    m.set_cversion(cVersion_);
    m.set_nseq(nSeq_);
    m.set_buftoken(bufToken_.raw);
    m.set_strclientversion(strClientVersion_.a);
    nimbic::bench::ProxySettings* proxy = m.mutable_dataproxy();
    proxy->set_strproxy_addr(proxyAddr_.a);
    proxy->set_wproxy_port(proxyPort_);
    proxy->set_strproxy_user(proxyUser_.a);
    proxy->set_dwproxy_type(dwProxyType_);
    for (WORD w : ports_) m.add_arrports(w);
  }

  template <class Bag>
  std::uint64_t ReadBag(Bag* readFrom) const {
    using Read = ReadOf<Bag>;
    // Converts to the read interface first. BagGet deduces Read from both the pointer and the
    // getter, and with a pointer to the derived bag the two would disagree. It also gives the
    // outer bag the same type as the nested one from GetDataRead.
    Read* bag = readFrom;
    Sum s;
    s.Add(BagGet(bag, &Read::GetByte, u"cRetryLimit"));
    s.Add(BagGet(bag, &Read::GetDWord, u"dwRetryInterval"));
    s.Add(BagBufSize(bag, u"bufIP"));
    s.Add(BagStrLen(bag, u"strProxy_Addr"));
    s.Add(BagGet(bag, &Read::GetWord, u"wPort"));
    s.Add(BagGet(bag, &Read::GetInt, u"nTimeout"));
    s.Add(BagStrLen(bag, u"strUserName"));
    s.Add(BagGet(bag, &Read::GetBool, u"bEnable"));
    s.Add(BagGet(bag, &Read::GetInt64, u"llSessionId"));
    s.AddDouble(GetDoubleField(bag, u"dTimeStamp"));
    const GUID g = BagGet(bag, &Read::GetGuid, u"guidSession");
    s.AddGuidHead(&g);
    s.Add(BagStrLen(bag, u"strServer_Addr"));
    s.Add(BagGet(bag, &Read::GetWord, u"wServer_Port"));
    s.Add(BagGet(bag, &Read::GetDWord, u"dwProxy_Type"));
    s.Add(BagGet(bag, &Read::GetByte, u"cVersion"));
    s.Add(BagGet(bag, &Read::GetInt, u"nSeq"));
    s.Add(BagBufSize(bag, u"bufToken"));
    s.Add(BagStrLen(bag, u"strClientVersion"));
    ComPtr<Read> proxy;
    // If the nested bag is missing, its four values are left out and the sum falls short of
    // Expected().
    if (SUCCEEDED(bag->GetDataRead(u"dataProxy", &proxy))) {
      s.Add(BagStrLen(proxy.Get(), u"strProxy_Addr"));
      s.Add(BagGet(proxy.Get(), &Read::GetWord, u"wProxy_Port"));
      s.Add(BagStrLen(proxy.Get(), u"strProxy_User"));
      s.Add(BagGet(proxy.Get(), &Read::GetDWord, u"dwProxy_Type"));
    }
    ComPtr<std::conditional_t<std::is_same_v<Read, IZTDataRead>, IZTArrayRead, IZTSSOArrayRead>> ports;
    // count stays 0 when the array cannot be had, so the loop does not run and the null pointer is
    // not used.
    UINT count = 0;
    if (SUCCEEDED(bag->GetArrayRead(u"arrPorts", &ports))) ports->GetSize(&count);
    for (UINT i = 0; i < count; ++i) {
      WORD w = 0;
      ports->GetWord(i, &w);
      s.Add(w);
    }
    return s.total;
  }

  // Map may be ScanMap, HashMap or CopyingHashMap; it needs operator[] returning an object
  // reference, and Child(). Numbers go through as<T>(), which throws on a missing key or a wrong
  // type, while texts and bytes add their length or 0.
  template <class Map>
  std::uint64_t ReadMsgpack(const Map& m) const {
    Sum s;
    s.Add(m["cRetryLimit"].template as<BYTE>());
    s.Add(m["dwRetryInterval"].template as<DWORD>());
    s.Add(BinSize(m["bufIP"]));
    s.Add(StrSize(m["strProxy_Addr"]));
    s.Add(m["wPort"].template as<WORD>());
    s.Add(m["nTimeout"].template as<INT>());
    s.Add(StrSize(m["strUserName"]));
    s.Add(m["bEnable"].template as<bool>() ? 1 : 0);
    s.Add(m["llSessionId"].template as<LONGLONG>());
    s.AddDouble(m["dTimeStamp"].template as<double>());
    const msgpack::object& guid = m["guidSession"];
    // The size test comes first: BinSize gives 0 for anything but BIN, so the pointer is read only
    // when there are 16 bytes behind it.
    if (BinSize(guid) == sizeof(GUID)) s.AddGuidHead(guid.via.bin.ptr);
    s.Add(StrSize(m["strServer_Addr"]));
    s.Add(m["wServer_Port"].template as<WORD>());
    s.Add(m["dwProxy_Type"].template as<DWORD>());
    s.Add(m["cVersion"].template as<BYTE>());
    s.Add(m["nSeq"].template as<INT>());
    s.Add(BinSize(m["bufToken"]));
    s.Add(StrSize(m["strClientVersion"]));
    // A const reference fits both kinds of Child(). HashMap returns a reference, which must not be
    // copied because its children are held by unique_ptr; ScanMap and CopyingHashMap return a
    // temporary, whose life this binding extends to the end of the method.
    const auto& proxy = m.Child("dataProxy");
    s.Add(StrSize(proxy["strProxy_Addr"]));
    s.Add(proxy["wProxy_Port"].template as<WORD>());
    s.Add(StrSize(proxy["strProxy_User"]));
    s.Add(proxy["dwProxy_Type"].template as<DWORD>());
    const msgpack::object& ports = m["arrPorts"];
    if (ports.type == msgpack::type::ARRAY)
      for (std::uint32_t i = 0; i < ports.via.array.size; ++i) s.Add(ports.via.array.ptr[i].as<WORD>());
    return s.total;
  }

  // Protobuf has no 8- or 16-bit integers, so the values come back wider and are cast to the
  // field's type before they are added.
  std::uint64_t ReadProto(const Proto& m) const {
    Sum s;
    s.Add(static_cast<BYTE>(m.cretrylimit()));
    s.Add(static_cast<DWORD>(m.dwretryinterval()));
    s.Add(m.bufip().size());
    s.Add(m.strproxy_addr().size());
    s.Add(static_cast<WORD>(m.wport()));
    s.Add(m.ntimeout());
    s.Add(m.strusername().size());
    s.Add(m.benable() ? 1 : 0);
    s.Add(m.llsessionid());
    s.AddDouble(m.dtimestamp());
    if (m.guidsession().size() == sizeof(GUID)) s.AddGuidHead(m.guidsession().data());
    s.Add(m.strserver_addr().size());
    s.Add(static_cast<WORD>(m.wserver_port()));
    s.Add(static_cast<DWORD>(m.dwproxy_type()));
    s.Add(static_cast<BYTE>(m.cversion()));
    s.Add(m.nseq());
    s.Add(m.buftoken().size());
    s.Add(m.strclientversion().size());
    // When the nested message is unset, the accessor gives a default instance, so the four values
    // read as zero or empty and no null check is needed.
    const nimbic::bench::ProxySettings& proxy = m.dataproxy();
    s.Add(proxy.strproxy_addr().size());
    s.Add(static_cast<WORD>(proxy.wproxy_port()));
    s.Add(proxy.strproxy_user().size());
    s.Add(static_cast<DWORD>(proxy.dwproxy_type()));
    for (std::uint32_t w : m.arrports()) s.Add(static_cast<WORD>(w));
    return s.total;
  }

  // The reference sum, taken from the members without any container. It must add the same set of
  // values as the three readers, which is why dwProxyType_ appears twice: once for the outer
  // record and once for the nested one.
  std::uint64_t Expected() const {
    Sum s;
    s.Add(cRetryLimit_);
    s.Add(dwRetryInterval_);
    s.Add(bufIP_.raw.size());
    s.Add(strProxyAddr_.w.size());
    s.Add(wPort_);
    s.Add(nTimeout_);
    s.Add(strUserName_.w.size());
    s.Add(bEnable_);
    s.Add(llSessionId_);
    s.AddDouble(dTimeStamp_);
    s.AddGuidHead(&guidSession_);
    s.Add(strServerAddr_.w.size());
    s.Add(wServerPort_);
    s.Add(dwProxyType_);
    s.Add(cVersion_);
    s.Add(nSeq_);
    s.Add(bufToken_.raw.size());
    s.Add(strClientVersion_.w.size());
    s.Add(proxyAddr_.w.size());
    s.Add(proxyPort_);
    s.Add(proxyUser_.w.size());
    s.Add(dwProxyType_);
    // The ports add 100 * 1024 + 7 * 4950 = 137,050.
    for (WORD w : ports_) s.Add(w);
    return s.total;
  }

 private:
  BYTE cRetryLimit_ = 3;
  DWORD dwRetryInterval_ = 5000;
  // The explicit length is needed: built from the literal alone, the string would stop at the
  // first zero byte and hold one byte instead of four.
  Bytes bufIP_{std::string("\x7F\x00\x00\x01", 4)};
  Text strProxyAddr_{"proxy.corp.example"};
  WORD wPort_ = 8080;
  INT nTimeout_ = 30000;
  Text strUserName_{"alice.wang"};
  BOOL bEnable_ = 1;
  LONGLONG llSessionId_ = 0x0123456789ABCDEFLL;
  DOUBLE dTimeStamp_ = 1766400000.125;
  GUID guidSession_ = {0x6B29FC40, 0xCA47, 0x1067, {0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA}};
  Text strServerAddr_{"sso.example.com"};
  WORD wServerPort_ = 443;
  DWORD dwProxyType_ = 4;
  BYTE cVersion_ = 2;
  INT nSeq_ = 1045;
  Bytes bufToken_{PatternBytes(32, 11)};
  Text strClientVersion_{"3.2.1.1045"};
  Text proxyAddr_{"10.0.0.8"};
  WORD proxyPort_ = 3128;
  Text proxyUser_{"svc_proxy"};
  std::vector<WORD> ports_;
};

// ---------------------------------------------------------------------------
// The large record: 10,000 fields "f00000".."f09999" cycling through six kinds.
// The SSO bag holds at most 8160 fields, so the two bags are compared on the
// first 8000 of them (the wide record).

template <UINT N>
class ManyFields {
 public:
  using Proto = nimbic::bench::LargeRecord;
  static constexpr UINT kFields = N;

  // Each field gets a number, a text and a double whatever its kind, and the methods then pick one
  // by kind. Only the 32-byte buffers are limited to the fields that use them, which spares
  // creating two buffer objects for the rest.
  ManyFields() {
    fields_.reserve(kFields);
    // Room for a letter, up to ten digits of a UINT and the terminator. Five-digit padding keeps
    // all names six characters long for the sizes used here.
    char name[16];
    char text[32];
    for (UINT i = 0; i < kFields; ++i) {
      std::snprintf(name, sizeof name, "f%05u", i);
      std::snprintf(text, sizeof text, "v%05u-0123456789", i);  // 16 characters
      // The cast relies on kInt..kDouble being 0..5. The product is taken in 64 bits, as it passes
      // 32 bits from i = 5 on. Field 0 holds -40,000,000; field 6 is a kInt with 5,960,000,042, of
      // which the cast to INT keeps the low 32 bits, 1,665,032,746.
      fields_.push_back(Field{static_cast<Kind>(i % 6), Text(name), Text(text),
                              Bytes(i % 6 == kBuf ? PatternBytes(32, i) : std::string()),
                              static_cast<std::int64_t>(i) * 1000000007LL - 40000000LL, i * 0.5 + 0.25});
    }
  }

  template <class Bag>
  void SetBag(Bag* bag) const {
    // The casts to INT and DWORD cut the 64-bit number down. Pack, Fill and Expected() make the
    // same casts, and a change to one of them alone would make the checksums disagree.
    for (const Field& f : fields_) {
      LPCWSTR name = f.name.w.c_str();
      switch (f.kind) {
        case kInt: bag->SetInt(name, static_cast<INT>(f.num)); break;
        case kDWord: bag->SetDWord(name, static_cast<DWORD>(f.num)); break;
        case kStr: bag->SetStr(name, f.str.w.c_str()); break;
        case kBuf: bag->SetBuf(name, f.buf.For(bag)); break;
        case kInt64: bag->SetInt64(name, f.num); break;
        case kDouble: SetDoubleField(bag, name, f.d); break;
      }
    }
  }

  void Pack(Packer& pk) const {
    // After this header, each turn of the loop must write one key and exactly one value, so a new
    // kind needs a case here or the map goes out of step.
    pk.pack_map(kFields);
    for (const Field& f : fields_) {
      Key(pk, f.name.a);
      switch (f.kind) {
        case kInt: pk.pack_int32(static_cast<INT>(f.num)); break;
        case kDWord: pk.pack_uint32(static_cast<DWORD>(f.num)); break;
        case kStr: pk.pack(f.str.a); break;
        case kBuf: PackBin(pk, f.buf.raw.data(), f.buf.raw.size()); break;
        case kInt64: pk.pack_int64(f.num); break;
        case kDouble: pk.pack_double(f.d); break;
      }
    }
  }

  void Fill(Proto& m) const {
    for (const Field& f : fields_) {
      // add_fields appends to the message and gives a pointer into it. The setter called below
      // also selects which value is present, and ReadProto later switches on that.
      nimbic::bench::NamedValue* v = m.add_fields();
      v->set_name(f.name.a);
      switch (f.kind) {
        case kInt: v->set_n(static_cast<INT>(f.num)); break;
        case kDWord: v->set_dw(static_cast<DWORD>(f.num)); break;
        case kStr: v->set_str(f.str.a); break;
        case kBuf: v->set_buf(f.buf.raw); break;
        case kInt64: v->set_ll(f.num); break;
        case kDouble: v->set_d(f.d); break;
      }
    }
  }

  template <class Bag>
  std::uint64_t ReadBag(Bag* readFrom) const {
    using Read = ReadOf<Bag>;
    Read* bag = readFrom;
    Sum s;
    // The kind comes from fields_ and not from the bag, so each name is asked for with the getter
    // that matches how it was set.
    for (const Field& f : fields_) {
      LPCWSTR name = f.name.w.c_str();
      switch (f.kind) {
        case kInt: s.Add(BagGet(bag, &Read::GetInt, name)); break;
        case kDWord: s.Add(BagGet(bag, &Read::GetDWord, name)); break;
        case kStr: s.Add(BagStrLen(bag, name)); break;
        case kBuf: s.Add(BagBufSize(bag, name)); break;
        case kInt64: s.Add(BagGet(bag, &Read::GetInt64, name)); break;
        case kDouble: s.AddDouble(GetDoubleField(bag, name)); break;
      }
    }
    return s.total;
  }

  template <class Map>
  std::uint64_t ReadMsgpack(const Map& m) const {
    Sum s;
    for (const Field& f : fields_) {
      // One lookup per field, so the choice of Map decides the cost: a scan on average passes half
      // of the map, a hash index goes straight to the entry.
      const msgpack::object& o = m[f.name.a];
      switch (f.kind) {
        case kInt: s.Add(o.as<INT>()); break;
        case kDWord: s.Add(o.as<DWORD>()); break;
        case kStr: s.Add(StrSize(o)); break;
        case kBuf: s.Add(BinSize(o)); break;
        case kInt64: s.Add(o.as<LONGLONG>()); break;
        case kDouble: s.AddDouble(o.as<double>()); break;
      }
    }
    return s.total;
  }

  // Protobuf has no lookup by name: the values are read in order.
  std::uint64_t ReadProto(const Proto& m) const {
    using V = nimbic::bench::NamedValue;
    Sum s;
    for (const V& v : m.fields()) {
      // The stored case says which value is present, so the record's own fields_ are not
      // consulted. An entry with no value adds nothing, which leaves the sum short.
      switch (v.value_case()) {
        case V::kN: s.Add(v.n()); break;
        case V::kDw: s.Add(static_cast<DWORD>(v.dw())); break;
        case V::kStr: s.Add(v.str().size()); break;
        case V::kBuf: s.Add(v.buf().size()); break;
        case V::kLl: s.Add(v.ll()); break;
        case V::kD: s.AddDouble(v.d()); break;
        case V::VALUE_NOT_SET: break;
      }
    }
    return s.total;
  }

  std::uint64_t Expected() const {
    Sum s;
    for (const Field& f : fields_) {
      switch (f.kind) {
        case kInt: s.Add(static_cast<INT>(f.num)); break;
        case kDWord: s.Add(static_cast<DWORD>(f.num)); break;
        // A text such as v00002-0123456789 adds 1 + 5 + 1 + 10 = 17.
        case kStr: s.Add(f.str.w.size()); break;
        case kBuf: s.Add(f.buf.raw.size()); break;
        case kInt64: s.Add(f.num); break;
        case kDouble: s.AddDouble(f.d); break;
      }
    }
    return s.total;
  }

 private:
  // The order matters: the constructor casts i % 6 to this type. A new kind needs a larger modulus
  // there and a case in each of the switches.
  enum Kind { kInt, kDWord, kStr, kBuf, kInt64, kDouble };
  struct Field {
    Kind kind;
    Text name;
    Text str;
    Bytes buf;
    // Shared by kInt, kDWord and kInt64, the first two using only its low 32 bits.
    std::int64_t num;
    double d;
  };
  std::vector<Field> fields_;
};

using Large = ManyFields<10000>;
using Wide = ManyFields<8000>;

// New empty bags of either family.
bool NewBagOf(IZTData** bag) { return Util::Data::CreateZTData(bag) != 0; }
bool NewBagOf(IZTSSOData** bag) { return Util::SSOData::CreateZTData(bag) != 0; }

// The buffer interface a GetDoc writes.
template <class C, class B>
B* DocBufferOf(HRESULT (C::*)(B**));

// ---------------------------------------------------------------------------
// Each record built once on every side, with its documents, checked against
// the values before anything is timed.

template <class Buf>
std::string BufferBytes(Buf* buf) {
  // Copies the bytes out, so the result does not depend on the buffer's life. A null buffer, a
  // failed call or a null data pointer gives an empty string, which NameDoc and MakeSizedDoc pass
  // on as the mark of a failure.
  BYTE* p = nullptr;
  UINT n = 0;
  if (!buf || FAILED(buf->GetNativeBuf(&p)) || FAILED(buf->GetSize(&n)) || !p) return {};
  return std::string(reinterpret_cast<const char*>(p), n);
}

template <class R>
struct Built {
  // The four checks are independent, so a failure on one side leaves the others usable: Run looks
  // only at the error of the side it times. Large exceeds the field limit given for the SSO bag,
  // which is why no SSO case is registered for it.
  Built()
      : bagError(CheckBag(bag, bagDoc)),
        ssoError(CheckBag(ssoBag, ssoDoc)),
        msgpackError(CheckMsgpack()),
        protoError(CheckProto()) {}

  // Each builds its side and gives what went wrong, or an empty string.
  template <class Bag>
  std::string CheckBag(ComPtr<Bag>& built, std::string& document) {
    UINT count = 0;
    if (!NewBagOf(&built)) return "bag creation failed";
    record.SetBag(built.Get());
    // The setters' results were ignored, so this is where a refused field or a repeated name
    // shows, as a count other than kFields.
    if (FAILED(built->GetFieldCount(&count)) || count != R::kFields) return "bag: wrong field count";
    if (record.ReadBag(built.Get()) != record.Expected()) return "bag: wrong values read back";
    // The buffer type comes from the signature of GetDoc. DocBufferOf is used only inside
    // decltype, so it needs no body; the result is IZTBuffer or IZTSSOBuffer, depending on Bag.
    ComPtr<std::remove_pointer_t<decltype(DocBufferOf(&Bag::GetDoc))>> doc;
    if (FAILED(built->GetDoc(&doc))) return "bag: GetDoc failed";
    document = BufferBytes(doc.Get());
    // SetDoc2 works in the block it is given, so it gets a copy and document stays as GetDoc wrote
    // it for the decode benchmarks. The copy is declared before decoded and therefore outlives it.
    std::string block = document;
    ComPtr<Bag> decoded;
    NewBagOf(&decoded);
    if (!decoded || FAILED(decoded->SetDoc2(static_cast<UINT>(block.size()), reinterpret_cast<BYTE*>(block.data()))))
      return "bag: SetDoc2 failed";
    // Two different tests: Equal compares the bags with each other, and the checksum compares the
    // decoded bag with the values it came from.
    if (decoded->Equal(built.Get()) != S_OK || record.ReadBag(decoded.Get()) != record.Expected())
      return "bag: document does not read back";
    return {};
  }

  // The try covers the whole body because unpack and as<T>() report errors by throwing. Without it
  // an exception would leave the constructor, and the other sides could not be timed either.
  std::string CheckMsgpack() try {
    msgpack::sbuffer sb;
    Packer pk(sb);
    record.Pack(pk);
    packDoc.assign(sb.data(), sb.size());
    unpacked = msgpack::unpack(packDoc.data(), packDoc.size());
    // Must follow the unpacking, since the index points into that object tree. Both ways of lookup
    // are then checked, because both are timed.
    index = std::make_unique<HashMap>(unpacked.get());
    if (record.ReadMsgpack(ScanMap{&unpacked.get()}) != record.Expected() ||
        record.ReadMsgpack(*index) != record.Expected())
      return "msgpack: wrong values read back";
    return {};
  } catch (const std::exception& e) {
    return std::string("msgpack: ") + e.what();
  }

  // proto stays filled for the get and encode benchmarks. The document is verified through a
  // separate message, so that a parsing fault cannot be hidden by values already present.
  std::string CheckProto() {
    record.Fill(proto);
    if (!proto.SerializeToString(&protoDoc)) return "protobuf: SerializeToString failed";
    typename R::Proto decoded;
    if (!decoded.ParseFromString(protoDoc) || record.ReadProto(decoded) != record.Expected())
      return "protobuf: document does not read back";
    return {};
  }

  R record;
  ComPtr<IZTData> bag;
  std::string bagDoc;
  ComPtr<IZTSSOData> ssoBag;
  std::string ssoDoc;
  std::string packDoc;
  // Declared before index, so it is destroyed after it: the index holds views and pointers into
  // this handle's memory.
  msgpack::object_handle unpacked;
  std::unique_ptr<HashMap> index;
  typename R::Proto proto;
  std::string protoDoc;
  // Declared last: initialised by the checks, after the members they fill.
  std::string bagError, ssoError, msgpackError, protoError;
};

// Created on first use; dropped in main before the library unloads.
template <class R>
Built<R>*& Slot() {
  // One pointer per record type, returned by reference so that Record can fill it and Drop can
  // clear it. There is no lock, so both must be called from one thread.
  static Built<R>* built = nullptr;
  return built;
}
template <class R>
Built<R>& Record() {
  Built<R>*& built = Slot<R>();
  if (!built) built = new Built<R>();
  return *built;
}
template <class R>
void Drop() {
  // Deleting null is harmless, which covers a record whose benchmarks were filtered out. Clearing
  // the slot afterwards means a later Record call would build a new one instead of using a
  // dangling pointer.
  delete Slot<R>();
  Slot<R>() = nullptr;
}

// Picks both the error text and the document in Run. The scan, hash and copying readers all use
// kMsgpack, as they share one unpacked document.
enum Side { kBag, kSSO, kMsgpack, kProtobuf };
// This kFields is the unit; R::kFields is the number of fields of a record. Run uses both.
enum Unit { kFields, kDocBytes };

// Times body(built) once per iteration, after that side's record checked
// out, and counts fields (set, get) or document bytes (encode, decode).
template <class R, class Body>
void Run(benchmark::State& state, Side side, Unit unit, Body body) {
  // Building and checking the record happens here, before the loop starts the timer, and only for
  // the first benchmark that uses R.
  Built<R>& b = Record<R>();
  const std::string& error = side == kBag        ? b.bagError
                             : side == kSSO     ? b.ssoError
                             : side == kMsgpack ? b.msgpackError
                                                : b.protoError;
  // Skips before the loop: a side whose values or document failed the checks would yield a time
  // for different work.
  if (!error.empty()) return state.SkipWithError(error.c_str());
  // What the body creates is also destroyed within the iteration, so release and free are part of
  // the measured time.
  for (auto _ : state) body(b);
  const std::string& doc = side == kBag       ? b.bagDoc
                           : side == kSSO    ? b.ssoDoc
                           : side == kMsgpack ? b.packDoc
                                              : b.protoDoc;
  if (unit == kFields) {
    // Counts top-level fields, so the rate for Session takes the nested bag and the 100 ports as
    // two of its 20 items.
    state.SetItemsProcessed(state.iterations() * R::kFields);
  } else {
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(doc.size()));
    state.SetLabel(std::to_string(doc.size()) + " document bytes");
  }
}

// ---------------------------------------------------------------------------
// set: build the record from the values.

template <class R>
void BM_Set_Bag(benchmark::State& state) {
  Run<R>(state, kBag, kFields, [](Built<R>& b) {
    ComPtr<IZTData> bag;
    Util::Data::CreateZTData(&bag);
    b.record.SetBag(bag.Get());
    benchmark::DoNotOptimize(bag.Get());
  });
}

template <class R>
void BM_Set_SSO(benchmark::State& state) {
  Run<R>(state, kSSO, kFields, [](Built<R>& b) {
    ComPtr<IZTSSOData> bag;
    Util::SSOData::CreateZTData(&bag);
    b.record.SetBag(bag.Get());
    benchmark::DoNotOptimize(bag.Get());
  });
}

// The same with room for every field reserved first.
template <class R>
void BM_SetReserved_Bag(benchmark::State& state) {
  Run<R>(state, kBag, kFields, [](Built<R>& b) {
    ComPtr<IZTData> bag;
    Util::Data::CreateZTData(&bag);
    // Must come before the first set to have an effect. The difference from BM_Set_Bag is what
    // growing the bag costs.
    bag->Reserve(R::kFields);
    b.record.SetBag(bag.Get());
    benchmark::DoNotOptimize(bag.Get());
  });
}

template <class R>
void BM_Set_Msgpack(benchmark::State& state) {
  Run<R>(state, kMsgpack, kFields, [](Built<R>& b) {
    // Packing writes the finished document, as msgpack needs no tree in memory first. This case
    // therefore yields bytes, while the bag's set case still has GetDoc ahead of it.
    msgpack::sbuffer sb;
    Packer pk(sb);
    b.record.Pack(pk);
    benchmark::DoNotOptimize(sb.data());
  });
}

template <class R>
void BM_Set_Protobuf(benchmark::State& state) {
  Run<R>(state, kProtobuf, kFields, [](Built<R>& b) {
    typename R::Proto m;
    b.record.Fill(m);
    benchmark::DoNotOptimize(&m);
  });
}

// ---------------------------------------------------------------------------
// get: read every field of the built record by name.

template <class R>
void BM_Get_Bag(benchmark::State& state) {
  // Reads the bag kept in Built and does not change it, so each iteration sees the same state.
  // Passing the sum to DoNotOptimize keeps the reads from being removed.
  Run<R>(state, kBag, kFields, [](Built<R>& b) { benchmark::DoNotOptimize(b.record.ReadBag(b.bag.Get())); });
}

template <class R>
void BM_Get_SSO(benchmark::State& state) {
  Run<R>(state, kSSO, kFields, [](Built<R>& b) { benchmark::DoNotOptimize(b.record.ReadBag(b.ssoBag.Get())); });
}

// Keys found by a linear scan of the unpacked map.
template <class R>
void BM_Get_MsgpackScan(benchmark::State& state) {
  // The temporary ScanMap is only a pointer, so making one per iteration costs next to nothing. On
  // Large the time is dominated by the key comparisons.
  Run<R>(state, kMsgpack, kFields,
         [](Built<R>& b) { benchmark::DoNotOptimize(b.record.ReadMsgpack(ScanMap{&b.unpacked.get()})); });
}

// Keys found through a hash index of the unpacked map, built once untimed.
template <class R>
void BM_Get_MsgpackHash(benchmark::State& state) {
  Run<R>(state, kMsgpack, kFields, [](Built<R>& b) { benchmark::DoNotOptimize(b.record.ReadMsgpack(*b.index)); });
}

// Protobuf's generated accessors (the large record's values by position).
template <class R>
void BM_Get_Protobuf(benchmark::State& state) {
  Run<R>(state, kProtobuf, kFields, [](Built<R>& b) { benchmark::DoNotOptimize(b.record.ReadProto(b.proto)); });
}

// ---------------------------------------------------------------------------
// encode: the document of the built record.

template <class R>
void BM_Encode_Bag(benchmark::State& state) {
  Run<R>(state, kBag, kDocBytes, [](Built<R>& b) {
    ComPtr<IZTBuffer> doc;
    b.bag->GetDoc(&doc);
    benchmark::DoNotOptimize(doc.Get());
  });
}

template <class R>
void BM_Encode_SSO(benchmark::State& state) {
  Run<R>(state, kSSO, kDocBytes, [](Built<R>& b) {
    ComPtr<IZTSSOBuffer> doc;
    b.ssoBag->GetDoc(&doc);
    benchmark::DoNotOptimize(doc.Get());
  });
}

// Packs the unpacked object tree, msgpack's in-memory form of the record.
template <class R>
void BM_Encode_Msgpack(benchmark::State& state) {
  Run<R>(state, kMsgpack, kDocBytes, [](Built<R>& b) {
    msgpack::sbuffer sb;
    msgpack::pack(sb, b.unpacked.get());
    benchmark::DoNotOptimize(sb.data());
  });
}

template <class R>
void BM_Encode_Protobuf(benchmark::State& state) {
  Run<R>(state, kProtobuf, kDocBytes, [](Built<R>& b) {
    // A new string per iteration, so its allocation is timed, as the new output buffers on the
    // other sides are.
    std::string out;
    b.proto.SerializeToString(&out);
    benchmark::DoNotOptimize(out.data());
  });
}

// ---------------------------------------------------------------------------
// decode: a new record from a fresh copy of the document (SetDoc2 restores
// the block in place, so every side copies it each time).

template <class R>
void BM_Decode_Bag(benchmark::State& state) {
  // block is part of the mutable lambda, so it lasts across iterations: after the first one assign
  // reuses its capacity and costs a plain copy. The bag is local to the body and is released
  // before the block is overwritten. SetDoc2's result is not tested here because CheckBag has
  // already decoded this document.
  Run<R>(state, kBag, kDocBytes, [block = std::string()](Built<R>& b) mutable {
    block.assign(b.bagDoc);
    ComPtr<IZTData> bag;
    Util::Data::CreateZTData(&bag);
    bag->SetDoc2(static_cast<UINT>(block.size()), reinterpret_cast<BYTE*>(block.data()));
    benchmark::DoNotOptimize(bag.Get());
  });
}

template <class R>
void BM_Decode_SSO(benchmark::State& state) {
  Run<R>(state, kSSO, kDocBytes, [block = std::string()](Built<R>& b) mutable {
    block.assign(b.ssoDoc);
    ComPtr<IZTSSOData> bag;
    Util::SSOData::CreateZTData(&bag);
    bag->SetDoc2(static_cast<UINT>(block.size()), reinterpret_cast<BYTE*>(block.data()));
    benchmark::DoNotOptimize(bag.Get());
  });
}

// Strings and binaries are copied into the unpacked object's zone.
template <class R>
void BM_Decode_Msgpack(benchmark::State& state) {
  Run<R>(state, kMsgpack, kDocBytes, [block = std::string()](Built<R>& b) mutable {
    block.assign(b.packDoc);
    // oh is destroyed before the next assign. Its destruction frees the whole zone and is timed,
    // like the release of the bag.
    msgpack::object_handle oh = msgpack::unpack(block.data(), block.size());
    benchmark::DoNotOptimize(oh.get().type);
  });
}

template <class R>
void BM_Decode_Protobuf(benchmark::State& state) {
  Run<R>(state, kProtobuf, kDocBytes, [block = std::string()](Built<R>& b) mutable {
    block.assign(b.protoDoc);
    typename R::Proto m;
    m.ParseFromString(block);
    benchmark::DoNotOptimize(&m);
  });
}

// The type's spelling becomes part of the benchmark name, such as BM_Set_Bag<Large>. RatioNames
// builds the same strings by hand, so renaming a record type means changing the strings in main as
// well. The last line has no semicolon, so a use ends with one.
#define DATA_BENCH_CASES(R)                  \
  BENCHMARK_TEMPLATE(BM_Set_Bag, R);         \
  BENCHMARK_TEMPLATE(BM_SetReserved_Bag, R); \
  BENCHMARK_TEMPLATE(BM_Set_Msgpack, R);     \
  BENCHMARK_TEMPLATE(BM_Set_Protobuf, R);    \
  BENCHMARK_TEMPLATE(BM_Get_Bag, R);         \
  BENCHMARK_TEMPLATE(BM_Get_MsgpackScan, R); \
  BENCHMARK_TEMPLATE(BM_Get_MsgpackHash, R); \
  BENCHMARK_TEMPLATE(BM_Get_Protobuf, R);    \
  BENCHMARK_TEMPLATE(BM_Encode_Bag, R);      \
  BENCHMARK_TEMPLATE(BM_Encode_Msgpack, R);  \
  BENCHMARK_TEMPLATE(BM_Encode_Protobuf, R); \
  BENCHMARK_TEMPLATE(BM_Decode_Bag, R);      \
  BENCHMARK_TEMPLATE(BM_Decode_Msgpack, R);  \
  BENCHMARK_TEMPLATE(BM_Decode_Protobuf, R)

// The SSO bag next to the general one.
#define SSO_BENCH_CASES(R)              \
  BENCHMARK_TEMPLATE(BM_Set_SSO, R);    \
  BENCHMARK_TEMPLATE(BM_Get_SSO, R);    \
  BENCHMARK_TEMPLATE(BM_Encode_SSO, R); \
  BENCHMARK_TEMPLATE(BM_Decode_SSO, R)

DATA_BENCH_CASES(Session);
DATA_BENCH_CASES(Large);
SSO_BENCH_CASES(Session);
SSO_BENCH_CASES(Wide);
// Wide gets only the four general-bag cases that SSORatioNames divides by.
BENCHMARK_TEMPLATE(BM_Set_Bag, Wide);
BENCHMARK_TEMPLATE(BM_Get_Bag, Wide);
BENCHMARK_TEMPLATE(BM_Encode_Bag, Wide);
BENCHMARK_TEMPLATE(BM_Decode_Bag, Wide);

// ---------------------------------------------------------------------------
// decode: a document of names a peer chose to collide under a simple
// rotate-add hash (rotr(h, 13) + unit), against as many ordinary names of
// the same length.

constexpr int kNameDocFields = 20000;

// The i-th name of 15 blocks, each u"\x0041\x0062" or u"\x2041\x0061",
// which move the rotate-add hash equally.
std::u16string CollidingName(int i) {
  std::u16string s;
  // 0x2041 exceeds 0x0041 by 0x2000, which the next rotation by 13 turns into 1; 0x0061 is 1 less
  // than 0x0062, so the block ends on the same hash, barring a carry out of the top bit. Bit n of
  // i picks block n, so the names differ for any i below 2^15 = 32,768, which covers the 20,000
  // used.
  for (int bit = 0; bit < 15; ++bit) s += (i >> bit) & 1 ? u"\x2041\x0061" : u"\x0041\x0062";
  return s;
}

std::u16string OrdinaryName(int i) {
  std::string digits = std::to_string(i);
  // Pads to 30 units, the length of 15 blocks of two, so both documents hold names of equal size.
  // For i = 7 that is "field", 24 underscores and one digit.
  std::string s = "field" + std::string(30 - 5 - digits.size(), '_') + digits;
  return std::u16string(s.begin(), s.end());
}

// The document of a bag holding one DWORD per name.
std::string NameDoc(std::u16string (*name)(int)) {
  ComPtr<IZTData> bag;
  Util::Data::CreateZTData(&bag);
  // The temporary string from name(i) lives until the end of the statement, so its c_str() is
  // valid for the whole SetDWord call.
  for (int i = 0; i < kNameDocFields; ++i) bag->SetDWord(name(i).c_str(), static_cast<DWORD>(i));
  ComPtr<IZTBuffer> doc;
  if (FAILED(bag->GetDoc(&doc))) return {};
  return BufferBytes(doc.Get());
}

void DecodeNameDoc(benchmark::State& state, std::u16string (*name)(int)) {
  // Made before the timed loop. Since names stay interned, the loop measures decoding names that
  // this process has already met, not their first insertion.
  const std::string doc = NameDoc(name);
  if (doc.empty()) return state.SkipWithError("bag: GetDoc failed");
  std::string block;
  for (auto _ : state) {
    block.assign(doc);
    ComPtr<IZTData> bag;
    Util::Data::CreateZTData(&bag);
    bag->SetDoc2(static_cast<UINT>(block.size()), reinterpret_cast<BYTE*>(block.data()));
    benchmark::DoNotOptimize(bag.Get());
  }
  // Items are names here, so the two cases can be compared per name.
  state.SetItemsProcessed(state.iterations() * kNameDocFields);
}

void BM_Decode_CollidingNames(benchmark::State& state) { DecodeNameDoc(state, CollidingName); }
void BM_Decode_OrdinaryNames(benchmark::State& state) { DecodeNameDoc(state, OrdinaryName); }
BENCHMARK(BM_Decode_CollidingNames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_OrdinaryNames)->Unit(benchmark::kMillisecond);

// Names stay interned until the library unloads: resident memory after
// eight documents of 7,500 new names each, every bag released.
long ResidentKiB() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    // The second number is the resident page count; the first is read only to get past it. If
    // either is missing the result is 0, as it is when the file cannot be opened.
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  // With 4096-byte pages the factor is 4, so 1000 pages give 4000 KiB.
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_InternedNamesResident(benchmark::State& state) {
  constexpr int kDocs = 8, kNames = 7500;
  // Static, so it runs on across iterations and repeated runs. Starting again at 0 would reuse
  // names that are already interned, and the growth would look too small.
  static int next = 0;  // every run interns names of its own
  for (auto _ : state) {
    const long before = ResidentKiB();
    for (int d = 0; d < kDocs; ++d) {
      // Both bags, the buffer and the block live only within one turn of the loop, so what remains
      // in the growth afterwards is not held by them.
      ComPtr<IZTData> bag;
      Util::Data::CreateZTData(&bag);
      for (int i = 0; i < kNames; ++i) {
        const std::string s = "peer_name_" + std::to_string(next++);
        const std::u16string name(s.begin(), s.end());
        bag->SetDWord(name.c_str(), static_cast<DWORD>(i));
      }
      ComPtr<IZTBuffer> doc;
      bag->GetDoc(&doc);
      std::string block = BufferBytes(doc.Get());
      ComPtr<IZTData> read;
      Util::Data::CreateZTData(&read);
      // Reads the same names back, so decoding takes part in the measurement without adding names
      // to the count.
      read->SetDoc2(static_cast<UINT>(block.size()), reinterpret_cast<BYTE*>(block.data()));
    }
    const long grown = ResidentKiB() - before;
    state.counters["resident_growth_KiB"] = static_cast<double>(grown);
    // The divisor is 8 * 7500 = 60,000 names: a growth of 6000 KiB would give 102.4 bytes per
    // name.
    state.counters["bytes_per_name"] = static_cast<double>(grown) * 1024 / (kDocs * kNames);
  }
}
// One iteration, because the counters are overwritten in each and would otherwise describe only
// the last. It also bounds the memory that one run leaves behind.
BENCHMARK(BM_InternedNamesResident)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// decode by size: documents of N fields of simple values (DWORD, Int64 and
// short Str in turn) read by SetDoc2 and by msgpack's unpack, the same names
// and values on both sides.

struct SizedDoc {
  std::string bag, pack;
};

std::string SizedName(int i) { return "field_" + std::to_string(i); }

SizedDoc MakeSizedDoc(int fields) {
  SizedDoc d;
  ComPtr<IZTData> bag;
  Util::Data::CreateZTData(&bag);
  msgpack::sbuffer sb;
  Packer pk(sb);
  // The count goes in ahead of the pairs, so each case below must pack exactly one key and one
  // value.
  pk.pack_map(static_cast<std::uint32_t>(fields));
  for (int i = 0; i < fields; ++i) {
    const std::string a = SizedName(i);
    const std::u16string w(a.begin(), a.end());
    switch (i % 3) {
      case 0:
        bag->SetDWord(w.c_str(), static_cast<DWORD>(i));
        Key(pk, a).pack_uint32(static_cast<std::uint32_t>(i));
        break;
      case 1:
        // Widened before the shift, since the result leaves 32 bits at i = 4096, where it is 2^32.
        // Such values make both formats carry real 64-bit numbers in the larger documents.
        bag->SetInt64(w.c_str(), LONGLONG{i} << 20);
        Key(pk, a).pack_int64(LONGLONG{i} << 20);
        break;
      default: {
        const std::u16string v = u"value " + w;
        bag->SetStr(w.c_str(), v.c_str());
        const std::string va = "value " + a;
        Key(pk, a).pack_str(static_cast<std::uint32_t>(va.size()));
        pk.pack_str_body(va.data(), static_cast<std::uint32_t>(va.size()));
      }
    }
  }
  ComPtr<IZTBuffer> doc;
  // On failure d.bag stays empty, which BM_DecodeSized_Bag reports instead of timing.
  if (SUCCEEDED(bag->GetDoc(&doc))) d.bag = BufferBytes(doc.Get());
  d.pack.assign(sb.data(), sb.size());
  return d;
}

// Builds each size once and shares it between the bag and msgpack cases. The returned reference
// stays valid when other sizes are added, because an unordered_map does not move its elements on
// rehashing.
const SizedDoc& SizedDocOf(int fields) {
  static std::unordered_map<int, SizedDoc> docs;
  auto it = docs.find(fields);
  if (it == docs.end()) it = docs.emplace(fields, MakeSizedDoc(fields)).first;
  return it->second;
}

void BM_DecodeSized_Bag(benchmark::State& state) {
  const int fields = static_cast<int>(state.range(0));
  const std::string& doc = SizedDocOf(fields).bag;
  if (doc.empty()) return state.SkipWithError("bag: GetDoc failed");
  std::string block;
  UINT count = 0;
  for (auto _ : state) {
    block.assign(doc);
    ComPtr<IZTData> bag;
    Util::Data::CreateZTData(&bag);
    bag->SetDoc2(static_cast<UINT>(block.size()), reinterpret_cast<BYTE*>(block.data()));
    bag->GetFieldCount(&count);
    benchmark::DoNotOptimize(count);
  }
  // SetDoc2's result is not tested in the loop; a document that did not decode shows here as a
  // wrong count, taken from the last iteration.
  if (count != static_cast<UINT>(fields)) return state.SkipWithError("bag: SetDoc2 read a wrong count");
  state.SetItemsProcessed(state.iterations() * fields);
}

void BM_DecodeSized_Msgpack(benchmark::State& state) {
  const int fields = static_cast<int>(state.range(0));
  const std::string& doc = SizedDocOf(fields).pack;
  std::string block;
  std::uint32_t count = 0;
  for (auto _ : state) {
    block.assign(doc);
    msgpack::object_handle oh = msgpack::unpack(block.data(), block.size());
    // Anything but a map counts as 0, so the test after the loop rejects it.
    count = oh.get().type == msgpack::type::MAP ? oh.get().via.map.size : 0;
    benchmark::DoNotOptimize(count);
  }
  if (count != static_cast<std::uint32_t>(fields)) return state.SkipWithError("msgpack: unpack read a wrong count");
  state.SetItemsProcessed(state.iterations() * fields);
}

// Used both to register the cases and to build their ratio names, so the two cannot drift apart.
constexpr int kDecodeSizes[] = {20, 100, 1000, 10000};

void DecodeSizedArgs(benchmark::internal::Benchmark* b) {
  for (int n : kDecodeSizes) b->Arg(n);
}
BENCHMARK(BM_DecodeSized_Bag)->Apply(DecodeSizedArgs);
BENCHMARK(BM_DecodeSized_Msgpack)->Apply(DecodeSizedArgs);

// get with copies: the bag's getters copy what they give (GetStr a new BSTR,
// GetBuf a new buffer, GetGuid the 16 bytes), while the msgpack peer above
// only reads the sizes in place. This peer copies each text and byte value it
// looks up, as a caller keeping them would: into a std::string, a GUID's 16
// bytes onto the stack.
struct CopyingHashMap {
  // Borrowed from Built or from another HashMap; this wrapper owns nothing and can be passed by
  // value.
  const HashMap& index;
  const msgpack::object& operator[](std::string_view key) const {
    const msgpack::object& o = index[key];
    // A 16-byte bin is taken for a GUID and copied to the stack; any other bin, such as the
    // 32-byte token, and each text becomes a std::string. DoNotOptimize keeps these unused copies
    // from being dropped. Numbers pass through, as as<T>() copies them anyway.
    if (o.type == msgpack::type::BIN && o.via.bin.size == sizeof(GUID)) {
      GUID g;
      std::memcpy(&g, o.via.bin.ptr, sizeof g);
      benchmark::DoNotOptimize(g);
    } else if (o.type == msgpack::type::STR || o.type == msgpack::type::BIN) {
      std::string copy = o.as<std::string>();
      benchmark::DoNotOptimize(copy.data());
    }
    return o;
  }
  // Wraps the child so that nested texts are copied too. The reference is to an entry of the
  // parent's table or to the static empty map, so it outlives the temporary.
  CopyingHashMap Child(std::string_view key) const { return CopyingHashMap{index.Child(key)}; }
};

template <class R>
void BM_Get_MsgpackHashCopy(benchmark::State& state) {
  Run<R>(state, kMsgpack, kFields,
         [](Built<R>& b) { benchmark::DoNotOptimize(b.record.ReadMsgpack(CopyingHashMap{*b.index})); });
}
BENCHMARK_TEMPLATE(BM_Get_MsgpackHashCopy, Session);

// Ratio triples of the sized decode cases and the copying get.
std::vector<std::string> DecodeSizedRatioNames() {
  std::vector<std::string> names;
  for (int n : kDecodeSizes) {
    // The library appends the argument to the case name as "/20", and these strings must match it.
    // The list is flat, three strings per ratio: label, ours, theirs.
    const std::string arg = "/" + std::to_string(n);
    names.push_back("decode " + std::to_string(n) + " fields SetDoc2/msgpack unpack");
    names.push_back("BM_DecodeSized_Bag" + arg);
    names.push_back("BM_DecodeSized_Msgpack" + arg);
  }
  for (const char* n : {"Session get bag/msgpack hash, copying texts and bytes", "BM_Get_Bag<Session>",
                        "BM_Get_MsgpackHashCopy<Session>"})
    names.push_back(n);
  return names;
}

// ---------------------------------------------------------------------------
// set and get per operation on bags of 10 to 65,000 fields: the names go in
// in a shuffled order, and every size answers the same queries (names that
// every size holds), against a msgpack map with a hash index of its keys.

constexpr int kPerOpQueries = 10;

std::string PerOpName(int i) { return "per_op_field_" + std::to_string(i); }

// The field names of a bag of n fields in the order they are set.
std::vector<int> PerOpOrder(int n) {
  std::vector<int> order(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
  // A fixed start gives the same order in each run and for the bag and its peer. It must not be
  // zero, because the shift and xor steps below would then give zero for ever.
  std::uint64_t x = 0x2545F4914F6CDD1Dull;
  // A Fisher-Yates shuffle from the end: each position swaps with one in 0..i-1, itself included,
  // so every index from 0 to n - 1 stays in the list exactly once.
  for (std::size_t i = order.size(); i > 1; --i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::swap(order[i - 1], order[static_cast<std::size_t>(x % i)]);
  }
  return order;
}

struct PerOpQueries {
  PerOpQueries() {
    // The number of queries must not exceed the smallest entry of kPerOpSizes, which is 10, or the
    // smallest bag would lack some of the names and its cases would stop with an error.
    for (int q = 0; q < kPerOpQueries; ++q) {
      // Spread over the names every size holds (0..9).
      const std::string a = PerOpName(q);
      utf8.push_back(a);
      utf16.emplace_back(a.begin(), a.end());
    }
  }
  std::vector<std::string> utf8;
  std::vector<std::u16string> utf16;
};

const PerOpQueries& Queries() {
  // Built once on the first call. The benchmarks make that call before their loops, so converting
  // the names is not timed.
  static const PerOpQueries queries;
  return queries;
}

ComPtr<IZTData> PerOpBag(int n) {
  ComPtr<IZTData> bag;
  Util::Data::CreateZTData(&bag);
  for (int i : PerOpOrder(n)) {
    const std::string a = PerOpName(i);
    const std::u16string w(a.begin(), a.end());
    bag->SetDWord(reinterpret_cast<LPCWSTR>(w.c_str()), static_cast<DWORD>(i));
  }
  return bag;
}

// The peer: the same map unpacked, with a hash index of its keys.
struct PerOpMsgpack {
  explicit PerOpMsgpack(int n) {
    msgpack::sbuffer sb;
    Packer pk(sb);
    pk.pack_map(static_cast<std::uint32_t>(n));
    for (int i : PerOpOrder(n)) {
      const std::string a = PerOpName(i);
      pk.pack_str(static_cast<std::uint32_t>(a.size()));
      pk.pack_str_body(a.data(), static_cast<std::uint32_t>(a.size()));
      pk.pack(static_cast<std::uint32_t>(i));
    }
    // sb goes away with the constructor, but unpack has copied the keys into the handle's zone, so
    // the views stored in index stay valid.
    handle = msgpack::unpack(sb.data(), sb.size());
    // get() gives a const object, and BM_PerOpSet_MsgpackHash writes values through the index,
    // which needs mutable pointers.
    msgpack::object& map = const_cast<msgpack::object&>(handle.get());
    for (std::uint32_t i = 0; i < map.via.map.size; ++i) {
      msgpack::object_kv& kv = map.via.map.ptr[i];
      index.emplace(std::string_view(kv.key.via.str.ptr, kv.key.via.str.size), &kv.val);
    }
  }
  msgpack::object_handle handle;
  std::unordered_map<std::string_view, msgpack::object*> index;
};

void BM_PerOpSet_Bag(benchmark::State& state) {
  ComPtr<IZTData> bag = PerOpBag(static_cast<int>(state.range(0)));
  const PerOpQueries& q = Queries();
  DWORD v = 0;
  int k = 0;
  for (auto _ : state) {
    // The names exist already, so this times replacing a value and not adding a field. The value
    // differs each time, so no call stores what the field already holds, apart from DWORD
    // wraparound.
    if (bag->SetDWord(reinterpret_cast<LPCWSTR>(q.utf16[k].c_str()), ++v) != S_OK)
      return state.SkipWithError("SetDWord failed");
    // Cycles through the ten queries without a division in the timed loop.
    k = k + 1 == kPerOpQueries ? 0 : k + 1;
  }
  UINT count = 0;
  // Confirms that the sets replaced values: a bag that gained fields would report more than the
  // size it was built with.
  if (FAILED(bag->GetFieldCount(&count)) || count != state.range(0)) state.SkipWithError("set added a field");
  state.SetItemsProcessed(state.iterations());
}

void BM_PerOpGet_Bag(benchmark::State& state) {
  ComPtr<IZTData> bag = PerOpBag(static_cast<int>(state.range(0)));
  const PerOpQueries& q = Queries();
  int k = 0;
  for (auto _ : state) {
    DWORD v = 0;
    if (bag->GetDWord(reinterpret_cast<LPCWSTR>(q.utf16[k].c_str()), &v) != S_OK)
      return state.SkipWithError("GetDWord failed");
    benchmark::DoNotOptimize(v);
    k = k + 1 == kPerOpQueries ? 0 : k + 1;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PerOpSet_MsgpackHash(benchmark::State& state) {
  PerOpMsgpack peer(static_cast<int>(state.range(0)));
  const PerOpQueries& q = Queries();
  std::uint64_t v = 0;
  int k = 0;
  for (auto _ : state) {
    auto it = peer.index.find(q.utf8[k]);
    if (it == peer.index.end()) return state.SkipWithError("key not found");
    // Overwrites the number in place. The type tag needs no change, since the values were packed
    // as unsigned integers and stay so. ClobberMemory then makes the compiler carry out the store
    // in each iteration.
    it->second->via.u64 = ++v;
    benchmark::ClobberMemory();
    k = k + 1 == kPerOpQueries ? 0 : k + 1;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PerOpGet_MsgpackHash(benchmark::State& state) {
  PerOpMsgpack peer(static_cast<int>(state.range(0)));
  const PerOpQueries& q = Queries();
  int k = 0;
  for (auto _ : state) {
    auto it = peer.index.find(q.utf8[k]);
    if (it == peer.index.end()) return state.SkipWithError("key not found");
    benchmark::DoNotOptimize(it->second->via.u64);
    k = k + 1 == kPerOpQueries ? 0 : k + 1;
  }
  state.SetItemsProcessed(state.iterations());
}

// PerOpRatioNames also spells out 65000 and 10 in its first two triples, so changing either end of
// this list means changing those strings.
constexpr int kPerOpSizes[] = {10, 100, 1000, 10000, 65000};

void PerOpSizes(benchmark::internal::Benchmark* b) {
  for (int n : kPerOpSizes) b->Arg(n);
}
BENCHMARK(BM_PerOpSet_Bag)->Apply(PerOpSizes);
BENCHMARK(BM_PerOpSet_MsgpackHash)->Apply(PerOpSizes);
BENCHMARK(BM_PerOpGet_Bag)->Apply(PerOpSizes);
BENCHMARK(BM_PerOpGet_MsgpackHash)->Apply(PerOpSizes);

// Ratio triples of the per-operation cases: ours at 65,000 fields ÷ ours at
// 10, and ours ÷ the peer at each size.
std::vector<std::string> PerOpRatioNames() {
  // These two triples set the largest bag against the smallest: a ratio near 1 means that the time
  // per operation hardly depends on the number of fields.
  std::vector<std::string> names = {
      "set per op 65000/10 fields", "BM_PerOpSet_Bag/65000", "BM_PerOpSet_Bag/10",
      "get per op 65000/10 fields", "BM_PerOpGet_Bag/65000", "BM_PerOpGet_Bag/10",
  };
  for (int n : kPerOpSizes) {
    const std::string a = "/" + std::to_string(n);
    // op goes into the benchmark name as it stands and is lowercased for the label. The comparison
    // goes through std::string because comparing two char pointers would compare addresses.
    for (const char* op : {"Set", "Get"}) {
      names.push_back(std::string(op == std::string("Set") ? "set" : "get") + " per op " + std::to_string(n) +
                      " fields bag/msgpack hash");
      names.push_back(std::string("BM_PerOp") + op + "_Bag" + a);
      names.push_back(std::string("BM_PerOp") + op + "_MsgpackHash" + a);
    }
  }
  return names;
}

// Ratio pairs of one record: "<record> <case> bag/<peer>", ours ÷ theirs in time.
std::vector<std::string> RatioNames(const std::string& record) {
  // Must give the type's spelling as used in DATA_BENCH_CASES, for instance "<Session>".
  const std::string r = "<" + record + ">";
  return {
      record + " set bag/msgpack pack",           "BM_Set_Bag" + r,         "BM_Set_Msgpack" + r,
      record + " set bag/protobuf fill",          "BM_Set_Bag" + r,         "BM_Set_Protobuf" + r,
      record + " set (Reserve first) bag/msgpack", "BM_SetReserved_Bag" + r, "BM_Set_Msgpack" + r,
      record + " get bag/msgpack scan",           "BM_Get_Bag" + r,         "BM_Get_MsgpackScan" + r,
      record + " get bag/msgpack hash",           "BM_Get_Bag" + r,         "BM_Get_MsgpackHash" + r,
      record + " get bag/protobuf",               "BM_Get_Bag" + r,         "BM_Get_Protobuf" + r,
      record + " encode GetDoc/msgpack pack",     "BM_Encode_Bag" + r,      "BM_Encode_Msgpack" + r,
      record + " encode GetDoc/protobuf",         "BM_Encode_Bag" + r,      "BM_Encode_Protobuf" + r,
      record + " decode SetDoc2/msgpack unpack",  "BM_Decode_Bag" + r,      "BM_Decode_Msgpack" + r,
      record + " decode SetDoc2/protobuf",        "BM_Decode_Bag" + r,      "BM_Decode_Protobuf" + r,
  };
}

// The SSO bag ÷ the general bag on one record.
std::vector<std::string> SSORatioNames(const std::string& record) {
  const std::string r = "<" + record + ">";
  return {
      record + " set sso/bag",    "BM_Set_SSO" + r,    "BM_Set_Bag" + r,
      record + " get sso/bag",    "BM_Get_SSO" + r,    "BM_Get_Bag" + r,
      record + " encode sso/bag", "BM_Encode_SSO" + r, "BM_Encode_Bag" + r,
      record + " decode sso/bag", "BM_Decode_SSO" + r, "BM_Decode_Bag" + r,
  };
}

}  // namespace

int main(int argc, char** argv) {
  // A flat list of label, ours, theirs, to which each helper adds whole triples. One string too
  // many or too few would shift all the ratios after it.
  std::vector<std::string> names = RatioNames("Session");
  for (std::string& n : RatioNames("Large")) names.push_back(std::move(n));
  for (const char* record : {"Session", "Wide"})
    for (std::string& n : SSORatioNames(record)) names.push_back(std::move(n));
  for (const char* n : {"decode colliding names/ordinary names", "BM_Decode_CollidingNames", "BM_Decode_OrdinaryNames"})
    names.push_back(n);
  for (std::string& n : DecodeSizedRatioNames()) names.push_back(std::move(n));
  for (std::string& n : PerOpRatioNames()) names.push_back(std::move(n));
  std::vector<nimbic::bench::RatioPair> pairs;
  // c_str() is taken only once names is complete: a later push_back could move the strings and
  // leave the pointers dangling. names also outlives the RunWithRatios call. The bound takes whole
  // triples only.
  for (std::size_t i = 0; i + 2 < names.size(); i += 3)
    pairs.push_back({names[i].c_str(), names[i + 1].c_str(), names[i + 2].c_str()});
  // The result is kept so that the records can be dropped before returning; leaving their bags to
  // a later stage would release them after the library may have gone.
  int rc = nimbic::bench::RunWithRatios(argc, argv, pairs);
  Drop<Session>();
  Drop<Large>();
  Drop<Wide>();
  return rc;
}

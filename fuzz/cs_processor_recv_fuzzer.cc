// Fuzzes the processor's receive path: packets from the channel, and the
// sender's time-outs, against requests made from the input. Layout:
//
//   byte 0   bit 0 auto length, bit 1 TCP, bit 2 session key,
//            bit 3 the echo handler answers
//   byte 1   number of requests (low 3 bits), then for each request:
//            command (2 bytes), options (bit 0 plain, bit 1 key array,
//            bit 2 no sink)
//   then     events: mode byte, length byte, that many bytes
//            mode bit 7: time out the packet of request (mode & 7)
//            mode bit 3: a server packet with the command and sequence
//            of request (mode & 7) around the bytes, encrypted under the
//            session key (bit 4) or the request's own key (bit 5)
//            otherwise the bytes as they are; bit 6 adds the 2-byte length
//
// Then Close. Every request with a sink ends exactly once, by a reply that
// carries its command and sequence or by a time-out, after which its packet
// is no longer waiting in the channel, and nothing is sent but the requests
// and the echo answers.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nimbic/csproto/cs_codec.h>
#include <nimbic/csproto/cs_processor_interfaces.h>
#include <nimbic/data/data_util.h>
#include <nimbic/platform/bstr.h>
#include <nimbic/platform/com_ptr.h>

#include "fuzz_scratch.h"
#include "log/logger.h"
#include "util/sys_random.h"

namespace {

// Aborting, unlike assert, still fires in a build with NDEBUG, and the fuzzer reports it as a
// crash with its input.
void Check(bool ok) {
  if (!ok) std::abort();
}

// Goes into the codec settings only with flag bit 2, but an event can encrypt under it either way,
// so replies under a key the processor was not given also occur.
const BYTE kSessionKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const BYTE kOwnKey[16] = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87, 0x78, 0x69, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F};

// Lives on the stack of the fuzz target, so Release only counts and deletes nothing; the count
// must be back at 0 at the end.
class Channel final : public DispatchNotImpl<IZTChannel> {
 public:
  explicit Channel(UINT kind) : kind_(kind) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT GetAddress(UINT* kind, BSTR* addr, WORD* port) override {
    *kind = kind_;
    *addr = SysAllocString(u"127.0.0.1");
    *port = 8000;
    return S_OK;
  }
  HRESULT SetDestAddr(LPCWSTR, WORD) override { return S_OK; }
  HRESULT Open(IZTData*, LPCWSTR, WORD, IZTDataRead*) override { return S_OK; }
  // Keeps a copy of the bytes for later checks and hands out cookies 1, 2, 3 and so on. Echo
  // answers come through here too, so they also enter the waiting map.
  HRESULT SendData(INT nLen, BYTE* pData, DWORD* pdwCookie, IZTData*) override {
    *pdwCookie = next_cookie++;
    sent.emplace_back(pData, pData + nLen);
    waiting[*pdwCookie] = true;
    return S_OK;
  }
  // A second delete of the same cookie finds nothing to erase and gives E_INVALIDARG.
  HRESULT DeletePacket(DWORD cookie) override { return waiting.erase(cookie) ? S_OK : E_INVALIDARG; }
  // Takes the first entry afresh each round instead of iterating, because TimeOut erases it and
  // the sink may change the map during the callback.
  HRESULT ForceAllPacketsTimeOut() override {
    while (!waiting.empty()) TimeOut(waiting.begin()->first);
    return S_OK;
  }
  HRESULT Advise(IZTChannelSink* s) override {
    Check(sink == nullptr);
    sink = s;
    s->AddRef();
    return S_OK;
  }
  // Gives back the reference Advise took. The pointer is cleared before Release, so the channel no
  // longer points at a sink that Release may destroy.
  HRESULT Unadvise(IZTChannelSink* s) override {
    Check(sink == s);
    sink = nullptr;
    s->Release();
    return S_OK;
  }
  HRESULT AttachSocket(DWORD, DWORD, SOCKET, IZTDataRead*) override { return E_NOTIMPL; }
  HRESULT DetachSocket(SOCKET*) override { return E_NOTIMPL; }

  // Takes the bytes by value, so the receiver gets a writable buffer of its own and the caller's
  // packet stays unchanged.
  void Deliver(std::vector<BYTE> bytes) {
    BOOL stop = FALSE;
    if (sink) sink->OnRecv(nullptr, u"127.0.0.1", 8000, static_cast<UINT>(bytes.size()), bytes.data(), &stop);
  }
  // Erases before reporting, which lets ForceAllPacketsTimeOut finish. A cookie that is no longer
  // waiting is still reported, so a time-out can also arrive after the reply or a second time.
  void TimeOut(DWORD cookie) {
    waiting.erase(cookie);
    BOOL stop = FALSE;
    if (sink) sink->OnSendTimeOut(cookie, &stop);
  }

  ULONG refs = 0;
  IZTChannelSink* sink = nullptr;
  std::vector<std::vector<BYTE>> sent;
  std::map<DWORD, bool> waiting;
  DWORD next_cookie = 1;

 private:
  UINT kind_;
};

// Body = "bufPayload"; decoding puts the bytes back there.
class PayloadCodec final : public IZTCmdCodec {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  // A bag without a payload, or with an empty one, still gives S_OK and an empty buffer.
  HRESULT CodeZTData(IZTData* data, IZTBuffer** out) override {
    *out = nullptr;
    Util::Data::CreateZTBuffer(out);
    CZTBuffer payload;
    if (Util::Data::GetZTDataBuf(data, u"bufPayload", payload) && payload.GetSize())
      (*out)->CopyFrom(payload.GetData(), payload.GetSize());
    return S_OK;
  }
  HRESULT DecodeBuffer(IZTBuffer* in, IZTData** out, IZTData*) override {
    *out = nullptr;
    Util::Data::CreateZTData(out);
    (*out)->SetBuf(u"bufPayload", in);
    return S_OK;
  }
  ULONG refs = 0;
};

// The bag pointer identifies the request in the sink's callbacks; cmd and seq are what its reply
// must carry.
struct Request {
  ComPtr<IZTData> bag;
  WORD cmd = 0;
  WORD seq = 0;
  DWORD cookie = 0;
  bool hasSink = true;
  int ends = 0;
};

class Sink final : public IZTCSProcessorSink {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT OnRecvReply(IZTData* reply, IZTData* request) override {
    Request& r = Find(request);
    WORD cmd = 0, seq = 0;
    Check(SUCCEEDED(reply->GetWord(u"wCsCmdNo:", &cmd)) && cmd == r.cmd);
    Check(SUCCEEDED(reply->GetWord(u"wCsSenderSeq", &seq)) && seq == r.seq);
    ++r.ends;
    return S_OK;
  }
  HRESULT OnTimeOut(IZTData* request) override {
    ++Find(request).ends;
    return S_OK;
  }
  // Matches by pointer, so the processor must pass back the very bag it was given. A request joins
  // the vector only after SendData returns, so a callback made inside that call aborts here.
  Request& Find(IZTData* bag) {
    for (Request& r : *requests)
      if (r.bag.Get() == bag) return r;
    std::abort();
  }
  ULONG refs = 0;
  std::vector<Request>* requests = nullptr;
};

// Returns fixed counts instead of tracking references, which is why the final balance check leaves
// it out.
class Echo final : public IZTCSServerEchoSink {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  // Counts the call even when it gives no answer; in that case both out pointers stay untouched.
  HRESULT OnServerEcho(WORD, IZTData* recv, IZTData** answer, IZTCmdCodec** codecOut) override {
    Check(recv->IsFieldType(u"bufBodyBuf", ZT_DATA_TYPE_BUF) == S_OK);
    ++calls;
    if (!answers) return S_OK;
    Util::Data::CreateZTData(answer);
    *codecOut = codec;
    // This reference goes out with the pointer; the receiver must release it for the codec's count
    // to end at 0.
    codec->AddRef();
    return S_OK;
  }
  bool answers = false;
  int calls = 0;
  IZTCmdCodec* codec = nullptr;
};

// Command and sequence are written high byte first: 0x0102 and 0x0304 give 02 00 00 01 02 03 04,
// then the body, then 03. A null key leaves the body plain.
std::vector<BYTE> ServerPacket(WORD cmd, WORD seq, const BYTE* key, const std::uint8_t* body, std::size_t n,
                               PayloadCodec* cmdCodec) {
  std::vector<BYTE> p{0x02, 0, 0, static_cast<BYTE>(cmd >> 8), static_cast<BYTE>(cmd), static_cast<BYTE>(seq >> 8),
                      static_cast<BYTE>(seq)};
  if (key) {
    ComPtr<IZTCSCodec> codec(new CZTCSCodecForIM());
    ComPtr<IZTData> bag;
    Util::Data::CreateZTData(&bag);
    CZTBuffer payload(body, static_cast<UINT>(n));
    bag->SetBuf(u"bufPayload", payload);
    CZTBuffer k(key, 16);
    CZTBuffer prefix;
    bag->SetBuf(u"bufCsCmdCryptKey", k);
    bag->SetBuf(u"bufCsPrefix", prefix);
    CZTBuffer out;
    // Has the codec build a whole packet and keeps only its encrypted body, dropping 11 bytes in
    // front and one at the end: 28 bytes leave 16. The size test keeps the range from running
    // backwards. If a step fails, the body is simply empty.
    if (SUCCEEDED(codec->EncodeBody(TRUE, bag.Get(), cmdCodec)) && SUCCEEDED(codec->EncodePacket(cmd, seq)) &&
        SUCCEEDED(codec->GetPacket(&out)) && out.GetSize() >= 12)
      p.insert(p.end(), out.GetData() + 11, out.GetData() + out.GetSize() - 1);
  } else {
    p.insert(p.end(), body, body + n);
  }
  p.push_back(0x03);
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  nimbic::fuzzing::StartScratch(u"fuzz /loglevel:4");  // every level on
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t flags = data[0];
  const int count = data[1] & 7;
  std::size_t at = 2;
  // Reseeding for each input makes the random values repeat, so a failing input can be replayed.
  nimbic::util::SeedRandomForTesting(0x5EED);

  ComPtr<IZTData> codecSettings;
  Util::Data::CreateZTData(&codecSettings);
  if (flags & 4) {
    CZTBuffer key(kSessionKey, 16);
    codecSettings->SetBuf(u"buf16SessionKey", key);
  }
  // The channel, codec, sinks and requests are declared outside the inner block so that they
  // outlive the processor, which uses them until it is released.
  Channel channel((flags & 2) ? ZT_CHANNEL_TCP : ZT_CHANNEL_UDP);
  PayloadCodec cmdCodec;
  Sink sink;
  Echo echo;
  echo.answers = flags & 8;
  echo.codec = &cmdCodec;
  std::vector<Request> requests;
  requests.reserve(count);
  sink.requests = &requests;
  {
    IZTCSProcessor* raw = nullptr;
    // Success is the value 1 here, not S_OK.
    Check(UtilCSProcessor::CreateCSProcessor(codecSettings.Get(), nullptr, &raw) == 1);
    ComPtr<IZTCSProcessor> p = ComPtr<IZTCSProcessor>::Adopt(raw);
    ComPtr<IZTData> channelSettings;
    Util::Data::CreateZTData(&channelSettings);
    channelSettings->SetBool(u"bAutoCodecLen", flags & 1);
    p->SetChannelParam(channelSettings.Get());
    p->SetServerEchoSink(&echo);
    Check(p->AttachChannel(&channel) == S_OK);
    // Only TCP together with auto length puts a length in front of what is sent.
    const bool framed = (flags & 3) == 3;

    // Each request takes 3 bytes, and short input gives fewer than count: with size 7 and count 3,
    // only the one at offset 2 fits.
    for (int i = 0; i < count && at + 3 <= size; ++i, at += 3) {
      Request r;
      r.cmd = static_cast<WORD>(data[at] << 8 | data[at + 1]);
      const std::uint8_t options = data[at + 2];
      Util::Data::CreateZTData(&r.bag);
      r.bag->SetWord(u"wCsCmdNo:", r.cmd);
      if (options & 1) r.bag->SetBool(u"bCsCmdNoCyrpt", TRUE);
      if (options & 2) {
        ComPtr<IZTArray> keys;
        r.bag->SetNewArray(u"CsCmdDecryptKeyArray", &keys);
        CZTBuffer k(kOwnKey, 16);
        keys->AddBuf(k);
      }
      r.hasSink = !(options & 4);
      const HRESULT hr = p->SendData(r.bag.Get(), &cmdCodec, r.hasSink ? &sink : nullptr);
      Check(hr == S_OK);
      const std::vector<BYTE>& sent = channel.sent.back();
      const std::size_t h = framed ? 2 : 0;
      Check(sent.size() >= h + 12 && sent[h] == 0x02);
      // The length counts its own two bytes, so a 12-byte packet starts with 00 0E.
      if (framed) Check((sent[0] << 8 | sent[1]) == static_cast<int>(sent.size()));
      // The processor picks the sequence, so it is read back from the sent bytes: offsets 5 and 6,
      // or 7 and 8 behind a length.
      r.seq = static_cast<WORD>(sent[h + 5] << 8 | sent[h + 6]);
      r.cookie = channel.next_cookie - 1;
      requests.push_back(std::move(r));
    }

    while (at + 2 <= size) {
      const std::uint8_t mode = data[at];
      std::size_t n = data[at + 1];
      at += 2;
      // A length byte of 200 with 5 bytes left takes those 5; the loop condition keeps at within
      // size, so the subtraction cannot wrap.
      if (n > size - at) n = size - at;
      const std::uint8_t* bytes = data + at;
      at += n;
      // The modulo maps all eight values onto the requests made: 5 with 3 requests picks index 2.
      // With no requests, the event's bytes are delivered raw.
      Request* r = requests.empty() ? nullptr : &requests[(mode & 7) % requests.size()];
      if ((mode & 0x80) && r) {
        channel.TimeOut(r->cookie);
        continue;
      }
      std::vector<BYTE> packet;
      if ((mode & 8) && r) {
        // Bit 4 wins when both key bits are set; with neither, the body goes out plain.
        const BYTE* key = (mode & 0x10) ? kSessionKey : (mode & 0x20) ? kOwnKey : nullptr;
        packet = ServerPacket(r->cmd, r->seq, key, bytes, n, &cmdCodec);
      } else {
        packet.assign(bytes, bytes + n);
      }
      // Added whatever the channel expects, so lengths also turn up where none belongs.
      if (mode & 0x40) {
        const std::size_t total = packet.size() + 2;
        packet.insert(packet.begin(), {static_cast<BYTE>(total >> 8), static_cast<BYTE>(total)});
      }
      // Taken before delivery, so the check below can tie one extra packet to exactly one echo
      // call.
      const std::size_t sentBefore = channel.sent.size();
      const int echoesBefore = echo.calls;
      channel.Deliver(packet);
      // Only an echo answer goes out while receiving.
      Check(channel.sent.size() == sentBefore || (echo.answers && echo.calls == echoesBefore + 1 &&
                                                  channel.sent.size() == sentBefore + 1));
      // An answered request's packet is no longer retransmitted.
      for (const Request& q : requests) Check(q.ends == 0 || !channel.waiting.count(q.cookie));
    }
    // The low byte of the input size serves as a varying argument.
    p->Close(static_cast<BYTE>(size));
  }
  for (const Request& r : requests) Check(r.ends == (r.hasSink ? 1 : 0));
  // Holds only after the inner block has released the processor; a count other than 0 means an
  // AddRef and Release did not pair up.
  Check(sink.refs == 0 && cmdCodec.refs == 0 && channel.refs == 0 && channel.sink == nullptr);
  return 0;
}

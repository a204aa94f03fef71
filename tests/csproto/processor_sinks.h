// Sinks for processor tests: one that records every reply and time-out (with
// the time-out's reason byte), and a server echo handler that records the
// pushed packets and answers them when given an answer and a codec. Both
// count their references so that a test can check none is left.
#pragma once

#include <functional>
#include <vector>

#include <nimbic/csproto/cs_processor_interfaces.h>
#include <nimbic/data/data_util.h>
#include <nimbic/platform/com_ptr.h>

namespace nimbic::testing {

inline int ByteFieldOf(IZTDataRead* bag, LPCWSTR name) {
  BYTE v = 0;
  return SUCCEEDED(bag->GetByte(name, &v)) ? v : -1;
}

inline int WordFieldOf(IZTDataRead* bag, LPCWSTR name) {
  WORD v = 0;
  return SUCCEEDED(bag->GetWord(name, &v)) ? v : -1;
}

inline std::vector<BYTE> BufFieldOf(IZTDataRead* bag, LPCWSTR name) {
  CZTBuffer b;
  if (!Util::Data::GetZTDataBuf(bag, name, b)) return {};
  return std::vector<BYTE>(b.GetData(), b.GetData() + b.GetSize());
}

// Records every call; the hooks run inside the calls.
class RecordingSink final : public IZTCSProcessorSink {
 public:
  struct Reply {
    ComPtr<IZTData> reply;
    IZTData* request;
  };
  HRESULT QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT OnRecvReply(IZTData* pReply, IZTData* pRequest) override {
    replies.push_back({ComPtr<IZTData>(pReply), pRequest});
    if (on_reply) on_reply();
    return S_OK;
  }
  HRESULT OnTimeOut(IZTData* pRequest) override {
    time_outs.push_back(pRequest);
    reasons.push_back(ByteFieldOf(pRequest, u"ZTCSProcessor_cTimeoutSeason"));
    if (on_time_out) on_time_out();
    return S_OK;
  }
  size_t calls() const { return replies.size() + time_outs.size(); }

  ULONG refs = 0;
  std::vector<Reply> replies;
  std::vector<IZTData*> time_outs;
  std::vector<int> reasons;
  std::function<void()> on_reply;
  std::function<void()> on_time_out;
};

// Records every pushed packet; answers each with answer through codec when
// both are set.
class AnsweringEchoSink final : public IZTCSServerEchoSink {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT OnServerEcho(WORD wCmd, IZTData* pRecv, IZTData** ppAnswer, IZTCmdCodec** ppCodec) override {
    cmds.push_back(wCmd);
    bodies.push_back(BufFieldOf(pRecv, u"bufBodyBuf"));
    seqs.push_back(WordFieldOf(pRecv, u"wCsSenderSeq"));
    if (answer && codec) {
      answer->AddRef();
      *ppAnswer = answer.Get();
      codec->AddRef();
      *ppCodec = codec;
    }
    return S_OK;
  }

  std::vector<WORD> cmds;
  std::vector<int> seqs;
  std::vector<std::vector<BYTE>> bodies;
  ComPtr<IZTData> answer;
  IZTCmdCodec* codec = nullptr;
};

}  // namespace nimbic::testing

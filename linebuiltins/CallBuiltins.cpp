// Call control, linking, conference rooms, fax, signalling, SIP and instant messages: thin
// passages to the call object, with the argument conversions and output writes of each keyword.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "log/Log.h"
#include "runtime/SipScriptHandler.h"
#include "linebuiltins/VoiceOper.h"

namespace zadiz::voice {

namespace {

// Longest number Dial and ImSend accept.
constexpr size_t kMaxNumber = 99;
// Each text SipGetPeerMsg hands out is at most this long.
constexpr int kPeerMsgSize = 4096;

// A null-typed argument becomes nullptr, so the callee can tell an absent value from an empty
// string; any other type is handed over as its C string.
const char *NullableText(const TagVar &v) { return v.Type() == VT_NULL ? nullptr : v.CStr(); }

// A dial result as the script sees it: a failure either ends the run through the disconnect
// path (dial-failed-to mode 1) or is kept for the next Close.
int32_t DialOutcome(TagZsCall &call, TagTelBasic &root, int32_t r) {
  // Success codes go back unchanged; only negative results reach the failure handling below.
  if (r >= 0) return r;
  // In mode 1 the call is put in the dial-failed state. With any other mode the code is stored as
  // the root program's last dial result. For example, r = -3 with dialFailedTo 0 leaves
  // LastDialResult at -3.
  if (call.dialFailedTo == 1)
    call.SetCallState(CS_DIAL_FAILED);
  else
    root.LastDialResult() = r;
  // The script receives the negative code in both modes, so a failure is never hidden as success.
  return r;
}

// An integer-keyed element of a dictionary variable (constants stay as they are).
void SetIndexedInt(TagVar &dict, int32_t i, int32_t value) {
  // A constant dictionary is left as it is and nothing is written into it.
  if (dict.IsConst()) return;
  // The key is an integer variable, so the element written is the one keyed by the number i, not
  // by its text.
  TagVar key;
  key.SetInt(i);
  dict.Element(key).SetInt(value);
}

}  // namespace

// A builtin that needs the call object: Run is called only when there is one.
template <size_t N>
class TagCallOper : public TagVoiceOper<N> {
public:
  using TagVoiceOper<N>::TagVoiceOper;
  // When the line has no call object, kNoCallObject is returned and Run is skipped, so Run's
  // reference is always bound.
  int32_t Execute() final { return this->call_ ? Run(*this->call_) : kNoCallObject; }

protected:
  virtual int32_t Run(TagZsCall &call) = 0;
};

// Declares a class with N argument slots that derives from TagCallOper<N>, then opens the
// definition of Run. The braces after each use of the macro are Run's body. maybe_unused covers
// bodies that never touch the call.
#define ZS_CALL_OP(Name, N)                \
  class Name : public TagCallOper<N> {     \
  public:                                  \
    using TagCallOper::TagCallOper;        \
    int32_t Run(TagZsCall &call) override; \
  };                                       \
  int32_t Name::Run([[maybe_unused]] TagZsCall &call)

// ---- Line settings kept in the call ----------------------------------------------------------

ZS_CALL_OP(TagSetNobkringAns, 1) {
  // Any non-zero value is reduced to 1 before it reaches the call.
  call.SetNobkringAns(IntSlotArg(Arg(0)) != 0 ? 1 : 0);
  return 0;
}
ZS_CALL_OP(TagSetVolume, 2) {
  call.SetVolume(Arg(0).ToInt(), Arg(1).ToInt());
  return 0;
}
ZS_CALL_OP(TagSetBusyPara, 3) {
  call.SetBusyPara(Arg(0).ToInt(), Arg(1).ToInt(), Arg(2).ToInt());
  return 0;
}
ZS_CALL_OP(TagSetRingbackPara, 3) {
  call.SetRingbackPara(Arg(0).ToInt(), Arg(1).ToInt(), Arg(2).ToInt());
  return 0;
}
ZS_CALL_OP(TagSetSignalFreqPara, 3) {
  call.SetSignalFreqPara(IntSlotArg(Arg(0)), IntSlotArg(Arg(1)), IntSlotArg(Arg(2)));
  return 0;
}
ZS_CALL_OP(TagSetCallerId, 1) {
  call.SetCallerId(Arg(0).CStr());
  return 0;
}
ZS_CALL_OP(TagSetFirstCalleeId, 2) {
  call.SetFirstCalleeId(Arg(0).CStr(), Arg(1).ToInt());
  return 0;
}
ZS_CALL_OP(TagSetSubAddr, 2) {
  call.SetSubAddr(Arg(0).CStr(), Arg(1).CStr());
  return 0;
}
// Any non-zero argument is reduced to 1, and the call's own result is returned.
ZS_CALL_OP(TagSetCharge, 1) { return call.SetCharge(Arg(0).ToInt() != 0 ? 1 : 0); }
// The assignment's value is returned, so the script gets back the cause it set.
ZS_CALL_OP(TagSetHangupCause, 1) { return call.hangupCause = Arg(0).ToInt(); }
ZS_CALL_OP(TagSetCallType, 1) { return call.callType = Arg(0).ToInt(); }
ZS_CALL_OP(TagSetRecPos, 1) {
  call.recPos = Arg(0).ToInt();
  return 0;
}

// ---- Call control ----------------------------------------------------------------------------

ZS_CALL_OP(TagWaitRing, 1) { return call.WaitRing(IntSlotArg(Arg(0))); }
ZS_CALL_OP(TagIsRings, 1) { return call.IsRings(IntSlotArg(Arg(0))); }
// The caller and callee texts are written only when the query reports a positive result; otherwise
// the script's variables keep their old contents.
ZS_CALL_OP(TagIsRinging, 2) {
  std::string caller, callee;
  int32_t r = call.IsRinging(caller, callee);
  if (r > 0) {
    SetOutText(Arg(0), caller);
    SetOutText(Arg(1), callee);
  }
  return r;
}
ZS_CALL_OP(TagAnswer, 1) { return call.Answer(Arg(0).ToInt() != 0 ? 1 : 0); }
// Every result, including success, is recorded as the last dial result first. On failure
// DialOutcome then applies the dial-failed-to mode.
ZS_CALL_OP(TagOutCall, 1) {
  int32_t r = call.OutCall(Arg(0).CStr(), 0, 0);
  root_->LastDialResult() = r;
  return DialOutcome(call, *root_, r);
}
ZS_CALL_OP(TagDial, 1) {
  const char *number = Arg(0).CStr();
  // Numbers longer than 99 characters are rejected with -100 without dialling. This bypasses
  // DialOutcome, so the dial-failed state and the last dial result are left untouched.
  if (std::strlen(number) > kMaxNumber) return -100;
  return DialOutcome(call, *root_, call.Dial(number));
}
ZS_CALL_OP(TagCheckDial, 0) { return DialOutcome(call, *root_, call.CheckDial()); }
// The new mode is returned. Mode 1 makes later dial failures put the call in the dial-failed
// state.
ZS_CALL_OP(TagSetDialFailedTo, 1) { return call.dialFailedTo = Arg(0).ToInt(); }
ZS_CALL_OP(TagSetDialOn, 2) {
  int32_t flag = Arg(0).ToInt();
  call.dialOnValue = Arg(1).ToInt();
  // dialOnValue is written before the flag is stored with release ordering. A thread that loads
  // dialOn with acquire ordering and sees the new flag therefore also sees the new value.
  call.dialOn.store(flag, std::memory_order_release);
  return flag;
}
ZS_CALL_OP(TagSetTones, 10) {
  int32_t v[10];
  // All ten arguments are collected in order into one array for the call.
  for (size_t i = 0; i < 10; ++i) v[i] = IntSlotArg(Arg(i));
  // Any negative result becomes -1; every other result becomes 0.
  return call.SetTones(v) < 0 ? -1 : 0;
}
ZS_CALL_OP(TagClearTones, 0) {
  call.ClearTones();
  return 0;
}
ZS_CALL_OP(TagHangup, 0) {
  call.Hangup();
  return 0;
}
ZS_CALL_OP(TagTransferTo, 1) { return call.TransferTo(Arg(0).CStr()); }
ZS_CALL_OP(TagMakeRing, 1) { return call.MakeRing(Arg(0).CStr()); }
ZS_CALL_OP(TagGetHookState, 0) { return call.GetHookState(); }
ZS_CALL_OP(TagOpenLine, 0) {
  call.OpenLine();
  return 0;
}
ZS_CALL_OP(TagCloseLine, 0) {
  call.CloseLine();
  return 0;
}

// The three number queries log what they hand out.
template <int (TagZsCall::*Get)(std::string &)>
int32_t NumberQuery(TagZsCall &call, TagVar &out, const char *what) {
  std::string number;
  // Calls whichever getter the template argument names, through the member pointer.
  int32_t r = (call.*Get)(number);
  // The output is written even when the number is empty or the query failed.
  SetOutText(out, number);
  // Only a non-empty number is logged, tagged with the keyword's name.
  if (!number.empty()) call.LineLogf("%s=%s", what, number.c_str());
  return r;
}
ZS_CALL_OP(TagGetCallerId, 1) {
  return NumberQuery<&TagZsCall::GetCallerId>(call, Arg(0), "GetCallerId");
}
ZS_CALL_OP(TagGetCalleeId, 1) {
  return NumberQuery<&TagZsCall::GetCalleeId>(call, Arg(0), "GetCalleeId");
}
ZS_CALL_OP(TagGetFirstCalleeId, 1) {
  return NumberQuery<&TagZsCall::GetFirstCalleeId>(call, Arg(0), "GetFirstCalleeId");
}

// ---- Linking, conference rooms, fax ----------------------------------------------------------

ZS_CALL_OP(TagLinkTo, 2) { return call.LinkTo(Arg(0).ToInt(), Arg(1).ToInt()); }
ZS_CALL_OP(TagListenTo, 2) { return call.ListenTo(Arg(0).ToInt(), Arg(1).ToInt()); }
ZS_CALL_OP(TagUnlinkTo, 2) { return call.UnlinkTo(Arg(0).ToInt(), Arg(1).ToInt()); }
ZS_CALL_OP(TagUnlinkAll, 0) { return call.UnlinkAll(); }
ZS_CALL_OP(TagGetLinkList, 3) {
  std::vector<int> lines, modes, values;
  int32_t r = call.GetLinkList(lines, modes, values);
  // One entry is written per linked line, keyed by its position i.
  for (size_t i = 0; i < lines.size(); ++i) {
    // A modes or values list shorter than the lines list is padded with 0. Elements above the new
    // count are not cleared.
    const auto at = [i](const std::vector<int> &v) { return i < v.size() ? v[i] : 0; };
    SetIndexedInt(Arg(0), int32_t(i), lines[i]);
    SetIndexedInt(Arg(1), int32_t(i), at(modes));
    SetIndexedInt(Arg(2), int32_t(i), at(values));
  }
  return r;
}

// The room name is the text form of argument 0, so a number names a room as well.
ZS_CALL_OP(TagJoinConf, 2) { return call.CreateConfRoom(Arg(0).ToText(true), Arg(1).ToInt()); }
ZS_CALL_OP(TagExitConf, 0) { return call.ExitNameConf(); }
ZS_CALL_OP(TagGetConfNum, 2) {
  TagVar &members = Arg(1);
  std::map<int, int> list;
  // When the members argument is a constant, no list is asked for, and only the member count is
  // returned.
  int32_t n = call.ConfMemberCount(Arg(0).ToText(true), members.IsConst() ? nullptr : &list);
  // Each member's listen value is stored under that member's line number.
  for (const auto &[line, listen] : list) SetIndexedInt(members, line, listen);
  return n;
}
ZS_CALL_OP(TagIsInConf, 3) {
  int session = 0, listen = 0;
  std::string room;
  // The result is 1 when the membership query returns a positive value, and 0 otherwise. The
  // session is obtained but not handed to the script.
  int32_t in = call.ConfMembership(Arg(0).ToInt(), session, listen, room) > 0 ? 1 : 0;
  // The room name is written only when the line is in a room; otherwise the output gets an empty
  // string.
  SetOutText(Arg(1), in ? room : std::string());
  // The third output is set to 0 in every case.
  Arg(2).SetInt(0);
  return in;
}
ZS_CALL_OP(TagRecConf, 2) {
  // The record file name goes through the voice settings' Resolve before the call sees it.
  return call.ConfRecord(Arg(0).ToText(true), voice_->Resolve(ArgText(Arg(1))).c_str());
}
ZS_CALL_OP(TagRecConfCh, 3) {
  std::string_view name = ArgText(Arg(2));
  // An empty name is passed on as an empty string and is not resolved.
  std::string file = name.empty() ? std::string() : voice_->Resolve(name);
  return call.ConfLineRecord(Arg(0).ToText(true), Arg(1).ToInt(), file.c_str());
}
ZS_CALL_OP(TagPlayConf, 3) {
  return call.ConfPlay(Arg(0).ToText(true), voice_->Resolve(ArgText(Arg(1))).c_str(),
                       Arg(2).ToInt());
}

ZS_CALL_OP(TagSetFaxLocalId, 1) {
  call.SetFaxLocalId(Arg(0).CStr());
  return 0;
}
ZS_CALL_OP(TagGetFaxResource, 2) {
  int total = 0, free = 0;
  // Both counts start at 0, and both are written back whatever the call did. The builtin always
  // returns 0.
  call.GetFaxResource(total, free);
  Arg(0).SetInt(total);
  Arg(1).SetInt(free);
  return 0;
}
// Fax documents are named as given (no sound directory, no extension); only the separators
// are made openable.
ZS_CALL_OP(TagSendFax, 1) { return call.SendFax(VoiceOpenPath(ArgText(Arg(0))).c_str()); }
ZS_CALL_OP(TagRecvFax, 1) { return call.RecvFax(VoiceOpenPath(ArgText(Arg(0))).c_str()); }

// ---- Signalling and FSK ----------------------------------------------------------------------

ZS_CALL_OP(TagGetSigRawData, 1) {
  std::string data;
  int32_t n = call.GetSigRawData(data);
  // The data is written only when a positive count comes back.
  if (n > 0) SetOutText(Arg(0), data);
  return n;
}

namespace {

int HexValue(char c) {
  // Returns the digit's value, for example 'b' is 11, or -1 for any character that is not a hex
  // digit.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex text: spaces skipped, two digits a byte, a final single digit a byte of its own. False on
// any other character.
bool ParseHexText(std::string_view text, std::string &out) {
  // high holds a pending first digit, or -1 when none is pending. Example: "0A 1" gives byte 10
  // from '0','A', skips the space, and pending 1 becomes a byte 1 at the end.
  int high = -1;
  for (char c : text) {
    if (c == ' ') continue;
    int v = HexValue(c);
    // A bad character stops parsing at once. The bytes already pushed stay in out, and the caller
    // returns -1.
    if (v < 0) return false;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) out.push_back(static_cast<char>(high));
  return true;
}

}  // namespace

ZS_CALL_OP(TagSetSigRawData, 2) {
  const TagVar &data = Arg(0);
  std::string_view bytes = data.Bytes();
  std::string raw;
  // A string value of at least 7 bytes whose first two bytes are hex digits is read as hex text.
  // For example, "01 02 03" becomes the three bytes 1, 2 and 3. Anything else takes the raw branch
  // with an explicit length.
  if (data.Type() == VT_STR && bytes.size() >= 7 && HexValue(bytes[0]) >= 0 &&
      HexValue(bytes[1]) >= 0) {
    if (!ParseHexText(bytes, raw)) return -1;
  } else {
    const int32_t len = Arg(1).ToInt();
    // The string's size counts its terminator, so len may take that one zero byte too.
    if (data.Type() != VT_STR || data.StrSize() < len) {
      char msg[160];
      std::snprintf(msg, sizeof msg, "SetSigRawData: 参数不对, len=%d, i=%d, type=%d", len,
                    data.StrSize(), data.Type());
      WriteLog(msg);
      return -1;
    }
    raw.assign(bytes);
    // A positive len cuts the bytes to that length or pads them with zero bytes. For example, "ab"
    // with len 3 becomes "ab\0". A len of zero or below sends the whole value.
    if (len > 0) raw.resize(static_cast<size_t>(len), '\0');
  }
  // Both branches hand the call a pointer and a byte count, so embedded zero bytes reach it.
  return call.SetSigRawData(raw.data(), static_cast<int>(raw.size()));
}

ZS_CALL_OP(TagSetSigPara, 2) {
  const TagVar &v = Arg(1);
  // A string value goes to the text setter, and a null value is refused with -1. Any other type is
  // converted to an integer.
  if (v.Type() == VT_STR) return call.SetSigParaText(Arg(0).ToInt(), v.CStr());
  if (v.Type() == VT_NULL) return -1;
  return call.SetSigPara(Arg(0).ToInt(), v.ToInt());
}

ZS_CALL_OP(TagSendFskMsg, 3) {
  return call.SendFskMsg(Arg(0).ToInt(), Arg(1).CStr(), Arg(2).ToInt());
}
ZS_CALL_OP(TagRecvFskMsg, 3) {
  int value = 0;
  std::string text;
  // The value and text outputs are written whatever the receive result is.
  int32_t r = call.RecvFskMsg(value, text, Arg(2).ToInt());
  Arg(0).SetInt(value);
  SetOutText(Arg(1), text);
  return r;
}

// ---- SIP -------------------------------------------------------------------------------------

ZS_CALL_OP(TagSipGetDestAddr, 2) {
  std::string addr;
  int32_t r = call.SipGetDestAddr(Arg(0).CStr(), addr);
  // The address is written back even when the lookup fails.
  SetOutText(Arg(1), addr);
  return r;
}
ZS_CALL_OP(TagSipGetAccAddr, 4) {
  std::string addr;
  int port = 999999;  // what the script sees when the operation leaves the port unset
  int32_t r = call.SipGetAccAddr(Arg(0).CStr(), Arg(1).CStr(), addr, port);
  SetOutText(Arg(2), addr);
  Arg(3).SetInt(port);
  return r;
}
ZS_CALL_OP(TagSipGetPeerMsg, 2) {
  std::string code, reason;
  int32_t r = call.SipGetPeerMsg(code, reason, kPeerMsgSize);
  // Each text is clipped to 4096 bytes after the call, even though that limit was also passed in.
  if (code.size() > size_t(kPeerMsgSize)) code.resize(kPeerMsgSize);
  if (reason.size() > size_t(kPeerMsgSize)) reason.resize(kPeerMsgSize);
  SetOutText(Arg(0), code);
  SetOutText(Arg(1), reason);
  return r;
}
ZS_CALL_OP(TagSipSetDialRoute, 2) { return call.SipSetDialRoute(Arg(0).CStr(), Arg(1).CStr()); }
ZS_CALL_OP(TagSipSetRtpAddr, 3) {
  // The RTP address's third part is the text form of argument 2, so a numeric value is accepted.
  return call.SipSetRtpAddr(Arg(0).CStr(), Arg(1).ToInt(), Arg(2).ToText(false).c_str());
}
ZS_CALL_OP(TagSipGetRtpCount, 2) {
  int sent = 0, received = 0;
  // Both counters start at 0, and both are written back unconditionally.
  int32_t r = call.SipGetRtpCount(sent, received);
  Arg(0).SetInt(sent);
  Arg(1).SetInt(received);
  return r;
}
ZS_CALL_OP(TagSipGetAccStat, 1) { return call.SipGetAccStat(Arg(0).CStr()); }
ZS_CALL_OP(TagSipUnregisterSpecUser, 1) { return call.SipUnregisterSpecUser(Arg(0).CStr()); }

// Registration of a script function as the process-wide handler of one SIP event.
template <ZsSipEvent Event>
class TagSipOn : public TagCallOper<1> {
public:
  // The root program is kept so that each handler this statement creates is tied to it.
  explicit TagSipOn(TagBuiltinContext &ctx) : TagCallOper(ctx), prog_(ctx.prog) {}
  // Statements die before the program's functions: an event must not reach a function that is
  // being destroyed. (The voice settings detach whatever is left when they go.)
  ~TagSipOn() override {
    if (last_) last_->Detach();
  }
  int32_t Run(TagZsCall &call) override {
    // Each run makes a new handler from argument 0 and the program. The handler is registered for
    // this statement's event and also adopted by the voice settings under the event's number.
    auto handler = std::make_shared<TagScriptSipHandler>(Event, Arg(0), prog_);
    RegisterSipHandler(Event, handler);
    voice_->AdoptSipHandler(static_cast<int>(Event), handler);
    // Only the newest handler is remembered; the destructor detaches that one alone.
    last_ = handler;
    // Event is fixed by the template, so each class always takes one branch. Any event that is not
    // one of the two password events installs the register-notify callback.
    switch (Event) {
      case ZsSipEvent::GetAccPwd: return call.SetOnSipGetAccPwd(&NativeSipGetAccPwd);
      case ZsSipEvent::GetAccPwdIp: return call.SetOnSipGetAccPwdIp(&NativeSipGetAccPwdIp);
      default: return call.SetOnSipRegisterNotify(&NativeSipRegisterNotify);
    }
  }

private:
  TagTelBasic *prog_;
  std::shared_ptr<TagScriptSipHandler> last_;
};
// The three classes fix the event, one for each keyword registered below.
class TagSipOnGetAccPwd : public TagSipOn<ZsSipEvent::GetAccPwd> {
  using TagSipOn::TagSipOn;
};
class TagSipOnGetAccPwdIp : public TagSipOn<ZsSipEvent::GetAccPwdIp> {
  using TagSipOn::TagSipOn;
};
class TagSipOnRegisterNotify : public TagSipOn<ZsSipEvent::RegisterNotify> {
  using TagSipOn::TagSipOn;
};

ZS_CALL_OP(TagSipProxyRecv, 4) {
  std::string method, uri, source;
  int waiting = 0;
  // All four outputs are written back whatever the receive result is.
  int32_t r = call.SipProxyRecv(method, uri, waiting, source);
  SetOutText(Arg(0), method);
  SetOutText(Arg(1), uri);
  Arg(2).SetInt(waiting);
  SetOutText(Arg(3), source);
  return r;
}

// The two field readers are value builtins: the field's text is their value.
class TagSipProxyGetField : public TagVoiceOper<3> {
public:
  using TagVoiceOper::TagVoiceOper;
  int32_t Execute() override {
    std::string value;
    // With no call object the value is left empty. The empty string is still stored as the
    // builtin's value, and kNoCallObject is returned.
    int32_t r = call_ ? call_->SipProxyGetField(IntSlotArg(Arg(0)), Arg(1).CStr(),
                                                NullableText(Arg(2)), value)
                      : kNoCallObject;
    TagVar out;
    out.SetStr(value);
    // The field's text becomes the expression's value; the integer result is what Execute returns.
    StoreValueResult(*this, out);
    return r;
  }
};
class TagImMsgGetField : public TagVoiceOper<3> {
public:
  using TagVoiceOper::TagVoiceOper;
  int32_t Execute() override {
    std::string value;
    // Works like SipProxyGetField but reads an instant message. Without a call the value is an
    // empty string.
    int32_t r =
        call_ ? call_->ImMsgGetField(IntSlotArg(Arg(0)), Arg(1).CStr(), NullableText(Arg(2)), value)
              : kNoCallObject;
    TagVar out;
    out.SetStr(value);
    StoreValueResult(*this, out);
    return r;
  }
};

ZS_CALL_OP(TagSipProxyAddField, 4) {
  return call.SipProxyAddField(IntSlotArg(Arg(0)), Arg(1).CStr(), Arg(2).ToText(false).c_str(),
                               Arg(3).ToInt());
}
ZS_CALL_OP(TagSipProxyRemoveField, 2) {
  return call.SipProxyRemoveField(IntSlotArg(Arg(0)), Arg(1).CStr());
}
ZS_CALL_OP(TagSipProxySend, 2) { return call.SipProxySend(IntSlotArg(Arg(0)), Arg(1).CStr()); }
ZS_CALL_OP(TagSipProxySendEx, 3) {
  return call.SipProxySendEx(IntSlotArg(Arg(0)), Arg(1).CStr(), Arg(2).ToInt());
}
ZS_CALL_OP(TagSipProxyDirAns, 3) {
  return call.SipProxyDirAns(IntSlotArg(Arg(0)), Arg(1).ToInt(), Arg(2).CStr());
}
ZS_CALL_OP(TagSipProxySendKeepAlives, 2) {
  return call.SipProxySendKeepAlives(Arg(0).CStr(), Arg(1).CStr());
}

// ---- Instant messages ------------------------------------------------------------------------

ZS_CALL_OP(TagImSend, 3) {
  const char *to = Arg(0).CStr();
  // Destinations are limited to 99 characters, as in Dial; longer ones give -100 without sending.
  if (std::strlen(to) > kMaxNumber) return -100;
  std::string_view body = Arg(2).Bytes();
  // The body length is taken from the value's bytes rather than from strlen, so zero bytes inside
  // the body are counted.
  return call.ImSend(to, Arg(1).ToInt(), Arg(2).CStr(), static_cast<int>(body.size()));
}
ZS_CALL_OP(TagImTest, 0) { return call.ImTest(); }
ZS_CALL_OP(TagImRead, 4) {
  std::string from, to, type, body;
  int32_t r = call.ImRead(from, to, type, body);
  // The four texts are written only when a positive result reports a message.
  if (r > 0) {
    SetOutText(Arg(0), from);
    SetOutText(Arg(1), to);
    SetOutText(Arg(2), type);
    SetOutText(Arg(3), body);
  }
  return r;
}
ZS_CALL_OP(TagImRecv, 2) {
  std::string body;
  int waiting = 0;
  int32_t r = call.ImRecv(body, waiting);
  // The body and the waiting count are written back unconditionally.
  SetOutText(Arg(0), body);
  Arg(1).SetInt(waiting);
  return r;
}
ZS_CALL_OP(TagImMakeAns, 6) {
  return call.ImMakeAns(IntSlotArg(Arg(0)), Arg(1).ToInt(), Arg(2).CStr(), Arg(3).CStr(),
                        Arg(4).CStr(), Arg(5).CStr());
}
ZS_CALL_OP(TagImMsgFree, 1) { return call.ImMsgFree(IntSlotArg(Arg(0))); }

// An identifier argument: handed in as it is, written back only when it was empty on entry.
struct IdInOut {
  // The argument's text is copied at construction, and the check for emptiness is made then,
  // before the call can change the text.
  explicit IdInOut(TagVar &v) : var(v), text(ArgText(v)), wasEmpty(text.empty()) {}
  void WriteBack() {
    // A non-empty identifier given by the script is never overwritten; an empty one receives
    // whatever the call put in text.
    if (wasEmpty) SetOutText(var, text);
  }
  TagVar &var;
  std::string text;
  bool wasEmpty;
};

ZS_CALL_OP(TagImMakeReq, 9) {
  const char *fields[8];
  // Arguments 0 to 7 are handed over as C strings in order; argument 8 is the identifier.
  for (size_t i = 0; i < 8; ++i) fields[i] = Arg(i).CStr();
  IdInOut id(Arg(8));
  int32_t r = call.ImMakeReq(fields, id.text);
  id.WriteBack();
  return r;
}
ZS_CALL_OP(TagImFileSend, 6) {
  IdInOut id(Arg(1));
  int arg3 = 0, arg5 = 0;
  std::string arg4, arg6;
  // Outputs are named after their script argument number, as in ImFileRecv. All of them are
  // written whatever r is.
  int32_t r = call.ImFileSend(Arg(0).CStr(), id.text, arg3, arg4, arg5, arg6);
  id.WriteBack();
  Arg(2).SetInt(arg3);
  SetOutText(Arg(3), arg4);
  Arg(4).SetInt(arg5);
  SetOutText(Arg(5), arg6);
  return r;
}
ZS_CALL_OP(TagImFileRecv, 9) {
  // Out values numbered by their script argument (from 1), as the call's parameters are.
  int arg6 = 0, arg8 = 0;
  std::string arg4, arg5, arg7, arg9;
  int32_t r = call.ImFileRecv(Arg(0).CStr(), Arg(1).CStr(), Arg(2).ToInt(), arg6, arg4, arg5, arg7,
                              arg8, arg9);
  SetOutText(Arg(3), arg4);
  SetOutText(Arg(4), arg5);
  Arg(5).SetInt(arg6);
  SetOutText(Arg(6), arg7);
  Arg(7).SetInt(arg8);
  SetOutText(Arg(8), arg9);
  return r;
}
ZS_CALL_OP(TagImFileCheck, 3) {
  int arg2 = 0, arg3 = 0;
  // The two counts start at 0 and are written back unconditionally.
  int32_t r = call.ImFileCheck(IntSlotArg(Arg(0)), arg2, arg3);
  Arg(1).SetInt(arg2);
  Arg(2).SetInt(arg3);
  return r;
}
ZS_CALL_OP(TagImFileEnd, 1) { return call.ImFileEnd(IntSlotArg(Arg(0))); }
ZS_CALL_OP(TagImFileProcAnswer, 1) { return call.ImFileProcAnswer(Arg(0).CStr()); }

#undef ZS_CALL_OP

int RegisterCallBuiltins() {
  // Every binding runs, in order, inside the braced initializer. A keyword that fails to bind does
  // not stop the ones after it.
  const bool done[] = {
      BindVoice<TagSetNobkringAns>("SetNobkringAns("),
      BindVoice<TagSetVolume>("SetVolume("),
      BindVoice<TagSetBusyPara>("SetBusyPara("),
      BindVoice<TagSetRingbackPara>("SetRingbackPara("),
      BindVoice<TagSetSignalFreqPara>("SetSignalFreqPara("),
      BindVoice<TagSetCallerId>("SetCallerId("),
      BindVoice<TagSetFirstCalleeId>("SetFirstCalleeId("),
      BindVoice<TagSetSubAddr>("SetSubAddr("),
      BindVoice<TagSetCharge>("SetCharge("),
      BindVoice<TagSetHangupCause>("SetHangupCause("),
      BindVoice<TagSetCallType>("SetCallType("),
      BindVoice<TagSetRecPos>("SetRecPos("),
      BindVoice<TagWaitRing>("WaitRing("),
      BindVoice<TagIsRings>("IsRings("),
      BindVoice<TagIsRinging>("IsRinging("),
      BindVoice<TagAnswer>("Answer("),
      BindVoice<TagOutCall>("OutCall("),
      BindVoice<TagDial>("Dial("),
      BindVoice<TagCheckDial>("CheckDial("),
      BindVoice<TagSetDialFailedTo>("SetDialFailedTo("),
      BindVoice<TagSetDialOn>("SetDialOn("),
      BindVoice<TagSetTones>("SetTones("),
      BindVoice<TagClearTones>("ClearTones("),
      BindVoice<TagHangup>("Hangup("),
      BindVoice<TagTransferTo>("TransferTo("),
      BindVoice<TagMakeRing>("MakeRing("),
      BindVoice<TagGetHookState>("GetHookState("),
      BindVoice<TagOpenLine>("OpenLine("),
      BindVoice<TagCloseLine>("CloseLine("),
      BindVoice<TagGetCallerId>("GetCallerId("),
      BindVoice<TagGetCalleeId>("GetCalleeId("),
      BindVoice<TagGetFirstCalleeId>("GetFirstCalleeId("),
      BindVoice<TagLinkTo>("LinkTo("),
      BindVoice<TagListenTo>("ListenTo("),
      BindVoice<TagUnlinkTo>("UnlinkTo("),
      BindVoice<TagUnlinkAll>("UnlinkAll("),
      BindVoice<TagGetLinkList>("GetLinkList("),
      BindVoice<TagJoinConf>("JoinConf("),
      BindVoice<TagExitConf>("ExitConf("),
      BindVoice<TagGetConfNum>("GetConfNum("),
      BindVoice<TagIsInConf>("IsInConf("),
      BindVoice<TagRecConf>("RecConf("),
      BindVoice<TagRecConfCh>("RecConfCh("),
      BindVoice<TagPlayConf>("PlayConf("),
      BindVoice<TagSetFaxLocalId>("SetFaxLocalId("),
      BindVoice<TagGetFaxResource>("GetFaxResource("),
      BindVoice<TagSendFax>("SendFax("),
      BindVoice<TagRecvFax>("RecvFax("),
      BindVoice<TagGetSigRawData>("GetSigRawData("),
      BindVoice<TagSetSigRawData>("SetSigRawData("),
      BindVoice<TagSetSigPara>("SetSigPara("),
      BindVoice<TagSendFskMsg>("SendFskMsg("),
      BindVoice<TagRecvFskMsg>("RecvFskMsg("),
      BindVoice<TagSipGetDestAddr>("SipGetDestAddr("),
      BindVoice<TagSipGetAccAddr>("SipGetAccAddr("),
      BindVoice<TagSipGetPeerMsg>("SipGetPeerMsg("),
      BindVoice<TagSipSetDialRoute>("SipSetDialRoute("),
      BindVoice<TagSipSetRtpAddr>("SipSetRtpAddr("),
      BindVoice<TagSipGetRtpCount>("SipGetRtpCount("),
      BindVoice<TagSipGetAccStat>("SipGetAccStat("),
      BindVoice<TagSipUnregisterSpecUser>("SipUnregisterSpecUser("),
      BindVoice<TagSipOnGetAccPwd>("SetOnSipGetAccPwd("),
      BindVoice<TagSipOnGetAccPwdIp>("SetOnSipGetAccPwdIp("),
      BindVoice<TagSipOnRegisterNotify>("SetOnSipRegisterNotify("),
      BindVoice<TagSipProxyRecv>("SipProxyRecv("),
      BindVoice<TagSipProxyGetField>("SipProxyGetField("),
      BindVoice<TagSipProxyAddField>("SipProxyAddField("),
      BindVoice<TagSipProxyRemoveField>("SipProxyRemoveField("),
      BindVoice<TagSipProxySend>("SipProxySend("),
      BindVoice<TagSipProxySendEx>("SipProxySendEx("),
      BindVoice<TagSipProxyDirAns>("SipProxyDirAns("),
      BindVoice<TagSipProxySendKeepAlives>("SipProxySendKeepAlives("),
      BindVoice<TagImSend>("ImSend("),
      BindVoice<TagImTest>("ImTest("),
      BindVoice<TagImRead>("ImRead("),
      BindVoice<TagImRecv>("ImRecv("),
      BindVoice<TagImMsgGetField>("ImMsgGetField("),
      BindVoice<TagImMakeAns>("ImMakeAns("),
      BindVoice<TagImMsgFree>("ImMsgFree("),
      BindVoice<TagImMakeReq>("ImMakeReq("),
      BindVoice<TagImFileSend>("ImFileSend("),
      BindVoice<TagImFileRecv>("ImFileRecv("),
      BindVoice<TagImFileCheck>("ImFileCheck("),
      BindVoice<TagImFileEnd>("ImFileEnd("),
      BindVoice<TagImFileProcAnswer>("ImFileProcAnswer("),
  };
  int n = 0;
  // Counts the successful bindings, so the return value is the number of keywords actually
  // registered.
  for (bool ok : done) n += ok;
  return n;
}

}  // namespace zadiz::voice

#pragma once
// A call object that records what the voice builtins ask of it, and a fixture that compiles and
// runs one small script on it (line 5) with the voice family registered.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/EngineHooks.h"
#include "engine/TagTelBasic.h"
#include "linebuiltins/VoiceBuiltins.h"
#include "linebuiltins/VoiceSettings.h"
#include "tests/engine/EngineTestUtil.h"
#include "tests/runtime/ZsCallFakes.h"

class RecordingCall : public TagZsCall {
public:
  std::vector<std::string> ops;
  // What the next GetKeys delivers.
  std::string keys;
  int keysResult = 0;
  int dialResult = 0;
  int maxLenSeen = -999;
  char endKeySeen = 0;

  int PlayFile(const char *file, int breakOn, int) override {
    ops.push_back("PlayFile " + std::string(file) + " " + std::to_string(breakOn));
    return 0;
  }
  int PlayVoice(const void *, int, int length, int, int breakOn) override {
    ops.push_back("PlayVoice " + std::to_string(length) + " " + std::to_string(breakOn));
    return 0;
  }
  int Record(const char *file, int sec, int breakOn) override {
    ops.push_back("Record " + std::string(file) + " " + std::to_string(sec) + " " +
                  std::to_string(breakOn));
    return 0;
  }
  int GetKeys(std::string &out, int maxLen, int, char endKey) override {
    maxLenSeen = maxLen;
    endKeySeen = endKey;
    out = keys;
    return keysResult;
  }
  void Hangup() override {
    ops.push_back("Hangup");
    TagZsCall::Hangup();
  }
  int OutCall(const char *number, int, int) override {
    ops.push_back("OutCall " + std::string(number));
    return dialResult;
  }
  int Dial(const char *number) override {
    ops.push_back("Dial " + std::string(number));
    return dialResult;
  }
  int CheckDial() override { return dialResult; }
  int GetLinkList(std::vector<int> &lines, std::vector<int> &modes,
                  std::vector<int> &values) override {
    lines = {3, 4};
    modes = {1};
    values = {7, 8};
    return 2;
  }
  int SipGetAccAddr(const char *user, const char *, std::string &addr, int &) override {
    addr = std::string("sip:") + user;
    return 0;  // port left as it was
  }
};

// Registers the voice family once per test program (a row takes one registration) and returns
// the number of rows it registered.
inline int VoiceRowsRegistered() {
  static const int rows = RegisterVoiceBuiltins();
  return rows;
}

class VoiceScriptTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { EXPECT_EQ(VoiceRowsRegistered(), 108); }
  void SetUp() override {
    parts.Wire(call, 5);
    call.lineType = LINE_A_IN;  // a board line: GetKeys binds the board class
  }
  void TearDown() override { EngineHooks().postQuit = nullptr; }

  // Compiles text (with a final Exit) and runs it once; false when it does not compile.
  bool Run(const std::string &text) {
    std::string path = dir.Write("voice.zss", text + "\nExit(0)\n");
    EmptyCache();
    SetDiagnosticEcho(&echo);
    prog = std::make_unique<TagTelBasic>(path, 5, &call, true);
    SetDiagnosticEcho(nullptr);
    if (prog->InitRet() != 0) return false;
    TagTelBasic *p = prog.get();
    EngineHooks().postQuit = [p](int) { p->SetQuit(true); };
    prog->RunLoop();
    return true;
  }
  std::string Text(const std::string &name) {
    TagVar *v = prog->FindValue(name);
    return v ? v->ToText(false) : "<missing>";
  }
  int Int(const std::string &name) {
    TagVar *v = prog->FindValue(name);
    return v ? v->ToInt() : -99999;
  }
  TagVoiceSettings &Voice() { return *VoiceSettingsOf(prog.get()); }

  TempDir dir;
  CallFixtureParts parts;
  RecordingCall call;
  std::unique_ptr<TagTelBasic> prog;
  std::string echo;
};

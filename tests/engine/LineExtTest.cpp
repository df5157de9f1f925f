// Per-line extensions: created once per root program, shared by its functions, absent in
// programs whose line cannot run, snapshot and restore.
#include <gtest/gtest.h>

#include "engine/LineExt.h"
#include "tests/engine/EngineTestUtil.h"

namespace {

// Snapshot copies the value into a new Counter and Restore copies it back, so a restore is visible
// by value on the same object.
struct Counter : TagLineExt {
  int value = 0;
  std::unique_ptr<TagLineExt> Snapshot() const override {
    auto c = std::make_unique<Counter>();
    c->value = value;
    return c;
  }
  void Restore(const TagLineExt &s) override { value = static_cast<const Counter &>(s).value; }
};

int g_made = 0;

TEST(LineExt, RootProgramOwnsOneExtensionPerRegisteredSlot) {
  // LINE_EXT_SLOTS itself is refused as a slot.
  ASSERT_FALSE(RegisterLineExtFactory(LINE_EXT_SLOTS, nullptr));
  ASSERT_TRUE(RegisterLineExtFactory(LINE_EXT_SLOT_3, [](TagTelBasic &root) {
    ++g_made;
    auto c = std::make_unique<Counter>();
    c->value = root.LineNo() * 10;
    return c;
  }));
  TempDir dir;
  g_made = 0;
  TestProgram t(dir, "function f()\n{\nreturn(1)\n}\nf()\nreturn(0)\n");
  ASSERT_EQ(t.prog->InitRet(), 0) << t.echo;
  EXPECT_EQ(g_made, 1);  // the script function made none of its own
  auto *ext = static_cast<Counter *>(t.prog->GetLineExt(LINE_EXT_SLOT_3));
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->value, 10);
  TagTelBasic *f = t.prog->FindFunction("f");
  ASSERT_NE(f, nullptr);
  // The script function returns the root's pointer for the slot instead of holding its own
  // extension.
  EXPECT_EQ(f->GetLineExt(LINE_EXT_SLOT_3), ext);
  EXPECT_EQ(t.prog->GetLineExt(LINE_EXT_SLOT_2), nullptr);
  EXPECT_EQ(t.prog->GetLineExt(-1), nullptr);

  auto snap = t.prog->SnapshotLineExts();
  ext->value = 99;
  // Restore writes into the existing object: ext stays valid and reads 10 again.
  t.prog->RestoreLineExts(snap);
  EXPECT_EQ(ext->value, 10);

  auto repl = std::make_unique<Counter>();
  repl->value = 5;
  // Setting the slot through the function replaces the root's extension, because the slot is
  // shared.
  f->SetLineExt(LINE_EXT_SLOT_3, std::move(repl));
  EXPECT_EQ(static_cast<Counter *>(t.prog->GetLineExt(LINE_EXT_SLOT_3))->value, 5);
  // Unregisters the factory so programs built later in this binary get no slot-3 extension.
  RegisterLineExtFactory(LINE_EXT_SLOT_3, nullptr);
}

}  // namespace

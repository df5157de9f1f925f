// The platform's family list: every family registers, no two take the same keyword row.
#include <gtest/gtest.h>

#include "app/Families.h"
#include "engine/EngineBuiltins.h"
#include "engine/Keyword.h"

TEST(Families, EachRowIsRegisteredByOneFamily) {
  ::testing::internal::CaptureStderr();
  // The return value counts the rows registered. Stderr is captured because a clash is reported
  // there with "refused".
  int rows = RegisterAllBuiltinFamilies();
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_GT(rows, 0);
  EXPECT_EQ(said.find("refused"), std::string::npos) << said;
  auto familyOf = [](const char *keyword) {
    // Keywords are looked up with their opening parenthesis; a row without a family reads as
    // "(none)".
    const char *f = BuiltinFamilyOf(TagKeyword::Instance().IndexOf(keyword));
    return std::string(f ? f : "(none)");
  };
  EXPECT_EQ(familyOf("Strlen("), "string");
  EXPECT_EQ(familyOf("Play("), "voice");
  EXPECT_EQ(familyOf("Print("), "print");
  EXPECT_EQ(familyOf("Exit("), "engine");
}

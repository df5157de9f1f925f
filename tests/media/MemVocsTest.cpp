/*
 * Tests the voice cache, which maps a file name to its bytes. A new non-empty file loads to its
 * byte count, while an already cached, missing or empty file gives -2 and an empty name gives -1.
 * Unload takes one name or "*" for all. The second test runs loads, finds and unloads from four
 * threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "MediaTestUtil.h"
#include "media/MemVocs.h"
#include "media/VocOps.h"

TEST(MemVocs, LoadUnloadAndFailures) {
  TempDir dir;
  WriteBytes(dir.File("a.wav"), std::vector<uint8_t>(5000, 0xD5));
  WriteBytes(dir.File("b.wav"), std::vector<uint8_t>(3000, 0xD5));
  WriteBytes(dir.File("empty.wav"), {});
  TagMemVocs cache;
  EXPECT_EQ(LoadVocFile(cache, dir.File("a.wav")), 5000);
  EXPECT_EQ(LoadVocFile(cache, dir.File("a.wav")), -2);  // already cached: not reloaded
  EXPECT_EQ(LoadVocFile(cache, dir.File("b.wav")), 3000);
  EXPECT_EQ(LoadVocFile(cache, dir.File("missing.wav")), -2);
  EXPECT_EQ(LoadVocFile(cache, dir.File("empty.wav")), -2);
  // An empty name is refused with -1, apart from the -2 of a file that cannot be loaded.
  EXPECT_EQ(LoadVocFile(cache, ""), -1);
  EXPECT_EQ(cache.Count(), 2u);
  ASSERT_NE(cache.Find(dir.File("b.wav")), nullptr);
  EXPECT_EQ(cache.Find(dir.File("b.wav"))->bytes, FileBytes(dir.File("b.wav")));

  auto held = cache.Find(dir.File("a.wav"));
  EXPECT_EQ(UnloadVocFile(cache, dir.File("a.wav")), 0);
  EXPECT_EQ(cache.Find(dir.File("a.wav")), nullptr);
  EXPECT_EQ(held->Size(), 5000u);  // a player's entry outlives the unload
  EXPECT_EQ(UnloadVocFile(cache, "*"), 0);
  EXPECT_EQ(cache.Count(), 0u);
  // Unloading a name that was never cached still reports 0.
  EXPECT_EQ(UnloadVocFile(cache, dir.File("never.wav")), 0);
}

TEST(MemVocs, ConcurrentLoadFindUnload) {
  TempDir dir;
  for (int i = 0; i < 4; ++i)
    WriteBytes(dir.File("v" + std::to_string(i)), std::vector<uint8_t>(1000 + i, 0x55));
  TagMemVocs cache;
  std::atomic<bool> bad{false};
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&, t] {
      for (int k = 0; k < 300; ++k) {
        std::string f = dir.File("v" + std::to_string((k + t) % 4));
        int r = cache.Load(f);
        // A load gives either -2 or the exact size, 1000 plus the file's index; for k = 5 and t =
        // 2 the file is v3, so 1003.
        if (r != -2 && r != static_cast<int>(1000 + (k + t) % 4)) bad = true;
        if (auto e = cache.Find(f))
          for (uint8_t b : e->bytes)
            if (b != 0x55) bad = true;
        // Odd k removes one file and even k removes all, so loads keep racing with unloads.
        if (k % 7 == t) cache.Unload(k % 2 ? f : "*");
      }
    });
  }
  for (auto &t : ts) t.join();
  EXPECT_FALSE(bad);
}

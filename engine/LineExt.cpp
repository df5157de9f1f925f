/*
 * Keeps one factory per extension slot behind a mutex and builds a root program's extensions from
 * them. RegisterLineExtFactory replaces a slot under the lock. CreateLineExts copies every slot
 * under the lock, then runs each non-empty factory unlocked, leaving out entries for empty slots
 * unchanged.
 */
#include "engine/LineExt.h"

#include <mutex>

namespace {

struct ExtRegistry {
  std::mutex lock;
  TagLineExtFactory slots[LINE_EXT_SLOTS];
};

ExtRegistry &Reg() {
  // Function-local static, so the registry exists before any start-up registration uses it.
  static ExtRegistry r;
  return r;
}

}  // namespace

bool RegisterLineExtFactory(int slot, TagLineExtFactory factory) {
  if (slot < 0 || slot >= LINE_EXT_SLOTS) return false;
  ExtRegistry &r = Reg();
  std::lock_guard<std::mutex> g(r.lock);
  r.slots[slot] = std::move(factory);
  return true;
}

void CreateLineExts(TagTelBasic &root, std::unique_ptr<TagLineExt> (&out)[LINE_EXT_SLOTS]) {
  TagLineExtFactory copy[LINE_EXT_SLOTS];
  {
    ExtRegistry &r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    for (int i = 0; i < LINE_EXT_SLOTS; ++i) copy[i] = r.slots[i];
  }
  // Factories run outside the lock: they may be slow or register things themselves.
  for (int i = 0; i < LINE_EXT_SLOTS; ++i)
    if (copy[i]) out[i] = copy[i](root);
}

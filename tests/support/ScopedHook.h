#pragma once
// Installs a process-wide hook or factory for one scope and clears it again on every way out of
// the scope, so a failed ASSERT in the middle of a test cannot leave it installed for the next.
//   auto hook = ScopedHook(SetShowErrorHook, [&](const std::string &, const std::string &) {});
#include <utility>

namespace zadiz_test {

template <class Setter>
class [[nodiscard]] HookGuard {
public:
  explicit HookGuard(Setter set) : set_(set) {}
  ~HookGuard() { set_(nullptr); }
  HookGuard(const HookGuard &) = delete;
  HookGuard &operator=(const HookGuard &) = delete;

private:
  Setter set_;
};

template <class Setter, class Hook>
HookGuard<Setter> ScopedHook(Setter set, Hook &&hook) {
  set(std::forward<Hook>(hook));
  return HookGuard<Setter>(set);
}

}  // namespace zadiz_test

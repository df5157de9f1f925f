#pragma once
#include <functional>
#include <string>

inline constexpr const char *kErrorCaption = "Corvane System";

// Fatal configuration errors and start-up problems are shown to the operator. Headless, the
// text goes to stderr and the main log and nothing waits; the window installs a hook that shows
// a modal box instead.
using ShowErrorHook = std::function<void(const std::string &text, const std::string &caption)>;
void SetShowErrorHook(ShowErrorHook hook);  // nullptr restores the headless behaviour
void ShowError(const std::string &text, const std::string &caption = kErrorCaption);

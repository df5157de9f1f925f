#pragma once
// The fuzz build needs clang, and clang 14 cannot compile the C++ library's std::source_location
// (it lacks the builtin the library rests on). This stand-in, forced into every file of that
// build only, gives the caller's file and line the same way.
#include <source_location>

#if !defined(__cpp_lib_source_location)
namespace std {
struct source_location {
  static constexpr source_location current(const char *file = __builtin_FILE(),
                                           unsigned line = __builtin_LINE()) noexcept {
    source_location where;
    where.file_ = file;
    where.line_ = line;
    return where;
  }
  constexpr const char *file_name() const noexcept { return file_; }
  constexpr unsigned line() const noexcept { return line_; }

private:
  const char *file_ = "";
  unsigned line_ = 0;
};
}  // namespace std
#endif

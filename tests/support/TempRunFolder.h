#pragma once
// A fresh temporary folder for one test, removed with everything in it afterwards. Entered, it is
// also the current directory while it lives (the run folder whose relative files the platform
// reads and writes); the previous directory comes back when it ends.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zadiz_test {

class TempRunFolder {
public:
  enum Where {
    kStay,
    kEnter
  };

  explicit TempRunFolder(Where where = kStay, const char *prefix = "zadiz-test") {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) std::abort();  // no folder: nothing the test does could be trusted
    path_ = tmpl;
    if (where == kEnter) {
      old_ = std::filesystem::current_path();
      std::filesystem::current_path(path_);
    }
  }
  ~TempRunFolder() {
    std::error_code ec;
    if (!old_.empty()) std::filesystem::current_path(old_, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempRunFolder(const TempRunFolder &) = delete;
  TempRunFolder &operator=(const TempRunFolder &) = delete;

  const std::string &Path() const { return path_; }
  // Full path of a file in the folder.
  std::string File(const std::string &name) const { return path_ + "/" + name; }
  // Writes bytes to a file in the folder (replacing it); returns its full path.
  std::string Write(const std::string &name, const std::string &bytes) const {
    std::ofstream(File(name), std::ios::binary | std::ios::trunc) << bytes;
    return File(name);
  }
  // Bytes of a file in the folder, "" when it is missing.
  std::string Read(const std::string &name) const { return ReadFile(File(name)); }

  static std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Writes bytes to a file by its own path (relative ones in the current directory).
  static void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }

private:
  std::string path_;
  std::filesystem::path old_;
};

}  // namespace zadiz_test

#pragma once
// A fresh temporary folder made the current directory for one test, removed afterwards.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TestTempDir {
public:
  TestTempDir() {
    char tmpl[] = "/tmp/zadiz-test-XXXXXX";
    path_ = mkdtemp(tmpl);
    char buf[PATH_MAX];
    old_ = getcwd(buf, sizeof buf) ? buf : "/";
    if (chdir(path_.c_str()) != 0) std::abort();
  }
  ~TestTempDir() {
    if (chdir(old_.c_str()) != 0) {}
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string &Path() const { return path_; }

  static std::string Read(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void Write(const std::string &file, const std::string &text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
  }

private:
  std::string path_;
  std::string old_;
};

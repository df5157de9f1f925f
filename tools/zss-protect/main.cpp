// zss-protect IN OUT [--key N]
// Writes OUT, the protected form of the script IN. The platform decodes it when it runs the
// script; `zadiz --check` decodes it the same way. Without --key a random key is chosen.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "engine/ScriptSource.h"
#include "platform/RegularFile.h"

namespace {

int Usage() {
  std::fprintf(
      stderr,
      "usage: zss-protect IN OUT [--key N]\n"
      "  N: 32-bit key field (decimal or 0x hex); its key byte (N / %u) & 255 must not be 0\n",
      static_cast<unsigned>(kZssKeyDivisor));
  return 2;
}

bool ParseKey(const char *text, uint32_t *key) {
  errno = 0;
  char *end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != 0 || text[0] == '-' || v > 0xFFFFFFFFull) return false;
  *key = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  std::string in, out;
  bool haveKey = false;
  uint32_t key = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--key") == 0) {
      if (i + 1 >= argc || !ParseKey(argv[i + 1], &key)) return Usage();
      haveKey = true;
      ++i;
    } else if (in.empty()) {
      in = argv[i];
    } else if (out.empty()) {
      out = argv[i];
    } else {
      return Usage();
    }
  }
  if (in.empty() || out.empty()) return Usage();

  if (haveKey && ZssKeyByte(key) == 0) {
    std::fprintf(
        stderr,
        "zss-protect: key %u gives key byte 0 (the text would stay readable); choose another\n",
        static_cast<unsigned>(key));
    return 2;
  }
  if (!haveKey) {
    std::random_device rd;
    do key = rd();
    while (ZssKeyByte(key) == 0);
  }

  std::string plain, why;
  if (!ReadRegularFile(in, plain, &why)) {
    std::fprintf(stderr, "zss-protect: %s %s\n", in.c_str(), why.c_str());
    return 1;
  }
  // Writing over the input would replace the only clear copy of the script.
  struct stat inSt {
  }, outSt{};
  if (stat(in.c_str(), &inSt) == 0 && stat(out.c_str(), &outSt) == 0 &&
      inSt.st_dev == outSt.st_dev && inSt.st_ino == outSt.st_ino) {
    std::fprintf(stderr, "zss-protect: %s and %s are the same file; write to another file\n",
                 in.c_str(), out.c_str());
    return 1;
  }
  if (plain.empty()) {
    std::fprintf(stderr, "zss-protect: %s is empty\n", in.c_str());
    return 1;
  }
  if (IsProtectedScript(plain)) {
    std::fprintf(stderr, "zss-protect: %s is already protected\n", in.c_str());
    return 1;
  }

  // Written beside OUT and renamed, so a failed run never leaves a half-written script.
  const std::string tmp = out + ".tmp";
  {
    std::ofstream os(tmp, std::ios::binary | std::ios::trunc);
    const std::string data = ProtectScriptText(plain, key);
    os.write(data.data(), static_cast<std::streamsize>(data.size()));
    os.close();
    if (!os) {
      std::remove(tmp.c_str());
      std::fprintf(stderr, "zss-protect: cannot write %s\n", out.c_str());
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), out.c_str()) != 0) {
    std::remove(tmp.c_str());
    std::fprintf(stderr, "zss-protect: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}

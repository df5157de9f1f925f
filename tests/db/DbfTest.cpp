// dBASE III tables written by scripts and read back by an independent reader (Python's struct
// module), and damaged tables that must be refused without a crash.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/db/DbTestUtil.h"

namespace {

// An empty table: NAME character(5), QTY numeric(3).
std::string EmptyTable() {
  // Bytes 4 to 7, the record count, stay zero, so the table starts empty.
  std::string h(32, '\0');
  // This version byte is accepted. The damaged-table test swaps in 0x30 to get -7.
  h[0] = 0x03;
  // Header: 32 fixed bytes plus one 32-byte descriptor per field plus the 0x0d terminator, 32 + 64
  // + 1 = 97. Record: one deletion-flag byte plus 5 + 3 = 9.
  const int headerLength = 32 + 2 * 32 + 1, recordLength = 1 + 5 + 3;
  // The header length is stored little-endian in two bytes: 97 gives 97 and 0.
  h[8] = headerLength & 0xff;
  h[9] = headerLength >> 8;
  // The record length is also 16-bit, but 9 fits in byte 10 and byte 11 stays zero.
  h[10] = recordLength;
  // Descriptor: a zero-padded name from byte 0, the type letter at 11 and the width at 16.
  auto field = [](const char *name, char type, int len) {
    std::string d(32, '\0');
    d.replace(0, std::strlen(name), name);
    d[11] = type;
    d[16] = static_cast<char>(len);
    return d;
  };
  // 0x0d ends the descriptors (the +1 above); 0x1a is the end-of-file byte, printed by the reader
  // as 26.
  return h + field("NAME", 'C', 5) + field("QTY", 'N', 3) + "\x0d" + "\x1a";
}

// Counts fields as (97 - 1) // 32 - 1 = 2 and slices each record by the header and record lengths.
// Blanks print as underscores so that padding shows.
const char *kReader = R"(
import struct, sys
b = open(sys.argv[1], "rb").read()
ver, y, m, d, count, hlen, rlen = struct.unpack("<BBBBIHH", b[:12])
fields = []
for i in range((hlen - 1) // 32 - 1):
    desc = b[32 + 32 * i: 64 + 32 * i]
    fields.append((desc[:11].split(b"\0")[0].decode(), desc[16]))
out = [str(count), str(b[-1])] + ["%s:%d" % f for f in fields]
for r in range(count):
    rec = b[hlen + r * rlen: hlen + (r + 1) * rlen]
    out.append(rec.decode().replace(" ", "_"))
print("|".join(out))
)";

// Returns whatever python3 printed. If popen fails the result is empty and the caller's comparison
// fails.
std::string RunReader(const TempDir &dir, const std::string &file) {
  std::string script = dir.Write("reader.py", kReader);
  std::string cmd = "python3 " + script + " " + file;
  FILE *p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  if (p) pclose(p);
  return out;
}

TEST(Dbf, ScriptWritesATableThatAnIndependentReaderReads) {
  TempDir dir;
  dir.Write("stock.dbf", EmptyTable());
  // Row -1 appends a row and returns its number. Field names must match case exactly ("name" gives
  // -1). A row past the end gives -4. On this kind DbExecMap takes a file name where SQL would go.
  auto t = RunDbScript(dir, R"zs(h = 0
v = ""
n = 0
o = DbOpen(0, "stock.dbf", "", "", "", h)
a1 = DbSetField(h, "NAME", -1, "ann")
s1 = DbSetField(h, "QTY", 1, "7")
a2 = DbSetField(h, "NAME", -1, "bobby-long")
wrongCase = DbSetField(h, "name", 1, "x")
noRow = DbSetField(h, "QTY", 9, "1")
byIndex = DbSetField(h, 1, 2, "42")
rows = DbRows(h, n)
g = DbGetField(h, "QTY", 2, v)
v2 = v
ci = DbExecMap(h, "stock.dbf", v, 1, "name")
)zs");
  for (auto [name, want] :
       std::initializer_list<std::pair<const char *, const char *>>{{"o", "0"},
                                                                    {"a1", "1"},
                                                                    {"s1", "1"},
                                                                    {"a2", "2"},
                                                                    {"wrongCase", "-1"},
                                                                    {"noRow", "-4"},
                                                                    {"byIndex", "2"},
                                                                    {"rows", "2"},
                                                                    {"g", "1"},
                                                                    {"v2", " 42"},
                                                                    {"ci", "2"}})
    EXPECT_EQ(t->Text(name), want) << name;
  // The records read "_" (flag) + "ann__" + "__7" and "_" + "bobby" + "_42": text is padded right
  // and cut to 5, numbers are padded left to 3, and 0x1a still closes the file.
  EXPECT_EQ(RunReader(dir, dir.File("stock.dbf")), "2|26|NAME:5|QTY:3|___ann__7|_bobby_42\n");
}

TEST(Dbf, DamagedTablesAreRefusedWithTheirCodes) {
  TempDir dir;
  std::string good = EmptyTable();
  dir.Write("good.dbf", good);
  std::string badVersion = good;
  badVersion[0] = 0x30;
  dir.Write("version.dbf", badVersion);
  // 20 bytes is shorter than the 32-byte fixed header and gives -5, the same as a missing file.
  dir.Write("short.dbf", good.substr(0, 20));
  // 50 bytes holds the fixed header but not the 97 bytes it declares, so it gives -7.
  dir.Write("cut.dbf", good.substr(0, 50));
  std::string wide = good;
  // Offset 48 is the first descriptor's width byte; 200 exceeds the 9-byte record.
  wide[32 + 16] = static_cast<char>(200);  // a field wider than the record
  dir.Write("wide.dbf", wide);
  // On this kind DbExec reopens the handle on another file. After the failures the handle has no
  // table (reads and writes give -1) until good.dbf opens again.
  auto t = RunDbScript(dir, R"zs(h = 0
v = ""
DbOpen(0, "good.dbf", "", "", "", h)
version = DbExec(h, "version.dbf")
short = DbExec(h, "short.dbf")
cut = DbExec(h, "cut.dbf")
wide = DbExec(h, "wide.dbf")
missing = DbExec(h, "missing.dbf")
read = DbGetField(h, 0, 1, v)
write = DbSetField(h, 0, -1, "x")
reopen = DbExec(h, "good.dbf")
h2 = 0
open = DbOpen(0, "version.dbf", "", "", "", h2)
)zs");
  for (auto [name, want] :
       std::initializer_list<std::pair<const char *, const char *>>{{"version", "-7"},
                                                                    {"short", "-5"},
                                                                    {"cut", "-7"},
                                                                    {"wide", "-7"},
                                                                    {"missing", "-5"},
                                                                    {"read", "-1"},
                                                                    {"write", "-1"},
                                                                    {"reopen", "0"},
                                                                    {"open", "-2"}})
    EXPECT_EQ(t->Text(name), want) << name;
}

}  // namespace

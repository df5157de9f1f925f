// Files, directories, text appending, processes, system figures and server pages on the real
// headless platform.
#include <sys/time.h>

#include <cstdio>
#include <ctime>

#include "tests/lines/LinesPlatform.h"

using namespace zadiz_test;

namespace {

// Runs the binary with --version and turns its "zadiz X.Y.Z" line into the form the script reads
// from GetSysInfoVal("VERSION"). For example, "zadiz 1.2.3\n" gives substr(6, 11 - 6) = "1.2.3",
// so the result is "ZaDiz 1.2.3-DjXms".
std::string VersionText() {
  RunZadiz({"--version"}, "version");
  std::string v = TempRunFolder::ReadFile("version.out");  // "zadiz X.Y.Z\n"
  return "ZaDiz " + v.substr(6, v.find('\n') - 6) + "-DjXms";
}

}  // namespace

TEST_F(LinesPlatform, FileDirectoryProcessAndPageBuiltins) {
  Configure(1, "", "0 = files.zs\n");
  // A 300-character name, used as a path in the too-long cases for FileOpen and RemoveDir.
  const std::string longName(300, 'n');
  // The "%>" inside the string and the one inside the comment do not end the code block; only the
  // last one does. The page.zs check below shows "ab" and "cd" as the two raw pieces, with the
  // code line copied whole between them.
  TempRunFolder::WriteFile("page.msp", "ab<%x = \"%>\"; // %>\n%>cd");
  // An empty page, for the MspToZss case with no content.
  TempRunFolder::WriteFile("empty.msp", "");
  TempRunFolder::WriteFile(
      "files.zs",
      std::string(kPrintHelper) +
          "hd = 0\nx = 0\ns = \"\"\nt = \"\"\nd = 0\nn = 0\nnames = 0\nsizes = 0\ntimes = 0\n"
          "h = 0\ninfo = 0\na = 0\nb = 0\nc = 0\ne = 0\nt0 = 0\n" +
          Results({
              // Handles: 0, 1, then 2 after closing; lines without CR; end of file.
              "FileMove(\"a.txt\", 1)",
              "FileOpen(\"a.txt\", \"w\", hd)",
              "FileWrite(hd, \"l1\\r\\nl2\\r\\n\")",
              "FileWrite(hd, 42)",
              "FileClose(hd)",
              "FileOpen(\"a.txt\", \"r\", hd)",
              "hd",
              "FileReadLine(hd, s)",
              "s",
              "FileReadLine(hd, s)",
              "FileReadLine(hd, s)",
              "s",
              "FileReadLine(hd, s)",
              "s",
              "FileSeek(hd, 0)",
              "FileRead(hd, 2, s)",
              "s",
              "FileSeek(hd, 4)",
              "FileRead(hd, 0, s)",
              "FileClose(hd)",
              "FileOpen(\"a.txt\", \"r\", hd)",
              "FileMapLines(hd, d)",
              "d[\"l2\"];",
              "FileClose(hd)",
              // Closed and never-opened handles.
              "FileReadLine(hd, s)",
              "FileRead(77, 5, s)",
              "s",
              "FileSeek(77, 3)",
              "FileWrite(77, \"x\")",
              "FileClose(77)",
              // Bad paths and modes.
              "FileOpen(\"nosuch/../../x/none.txt\", \"r\", hd)",
              "FileOpen(\"" + longName + "\", \"w\", hd)",
              "MakeDir(\"sub\")",
              "MakeDir(\"sub\")",
              "FileOpen(\"sub\", \"r\", hd)",
              "FileOpen(\"sub\", \"w\", hd)",
              "FileOpen(\"a.txt\", \"q\", hd)",
              "FileCopy(\"sub\", \"c.txt\")",
              "FileCopy(\"a.txt\", \"sub\\\\b.txt\")",
              "FileLenTime(\"sub/b.txt\", n, t)",
              "n",
              "FileLenTime(\"none\", n, t)",
              "FileLenTime(5, n, t)",
              "IsDirExist(\"sub\", x)",
              "x",
              "IsDirExist(\"nothere\", x)",
              "x",
              "GetFileList(\"sub/*.txt\", names, sizes, times)",
              "names[0];",
              "sizes[0];",
              "GetFileList(5, names, 0, 0)",
              "FileMove(\"sub/b.txt\", \"sub/c.txt\")",
              "FileMove(\"sub/c.txt\", 0)",
              "FileMove(\"sub/c.txt\", 2)",
              "FileMove(\"sub/none\", \"x\")",
              "RemoveDir(\"sub\")",
              "RemoveDir(\"sub\")",
              "RemoveDir(\"" + longName + "\")",
              // Text appending: kept open, closed by name; a directory is no file.
              "TextFileAppend(\"log.txt\", \"one\", 1)",
              "TextFileAppend(\"log.txt\", 5, 0)",
              "TextFileAppend(\"log.txt\", \"three\", 3)",
              "TextFileClose(\"log.txt\")",
              "TextFileClose(\"log.txt\")",
              "MakeDir(\"dir2\")",
              "TextFileAppend(\"dir2\", \"x\", 1)",
              // System figures.
              "GetSysInfoVal(\"VERSION\", s)",
              "s",
              "GetSysInfoVal(\"nope\", s)",
              "GetSysInfo(info)",
              "info[\"IsBlock\"];",
              "GetDiskSpace(\"\", a, b)",
              "GetDiskSpace(\"/no/such/dir\", a, b)",
              // Processes: no shell, arguments as written; a time-out ends the program.
              "Exec(\"sh -c \\\"exit 3\\\"\", 5, x)",
              "x",
              "Exec(\"touch \\\"x y.txt\\\" ;z $HOME\", 5, x)",
              "IsDirExist(\"x y.txt\", x)",
              "IsDirExist(\";z\", x)",
              "IsDirExist(\"$HOME\", x)",
              "Exec(\"no-such-program-zadiz\", 1, x)",
              "Exec(\"\", 1, x)",
              "Exec(\"sleep 0.1\", 0, x)",
          }) +
          "GetTick(t0)\n"
          "r = Exec(\"sleep 30\", 0.5, 1)\nP(r)\nGetTick(t)\nt = t - t0;\nr = t < 5000;\nP(r)\n"
          "r = GetMemInfo(a, b, c, e)\nr = r > 0;\nP(r)\n" +
          Results({
              // Server pages.
              "MspToZss(\"page.msp\", \"page.zs\", h)",
              "h[0];",
              "h[1];",
              "MspToZss(\"none.msp\", \"x.zs\", h)",
              "MspToZss(\"empty.msp\", \"x.zs\", h)",
              "MspToZss(\"page.msp\", \"nodir/x.zs\", h)",
              "MspToZss(1, \"x.zs\", h)",
          }) +
          // File times have two-second resolution: an odd second reads as the even one below.
          Results({
              "FileLenTime(\"odd.txt\", n, t)",
              "t",
              "GetFileList(\"odd.txt\", names, sizes, times)",
              "times[0];",
          }) +
          "Print(\"end\")\nSleep(0)\n");
  // The file is created before Start, so it already has the odd timestamp when the script reads
  // it.
  zadiz_test::TempRunFolder::WriteFile("odd.txt", "x");
  struct tm when {};
  when.tm_year = 2024 - 1900;
  // tm_mon counts from 0, so 2 is March. The expected text below reads "20240305".
  when.tm_mon = 2;
  when.tm_mday = 5;
  when.tm_hour = 10;
  when.tm_min = 20;
  // An odd second, 59. Both FileLenTime and GetFileList are expected to report 10:20:58, the even
  // second below it.
  when.tm_sec = 59;
  // With -1, mktime works out daylight saving itself, so the local time written back is 10:20:59
  // whatever the zone's rules are.
  when.tm_isdst = -1;
  // Access time and modification time are both set to the same instant.
  const struct timeval times[2] = {{mktime(&when), 0}, {mktime(&when), 0}};
  ASSERT_EQ(utimes("odd.txt", times), 0);
  Start();
  std::string out = OutputWhenEnds(0, "end", 30000);
  // VersionText() is spliced in where the script printed s after GetSysInfoVal("VERSION"). "ab|cd"
  // comes from h[0] and h[1] after the first MspToZss, and the three error texts come from the
  // missing, empty and unwritable-output MspToZss cases.
  EXPECT_EQ(out,
            "0|0|0|0|0|1|1|2|l1|2|2|42|-1||0|2|l1|4|6|0|2|4|2|0|0|0||0|0|0|-1|-1|0|-1|-1|-1|-1|"
            "-4|0|0|10|-2|-1|0|1|-2|0|1|b.txt|10|-1|0|0|-4|2|0|-1|-1|0|0|0|0|-1|0|-1|0|" +
                VersionText() +
                "|-1|15|0|1|0|0|3|0|0|0|0|-1|-1|2|1|1|1|0|ab|cd|Open error-1|Read error-2|"
                "Open Out-File error-3|-1|0|20240305 10:20:58|1|20240305 10:20:58|end")
      << Errors(0);
  // The generated script first fetches the four shared-memory tables and then prints each raw
  // piece by its index. Code between the markers is copied verbatim, and the script ends with
  // return(0).
  EXPECT_EQ(TempRunFolder::ReadFile("page.zs"),
            "_RawHtml = 0;\nGetShareMem(_lineNo, \"_RawHtml\", _RawHtml);\n_GET = 0;\n"
            "GetShareMem(_lineNo, \"_GET\", _GET);\n_POST = 0;\n"
            "GetShareMem(_lineNo, \"_POST\", _POST);\n_COOKIE = 0;\n"
            "GetShareMem(_lineNo, \"_COOKIE\", _COOKIE);\nPrint(_RawHtml[0]);\n"
            "x = \"%>\"; // %>\nPrint(_RawHtml[1]);\nreturn(0);\n");
  std::string log = TempRunFolder::ReadFile("log.txt");
  // The first two appends come out as plain text plus a newline, with the number 5 written as "5".
  EXPECT_EQ(log.substr(0, 5), "one\n5");
  // The third append, given 3, carries a " [0]: " prefix before its text.
  EXPECT_NE(log.find(" [0]: three\n"), std::string::npos) << log;
  // On a nonzero exit code, the platform's run.err is shown to explain it.
  EXPECT_EQ(Quit(), 0) << TempRunFolder::ReadFile("run.err");
}

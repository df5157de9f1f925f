#pragma once
// The real headless platform with SIP lines, and the independent SIP peers the tests start
// against it on loopback: sipp (scenarios in scenarios/) and baresip (file audio in, its
// recording of what it hears out).
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "tests/lines/LinesPlatform.h"
#include "tests/support/FreePort.h"

namespace zadiz_test {

inline const std::string kScenarios = SIP_SCENARIOS;

// A port for a SIP party to listen on, UDP and TCP alike, on every address. It comes from a band
// below the kernel's ephemeral ports (which hands those to every outgoing connection and to the
// other tests' FreePort) and below the RTP ranges, so nothing but another SIP party can take it
// between this check and the party's own bind.
inline int FreeSipPort() {
  static std::mt19937 pick(std::random_device{}() ^ unsigned(getpid()));
  for (;;) {
    int port = 20000 + int(pick() % 10000);
    if (ProbeBind(SOCK_DGRAM, INADDR_ANY, port) > 0 && ProbeBind(SOCK_STREAM, INADDR_ANY, port) > 0)
      return port;
  }
}

// Starts a program found on PATH with its output in tag.out.
inline pid_t SpawnTool(const std::vector<std::string> &args, const std::string &tag) {
  pid_t pid = fork();
  if (pid == 0) {
    int out = open((tag + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

inline bool HaveTool(const std::string &name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// sipp for one call on loopback; extra holds the scenario, ports and target.
inline pid_t Sipp(const std::vector<std::string> &extra, const std::string &tag) {
  std::vector<std::string> args{"sipp",     "-i",       "127.0.0.1", "-m",        "1",
                                "-nostdin", "-timeout", "30s",       "-trace_err"};
  args.insert(args.end(), extra.begin(), extra.end());
  return SpawnTool(args, tag);
}

// baresip calling uri from folder/name: it sends folder/source (8 kHz mono 16-bit WAV) and
// records what it hears as name/dump-*-dec.wav; it quits after `seconds`.
inline pid_t Baresip(const std::string &folder, const std::string &source, const std::string &uri,
                     int seconds, const std::string &name = "baresip") {
  std::string conf = folder + "/" + name;
  mkdir(conf.c_str(), 0755);
  zadiz_test::TempRunFolder::WriteFile(conf + "/config",
                                       "poll_method epoll\n"
                                       "sip_listen 127.0.0.1:" +
                                           std::to_string(FreeSipPort()) +
                                           "\n"
                                           "audio_source aufile," +
                                           folder + "/" + source +
                                           "\n"
                                           "audio_player aufile," +
                                           conf +
                                           "/unused.wav\n"
                                           "module_path /usr/lib/baresip/modules\n"
                                           "module g711.so\nmodule aufile.so\nmodule sndfile.so\n"
                                           "snd_path " +
                                           conf + "\nmodule_app account.so\nmodule_app menu.so\n");
  zadiz_test::TempRunFolder::WriteFile(conf + "/accounts",
                                       "<sip:phone@127.0.0.1>;regint=0;audio_codecs=PCMA\n");
  zadiz_test::TempRunFolder::WriteFile(conf + "/contacts", "");
  return SpawnTool({"baresip", "-f", conf, "-e", "/dial " + uri, "-t", std::to_string(seconds)},
                   name);
}

struct SipPlatform : LinesPlatform {
  int sipPort = FreeSipPort();

  // Starts the platform; the SIP lines are made before it shows its main log, so a SIP endpoint
  // that could not start has said so on stderr by then.
  void Start() {
    LinesPlatform::Start();
    std::string err = zadiz_test::TempRunFolder::ReadFile("run.err");
    ASSERT_EQ(err.find("SIP lines not started"), std::string::npos) << err;
  }

  void WriteSipCfg(int lines, const std::string &extra = "") {
    int rtp = 30000 + (sipPort % 2000) * 10;
    zadiz_test::TempRunFolder::WriteFile(
        "SIP.cfg", "SIP_LINES_NUM = " + std::to_string(lines) + "\nSIP_LISTEN = 127.0.0.1:" +
                       std::to_string(sipPort) + "\nRTP_PORTS = " + std::to_string(rtp) + "-" +
                       std::to_string(rtp + 9) + "\n" + extra);
  }
};

}  // namespace zadiz_test

// zadiz-boardsim: the board server simulator, and its control client.
//
//   zadiz-boardsim [--config FILE] [--listen ADDR] [--port N] [--ctl PATH] [--speed F]
//   zadiz-boardsim ctl [--ctl PATH] VERB ARGS...
#include "boardsim/SimConfig.h"
#include "boardsim/SimControlClient.h"
#include "boardsim/SimServer.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
SimServer *g_server = nullptr;

void OnSignal(int) {
  if (g_server) g_server->Stop();
}

const char kUsage[] =
    "usage: zadiz-boardsim [--config FILE] [--listen ADDR] [--port N] [--ctl PATH] [--speed F]\n"
    "       zadiz-boardsim ctl [--ctl PATH] VERB ARGS...\n"
    "serves the board protocol on ADDR:N (default 127.0.0.1:9000; port 0 picks a free port and\n"
    "prints it) and a control socket at PATH (default ./zadiz-boardsim.ctl); media runs F times\n"
    "faster than real time (default 1).\n"
    "control verbs (CH = board line index from 0, or KIND:MODULE:CHANNEL):\n"
    "  call CH --from NUMBER --to NUMBER   a far-end call into a line\n"
    "  keys CH DIGITS [--sip]              far-end DTMF keys (--sip: as SIP INFO on VoIP lines)\n"
    "  hangup CH                           the far end hangs up\n"
    "  answer-mode CH answer|ring|busy|reject|noanswer [--after MS]\n"
    "                                      how calls out of CH are answered (after MS of ringing)\n"
    "  answer CH                           the far end answers a call out of CH that rings\n"
    "  say CH FILE                         what the far end of CH says (voice file)\n"
    "  fax CH FILE                         the TIFF document the far end of CH sends\n"
    "  hear CH FILE                        write what the far end of CH hears to FILE (A-law;\n"
    "                                      a .wav name gets a WAV header)\n"
    "  connect CH CH2|off                  one call joins the far ends of CH and CH2: a fax\n"
    "                                      sent on one is received on the other\n"
    "  fail-open DEVICE [off]              the next opens of DEVICE fail\n"
    "  status                              list devices\n"
    "  quit                                stop the simulator\n";

int RunCtl(int argc, char **argv) {
  std::string ctlPath = "zadiz-boardsim.ctl", command;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ctl") == 0 && i + 1 < argc && command.empty()) {
      ctlPath = argv[++i];
      continue;
    }
    if (!command.empty()) command += ' ';
    command += argv[i];
  }
  if (command.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string reply;
  if (!SendSimControl(ctlPath, command, reply)) {
    std::fprintf(stderr, "zadiz-boardsim ctl: %s\n", reply.c_str());
    return 2;
  }
  std::fputs(reply.c_str(), stdout);
  return reply.rfind("OK", 0) == 0 || reply.find("\nOK") != std::string::npos ? 0 : 1;
}
}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "ctl") == 0) return RunCtl(argc, argv);
  std::string configPath, addr = "127.0.0.1", ctlPath = "zadiz-boardsim.ctl";
  int port = 9000;
  double speed = 1.0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool hasValue = i + 1 < argc;
    if (a == "--config" && hasValue)
      configPath = argv[++i];
    else if (a == "--listen" && hasValue)
      addr = argv[++i];
    else if (a == "--port" && hasValue)
      port = std::atoi(argv[++i]);
    else if (a == "--ctl" && hasValue)
      ctlPath = argv[++i];
    else if (a == "--speed" && hasValue)
      speed = std::atof(argv[++i]);
    else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "zadiz-boardsim: unknown argument '%s'\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (port < 0 || port > 65535) {
    std::fprintf(stderr, "zadiz-boardsim: bad port\n");
    return 2;
  }
  SimConfig cfg = DefaultSimConfig();
  std::string error;
  if (!configPath.empty() && !LoadSimConfig(configPath, cfg, error)) {
    std::fprintf(stderr, "zadiz-boardsim: %s: %s\n", configPath.c_str(), error.c_str());
    return 2;
  }
  if (!(speed > 0)) {
    std::fprintf(stderr, "zadiz-boardsim: bad speed factor\n");
    return 2;
  }
  SimServer server(cfg);
  server.SetSpeed(speed);
  if (!server.Bind(addr, port, ctlPath, error)) {
    std::fprintf(stderr, "zadiz-boardsim: %s\n", error.c_str());
    return 1;
  }
  g_server = &server;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGPIPE, SIG_IGN);
  std::printf("zadiz-boardsim listening on %s:%d control %s\n", addr.c_str(), server.Port(),
              ctlPath.c_str());
  std::fflush(stdout);
  server.Run();
  g_server = nullptr;
  return 0;
}

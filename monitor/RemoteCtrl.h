#pragma once
// The monitor server: remote consoles connect over TCP and poll; each poll is answered with every
// line field the console has not seen yet (text and colour indices from the display model) and
// the platform's connection-count text.
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class TagMonitor;
class TagRemoteConn;
class TagChangeTable;

// Which client addresses may connect: comma-separated IPv4 addresses and address/prefix ranges,
// or "*" for every address. The run configuration's MONITOR_ALLOW; the default is loopback only.
class TagAddressAllowList {
public:
  static constexpr const char *kDefault = "127.0.0.0/8";
  // Entries that cannot be read are ignored and returned in *bad (comma-separated).
  explicit TagAddressAllowList(std::string_view list = kDefault, std::string *bad = nullptr);
  bool Allows(const std::string &dottedAddress) const;

private:
  struct Range {
    uint32_t net;
    uint32_t mask;
  };
  std::vector<Range> ranges_;
};

struct TagRemoteSettings {
  int port = 2004;                                    // MONITOR_PORT
  int maxConn = 0;                                    // MONITOR_MAX_CONN (<= 0: no server)
  std::string allow = TagAddressAllowList::kDefault;  // MONITOR_ALLOW
  // A console that sends no poll for this long is disconnected, so connections that never poll
  // cannot hold every slot.
  int idleMs = 30000;
};

class TagRemoteCtrl {
public:
  // Reply layout limits: a reply stops adding fields at kReplyCap bytes; a field text is cut to
  // kFieldTextMax bytes; the status text holds at most kStatusMax - 1 bytes.
  static constexpr size_t kReplyCap = 25000;
  static constexpr size_t kFieldTextMax = 40;
  static constexpr size_t kStatusMax = 512;
  static constexpr size_t kRequestSize = 5;

  // Starts listening on all local addresses when settings.maxConn > 0. The model must outlive
  // the server. panel receives "MonitorServer Running, Conn Num: %d" (or its Chinese form) at
  // start and whenever the count changes.
  TagRemoteCtrl(const TagMonitor &model, const TagRemoteSettings &settings, bool english = false,
                std::function<void(const std::string &)> panel = nullptr);
  ~TagRemoteCtrl();
  TagRemoteCtrl(const TagRemoteCtrl &) = delete;
  TagRemoteCtrl &operator=(const TagRemoteCtrl &) = delete;

  bool Running() const { return listenFd_ >= 0; }
  // The port listened on (useful when settings.port was 0), or -1.
  int Port() const { return port_; }
  int ConnectionCount() const;
  void SetStatusText(std::string_view text);

  // Builds one reply packet into buf (at least kReplyBufferSize bytes) from the fields the table
  // has not reported yet; returns its size.
  static constexpr size_t kReplyBufferSize = kReplyCap + 46 + 5 + kStatusMax + 16;
  static size_t BuildReply(const TagMonitor &model, TagChangeTable &table, const char *status,
                           char *buf);

private:
  void ListenThread();
  void ServerThread();
  bool AddConnection(int fd, const std::string &ip);
  void Disconnect(int fd);
  void Serve(TagRemoteConn &conn);
  void ShowCount();
  void NoteRefused(const std::string &ip);

  const TagMonitor &model_;
  int lineCount_;
  int maxConn_;
  int port_ = -1;
  bool english_;
  TagAddressAllowList allow_;
  std::function<void(const std::string &)> panel_;
  std::atomic<bool> stop_{false};
  int listenFd_ = -1;
  mutable std::mutex lock_;  // the connection map and the status text
  std::map<int, std::shared_ptr<TagRemoteConn>> conns_;
  char status_[kStatusMax] = {};
  std::vector<char> reply_;  // the server thread's packet buffer
  int idleMs_;
  // Refused addresses (listen thread only): when each was last logged, refusals since.
  struct Refusals {
    uint64_t loggedMs = 0;
    uint64_t since = 0;
  };
  std::map<std::string, Refusals> refused_;
  std::thread listenThread_;
  std::thread serverThread_;
};

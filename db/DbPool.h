#pragma once
// Pooled database connections: with DB_MAX_CONN >= 1 a script's handle is a light local proxy
// onto a pool of connections shared by every handle with the same login. A statement borrows a
// connection through a first-come first-served queue and its whole result set is copied into
// the handle's own buffer, so reading never touches the shared connection.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/DataSet.h"
#include "db/DbKinds.h"

namespace zadiz::db {

// Codes of the pooled mode.
inline constexpr int kBadPoolIndex = -10;
inline constexpr int kPoolEmpty = -100;
inline constexpr int kPoolTimeout = -200;

class TagDbConnection;

// The process-wide list of pools. A pool is never removed while the process runs.
class TagDbConnectionsCtrl {
public:
  static TagDbConnectionsCtrl &Instance();
  // The index of the pool for this login with one more user, or -1 when the kind cannot pool.
  int AddUser(int kind, const TagDbOpenArgs &args, int maxConn);
  TagDbConnection *Pool(int index);
  // Waits for a pooled connection, in steps of stepMs, at most tries times (tests shorten it).
  void SetWaitForTests(int tries, int stepMs);
  int Tries() const { return tries_; }
  int StepMs() const { return stepMs_; }

private:
  std::mutex lock_;
  std::vector<std::unique_ptr<TagDbConnection>> pools_;
  int tries_ = 200;
  int stepMs_ = 50;
};

class TagDbConnection {
public:
  TagDbConnection(int kind, const TagDbOpenArgs &args) : kind_(kind), args_(args) {}
  bool Matches(int kind, const TagDbOpenArgs &a) const {
    return kind == kind_ && a.a1 == args_.a1 && a.a2 == args_.a2 && a.a3 == args_.a3;
  }
  // One more user; opens a connection while the users do not exceed maxConn.
  bool AddUser(int maxConn);
  // One user fewer; the last connection goes when users fall below maxConn and the connection
  // count. -1 when there was no user.
  int RemoveUser(int maxConn);
  // Runs sql on a free connection (USE statements on every connection that ran none yet);
  // error receives the connection's error text.
  // With params, sql's placeholders take them (no USE handling then).
  int Exec(const std::string &sql, TagFields &out, std::string &error,
           const TagDbParams *params = nullptr);
  int Connections();
  int Users();

private:
  struct Conn {
    std::unique_ptr<TagDataSet> ds;
    bool busy = false;
    bool useDone = false;
  };
  struct Request {
    std::shared_ptr<Conn> conn;
  };
  void AssignLocked();

  const int kind_;
  const TagDbOpenArgs args_;
  std::mutex lock_;
  std::condition_variable freed_;
  int users_ = 0;
  std::vector<std::shared_ptr<Conn>> conns_;
  std::deque<Request *> queue_;
};

// A script handle in pooled mode.
class TagLocalData : public TagDataSet {
public:
  TagLocalData(int kind, const TagDbOpenArgs &args, int maxConn);
  ~TagLocalData() override;
  int Exec(const std::string &sql) override;
  int ExecParams(const std::string &sql, const TagDbParams &params) override;
  int Rows() override { return buf_.rows; }
  int Cols() override { return static_cast<int>(buf_.cols.size()); }
  int FieldName(int col, std::string &out) override;
  int FieldIndex(const std::string &name) override;
  int GetFieldByName(std::string &out, const std::string &name, int row) override;
  int GetFieldByIndex(std::string &out, int col, int row) override;
  void Close() override;

private:
  TagDbConnection *PoolOrNull();
  TagFields buf_;
  int maxConn_;
  bool closed_ = false;
};

}  // namespace zadiz::db

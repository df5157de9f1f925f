/*
 * Implements the connection pools behind pooled handles. TagDbConnectionsCtrl finds or creates the
 * pool for a login and hands its index to TagLocalData, which keeps it as its status. Each pool
 * opens one connection per user up to maxConn and queues statements, and AssignLocked gives free
 * connections to waiting requests in arrival order. A statement's result is copied into the
 * handle's buffer, and closing the handle removes one user, which can close the pool's last
 * connection once it is idle.
 */
#include "db/DbPool.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace zadiz::db {

TagDbConnectionsCtrl &TagDbConnectionsCtrl::Instance() {
  static TagDbConnectionsCtrl ctrl;
  return ctrl;
}

// Matches compares kind, a1, a2 and a3, so logins that differ only in a4 share a pool. A new pool
// is created only for a pooled kind; otherwise this returns -1.
int TagDbConnectionsCtrl::AddUser(int kind, const TagDbOpenArgs &args, int maxConn) {
  std::lock_guard<std::mutex> g(lock_);
  for (size_t i = 0; i < pools_.size(); ++i)
    if (pools_[i]->Matches(kind, args)) {
      pools_[i]->AddUser(maxConn);
      return static_cast<int>(i);
    }
  const TagDbKindInfo *info = FindDbKind(kind);
  if (!info || !info->pooled) return -1;
  auto pool = std::make_unique<TagDbConnection>(kind, args);
  if (!pool->AddUser(maxConn)) return -1;
  pools_.push_back(std::move(pool));
  return static_cast<int>(pools_.size() - 1);
}

TagDbConnection *TagDbConnectionsCtrl::Pool(int index) {
  std::lock_guard<std::mutex> g(lock_);
  if (index < 0 || index >= static_cast<int>(pools_.size())) return nullptr;
  return pools_[index].get();
}

void TagDbConnectionsCtrl::SetWaitForTests(int tries, int stepMs) {
  tries_ = tries;
  stepMs_ = stepMs;
}

bool TagDbConnection::AddUser(int maxConn) {
  const TagDbKindInfo *info = FindDbKind(kind_);
  if (!info || !info->pooled) return false;
  std::unique_lock<std::mutex> g(lock_);
  ++users_;
  // Example with maxConn 2: the first and second users each open a connection, and a third user
  // opens none and shares them.
  if (users_ > maxConn) return true;
  // A connection that fails to open still joins: it reports its own error when used.
  g.unlock();
  auto conn = std::make_shared<Conn>();
  conn->ds = info->opener(args_);
  conn->ds->kind = kind_;
  g.lock();
  conns_.push_back(std::move(conn));
  // The new connection can go straight to a waiting request.
  AssignLocked();
  freed_.notify_all();
  return true;
}

int TagDbConnection::RemoveUser(int maxConn) {
  std::unique_lock<std::mutex> g(lock_);
  // Example with maxConn 2, 3 users and 2 connections: dropping to 2 users keeps both, and
  // dropping to 1 removes the last connection once it is idle.
  if (users_ <= 0) return -1;
  --users_;
  if (users_ < maxConn && users_ < static_cast<int>(conns_.size())) {
    std::shared_ptr<Conn> last = conns_.back();
    // The shared pointer keeps the connection alive while a statement still holds it.
    freed_.wait(g, [&] { return !last->busy; });
    conns_.erase(std::find(conns_.begin(), conns_.end(), last));
    g.unlock();
    // The data set is destroyed outside the lock.
    last->ds.reset();
  }
  return 0;
}

int TagDbConnection::Connections() {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<int>(conns_.size());
}

int TagDbConnection::Users() {
  std::lock_guard<std::mutex> g(lock_);
  return users_;
}

// Must be called with lock_ held; each free connection goes to the request at the front of the
// queue.
void TagDbConnection::AssignLocked() {
  for (auto &c : conns_) {
    if (queue_.empty()) return;
    if (c->busy) continue;
    c->busy = true;
    queue_.front()->conn = c;
    queue_.pop_front();
  }
}

int TagDbConnection::Exec(const std::string &sql, TagFields &out, std::string &error,
                          const TagDbParams *params) {
  std::unique_lock<std::mutex> g(lock_);
  if (conns_.empty()) return kPoolEmpty;
  // Only an unparameterised statement that starts with "use " or "USE " takes this path; mixed
  // case does not.
  if (!params && (sql.compare(0, 4, "use ") == 0 || sql.compare(0, 4, "USE ") == 0)) {
    // Each connection chooses its database once; later USE statements leave it alone.
    std::vector<std::shared_ptr<Conn>> todo;
    for (auto &c : conns_)
      if (!c->useDone) {
        // Each connection that has run no USE yet is waited for and reserved. The USE then runs on
        // all of them outside the lock, error keeps the last failure's text, and the pool's
        // connection count is returned.
        freed_.wait(g, [&] { return !c->busy; });
        c->busy = c->useDone = true;
        todo.push_back(c);
      }
    const int n = static_cast<int>(conns_.size());
    g.unlock();
    for (auto &c : todo)
      if (c->ds->FetchAll(sql, out) < 0) error = c->ds->lastError;
    g.lock();
    for (auto &c : todo) c->busy = false;
    AssignLocked();
    freed_.notify_all();
    return n;
  }
  Request req;
  // req lives on this stack frame. It always leaves the queue before the return, through
  // AssignLocked or the erase below.
  queue_.push_back(&req);
  auto &ctrl = TagDbConnectionsCtrl::Instance();
  // Freed connections wake the waiters at once; the limit is the time of all tries together.
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::milliseconds(static_cast<int64_t>(ctrl.Tries()) * ctrl.StepMs());
  while (true) {
    AssignLocked();
    if (req.conn || std::chrono::steady_clock::now() >= deadline) break;
    freed_.wait_until(g, std::min(deadline, std::chrono::steady_clock::now() +
                                                std::chrono::milliseconds(ctrl.StepMs())));
  }
  if (!req.conn) {
    queue_.erase(std::find(queue_.begin(), queue_.end(), &req));
    return kPoolTimeout;
  }
  std::shared_ptr<Conn> conn = req.conn;
  g.unlock();
  // Runs outside the lock; busy keeps other requests off the borrowed connection.
  int r = params ? conn->ds->FetchAllParams(sql, *params, out) : conn->ds->FetchAll(sql, out);
  error = conn->ds->lastError;
  g.lock();
  conn->busy = false;
  AssignLocked();
  freed_.notify_all();
  return r;
}

TagLocalData::TagLocalData(int kind, const TagDbOpenArgs &args, int maxConn) : maxConn_(maxConn) {
  this->kind = kind;
  status = TagDbConnectionsCtrl::Instance().AddUser(kind, args, maxConn);
  // A negative status is the failure DbOpen logs and refuses.
  if (status < 0) lastError = "Open: kind " + std::to_string(kind) + " has no pooled connections";
}

TagLocalData::~TagLocalData() { Close(); }

TagDbConnection *TagLocalData::PoolOrNull() {
  return status < 0 ? nullptr : TagDbConnectionsCtrl::Instance().Pool(status);
}

int TagLocalData::Exec(const std::string &sql) {
  // Buffer and error are cleared first, so a failed statement leaves no rows from the one before.
  buf_.Clear();
  lastError.clear();
  TagDbConnection *pool = PoolOrNull();
  if (!pool || closed_) return kBadPoolIndex;
  return pool->Exec(sql, buf_, lastError);
}

int TagLocalData::ExecParams(const std::string &sql, const TagDbParams &params) {
  buf_.Clear();
  lastError.clear();
  TagDbConnection *pool = PoolOrNull();
  if (!pool || closed_) return kBadPoolIndex;
  return pool->Exec(sql, buf_, lastError, &params);
}

int TagLocalData::FieldName(int col, std::string &out) {
  out.clear();
  if (col < 0 || col >= Cols()) return -1;
  out = buf_.cols[col].name;
  return 0;
}

int TagLocalData::FieldIndex(const std::string &name) {
  for (size_t i = 0; i < buf_.cols.size(); ++i)
    if (strcasecmp(buf_.cols[i].name.c_str(), name.c_str()) == 0) return static_cast<int>(i);
  return -1;
}

int TagLocalData::GetFieldByName(std::string &out, const std::string &name, int row) {
  int col = FieldIndex(name);
  if (col < 0) {
    out.clear();
    return -1;
  }
  return GetFieldByIndex(out, col, row);
}

int TagLocalData::GetFieldByIndex(std::string &out, int col, int row) {
  out.clear();
  if (col < 0 || col >= Cols()) return -1;
  if (row < 1 || row > buf_.rows) return -2;
  std::string_view v = buf_.Value(row, col);
  // Values are cut to 4096 bytes. The return is the copied length, -1 for a bad column and -2 for
  // a row outside 1..rows.
  out.assign(v.data(), std::min<size_t>(v.size(), 4096));
  return static_cast<int>(out.size());
}

void TagLocalData::Close() {
  if (closed_) return;
  closed_ = true;
  buf_.Clear();
  // closed_ makes this run once, and the destructor calls it too, so a handle removes its pool
  // user only once.
  if (TagDbConnection *pool = PoolOrNull()) pool->RemoveUser(maxConn_);
}

}  // namespace zadiz::db

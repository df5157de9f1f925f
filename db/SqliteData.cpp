// The embedded kind: a database file in the run folder, no server needed.
#include <sqlite3.h>

#include <string>

#include "db/SqlBackEnds.h"

namespace zadiz::db {

namespace {

constexpr int kBusyWaitMs = 5000;  // lines sharing one file wait for each other's writes

class TagSqliteData : public TagStoredData {
public:
  explicit TagSqliteData(const std::string &path) {
    if (path.empty()) {
      status = -1;
      lastError = "Open: no database file";
      return;
    }
    if (sqlite3_open_v2(ScriptPath(path).c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
      lastError = db_ ? sqlite3_errmsg(db_) : "Open: out of memory";
      status = -1;
      Close();
      return;
    }
    sqlite3_busy_timeout(db_, kBusyWaitMs);
  }
  ~TagSqliteData() override { Close(); }

  int Exec(const std::string &sql) override {
    lastError.clear();
    result_.Clear();
    if (!db_) {
      lastError = "Open: not connected";
      return -1;
    }
    // Every statement of the text runs in turn; the last one that returns columns leaves its rows.
    const char *p = sql.c_str();
    const char *end = p + sql.size();
    int changed = 0;
    while (p < end) {
      sqlite3_stmt *st = nullptr;
      const char *tail = nullptr;
      if (sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &st, &tail) != SQLITE_OK)
        return Fail(nullptr);
      p = tail;
      if (!st) continue;  // blank or a comment
      const int cols = sqlite3_column_count(st);
      TagStoredResult r;
      for (int c = 0; c < cols; ++c) {
        const char *n = sqlite3_column_name(st, c);
        r.names.emplace_back(n ? n : "");
        r.declared.push_back(0);
      }
      int rc;
      while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        std::vector<std::string> row(cols);
        for (int c = 0; c < cols; ++c) {
          const unsigned char *t = sqlite3_column_text(st, c);
          if (t) row[c].assign(reinterpret_cast<const char *>(t), sqlite3_column_bytes(st, c));
        }
        r.rows.push_back(std::move(row));
      }
      if (rc != SQLITE_DONE) return Fail(st);
      sqlite3_finalize(st);
      if (cols > 0) {
        r.present = true;
        result_ = std::move(r);
        changed = 0;
      } else {
        changed = sqlite3_changes(db_);
      }
    }
    return changed;
  }
  void Close() override {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
  }

private:
  int Fail(sqlite3_stmt *st) {
    lastError = sqlite3_errmsg(db_);
    if (st) sqlite3_finalize(st);
    result_.Clear();
    return -1;
  }

  sqlite3 *db_ = nullptr;
};

}  // namespace

std::unique_ptr<TagDataSet> OpenSqliteData(const TagDbOpenArgs &a) {
  return std::make_unique<TagSqliteData>(a.a1);
}

}  // namespace zadiz::db

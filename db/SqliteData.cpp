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

  int Exec(const std::string &sql) override { return Run(sql, nullptr); }
  int ExecParams(const std::string &sql, const TagDbParams &params) override {
    return Run(sql, &params);
  }
  void Close() override {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
  }

private:
  // Binds the next values of params to st's placeholders; false when too few are left.
  bool Bind(sqlite3_stmt *st, const TagDbParams &params, size_t &next) {
    const int n = sqlite3_bind_parameter_count(st);
    if (next + static_cast<size_t>(n) > params.size()) return false;
    for (int k = 1; k <= n; ++k) {
      const TagDbParam &p = params[next++];
      switch (p.kind) {
        case TagDbParam::kNull: sqlite3_bind_null(st, k); break;
        case TagDbParam::kInt: sqlite3_bind_int64(st, k, p.i); break;
        case TagDbParam::kFloat: sqlite3_bind_double(st, k, p.f); break;
        case TagDbParam::kText:
          sqlite3_bind_text(st, k, p.text.data(), static_cast<int>(p.text.size()),
                            SQLITE_TRANSIENT);
          break;
      }
    }
    return true;
  }
  int Mismatch(sqlite3_stmt *st, const std::string &sql, size_t values) {
    if (st) sqlite3_finalize(st);
    result_.Clear();
    lastError = ParamCountError(PlaceholderOffsets(sql).size(), values);
    return kParamMismatch;
  }

  int Run(const std::string &sql, const TagDbParams *params) {
    lastError.clear();
    result_.Clear();
    if (!db_) {
      lastError = "Open: not connected";
      return -1;
    }
    // Counted first: no statement of the text runs with values that do not fit.
    if (params && PlaceholderOffsets(sql).size() != params->size())
      return Mismatch(nullptr, sql, params->size());
    // Every statement of the text runs in turn; the last one that returns columns leaves its rows.
    const char *p = sql.c_str();
    const char *end = p + sql.size();
    int changed = 0;
    size_t next = 0;  // the first value not bound yet
    while (p < end) {
      sqlite3_stmt *st = nullptr;
      const char *tail = nullptr;
      if (sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &st, &tail) != SQLITE_OK)
        return Fail(nullptr);
      p = tail;
      if (!st) continue;  // blank or a comment
      if (params && !Bind(st, *params, next)) return Mismatch(st, sql, params->size());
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
    if (params && next != params->size()) return Mismatch(nullptr, sql, params->size());
    return changed;
  }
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

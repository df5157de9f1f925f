#pragma once
// The back-end kinds DbOpen knows. Each back end registers the function that opens one of its
// connections; whether a kind joins the shared connection pools is part of its registration.
#include <functional>
#include <memory>
#include <string>

#include "db/DataSet.h"

namespace zadiz::db {

enum TagDbKind : int {
  DB_KIND_DBF = 0,
  DB_KIND_DBLIB = 1,
  DB_KIND_ODBC = 4,
  DB_KIND_MYSQL = 5,
  DB_KIND_NKT = 7,
  DB_KIND_SQLITE = 8,
};

struct TagDbOpenArgs {
  std::string a1, a2, a3, a4;
};

// Opens a connection; never returns nullptr (a failed open is a data set with status < 0).
using TagDbOpener = std::function<std::unique_ptr<TagDataSet>(const TagDbOpenArgs &)>;

// pooled: handles of this kind share pools when DB_MAX_CONN >= 1; otherwise they stay direct
// (DBF, the embedded kind) or are refused in pooled mode (refuseInPool).
void RegisterDbKind(int kind, TagDbOpener opener, bool pooled, bool refuseInPool = false);

struct TagDbKindInfo {
  TagDbOpener opener;
  bool pooled = false;
  bool refuseInPool = false;
};
// nullptr for an unknown kind.
const TagDbKindInfo *FindDbKind(int kind);

// A path written by a script: both separators are accepted.
std::string ScriptPath(const std::string &p);

}  // namespace zadiz::db

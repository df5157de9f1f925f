#include "db/SqlBackEnds.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "log/Log.h"

namespace zadiz::db {

void RegisterSqlBackEnds() {
  // A file of the run folder: every handle owns its connection, also with DB_MAX_CONN set.
  RegisterDbKind(DB_KIND_DBF, OpenDbfData, false);
  RegisterDbKind(DB_KIND_SQLITE, OpenSqliteData, false);
  RegisterDbKind(DB_KIND_MYSQL, OpenMySqlData, true);
  RegisterDbKind(DB_KIND_ODBC, OpenOdbcData, true);
  RegisterDbKind(DB_KIND_DBLIB, OpenSybData, true);
  // The Nkt library keeps its own connections: a pooled handle of it is refused.
  RegisterDbKind(DB_KIND_NKT, OpenNktDbData, false, true);
}

std::vector<std::string> ClientLibraries(const char *envVar,
                                         std::initializer_list<const char *> defaults) {
  const char *chosen = std::getenv(envVar);
  if (chosen && *chosen) return {chosen};
  return std::vector<std::string>(defaults.begin(), defaults.end());
}

void *LoadClientLibrary(const std::string &name) {
  void *lib = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) RawLogF("LoadLibrary('%s') : -1.", name.c_str());
  return lib;
}

void MarkLibraryMissing(TagDataSet &ds, TagSqlLog &log, const std::string &library) {
  ds.status = -1;
  ds.lastError = "Load " + library + " fail!";
  log.Write(ds.lastError);
}

void RawLogF(const char *fmt, const char *arg) {
  char text[1024];
  std::snprintf(text, sizeof text, fmt, arg);
  WriteRawLog(text);
}

}  // namespace zadiz::db

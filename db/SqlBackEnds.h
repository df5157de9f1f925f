#pragma once
// Registration of every back-end kind with DbOpen.
#include <dlfcn.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "db/DataSet.h"
#include "db/DbKinds.h"
#include "db/SqlLog.h"

namespace zadiz::db {

void RegisterSqlBackEnds();

std::unique_ptr<TagDataSet> OpenSqliteData(const TagDbOpenArgs &a);
std::unique_ptr<TagDataSet> OpenMySqlData(const TagDbOpenArgs &a);
std::unique_ptr<TagDataSet> OpenDbfData(const TagDbOpenArgs &a);
std::unique_ptr<TagDataSet> OpenOdbcData(const TagDbOpenArgs &a);
std::unique_ptr<TagDataSet> OpenSybData(const TagDbOpenArgs &a);
std::unique_ptr<TagDataSet> OpenNktDbData(const TagDbOpenArgs &a);

// The client library files a back end tries in turn: only the one the environment variable
// names when it is set (a library kept outside the system's folders, or a test), else the
// defaults.
std::vector<std::string> ClientLibraries(const char *envVar,
                                         std::initializer_list<const char *> defaults);
// dlopen with the raw-log line of a library that cannot be loaded; nullptr then.
void *LoadClientLibrary(const std::string &name);
// Looks a function of a loaded library up by name (nullptr when it has none).
template <class F>
void FindSym(void *lib, F &f, const char *name) {
  f = reinterpret_cast<F>(dlsym(lib, name));
}
// A connection whose client library is missing: status -1, and "Load <library> fail!" as its
// error text and in its log.
void MarkLibraryMissing(TagDataSet &ds, TagSqlLog &log, const std::string &library);
// A raw-log line with one text argument.
void RawLogF(const char *fmt, const char *arg);

}  // namespace zadiz::db

#pragma once
// The database builtins (DbOpen ... DbExecMap) and the back ends they reach.

namespace zadiz::db {

// Where the database family reads its two settings of the run configuration. They are read when
// a statement needs them, since the configuration is read after the families register (and
// again on a reload). An empty source reads as the default.
struct TagDbSettings {
  int (*maxConn)() = nullptr;           // DB_MAX_CONN: > 0 pools connections (default 0)
  bool (*bitfieldIsDigit)() = nullptr;  // DB_BITFIELD_IS_DIGIT (default false)
};

// Registers the back-end kinds, the per-line handle table and the builtin rows with the sources
// of the settings; the number of rows registered.
int RegisterDbFamily(const TagDbSettings &settings = {});

// Replaces the sources of the settings (set before lines run).
void SetDbSettings(const TagDbSettings &settings);
int DbMaxConn();
bool DbBitfieldIsDigit();

}  // namespace zadiz::db

#pragma once
// The database builtins (DbOpen ... DbExecMap) and the back ends they reach.

namespace zadiz::db {

// Registers the back-end kinds, the per-line handle table and the builtin rows; the number of
// rows registered.
int RegisterDbFamily();

}  // namespace zadiz::db

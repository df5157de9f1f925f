#include "db/SqlBackEnds.h"

namespace zadiz::db {

void RegisterSqlBackEnds() {
  // A file of the run folder: every handle owns its connection, also with DB_MAX_CONN set.
  RegisterDbKind(DB_KIND_SQLITE, OpenSqliteData, false);
}

}  // namespace zadiz::db

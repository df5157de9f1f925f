#include "db/SqlBackEnds.h"

namespace zadiz::db {

void RegisterSqlBackEnds() {
  // A file of the run folder: every handle owns its connection, also with DB_MAX_CONN set.
  RegisterDbKind(DB_KIND_DBF, OpenDbfData, false);
  RegisterDbKind(DB_KIND_SQLITE, OpenSqliteData, false);
  RegisterDbKind(DB_KIND_MYSQL, OpenMySqlData, true);
  RegisterDbKind(DB_KIND_ODBC, OpenOdbcData, true);
}

}  // namespace zadiz::db

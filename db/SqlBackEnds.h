#pragma once
// Registration of every back-end kind with DbOpen.
#include <memory>

#include "db/DataSet.h"
#include "db/DbKinds.h"

namespace zadiz::db {

void RegisterSqlBackEnds();

std::unique_ptr<TagDataSet> OpenSqliteData(const TagDbOpenArgs &a);
std::unique_ptr<TagDataSet> OpenMySqlData(const TagDbOpenArgs &a);
std::unique_ptr<TagDataSet> OpenDbfData(const TagDbOpenArgs &a);
std::unique_ptr<TagDataSet> OpenOdbcData(const TagDbOpenArgs &a);

}  // namespace zadiz::db

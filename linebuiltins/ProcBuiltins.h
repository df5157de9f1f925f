#pragma once
// Registers Exec, GetDiskSpace, GetMemInfo, GetSysInfo and GetSysInfoVal; the number of rows
// registered.
int RegisterProcessBuiltins();

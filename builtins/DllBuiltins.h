#pragma once
// Registers DllLoad, DllFunction, DllFree, DllFreeAll and the call statement of declared plug-in
// functions; the number of rows registered.
int RegisterDllBuiltins();

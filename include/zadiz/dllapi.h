/* ZaDiz plug-in interface: what a shared object called from scripts receives.
 *
 * A script loads a plug-in with DllLoad("name.so", hd), declares each function it calls with
 * DllFunction(hd, "name", count), and then calls it like a builtin: name(a, b, ...). Every
 * plug-in function has this C signature and is exported under its plain name:
 *
 *     int32_t name(int32_t count, ZsDllArg *args);
 *
 * args holds one record per script argument, in order. The function's return value becomes the
 * statement's result. After a normal return, every argument that is a variable (not a constant
 * or literal) takes back the record's type, ival and fval: a function can turn an integer into a
 * float by setting type = ZS_FLOAT and fval. A string argument's bytes may be changed in place
 * within its size (ival); changing an argument into a string, dictionary or function is refused
 * (the old value stays). Functions run on the calling line's thread and may be entered by
 * several lines at once. */
#ifndef ZADIZ_DLLAPI_H
#define ZADIZ_DLLAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Type codes of script values. */
enum {
  ZS_NULL = 0,
  ZS_STR = 1,
  ZS_INT = 2,
  ZS_FLOAT = 3,
  ZS_MAP = 4,
  ZS_FUNC = 5
};

/* One argument: 32 bytes. */
typedef struct ZsDllArg {
  int32_t type;      /* offset 0: ZS_NULL ... ZS_FUNC */
  int32_t reserved0; /* offset 4: not set */
  char *str;         /* offset 8: a string's bytes, zero-terminated; NULL for other types */
  int32_t ival;      /* offset 16: an integer's value, a string's size (length + 1), a
                        dictionary's handle */
  int32_t reserved;  /* offset 20: not set */
  double fval;       /* offset 24: a float's value */
} ZsDllArg;

typedef int32_t (*ZsDllFunc)(int32_t count, ZsDllArg *args);

#ifdef __cplusplus
}
static_assert(sizeof(ZsDllArg) == 32, "ZsDllArg is 32 bytes");
static_assert(offsetof(ZsDllArg, str) == 8 && offsetof(ZsDllArg, ival) == 16 &&
                  offsetof(ZsDllArg, fval) == 24,
              "ZsDllArg field offsets are part of the plug-in interface");
#endif

#endif

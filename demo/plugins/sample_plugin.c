/* A ZaDiz plug-in to copy: three functions a script can call.
 *
 * Build:  cc -shared -fPIC -I<zadiz>/include -o sample_plugin.so sample_plugin.c
 * Script:
 *     hd = 0
 *     DllLoad("sample_plugin.so", hd)
 *     DllFunction(hd, "add_numbers", 2)
 *     DllFunction(hd, "halve", 1)
 *     DllFunction(hd, "shout", 1)
 *     n = add_numbers(2, 3.5)      // n = 5 (the return value is an integer)
 *     x = 7
 *     halve(x)                     // x is now the float 3.5
 *     s = "hello"
 *     shout(s)                     // s is now "HELLO"
 *     DllFree(hd)
 */
#include <ctype.h>

#include "zadiz/dllapi.h"

/* The number an argument holds, whatever its type (0 for other types). */
static double number_of(const ZsDllArg *a) {
  if (a->type == ZS_INT) return a->ival;
  if (a->type == ZS_FLOAT) return a->fval;
  return 0;
}

/* Returns the sum of its two numeric arguments, truncated to an integer. */
int32_t add_numbers(int32_t count, ZsDllArg *args) {
  if (count != 2) return -1;
  return (int32_t)(number_of(&args[0]) + number_of(&args[1]));
}

/* Halves a number in place: the variable passed becomes a float. */
int32_t halve(int32_t count, ZsDllArg *args) {
  if (count != 1 || (args[0].type != ZS_INT && args[0].type != ZS_FLOAT)) return -1;
  args[0].fval = number_of(&args[0]) / 2;
  args[0].type = ZS_FLOAT;
  return 0;
}

/* Upper-cases a string in place (its size never changes). Returns its length. */
int32_t shout(int32_t count, ZsDllArg *args) {
  if (count != 1 || args[0].type != ZS_STR || !args[0].str) return -1;
  int32_t n = 0;
  for (char *p = args[0].str; *p; ++p, ++n) *p = (char)toupper((unsigned char)*p);
  return n;
}

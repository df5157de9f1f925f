/*
 * Registers each string, number, date and regular-expression builtin under its keyword by giving
 * RegisterBuiltin a factory, then returns how many registrations reported success. TagStrlen is
 * bound twice, under "Strlen(" and "Len(", so the 32 keywords map to 31 classes.
 */
#include "builtins/StringFamily.h"

#include <memory>

#include "builtins/DateBuiltins.h"
#include "builtins/RegexBuiltins.h"
#include "builtins/StrBuiltins.h"
#include "engine/EngineBuiltins.h"

namespace zadiz::builtins {

namespace {

// The returned factory builds a new T from the context's argument list on each call; only the
// keyword and the type differ between rows.
template <class T>
bool Bind(const char *keyword) {
  return RegisterBuiltin(keyword, [](TagBuiltinContext &ctx) -> std::unique_ptr<TagOper> {
    return std::make_unique<T>(ctx.args);
  });
}

}  // namespace

int RegisterStringFamily() {
  // A braced array initialiser evaluates its elements left to right, so rows are registered in the
  // listed order.
  const bool done[] = {
      Bind<TagType>("Type("),
      Bind<TagInt>("Int("),
      Bind<TagFloat>("Float("),
      Bind<TagStr>("Str("),
      Bind<TagHex>("Hex("),
      Bind<TagStrlen>("Strlen("),
      Bind<TagStrlen>("Len("),
      Bind<TagSubstr>("Substr("),
      Bind<TagStrstr>("Strstr("),
      Bind<TagStrstrEx>("StrstrEx("),
      Bind<TagStrcmp>("Strcmp("),
      Bind<TagAsc>("Asc("),
      Bind<TagChr>("Chr("),
      Bind<TagReplstr>("Replstr("),
      Bind<TagRepeatstr>("Repeatstr("),
      Bind<TagTrim>("Trim("),
      Bind<TagUpper>("Upper("),
      Bind<TagLower>("Lower("),
      Bind<TagAnlyStr>("AnlyStr("),
      Bind<TagGetMapItem>("GetMapItem("),
      Bind<TagRand>("Rand("),
      Bind<TagStrToUnicode>("StrToUnicode("),
      Bind<TagUnicodeToStr>("UnicodeToStr("),
      Bind<TagDatetime>("Datetime("),
      Bind<TagGetTick>("GetTick("),
      Bind<TagAfterDaysDate>("AfterDaysDate("),
      Bind<TagTime>("Time("),
      Bind<TagGetDateStr>("GetDateStr("),
      Bind<TagMakeTime>("MakeTime("),
      Bind<TagEreg>("Ereg("),
      Bind<TagEregRepl>("EregRepl("),
      Bind<TagEregSplit>("EregSplit("),
  };
  int n = 0;
  for (bool ok : done) n += ok;
  return n;
}

}  // namespace zadiz::builtins

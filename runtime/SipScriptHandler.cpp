/*
 * Adapts a script function value to ZsSipScriptHandler: Run copies the SIP arguments into the
 * function's parameters, runs it for the caller, and copies the parameters back out. A recursive
 * mutex serializes Run with IsFunction, ParamCount and Detach. Detach unregisters the handler
 * before marking it detached, so a callback that already took it gets -100.
 */
#include "runtime/SipScriptHandler.h"

#include "engine/TagTelBasic.h"
#include "engine/TagVar.h"

TagScriptSipHandler::TagScriptSipHandler(ZsSipEvent event, const TagVar &value, TagTelBasic *caller)
    : event_(event), caller_(caller) {
  // Any value that is not a function leaves func_ null, which IsFunction and Run report as not a
  // function.
  if (value.Type() == VT_FUNC) func_ = value.Function();
}

bool TagScriptSipHandler::IsFunction() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return !detached_ && func_ != nullptr;
}

int TagScriptSipHandler::ParamCount() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return detached_ || !func_ ? 0 : func_->ParamCount();
}

int TagScriptSipHandler::Run(std::vector<ZsSipArg> &args) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  // Detached between the native callback's checks and here: as for no registration.
  if (detached_) return -100;
  if (!func_) return -101;
  // Only as many arguments as both sides hold are copied; for example, four arguments and a
  // three-parameter function fill and read back three.
  const int n = std::min(static_cast<int>(args.size()), func_->ParamCount());
  for (int i = 0; i < n; ++i) {
    if (args[size_t(i)].isInt)
      func_->Param(i).SetInt(args[size_t(i)].i);
    else
      func_->Param(i).SetStr(args[size_t(i)].s);
  }
  func_->RunFunction(caller_);
  for (int i = 0; i < n; ++i) {
    const TagVar &p = func_->Param(i);
    ZsSipArg &a = args[size_t(i)];
    a.isInt = p.Type() == VT_INT;
    if (a.isInt)
      a.i = p.IntSlot();
    else
      a.s = p.ToText(false);
  }
  const int r = func_->RetVal().ToInt();
  if (func_->RetVal().Type() == VT_MAP) func_->RetVal().SetInt(0);  // nobody takes it over here
  return r;
}

void TagScriptSipHandler::Detach() {
  UnregisterSipHandler(event_, this);
  std::lock_guard<std::recursive_mutex> lock(mu_);
  detached_ = true;
}

#pragma once
// A script function value registered as the handler of a SIP event (SetOnSipGetAccPwd( and the
// like). The event arrives on the SIP layer's thread and runs the function there, in the context
// of the script that registered it. The registering program detaches its handlers when it is
// destroyed; from then on the handler is refused as if nothing were registered.
#include <mutex>
#include <vector>

#include "runtime/SipCallbacks.h"

class TagTelBasic;
class TagVar;

class TagScriptSipHandler : public ZsSipScriptHandler {
public:
  // value: the registered script value (a function or not); caller: the registering program.
  TagScriptSipHandler(ZsSipEvent event, const TagVar &value, TagTelBasic *caller);
  bool IsFunction() const override;
  int ParamCount() const override;
  int Run(std::vector<ZsSipArg> &args) override;
  // Unregisters (when still registered) and waits for a running event to finish.
  void Detach();

private:
  ZsSipEvent event_;
  // Held while the function runs: Detach from another thread waits for it; the function itself
  // may register a new handler (which detaches this one) without deadlocking.
  mutable std::recursive_mutex mu_;
  TagTelBasic *func_ = nullptr;
  TagTelBasic *caller_ = nullptr;
  bool detached_ = false;
};

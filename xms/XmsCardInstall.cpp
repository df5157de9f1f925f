#include "xms/XmsCardInstall.h"

#include "runtime/TelDrive.h"
#include "xms/XmsCard.h"

void InstallXmsBoardCard() {
  TagTelDrive::SetBoardCardFactory([](const TagRunCfg *) -> std::unique_ptr<TagZsCard> {
    TagXmsContext::Instance();
    return std::make_unique<TagXmsCard>();
  });
}

namespace {
// Linked whole into the platform binary, this installs the board card before main runs. It must
// come after the line manager's own globals in the link (see xms/CMakeLists.txt): their
// initialisation would otherwise reset the factory.
struct BoardCardRegistrar {
  BoardCardRegistrar() { InstallXmsBoardCard(); }
} g_registrar;
}  // namespace

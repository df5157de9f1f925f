#include "xms/XmsCardInstall.h"

#include "runtime/TelDrive.h"
#include "xms/XmsCard.h"

void InstallXmsBoardCard() {
  TagTelDrive::SetBoardCardFactory([](const TagRunCfg *) -> std::unique_ptr<TagZsCard> {
    TagXmsContext::Instance();
    return std::make_unique<TagXmsCard>();
  });
}

/*
 * Registers the factory for board cards with the line manager. Without a configured server the
 * factory yields no card. Otherwise it warns once per process about unknown XMS.cfg keys, on
 * stderr and in the board log, then brings the process-wide context into being and builds a card
 * on it.
 */
#include "xms/XmsCardInstall.h"

#include <cstdio>
#include <mutex>

#include "runtime/CfgKeys.h"
#include "runtime/TelDrive.h"
#include "xms/XmsConfig.h"
#include "xms/XmsLogOut.h"
#include "xms/XmsCard.h"
#include "platform/RunFolder.h"

void InstallXmsBoardCard(bool serverConfigured) {
  TagTelDrive::RegisterCardType(
      CARD_BOARD, "board",
      [serverConfigured](const TagRunCfg *) -> std::unique_ptr<TagZsCard> {
        if (!serverConfigured) return nullptr;
        static std::once_flag warned;  // XMS.cfg is read once per process
        std::call_once(warned, [] {
          for (const std::string &w :
               UnknownCfgKeysInFile(ConfigPath("XMS.cfg"), {XmsCfgKeyNames(), true, false})) {
            std::fprintf(stderr, "zadiz: warning: %s\n", w.c_str());
            XmsWriteLogAlways("%s", w.c_str());
          }
        });
        TagXmsContext::Instance();
        return std::make_unique<TagXmsCard>();
      },
      "PhyCard");
}

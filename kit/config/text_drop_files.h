// The readers of the line-oriented drop files. Each opens its file in
// DropFilePath, takes the lines it knows into the door record and closes it,
// or ends the program through DropFileFatal when the file cannot be opened.
#pragma once

#include "kit/config/door_settings.h"

namespace kit {

void ReadDorinfo(DoorSettings& door);      // DORINFOn.DEF (QUICK, RBBS)
void ReadInfoBbs(DoorSettings& door);      // INFO.BBS (PHOENIX)
void ReadChainTxt(DoorSettings& door);     // CHAIN.TXT (WWIV)
void ReadCallinfoBbs(DoorSettings& door);  // CALLINFO.BBS (CALLINFO)
void ReadDoorSys(DoorSettings& door);      // DOOR.SYS (WC30, DOORSYS)
void ReadSfdoorsDat(DoorSettings& door);   // SFDOORS.DAT (SPITFIRE)
void ReadJumperDat(DoorSettings& door);    // JUMPER.DAT (2AM)
void ReadTribbsSys(DoorSettings& door);    // TRIBBS.SYS (TRIBBS)
// DOOR32.SYS (DOOR32). A remote call is on COM1: the line the sysop named
// for it, else the handle the file gives.
void ReadDoor32Sys(DoorSettings& door);

}  // namespace kit

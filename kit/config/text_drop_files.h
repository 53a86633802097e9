// The readers of the line-oriented drop files. Each opens its file in
// DropFilePath, takes the lines it knows into the door record and closes it,
// or ends the program through DropFileFatal when the file cannot be opened.
#pragma once

namespace kit {

void ReadDorinfo();      // DORINFOn.DEF (QUICK, RBBS)
void ReadInfoBbs();      // INFO.BBS (PHOENIX)
void ReadChainTxt();     // CHAIN.TXT (WWIV)
void ReadCallinfoBbs();  // CALLINFO.BBS (CALLINFO)
void ReadDoorSys();      // DOOR.SYS (WC30, DOORSYS)
void ReadSfdoorsDat();   // SFDOORS.DAT (SPITFIRE)
void ReadJumperDat();    // JUMPER.DAT (2AM)
void ReadTribbsSys();    // TRIBBS.SYS (TRIBBS)
// DOOR32.SYS (DOOR32). A remote call is on COM1: the line the sysop named
// for it, else the handle the file gives.
void ReadDoor32Sys();

}  // namespace kit

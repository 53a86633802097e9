// The caller's alias, kept from call to call in the alias file "user.dat":
// one line "alias,LASTNAME,FIRSTNAME" for each caller who chose one.
#pragma once

#include <string>

#include "kit/config/short_string.h"

namespace door {

// One line of the alias file.
struct AliasRecord {
  kit::ShortString<255> Alias;
  kit::ShortString<30> LastName;
  kit::ShortString<30> FirstName;
};

// The line's text, without its line end.
std::string FormatAliasRecord(const AliasRecord& record);

// The alias the alias file keeps for the caller the drop file named, read
// without asking and without ending the program on a failure (empty then,
// and for a caller without one): for the log's line at the call's start.
// What it read is kept for the title's look-up (LookUpAlias).
std::string StoredAlias();

// Settles Bar.CurrentAlias at the title screen; the alias file exists afterwards.
// Takes what StoredAlias read for the same caller, else reads the file.
void LookUpAlias();
// Asks a caller without an alias whether they want one and records it.
void AskForAlias();
// The C entry of the main menu: a new alias, rewritten into the alias file.
void ChangeAlias();

}  // namespace door

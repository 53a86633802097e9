/*
 * Draws the chance of a visit and the number of the quip from the platform's random source, then
 * writes the visit in colour at the cursor.
 */
#include "door/bartender.h"

#include <string>

#include "door/screen.h"
#include "platform/env.h"

namespace door {
namespace {
constexpr int kVisitOdds = 20;
constexpr int kVisitNumber = 7;
}  // namespace

bool BartenderComesOver() {
  // Next counts from 0, so a draw of 6 brings him over.
  return platform::CurrentEnv().random->Next(kVisitOdds) + 1 == kVisitNumber;
}

int PickQuip() {
  return platform::CurrentEnv().random->Next(static_cast<int>(QuipTable.size())) + 1;
}

void BartenderVisit() {
  Color(7);
  WriteLine();
  WriteLine("Vorbo wanders over to where you're sitting and rasps ...");
  int quip = PickQuip();
  Color(12);
  WriteLine(" \"" + std::string(QuipTable[static_cast<std::size_t>(quip - 1)]) + "\"");
  Color(7);
  WriteLine("...he limps back to the bar.....");
  WriteLine();
  WriteLine();
  WriteLine();
}

}  // namespace door

// Vorbo the bartender, who now and then wanders over during a listing of
// the messages with one of his fourteen quips.
#pragma once

#include <array>
#include <string_view>

namespace door {

// The words of each quip, numbered 1 to 14 in this order; a visit shows
// them between double quotes.
inline constexpr std::array<std::string_view, 14> QuipTable{
    "HEY!  WHEN YA GONNA PAY UP YER TAB?",
    "DER'S GONNA BE A FIGHT!  STAY LOW!",
    "BET ON DUFUS IN DA THOIRD AT BELMONT!",
    "DAT SLEEZE-BALL IN DA CORNER LOOKS LIKE A COP!",
    "DA JERK WIT DA HAT KEEPS WINKING AT YA!",
    "TELL MICKEY BEHIND DA BAR DA NEXT ROUND'S ON ME!",
    "TIP:  PLAY 2-5-6 IN TONIGHT'S LOTTERY.",
    "DON'T ORDER FRENCH FRIES.  COOKIE JUST CUT HIS FINGER OFF.",
    "YA LEFT YUR HEADLIGHTS ON.",
    "I THINK...DER-FORE I IS!",
    "WHATSA NICE PERSON LIKE YOU DOING HERE?",
    "NEVER BET DALLAS!",
    "IS DIS DOOR RIGESTIRED?",
    "I OUGHTA SELL DIS PLACE AND GET A REAL JOB!",
};

// The draw after every message of a listing: a number from 1 to 20, and a
// 7 brings the bartender over.
bool BartenderComesOver();
// A quip number from 1 to 14, each as likely as the others.
int PickQuip();
// Writes the visit at the cursor: 7 lines, the colour left at 7.
void BartenderVisit();

}  // namespace door

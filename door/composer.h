// The message composer, the A entry of the main menu: up to three lines of
// 69 characters typed with a word wrap at the end of the first two, shown
// for review in a colour of the caller's choice, then saved or dropped. The
// message in the making is Bar.Composer.
#pragma once

#include "door/bar_state.h"

namespace door {

// Resets the composer and draws the editor with its ruler; the cursor ends
// at (1, 4).
void BeginMessage();
// Takes keys until Escape, Enter on the third line, 210 counted keys or a
// key past position 210; after the last two (the text is full) the keys
// typed ahead are dropped.
void EditMessage();
// Cuts the three lines out of the typed text, each at its first "~".
void FinishMessage();
void ShowReview();
// The review loop: C steps the colour, Y saves, N drops.
void ReviewAndSave();

}  // namespace door

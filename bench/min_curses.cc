// The least a full-screen terminal program does before it can show a
// prompt: set up the terminal, draw one line, wait for a key. The start-up
// benchmark's reference for the local door.
#include <curses.h>

int main() {
  initscr();
  cbreak();
  noecho();
  mvaddstr(10, 10, "curses ready");
  refresh();
  getch();
  endwin();
  return 0;
}

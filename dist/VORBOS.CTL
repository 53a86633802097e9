; VORBOS.CTL - the control file of the VORBOS door
;
; The door reads this file from its own directory when it starts. A line
; whose first or second character is ";" is a comment. A keyword comes
; first, in any case, and its value follows after one or more blanks; words
; are separated by blanks only (a tab is part of a word). Keywords that take
; the rest of the line (SYSOPFIRST, SYSOPLAST, BBSNAME, PAUSECODE) take
; everything after the keyword, so keep comments on lines of their own.
; Numbers are decimal, or hexadecimal after a "$" ($1F is 31); anything
; else (a letter, a decimal point, a blank at the end) counts as 0.
;
; Command-line switches, written directly after the letter (/C2, /PC:\BBS):
;   /Bn    open the serial port at n bits per second (LOCKBAUD below wins)
;   /Cn    COM port n (COMPORT below wins)
;   /L     local logon: ask for the name at the keyboard, whatever BBSTYPE says
;   /Mxx   read VORBOSxx.CTL instead of this file (up to 2 characters)
;   /Nn    node number n
;   /Pdir  directory of the drop file (/P/home/bbs/node1 on Linux; letter
;          case does not matter)
;   /R     the caller has RIP graphics when the call is local
;   /V     local screen off (a notice instead of the door's text)
;   /W     give up time slices through the multiplex call (on Linux only the
;          start-up line naming the system changes: the door sleeps alike)
;   /E     accepted, no effect
; For a local logon the first argument may also be the node number:
;   vorbos 2

; ---- The BBS ---------------------------------------------------------------

; Which drop file the BBS writes:
;   LOCAL     none: the door asks for a name at the local keyboard
;   QUICK     DORINFOn.DEF (n is the node number), graphics as with COLOR1
;   RBBS      DORINFOn.DEF
;   PCB12     PCBOARD.SYS, PCBoard 12 layout
;   PCB14     PCBOARD.SYS, PCBoard 14 layout
;   PCB15     PCBOARD.SYS, PCBoard 15 layout with the RIP flag
;   WWIV      CHAIN.TXT
;   PHOENIX   INFO.BBS
;   CALLINFO  CALLINFO.BBS
;   WC30      DOOR.SYS (DOORSYS is the same)
;   DOORSYS   DOOR.SYS
;   SPITFIRE  SFDOORS.DAT
;   2AM       JUMPER.DAT
;   TRIBBS    TRIBBS.SYS
;   DOOR32    DOOR32.SYS; a remote call is on COM1, the line the file names
;             unless DOOR_COM1 names it (see the README)
BBSTYPE LOCAL

; The sysop's name: the local logon offers it when the answer is empty.
SYSOPFIRST TOVAK
SYSOPLAST MERIDO

; The name of the board.
BBSNAME The Tinwhistle BBS

; Read with DORINFOn.DEF only: one more step of graphics (1 becomes ANSI),
; as QUICK does by itself. Remove the ";" to use it.
;COLOR1

; ---- Time ------------------------------------------------------------------

; The most minutes a caller may stay in the door, whatever the drop file says.
MAXTIME 999

; The status line on the sysop's screen, with the time limit: ON or OFF.
; With OFF the time limit is not enforced either.
STATUS ON

; ---- The serial port -------------------------------------------------------

; On Linux the caller's line is what DOOR_COM1 to DOOR_COM4 name (a serial
; device, standard I/O or a socket from the BBS; see the README), whichever
; driver the door uses, and the settings of a PC's ports below change
; little: leave them out unless a line says otherwise.

; The COM port of the caller (1 to 4), that is which DOOR_COMn; most drop
; files name it themselves, and a value here wins over the /C switch.
;COMPORT 1

; Open the port at this rate instead of the caller's connect rate (for a
; modem locked at one rate). 0 or none: the connect rate. Only a serial
; device has a rate; a socket, a pty or a pipe takes no notice.
;LOCKBAUD 38400

; Drive the line through the door's FOSSIL layer instead of its built-in
; driver. The caller sees no difference; the sysop does: a serial device
; gets one of the FOSSIL rates (300 to 38400; 57600 and 115200 become
; 38400), and a line that cannot be opened is only a warning (the call then
; ends as carrier lost) where the built-in driver stops with an error that
; names DOOR_COMn. XFOSSIL: the same, with the line taken as the BBS set it
; up: the door sets no rate and throws away what was waiting at its start.
;FOSSIL
;XFOSSIL

; Address (hexadecimal, without "$" or "h") and interrupt line of each port
; for the built-in driver of a PC. Read, and not used on Linux: DOOR_COMn
; names the line.
;PORT1 3F8 4
;PORT2 2F8 3
;PORT3 3E8 4
;PORT4 2E8 3

; ---- The sysop's screen ----------------------------------------------------

; Colours of the status line: foreground 0 to 15, background 0 to 7
; (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown, 7 grey,
; 8 to 15 their bright forms).
STATFORE 7
STATBACK 1

; COLOR: the local screen shows the caller's colours. MONO: it keeps its
; own (the caller still sees colour).
COLOR

; ---- Other -----------------------------------------------------------------

; A pause code text kept for the door (the door itself does not use it).
PAUSECODE @PAUSE@

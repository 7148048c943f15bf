#!/bin/sh
# The desktop face looks every Windows procedure up by name when first used;
# none may be bound at load time, or a missing one would stop the program
# before it starts. Fails when korvane.exe imports any of them.
set -eu
objdump=${1:?objdump}
exe=${2:?korvane.exe}
imports=$("$objdump" -p "$exe")
echo "$imports" | grep -q "DLL Name" || { echo "no import table read from $exe"; exit 1; }
found=0
for p in RegisterClassExW CreateWindowExW DefWindowProcW GetMessageW TranslateMessage DispatchMessageW \
         PostQuitMessage PostMessageW SendMessageW SetWindowTextW GetWindowTextW GetWindowTextLengthW \
         EnableWindow ShowWindow SetForegroundWindow LoadIconW SetTimer KillTimer CreatePopupMenu \
         AppendMenuW TrackPopupMenu GetCursorPos DestroyMenu FillRect FrameRect DrawTextW CreateSolidBrush \
         SetTextColor SetBkColor SetBkMode CreateFontW Shell_NotifyIconW SetWindowTheme DwmSetWindowAttribute; do
  if echo "$imports" | grep -Eq "^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+$p\$"; then
    echo "imported at build time: $p"
    found=1
  fi
done
exit $found

#ifndef DRIVER_CMDLINE_H
#define DRIVER_CMDLINE_H
// The bootstrap's command line; no platform calls.

// 1 when any argument after the program's own name is /S or /quiet, in any
// letter case. Arguments are split as the C runtime splits them (blanks and
// tabs outside double quotes; backslashes escape a quote), so a quoted "/S"
// counts and a folder named " /S" in the program's path does not. Every
// other argument is ignored. A null text gives 0.
int HasUnattendedSwitch(const wchar_t* commandLine);
#endif

#ifndef UTL_LOG_H
#define UTL_LOG_H
#include <windows.h>

#include "utl/text.h"

// Plain-text diagnostic logs in "c:\PelmoLog", one file per log name and day;
// the first line of a day removes the same weekday's files of earlier weeks.
// Nothing here reports a failure: a line that cannot be written is lost.
// Lines are written, and old files removed, only through handles shown to be
// regular files of the real directory: when "c:\PelmoLog" or the day's log
// name is a link, a junction, a second hard link or not what it should be,
// the line is lost; an old file of that kind is left in place. The
// directory's permissions are left alone.
#define UTL_LOG_DIR "c:\\PelmoLog"

void WriteSetupLog(const char* msg);                          // setupYYYYMMDDWW.log
void WriteModuleLog(const char* module, const char* msg);     // <module>YYYYMMDDWW.log
void utl_WriteLog(const char* module, const char* msg, int detail); // stp_<module>...
// Hex dump of len bytes as one utility-log entry; 1 when written.
int utl_WriteLogBytes(const char* module, const void* data, unsigned len, int detail);
// Appends the hex dump text to out; 0 when module or data is missing.
int bytes2String(const char* module, const void* data, unsigned len, Text& out);

// Detail switch of the utility log, off at start.
void utl_SetLogDetailSwitch(int on);
int utl_GetLogDetailSwitch();

// The log directory and each log name's file of the day are opened and
// checked once, then held for the run (a new day's file replaces the old
// one). This closes them all; the next line opens and checks afresh.
void utl_CloseLogs();

// A copy of the setup log in a file the caller names (a full or relative
// path, in any script): from the call on, every setup-log line is also
// appended there. It is opened as the day's logs are: made when missing,
// never through a link, and used only when its handle shows a regular file
// with one name whose final path is the full path asked for; a file made
// here that fails the check is deleted through its handle. Held, shared for
// reading and writing, until utl_CloseSetupLogCopy. 0 with *err when it
// cannot be used (UTL_LOG_COPY_REFUSED when it is not a plain file at its
// own name); no copy is kept then.
enum { UTL_LOG_COPY_PATH_CHARS = 1100 };
#define UTL_LOG_COPY_REFUSED ERROR_CANT_RESOLVE_FILENAME
int utl_OpenSetupLogCopy(const wchar_t* path, DWORD* err);
void utl_CloseSetupLogCopy();

// Clock seam for tests: lines are stamped and filed by this clock. Null
// restores the local time.
typedef void (*LogClockFn)(SYSTEMTIME* now);
void utl_SetLogClock(LogClockFn clock);
// Seam for tests: the next newly created log file fails its check, as one
// that landed elsewhere would.
void utl_FailNextNewLogCheck();

// Builds the date stamp "%04u%02u%02u%02u" (year, month, day, weekday).
void utl_LogDateStamp(const SYSTEMTIME& t, char out[16]);
#endif

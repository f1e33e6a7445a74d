// Profile manager: settings kept under an application name and a key in an
// INI text file.
//
// File format (bytes, lines end in "\n"; "\r\n" is read as well):
//   [APP]                  one section per application name
//   KEY=text               a text value, taken as written (backslashes too)
//   KEY=hex:00ff1a         a data value, two hex digits per byte
//   KEY=" a\tb \"c\" "     a quoted text value, for text that would not read
//                          back the same unquoted: blanks at either end, control
//                          characters, or a start of "hex:" or a double quote.
//                          Escapes: \\ \" \n \r \t \xHH.
//   ["A]PP"]  "K=EY"=v     names are quoted the same way when they hold
//                          "]" / "=", blanks at either end, control characters,
//                          or start with a quote (a key also with "[", ";", "#")
//   ; comment              lines starting with ";" or "#"
// Blanks around names, "=" and unquoted values, and blank lines, are ignored
// on reading; text values hold no zero bytes. Lines that cannot be read (and
// every line below a damaged section header) are skipped when reading but
// kept, like comments and unknown sections and keys, when the file is
// rewritten. The first of several equal keys counts.
//
// Every call reads the file afresh, so handles and programs see each other's
// writes. A write changes the one value and replaces the whole file through a
// synced temporary file in the same directory, so the file on disk is always
// either the old or the new profile; an advisory lock on the directory keeps
// programs writing at once from losing each other's keys. A profile without
// write permission is never replaced.
//
// Text values are C strings: their size is the length plus the terminator.
// A data value read as a string ends at its first zero byte; a text value read
// as data includes its terminator.
#pragma once

#include "../dos/os2def.h"

// Opens the profile at the host path given (relative to the current
// directory), creating an empty file when it is missing. Returns 0 when the
// file cannot be read or created, is not a regular file, or is over 16 MiB.
// Null or empty application and key names are never found nor written.
HINI PrfOpenProfile(HAB hab, PCSZ pszFileName);
BOOL PrfCloseProfile(HINI hini);

// TRUE with the value's size in bytes when the key exists.
BOOL PrfQueryProfileSize(HINI hini, PCSZ pszApp, PCSZ pszKey, PULONG pulReqLen);

// *pulBuffLen gives the buffer size and receives the value's size. A buffer
// too small for the whole value is left untouched and the call fails, with
// the size it needs in *pulBuffLen.
BOOL PrfQueryProfileData(HINI hini, PCSZ pszApp, PCSZ pszKey, PVOID pBuffer,
                         PULONG pulBuffLen);

// Copies the value (or pszDefault when the key is missing) as a zero-terminated
// text, cut to fit cchBufferMax bytes. Returns the bytes copied including the
// terminator, 0 when nothing was found and no default given.
ULONG PrfQueryProfileString(HINI hini, PCSZ pszApp, PCSZ pszKey, PCSZ pszDefault,
                            PVOID pBuffer, ULONG cchBufferMax);

// A null pData (or pszData) deletes the key; the application goes with its
// last key.
BOOL PrfWriteProfileData(HINI hini, PCSZ pszApp, PCSZ pszKey, PVOID pData,
                         ULONG cchDataLen);
BOOL PrfWriteProfileString(HINI hini, PCSZ pszApp, PCSZ pszKey, PCSZ pszData);

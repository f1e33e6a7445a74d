// Basic types of the program's platform interface, shared by every part of the
// platform layer and by the program's code.
#pragma once

#include <cstdint>

typedef unsigned char BYTE;
typedef unsigned char UCHAR;
typedef char CHAR;
typedef short SHORT;
typedef unsigned short USHORT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t BOOL;
typedef void VOID;
typedef void* PVOID;
typedef char* PSZ;
typedef const char* PCSZ;
typedef char* PCH;
typedef BYTE* PBYTE;
typedef ULONG* PULONG;
typedef LONG* PLONG;
typedef USHORT* PUSHORT;
typedef ULONG APIRET;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#define NULLHANDLE 0UL

// Handles of the window system and the profile manager are 32-bit, 0 meaning none.
typedef ULONG LHANDLE;
typedef LHANDLE HAB;
typedef LHANDLE HWND;
typedef LHANDLE HINI;

// Largest full path of the program's drive form, and a path component.
#define CCHMAXPATH 260
#define CCHMAXPATHCOMP 256

// <windows.h> as Tarnwick includes it: lean, without min/max macros, and
// without wingdi's ERROR/RGB/TRANSPARENT macros, which would meet our names
// (WorkerEventType::Error). Include this instead of <windows.h>, on Windows only.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOGDI
#define NOGDI
#endif
#include <windows.h>
#ifdef ERROR
#undef ERROR
#endif
#endif

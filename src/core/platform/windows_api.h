// SPDX-License-Identifier: GPL-3.0-or-later
// <windows.h> as Tarnwick includes it: lean and without min/max macros.
// Include this instead of <windows.h>, on Windows only.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

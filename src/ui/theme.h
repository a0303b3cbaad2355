// SPDX-License-Identifier: GPL-3.0-or-later
// The window's colours: 테마 시스템 / 밝게 / 어둡게 for the whole application
// (the main window, its dialogs and the preview), applied through Qt's
// application style and palette. GUI thread only.
#pragma once

#include <QPalette>
#include <QString>

#include "core/vocabulary/enums.h"

namespace tarnwick {

// Whether the desktop asks applications for dark colours: Windows' "app
// mode" (AppsUseLightTheme 0), elsewhere a platform palette whose window
// colour is dark (a dark desktop theme).
bool desktop_prefers_dark();

// Whether `theme` comes out dark on a desktop that prefers dark or not.
constexpr bool is_dark(Theme theme, bool desktop_dark) {
    return theme == Theme::Dark || (theme == Theme::System && desktop_dark);
}

// The palette of the dark look, made for the Fusion style: readable text,
// a visible selection and disabled texts that stay legible.
QPalette dark_palette();

// Applies `theme` to the running application. Dark is the Fusion style with
// dark_palette(); light is the style the application started with and that
// style's own palette (a light desktop's look stays native).
void apply_theme(Theme theme, bool desktop_dark);

// The Korean names of the choices, in the order of the enumeration.
QString theme_text(Theme theme);

}  // namespace tarnwick

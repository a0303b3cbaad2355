// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/theme.h"

#include <QApplication>
#include <QColor>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>

namespace tarnwick {

namespace {

// A colour counts as dark below the middle of the lightness scale.
bool is_dark_colour(const QColor& colour) { return colour.lightness() < 128; }

struct StartingLook {
    QString style_name;
    QPalette palette;
};

// The style the application had before the first theme was applied (the
// platform's), remembered once so that 밝게 can go back to it.
const StartingLook& starting_look() {
    // Filled on the first call and fixed from then on, so that call has to come before anything
    // changes the style or palette.
    static const StartingLook look = [] {
        StartingLook l;
        // The name is kept, not the pointer: the application owns its style and may delete it when
        // another is set.
        if (QStyle* style = QApplication::style()) l.style_name = style->name();
        l.palette = QApplication::palette();
        return l;
    }();
    return look;
}

}  // namespace

// On Windows the setting is read afresh at each call. Elsewhere the answer is taken once from the
// current palette and kept, so the first call has to come before apply_theme installs a palette of
// its own.
bool desktop_prefers_dark() {
#ifdef _WIN32
    const QSettings personalize(
        QStringLiteral(
            "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
        QSettings::NativeFormat);
    const QVariant light = personalize.value(QStringLiteral("AppsUseLightTheme"));
    // The value may be absent, which counts as light; a stored 0 means dark.
    if (light.isValid()) return light.toInt() == 0;
    return false;
#else
    // The platform theme (a desktop's dark GTK or KDE theme) shows in the
    // palette the application started with.
    static const bool dark = is_dark_colour(QGuiApplication::palette().color(QPalette::Window));
    return dark;
#endif
}

QPalette dark_palette() {
    const QColor window(45, 45, 48);
    const QColor base(30, 30, 32);
    const QColor text(232, 232, 232);
    const QColor disabled_text(130, 130, 135);
    const QColor highlight(42, 130, 218);
    // setColor without a group writes the active, inactive and disabled colours alike, so the
    // disabled exceptions have to follow the general ones or they would be overwritten.
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(40, 40, 43));
    p.setColor(QPalette::ToolTipBase, QColor(60, 60, 64));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(150, 150, 155));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(55, 55, 59));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(255, 90, 90));
    p.setColor(QPalette::Light, QColor(75, 75, 80));
    p.setColor(QPalette::Midlight, QColor(62, 62, 66));
    p.setColor(QPalette::Mid, QColor(38, 38, 40));
    p.setColor(QPalette::Dark, QColor(25, 25, 27));
    p.setColor(QPalette::Shadow, QColor(10, 10, 10));
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(90, 160, 240));
    p.setColor(QPalette::LinkVisited, QColor(160, 120, 230));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, disabled_text);
    }
    // A selection in a disabled control turns grey instead of blue, so it does not look active.
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(70, 70, 75));
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, disabled_text);
    return p;
}

// Can be called repeatedly to switch back and forth: each branch compares the current style's name
// first and replaces the style only when it differs. The palette is set on every call, after the
// style, so that it is the one left in force.
void apply_theme(Theme theme, bool desktop_dark) {
    // Must stay ahead of both branches: on the first call this records the look that the light
    // branch later restores.
    const StartingLook& start = starting_look();
    if (is_dark(theme, desktop_dark)) {
        // compare() returns 0 for equal names, so the condition is true when the style is
        // something other than Fusion.
        if (QApplication::style()->name().compare(QStringLiteral("fusion"), Qt::CaseInsensitive))
            QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(dark_palette());
        return;
    }
    if (QApplication::style()->name().compare(start.style_name, Qt::CaseInsensitive)) {
        // create() returns null for a name it does not know; the current style then stays, and
        // only the palette below changes.
        if (QStyle* style = QStyleFactory::create(start.style_name)) QApplication::setStyle(style);
    }
    // A dark desktop's palette would come back with the style: the light
    // look takes the style's own.
    QApplication::setPalette(is_dark_colour(start.palette.color(QPalette::Window))
                                 ? QApplication::style()->standardPalette()
                                 : start.palette);
}

QString theme_text(Theme theme) {
    switch (theme) {
        case Theme::System:
            return QStringLiteral("시스템");
        case Theme::Light:
            return QStringLiteral("밝게");
        case Theme::Dark:
            return QStringLiteral("어둡게");
    }
    // Reached only by a value outside the three enumerators, which gives an empty text. With no
    // default case, a compiler can warn when a new enumerator is left without a name.
    return {};
}

}  // namespace tarnwick

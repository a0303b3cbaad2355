// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop program's entry: Korean texts for Qt's own widgets too, a font
// with Hangul, the saved settings, the main window and the event loop.
#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QObject>
#include <QStringList>
#include <QTranslator>

#include "core/settings/settings_file.h"
#include "ui/main_window.h"

namespace {

// Qt's own texts (file dialog, entry context menus, message boxes) in Korean.
void install_korean_translation(QApplication& app, QTranslator& translator) {
    const QLocale korean(QLocale::Korean, QLocale::SouthKorea);
    QLocale::setDefault(korean);
    const QStringList folders = {
        QLibraryInfo::path(QLibraryInfo::TranslationsPath),
        QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
    };
    for (const QString& folder : folders) {
        if (translator.load(korean, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
            QApplication::installTranslator(&translator);
            return;
        }
    }
    (void)app;
}

// The first family that has Hangul wins: Windows' own, then common Linux ones.
void use_hangul_font(QApplication& app) {
    QFont font = app.font();
    font.setFamilies({QStringLiteral("Malgun Gothic"), QStringLiteral("NanumGothic"),
                      QStringLiteral("NanumBarunGothic"), QStringLiteral("Noto Sans CJK KR"),
                      QStringLiteral("Noto Sans KR"), QStringLiteral("UnDotum"),
                      QStringLiteral("Apple SD Gothic Neo")});
    QApplication::setFont(font);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Windows draws the title bars dark on a dark desktop only when asked,
    // through an option of Qt's platform plug-in; the window's own colours
    // come from the 테마 setting.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "windows:darkmode=1");
#endif
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QTranslator translator;
    install_korean_translation(app, translator);
    use_hangul_font(app);

    auto* window = new tarnwick::MainWindow(tarnwick::load_settings());
    // The window deletes itself when it has closed; the loop ends with it.
    QObject::connect(window, &QObject::destroyed, &app, &QCoreApplication::quit);
    window->show();
    return app.exec();
}

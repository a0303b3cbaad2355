// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop program's entry: one window per user (a second start hands its
// paths to the running window and ends), Korean texts for Qt's own widgets
// too, a font with Hangul, the program's icon, the saved settings, the main
// window with the paths of the command line, and the event loop.
//
//   tarnwick [PATH...]   files and folders to add, as 파일 추가 / 폴더 추가 would
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QObject>
#include <QStringList>
#include <QTranslator>

#include <chrono>
#include <cstdio>
#include <string>

#include "core/platform/paths.h"
#include "core/settings/settings_file.h"
#include "ui/main_window.h"
#include "ui/single_instance.h"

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

// Every size rendered from resources/tarnwick.svg at build time.
QIcon program_icon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/tarnwick-%1.png").arg(size), QSize(size, size));
    return icon;
}

// The arguments after the program's name, as given (Qt reads the wide
// command line on Windows, so Korean names survive).
tarnwick::Handoff command_line_handoff() {
    tarnwick::Handoff handoff;
    handoff.working_directory = QDir::currentPath().toStdString();
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i)
        handoff.paths.push_back(arguments[i].toStdString());
    return handoff;
}

// Set, the window says on standard output when it listens and writes each
// path it receives from another start, one a line: lets a test see both.
constexpr const char* ECHO_RECEIVED_VARIABLE = "TARNWICK_ECHO_RECEIVED";

// How long a second start waits for the running window's answer.
constexpr std::chrono::milliseconds HANDOFF_TIMEOUT{5000};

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
    const tarnwick::Handoff handoff = command_line_handoff();

    // A window already runs: it gets the paths and comes to the front. Two
    // starts at once race for the name; the loser finds the winner next time.
    tarnwick::SingleInstance instance(tarnwick::instance_name());
    bool listening = false;
    std::string problem;
    for (int attempt = 0; attempt < 3 && !listening; ++attempt) {
        const auto outcome =
            tarnwick::hand_over(instance.name(), handoff, HANDOFF_TIMEOUT, &problem);
        if (outcome == tarnwick::HandoffOutcome::Delivered) return 0;
        // A window that listens but does not answer is hung; this start
        // opens its own window rather than lose the paths.
        if (outcome == tarnwick::HandoffOutcome::Failed) break;
        listening = instance.listen(&problem);
    }
    if (!listening)
        std::fprintf(stderr, "tarnwick: no single window (%s); opening another\n", problem.c_str());

    QTranslator translator;
    install_korean_translation(app, translator);
    use_hangul_font(app);
    QApplication::setWindowIcon(program_icon());

    auto* window = new tarnwick::MainWindow(tarnwick::load_settings());
    // The window deletes itself when it has closed; the loop ends with it.
    QObject::connect(window, &QObject::destroyed, &app, &QCoreApplication::quit);
    const bool echo = qEnvironmentVariableIsSet(ECHO_RECEIVED_VARIABLE);
    if (echo && listening) {
        std::printf("listening: %s\n", instance.name().c_str());
        std::fflush(stdout);
    }
    QObject::connect(&instance, &tarnwick::SingleInstance::paths_received, window,
                     [window, echo](const tarnwick::PathList& paths) {
                         if (echo) {
                             for (const auto& path : paths)
                                 std::printf("received: %s\n", tarnwick::path_text(path).c_str());
                             std::fflush(stdout);
                         }
                         window->add_paths_from_outside(paths);
                         window->bring_to_front();
                     });
    window->show();
    window->add_paths_from_outside(tarnwick::resolve_handoff(handoff));
    return app.exec();
}

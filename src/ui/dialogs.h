// SPDX-License-Identifier: GPL-3.0-or-later
// Native dialogs and message boxes behind a small interface, so that tests can
// answer them: picking files and a folder, an error box, a yes/no question,
// a list of files with what went wrong with each, and handing a file or
// folder to the desktop's default program. The native implementation uses
// QFileDialog, QMessageBox, FileProblemsDialog and QDesktopServices with
// Korean texts; the windows take a Dialogs* and fall back to native_dialogs(),
// and the tests hand them their own (tests/support). GUI thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include <QDialog>
#include <QString>

class QWidget;

namespace tarnwick {

// One file of a problem list and what went wrong with it.
struct FileProblem {
    QString file;
    QString reason;
    friend bool operator==(const FileProblem&, const FileProblem&) = default;
};

// A list of files with their problems, two columns, and a "닫기" button.
// Built completely by the constructor, so a test can read it without
// running it (the text is the QLabel "problems_text", the list the
// QTreeWidget "problems_table"); NativeDialogs shows it modally.
class FileProblemsDialog : public QDialog {
    Q_OBJECT
  public:
    FileProblemsDialog(QWidget* owner, const QString& title, const QString& text,
                       const std::vector<FileProblem>& problems);
};

class Dialogs {
  public:
    virtual ~Dialogs() = default;

    // Several existing files; empty when the dialog was cancelled.
    virtual std::vector<std::filesystem::path> open_files(QWidget* owner, const QString& title,
                                                          const QString& filter) = 0;
    // One folder, starting in `start` (the platform's choice when empty);
    // absent when the dialog was cancelled.
    virtual std::optional<std::filesystem::path> choose_folder(
        QWidget* owner, const std::filesystem::path& start) = 0;
    // Modal error box with one "확인" button.
    virtual void show_error(QWidget* owner, const QString& title, const QString& text) = 0;
    // Modal question with "예" and "아니요"; true for "예".
    virtual bool ask_yes_no(QWidget* owner, const QString& title, const QString& text) = 0;
    // Modal question with a button per choice, `default_choice` taking
    // Enter; the index of the one clicked, or nothing when the box was
    // closed (Esc, the title bar's close).
    virtual std::optional<int> ask_choice(QWidget* owner, const QString& title, const QString& text,
                                          const std::vector<QString>& choices,
                                          int default_choice) = 0;
    // Modal list of files with their problems (FileProblemsDialog), `text` above it.
    virtual void show_file_problems(QWidget* owner, const QString& title, const QString& text,
                                    const std::vector<FileProblem>& problems) = 0;
    // Opens a file or folder with the desktop's default program; false when
    // the desktop could not.
    virtual bool open_with_desktop(const std::filesystem::path& path) = 0;
};

class NativeDialogs : public Dialogs {
  public:
    std::vector<std::filesystem::path> open_files(QWidget* owner, const QString& title,
                                                  const QString& filter) override;
    std::optional<std::filesystem::path> choose_folder(QWidget* owner,
                                                       const std::filesystem::path& start) override;
    void show_error(QWidget* owner, const QString& title, const QString& text) override;
    bool ask_yes_no(QWidget* owner, const QString& title, const QString& text) override;
    std::optional<int> ask_choice(QWidget* owner, const QString& title, const QString& text,
                                  const std::vector<QString>& choices, int default_choice) override;
    void show_file_problems(QWidget* owner, const QString& title, const QString& text,
                            const std::vector<FileProblem>& problems) override;
    bool open_with_desktop(const std::filesystem::path& path) override;
};

// The program's one NativeDialogs, for a window that was given no other.
Dialogs& native_dialogs();

}  // namespace tarnwick

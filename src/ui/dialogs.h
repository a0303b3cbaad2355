// Native dialogs and message boxes behind a small interface, so that tests can
// answer them: picking files and a folder, an error box, a yes/no question,
// a list of files with what went wrong with each, and handing a file or
// folder to the desktop's default program. The native implementation uses
// QFileDialog, QMessageBox, FileProblemsDialog and QDesktopServices with
// Korean texts; the tests bring their own (tests/support). GUI thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include <QDialog>
#include <QString>

class QLabel;
class QTreeWidget;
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
// running it; NativeDialogs shows it modally.
class FileProblemsDialog : public QDialog {
    Q_OBJECT
  public:
    FileProblemsDialog(QWidget* owner, const QString& title, const QString& text,
                       const std::vector<FileProblem>& problems);

    QLabel* text_label = nullptr;
    QTreeWidget* table = nullptr;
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
    void show_file_problems(QWidget* owner, const QString& title, const QString& text,
                            const std::vector<FileProblem>& problems) override;
    bool open_with_desktop(const std::filesystem::path& path) override;
};

// The dialogs used where none is passed explicitly: the native ones unless a
// test installed others. install_dialogs(nullptr) restores the native ones.
Dialogs& current_dialogs();
void install_dialogs(Dialogs* dialogs);

}  // namespace tarnwick

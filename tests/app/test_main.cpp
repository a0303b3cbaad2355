// SPDX-License-Identifier: GPL-3.0-or-later
// The real program started twice: the second start hands its paths (resolved
// in its own working folder) to the first and ends at once with success; the
// first receives them once and in order; after the first has crashed, the
// next start takes the name over. Each program runs headless with its own
// settings folder and a private channel name.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <string>
#include <vector>

#include "core/platform/paths.h"
#include "support/qt_environment.h"
#include "support/test_support.h"
#include "support/widget_helpers.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// The bounds only keep a broken build from hanging the run.
constexpr int kStartMs = 30000;
constexpr int kExitMs = 30000;

class TwoStarts : public ::testing::Test {
  protected:
    void TearDown() override {
        for (QProcess* process : {&first_, &second_}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(kExitMs);
            }
        }
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("APPDATA", QString::fromStdString(path_text(dir_.path() / "appdata")));
        env.insert("HOME", QString::fromStdString(path_text(dir_.path() / "home")));
        env.insert("TARNWICK_INSTANCE_NAME", QString::fromStdString(name_));
        env.insert("TARNWICK_ECHO_RECEIVED", "1");
        return env;
    }

    // Starts the window that listens and waits until it says so.
    void start_first(QProcess& process) {
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(TARNWICK_APP), {});
        ASSERT_TRUE(process.waitForStarted(kStartMs));
        ASSERT_TRUE(test::wait_until(
            [&] {
                process.waitForReadyRead(50);
                output_ += process.readAllStandardOutput().toStdString();
                return output_.find("listening: " + name_ + "\n") != std::string::npos;
            },
            kStartMs))
            << output_ << process.readAllStandardError().toStdString();
    }

    // Starts another program with `args` in `folder`; its exit code.
    int start_second(const QStringList& args, const fs::path& folder) {
        second_.setProcessEnvironment(environment());
        second_.setWorkingDirectory(QString::fromStdString(path_text(folder)));
        second_.start(QStringLiteral(TARNWICK_APP), args);
        EXPECT_TRUE(second_.waitForStarted(kStartMs));
        EXPECT_TRUE(second_.waitForFinished(kExitMs)) << "the second start did not end";
        return second_.exitStatus() == QProcess::NormalExit ? second_.exitCode() : -1;
    }

    // The paths the listening program has reported so far, once `count` are in.
    std::vector<std::string> received(QProcess& process, std::size_t count) {
        std::vector<std::string> paths;
        test::wait_until(
            [&] {
                process.waitForReadyRead(50);
                output_ += process.readAllStandardOutput().toStdString();
                paths.clear();
                std::size_t at = 0;
                while ((at = output_.find("received: ", at)) != std::string::npos) {
                    const std::size_t end = output_.find('\n', at);
                    if (end == std::string::npos) break;
                    paths.push_back(output_.substr(at + 10, end - at - 10));
                    at = end;
                }
                return paths.size() >= count;
            },
            kStartMs);
        return paths;
    }

    test::TempDir dir_;
    const std::string name_ =
        "tarnwick-app-test-" + std::to_string(QCoreApplication::applicationPid());
    QProcess first_;
    QProcess second_;
    std::string output_;
};

TEST_F(TwoStarts, TheSecondHandsItsPathsToTheFirstAndEnds) {
    const fs::path here = dir_.path() / "사진";
    test::write_image(here / "a.jpg", "JPEG", 8, 8);
    test::write_image(here / "sub" / "b.png", "PNG", 8, 8);
    start_first(first_);

    EXPECT_EQ(start_second({"a.jpg", "sub/b.png", QString::fromStdString(path_text(here))}, here),
              0);
    EXPECT_EQ(first_.state(), QProcess::Running);  // the first stays
    EXPECT_EQ(received(first_, 3),
              (std::vector<std::string>{path_text(here / "a.jpg"),
                                        path_text(here / "sub" / "b.png"), path_text(here)}));

    // A start with nothing to add only brings the window forward.
    EXPECT_EQ(start_second({}, dir_.path()), 0);
    EXPECT_EQ(start_second({"c.webp"}, dir_.path()), 0);
    const auto all = received(first_, 4);
    ASSERT_EQ(all.size(), 4u) << output_;
    EXPECT_EQ(all[3], path_text(dir_.path() / "c.webp"));
}

// A window killed where it stood leaves its socket file (on Linux); the next
// start neither hands over to it nor gives up, but listens in its place.
TEST_F(TwoStarts, TheNextStartTakesOverFromACrashedWindow) {
    start_first(first_);
    first_.kill();
    ASSERT_TRUE(first_.waitForFinished(kExitMs));

    output_.clear();
    QProcess replacement;
    start_first(replacement);
    EXPECT_EQ(start_second({"x.jpg"}, dir_.path()), 0);
    EXPECT_EQ(received(replacement, 1),
              (std::vector<std::string>{path_text(dir_.path() / "x.jpg")}));
    replacement.kill();
    replacement.waitForFinished(kExitMs);
}

}  // namespace
}  // namespace tarnwick

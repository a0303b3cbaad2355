// SPDX-License-Identifier: GPL-3.0-or-later
// The QApplication that the widget tests need, made once for the whole test
// program (the tests link gtest_main). Include it in one source file of a test
// executable. It also points APPDATA at a temporary folder, so that nothing
// in a test can touch the user's real settings file.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>

#include <memory>

#include "core/platform/paths.h"
#include "support/test_support.h"

namespace tarnwick::test {

class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        appdata_ = std::make_unique<TempDir>();
        qputenv("APPDATA", QByteArray::fromStdString(path_text(appdata_->path())));
        // Headless unless a display is wanted for a screenshot.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
            qEnvironmentVariableIsEmpty("TARNWICK_SCREENSHOT_DIR"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override {
        app_.reset();
        appdata_.reset();
    }

  private:
    int argc_ = 1;
    char name_[16] = "tarnwick-tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<TempDir> appdata_;
    std::unique_ptr<QApplication> app_;
};

inline ::testing::Environment* const qt_environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace tarnwick::test

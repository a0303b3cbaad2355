// SPDX-License-Identifier: GPL-3.0-or-later
// The 정보 box: the build's version as CMake has it, the programme's licence,
// every library of the build with its licence, the pointer to the notices
// file and Qt's own about box.
#include "ui/about_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <set>
#include <string>

#include "support/qt_environment.h"
#include "support/widget_helpers.h"

namespace tarnwick {
namespace {

using test::find_widget;

TEST(AboutDialog, ShowsTheProjectVersion) {
    EXPECT_EQ(program_version(), TARNWICK_PROJECT_VERSION);
    AboutDialog dialog(nullptr);
    EXPECT_EQ(find_widget<QLabel>(&dialog, "about_title")->text().toStdString(),
              std::string("Tarnwick ") + TARNWICK_PROJECT_VERSION);
    EXPECT_EQ(dialog.windowTitle(), "Tarnwick 정보");
}

TEST(AboutDialog, NamesTheLicenceAndTheNoticesFile) {
    AboutDialog dialog(nullptr);
    const QString licence = find_widget<QLabel>(&dialog, "about_licence")->text();
    EXPECT_TRUE(licence.contains("GPL-3.0-or-later")) << licence.toStdString();
    EXPECT_TRUE(licence.contains("보증")) << licence.toStdString();  // and that there is none
    EXPECT_EQ(find_widget<QLabel>(&dialog, "about_notices")->text(),
              "자세한 내용은 THIRD-PARTY-NOTICES.txt");
    EXPECT_EQ(find_widget<QPushButton>(&dialog, "about_qt_button")->text(), "Qt 정보");
}

// Every library the build links is listed once, with an SPDX licence.
TEST(AboutDialog, ListsEveryLibraryOnceWithItsLicence) {
    const auto components = third_party_components();
    AboutDialog dialog(nullptr);
    const auto* table = find_widget<QTreeWidget>(&dialog, "about_libraries");
    ASSERT_EQ(table->topLevelItemCount(), static_cast<int>(components.size()));
    std::set<std::string> names;
    for (int row = 0; row < table->topLevelItemCount(); ++row) {
        const auto& component = components[static_cast<std::size_t>(row)];
        EXPECT_EQ(table->topLevelItem(row)->text(0).toStdString(), component.name);
        EXPECT_EQ(table->topLevelItem(row)->text(1).toStdString(), component.licence);
        EXPECT_FALSE(component.licence.empty()) << component.name;
        EXPECT_TRUE(names.insert(component.name).second) << component.name << " twice";
    }
    for (const char* linked :
         {"Qt 6", "libjpeg-turbo", "libpng", "zlib", "libwebp", "libdeflate", "Little CMS",
          "libimagequant", "giflib", "libtiff", "nlohmann/json", "spdlog"}) {
        EXPECT_TRUE(names.count(linked)) << linked;
    }
#ifdef TARNWICK_WITH_HEIF
    EXPECT_TRUE(names.count("libheif"));
#else
    EXPECT_FALSE(names.count("libheif"));
#endif
}

}  // namespace
}  // namespace tarnwick

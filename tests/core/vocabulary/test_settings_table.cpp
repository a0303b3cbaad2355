// SPDX-License-Identifier: GPL-3.0-or-later
// The settings table: the defaults it gives the records and a fresh
// installation, that the settings reader falls back on them, and that every
// entry is usable by the reader, the writer and the command line.
#include "core/vocabulary/settings_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/settings/settings_file.h"
#include "core/vocabulary/models.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

TEST(SettingsDefaults, AreTheRecordsWithBothSizeAndQuality) {
    const AppSettings s;
    EXPECT_TRUE(s.input_paths.empty());
    EXPECT_FALSE(s.include_subfolders);
    EXPECT_EQ(s.output_folder_mode, OutputFolderMode::Converted);
    EXPECT_EQ(s.custom_output_folder, "");
    EXPECT_FALSE(s.preserve_structure);
    EXPECT_FALSE(s.conversion.keep_metadata);
    EXPECT_FALSE(s.skip_larger);

    EXPECT_EQ(s.conversion.mode, ProcessMode::Both);
    EXPECT_EQ(s.conversion.output_format, OutputFormat::Webp);
    const ResolutionSettings& r = s.conversion.resolution;
    EXPECT_EQ(r.preset, ResolutionPreset::Fhd);
    EXPECT_EQ(r.max_width, 1920);
    EXPECT_EQ(r.max_height, 1080);
    EXPECT_EQ(r.long_side, 1920);
    EXPECT_FALSE(r.long_side_mode);
    EXPECT_TRUE(r.keep_aspect_ratio);
    EXPECT_FALSE(r.upscale_small);
    EXPECT_EQ(s.conversion.quality, QualitySettings::of(QualityPreset::Recommended, 1));  // 85
    EXPECT_EQ(s.conversion.quality.quality, 85);
}

TEST(DefaultSettings, MirrorTheSourceFoldersAndOtherwiseMatchTheRecords) {
    const AppSettings fresh = default_settings();
    EXPECT_TRUE(fresh.preserve_structure);
    AppSettings expected;
    expected.preserve_structure = true;
    EXPECT_EQ(fresh, expected);
}

TEST(DefaultSettings, AreWhatTheSettingsReaderGivesWithoutAFile) {
    test::TempDir none;
    EXPECT_EQ(load_settings(none / "missing.json"), default_settings());
}

TEST(SettingsDefaults, AreWhatTheSettingsReaderGivesForAnEmptyObject) {
    EXPECT_EQ(settings_from_json(nlohmann::ordered_json::object()), AppSettings{});
    // A spoilt value in every section falls back too.
    const auto spoilt = nlohmann::ordered_json::parse(R"({
        "output_folder_mode": "elsewhere",
        "conversion": {"mode": 3, "output_format": "gif",
                       "resolution": {"preset": "4k", "max_width": "wide", "max_height": [],
                                      "long_side": {}},
                       "quality": {"preset": "ultra", "quality": "best"}}
    })");
    EXPECT_EQ(settings_from_json(spoilt), AppSettings{});
}

// Every entry once: a key is not written twice into one section, an option
// not claimed by two settings, and a number's default lies in its range.
TEST(SettingsTable, EveryEntryIsUniqueAndItsDefaultInRange) {
    std::set<std::string> keys;
    std::set<std::string> flags;
    std::vector<std::string> order;
    const AppSettings defaults;
    visit_settings(
        [&](const auto& entry, const auto& value) {
            const std::string where = std::string(entry.section) + "/" + std::string(entry.key);
            EXPECT_TRUE(keys.insert(where).second) << where;
            if (!entry.flag.empty()) {
                EXPECT_TRUE(flags.insert(std::string(entry.flag)).second) << entry.flag;
                EXPECT_EQ(entry.flag.substr(0, 2), "--") << entry.flag;
            }
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, int>) {
                EXPECT_LE(entry.min, entry.default_value) << where;
                EXPECT_LE(entry.default_value, entry.max) << where;
                EXPECT_EQ(value, entry.default_value) << where;
            }
            order.push_back(where);
        },
        defaults);
    EXPECT_EQ(keys.size(), 26u);
    // The file's layout: the top-level keys, then the conversion's own and
    // its three nested sections, then the window's.
    EXPECT_EQ(order.front(), "/input_paths");
    EXPECT_EQ(order.back(), "window/split");
}

}  // namespace
}  // namespace tarnwick

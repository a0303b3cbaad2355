// The settings of a fresh installation and the per-key defaults of the
// settings file: what each holds, how they differ, and that the settings
// reader and the settings form see the same records.
#include "core/settings/app_defaults.h"

#include <gtest/gtest.h>

#include "core/settings/settings_file.h"
#include "core/vocabulary/models.h"

namespace tarnwick {
namespace {

TEST(SettingsKeyDefaults, AreTheRecordsWithBothSizeAndQuality) {
    const AppSettings s = settings_key_defaults();
    EXPECT_TRUE(s.input_paths.empty());
    EXPECT_FALSE(s.include_subfolders);
    EXPECT_EQ(s.output_folder_mode, OutputFolderMode::Converted);
    EXPECT_EQ(s.custom_output_folder, "");
    EXPECT_FALSE(s.preserve_structure);
    EXPECT_FALSE(s.conversion.keep_metadata);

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
    EXPECT_EQ(s.conversion.quality.preset, QualityPreset::Recommended);
    EXPECT_EQ(s.conversion.quality.quality, 85);
}

TEST(DefaultUiSettings, MirrorTheSourceFoldersAndOtherwiseMatchTheKeyDefaults) {
    const AppSettings fresh = default_ui_settings();
    EXPECT_TRUE(fresh.preserve_structure);
    AppSettings expected = settings_key_defaults();
    expected.preserve_structure = true;
    EXPECT_EQ(fresh, expected);
}

TEST(DefaultUiSettings, AreWhatTheSettingsReaderGivesWithoutAFile) {
    EXPECT_EQ(default_settings(), default_ui_settings());
}

TEST(SettingsKeyDefaults, AreWhatTheSettingsReaderGivesForAnEmptyObject) {
    EXPECT_EQ(settings_from_json(nlohmann::ordered_json::object()), settings_key_defaults());
    // A spoilt value in every section falls back too.
    const auto spoilt = nlohmann::ordered_json::parse(R"({
        "output_folder_mode": "elsewhere",
        "conversion": {"mode": 3, "output_format": "gif",
                       "resolution": {"preset": "4k", "max_width": "wide", "max_height": [],
                                      "long_side": {}},
                       "quality": {"preset": "ultra", "quality": "best"}}
    })");
    EXPECT_EQ(settings_from_json(spoilt), settings_key_defaults());
}

}  // namespace
}  // namespace tarnwick

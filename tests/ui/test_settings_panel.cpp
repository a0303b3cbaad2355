// The settings form: its state values and their bindings, the enabling rules,
// showing settings and reading them back in the order of the checks, and the
// folder dialog.
#include "ui/settings_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <memory>
#include <string>
#include <vector>

#include "core/vocabulary/errors.h"
#include "support/qt_environment.h"
#include "support/scripted_dialogs.h"
#include "ui/settings_model.h"
#include "ui/state_value.h"

namespace tarnwick {
namespace {

// A user's pick in a drop-down list: the index moves and `activated` fires.
void pick(QComboBox* combo, const char* label) {
    const int index = combo->findText(QString::fromUtf8(label));
    ASSERT_GE(index, 0) << label;
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

// A user's typing: the entry's text is replaced key by key.
void type_into(QLineEdit* entry, const std::string& text) {
    entry->setFocus();
    entry->selectAll();
    QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QApplication::sendEvent(entry, &erase);
    for (const QChar ch : QString::fromStdString(text)) {
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(entry, &key);
    }
}

std::string message_of(const std::function<void()>& read) {
    try {
        read();
    } catch (const InvalidValueError& error) {
        return error.what();
    }
    return "<no error>";
}

// ---------------------------------------------------------------- state values

TEST(StateValue, ObserversHearEveryWriteAlsoUnchanged) {
    TextValue text("a");
    BoolValue flag;
    int text_calls = 0, flag_calls = 0;
    text.add_observer([&] { ++text_calls; });
    flag.add_observer([&] { ++flag_calls; });
    text.set("a");
    text.set("b");
    flag.set(false);
    flag.set(true);
    EXPECT_EQ(text_calls, 2);
    EXPECT_EQ(flag_calls, 2);
    EXPECT_EQ(text.get(), "b");
    EXPECT_TRUE(flag.get());
}

TEST(StateValue, ObserverCanBeRemovedAlsoWhileBeingTold) {
    TextValue text;
    int calls = 0;
    ObserverId id = 0;
    id = text.add_observer([&] {
        ++calls;
        text.remove_observer(id);
    });
    text.set("x");
    text.set("y");
    EXPECT_EQ(calls, 1);
}

TEST(StateValue, BoundControlsFollowProgramWritesAndWriteOnUserActions) {
    QWidget parent;
    auto* combo = new QComboBox(&parent);
    combo->addItems({"하나", "둘"});
    auto* entry = new QLineEdit(&parent);
    auto* label = new QLabel(&parent);
    auto* check = new QCheckBox(&parent);
    TextValue choice, typed;
    BoolValue ticked;
    choice.bind(combo);
    typed.bind(entry);
    typed.bind(label);
    ticked.bind(check);
    int choice_calls = 0, typed_calls = 0, ticked_calls = 0;
    choice.add_observer([&] { ++choice_calls; });
    typed.add_observer([&] { ++typed_calls; });
    ticked.add_observer([&] { ++ticked_calls; });

    choice.set("둘");
    typed.set("1920");
    ticked.set(true);
    EXPECT_EQ(combo->currentText(), "둘");
    EXPECT_EQ(entry->text(), "1920");
    EXPECT_EQ(label->text(), "1920");  // a second control bound to the same value
    EXPECT_TRUE(check->isChecked());
    // One notification per write: nothing echoes back from the controls.
    EXPECT_EQ(choice_calls, 1);
    EXPECT_EQ(typed_calls, 1);
    EXPECT_EQ(ticked_calls, 1);

    pick(combo, "하나");
    EXPECT_EQ(choice.get(), "하나");
    type_into(entry, "12");
    EXPECT_EQ(typed.get(), "12");
    EXPECT_EQ(label->text(), "12");
    check->click();
    EXPECT_FALSE(ticked.get());
    EXPECT_EQ(choice_calls, 2);
    EXPECT_EQ(typed_calls, 1 + 3);  // erase, "1", "2": every edit writes
    EXPECT_EQ(ticked_calls, 2);

    pick(combo, "하나");  // picking the shown item again is a write too
    EXPECT_EQ(choice_calls, 3);
}

TEST(StateValue, ValueOutlivesItsControls) {
    TextValue text;
    {
        QLineEdit entry;
        text.bind(&entry);
    }
    text.set("after");  // no crash writing to a destroyed control
    EXPECT_EQ(text.get(), "after");
}

// ---------------------------------------------------------------- the panel

class SettingsPanelTest : public ::testing::Test {
  protected:
    explicit SettingsPanelTest(AppSettings shown = default_settings())
        : initial(shown), panel(&parent, shown, &dialogs) {}

    struct Enabled {
        bool resolution_combo, keep_aspect, upscale, max_width, max_height, long_side,
            long_side_mode, quality_combo, quality_value, custom_output, browse;
        friend bool operator==(const Enabled&, const Enabled&) = default;
    };
    Enabled enabled() const {
        return {panel.resolution_combo->isEnabled(),     panel.keep_aspect_check->isEnabled(),
                panel.upscale_check->isEnabled(),        panel.max_width_entry->isEnabled(),
                panel.max_height_entry->isEnabled(),     panel.long_side_entry->isEnabled(),
                panel.long_side_mode_check->isEnabled(), panel.quality_combo->isEnabled(),
                panel.quality_value_entry->isEnabled(),  panel.custom_output_entry->isEnabled(),
                panel.browse_button->isEnabled()};
    }

    AppSettings initial;
    ScriptedDialogs dialogs;
    QWidget parent;
    SettingsPanel panel;
};

TEST_F(SettingsPanelTest, BuildsTheFiveGroupsWithTheirLists) {
    EXPECT_EQ(panel.frame->title(), "변환 설정");
    std::vector<QString> titles;
    for (auto* group : panel.frame->findChildren<QGroupBox*>()) {
        titles.push_back(group->title());
    }
    EXPECT_EQ(titles,
              (std::vector<QString>{"변환 모드", "해상도", "화질", "출력 형식", "출력 폴더"}));

    auto items = [](QComboBox* combo) {
        std::vector<std::string> texts;
        for (int i = 0; i < combo->count(); ++i) texts.push_back(combo->itemText(i).toStdString());
        return texts;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(items(panel.mode_combo), (V{"해상도 변경", "화질 변경", "해상도 및 화질 변경"}));
    EXPECT_EQ(items(panel.resolution_combo), (V{"원본 유지", "FHD", "HD", "사용자 지정"}));
    EXPECT_EQ(items(panel.quality_combo),
              (V{"낮음 75", "보통 80", "권장 85", "높음 90", "최고 95", "사용자 지정"}));
    EXPECT_EQ(items(panel.output_format_combo), (V{"원본 형식 유지", "WEBP", "JPG", "PNG"}));
    EXPECT_EQ(items(panel.output_folder_mode_combo),
              (V{"원본 폴더 내 converted 폴더", "사용자 지정 출력 폴더"}));
    for (QComboBox* combo : {panel.mode_combo, panel.resolution_combo, panel.quality_combo,
                             panel.output_format_combo, panel.output_folder_mode_combo}) {
        EXPECT_FALSE(combo->isEditable());
    }
    EXPECT_TRUE(panel.custom_output_entry->isReadOnly());
    EXPECT_EQ(panel.browse_button->text(), "찾아보기");
    EXPECT_EQ(panel.long_side_mode_check->text(), "긴 변 기준 사용");
    EXPECT_EQ(panel.keep_aspect_check->text(), "가로세로 비율 유지");
    EXPECT_EQ(panel.upscale_check->text(), "작은 이미지 확대 허용");
    EXPECT_EQ(panel.preserve_structure_check->text(), "원본 하위 폴더 구조 유지");
}

TEST_F(SettingsPanelTest, ShowsTheDefaultsWithTheirEnablingRules) {
    EXPECT_EQ(panel.mode_var.get(), "해상도 및 화질 변경");
    EXPECT_EQ(panel.mode_combo->currentText(), "해상도 및 화질 변경");
    EXPECT_EQ(panel.resolution_var.get(), "FHD");
    EXPECT_EQ(panel.max_width_entry->text(), "1920");
    EXPECT_EQ(panel.max_height_var.get(), "1080");
    EXPECT_EQ(panel.long_side_var.get(), "1920");
    EXPECT_FALSE(panel.long_side_mode_var.get());
    EXPECT_TRUE(panel.keep_aspect_check->isChecked());
    EXPECT_FALSE(panel.upscale_var.get());
    EXPECT_EQ(panel.quality_combo->currentText(), "권장 85");
    EXPECT_EQ(panel.quality_value_var.get(), "85");
    EXPECT_EQ(panel.output_format_combo->currentText(), "WEBP");
    EXPECT_EQ(panel.output_folder_mode_var.get(), "원본 폴더 내 converted 폴더");
    EXPECT_EQ(panel.custom_output_var.get(), "");
    EXPECT_TRUE(panel.preserve_structure_check->isChecked());
    EXPECT_EQ(panel.quality_notice_var.get(), "");
    // FHD: the size entries and the aspect check box are off (a preset keeps
    // the ratio); a preset quality: its entry is off; converted folder.
    EXPECT_EQ(enabled(),
              (Enabled{true, false, true, false, false, false, false, true, false, false, false}));
    EXPECT_FALSE(panel.skip_larger_check->isChecked());
    EXPECT_EQ(panel.get_conversion_settings(), default_settings().conversion);
}

struct RuleCase {
    const char* label;
    const char* mode;
    const char* resolution;
    const char* quality;
    const char* folder;
    bool resizes, custom_size, sets_quality, custom_quality, custom_folder;
};

class EnablingRulesTest : public SettingsPanelTest,
                          public ::testing::WithParamInterface<RuleCase> {};

TEST_P(EnablingRulesTest, ControlsFollowTheChoices) {
    const RuleCase& c = GetParam();
    pick(panel.mode_combo, c.mode);
    pick(panel.resolution_combo, c.resolution);
    pick(panel.quality_combo, c.quality);
    pick(panel.output_folder_mode_combo, c.folder);
    // The aspect check box counts only for the custom box (not the long side).
    EXPECT_EQ(enabled(), (Enabled{c.resizes, c.custom_size, c.resizes, c.custom_size, c.custom_size,
                                  c.custom_size, c.custom_size, c.sets_quality, c.custom_quality,
                                  c.custom_folder, c.custom_folder}));
    // These are never touched by the rules.
    for (QWidget* widget : std::initializer_list<QWidget*>{
             panel.mode_combo, panel.output_format_combo, panel.output_folder_mode_combo,
             panel.preserve_structure_check, panel.skip_larger_check}) {
        EXPECT_TRUE(widget->isEnabled());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnablingRulesTest,
    ::testing::Values(RuleCase{"quality_only", "화질 변경", "사용자 지정", "사용자 지정",
                               "원본 폴더 내 converted 폴더", false, false, true, true, false},
                      RuleCase{"resize_only", "해상도 변경", "사용자 지정", "사용자 지정",
                               "사용자 지정 출력 폴더", true, true, false, false, true},
                      RuleCase{"both_presets", "해상도 및 화질 변경", "HD", "높음 90",
                               "원본 폴더 내 converted 폴더", true, false, true, false, false},
                      RuleCase{"both_custom", "해상도 및 화질 변경", "사용자 지정", "사용자 지정",
                               "사용자 지정 출력 폴더", true, true, true, true, true},
                      RuleCase{"resize_original", "해상도 변경", "원본 유지", "권장 85",
                               "원본 폴더 내 converted 폴더", true, false, false, false, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SettingsPanelTest, LongSideModeDoesNotDisableTheBoxEntries) {
    pick(panel.resolution_combo, "사용자 지정");
    panel.long_side_mode_check->click();
    EXPECT_TRUE(panel.long_side_mode_var.get());
    EXPECT_TRUE(panel.max_width_entry->isEnabled());
    EXPECT_TRUE(panel.max_height_entry->isEnabled());
    EXPECT_TRUE(panel.long_side_entry->isEnabled());
}

TEST_F(SettingsPanelTest, AspectCheckBoxOnlyForTheCustomBoxAndItsValueReachesTheSettings) {
    pick(panel.resolution_combo, "사용자 지정");
    EXPECT_TRUE(panel.keep_aspect_check->isEnabled());
    panel.keep_aspect_check->click();
    EXPECT_FALSE(panel.get_conversion_settings().resolution.keep_aspect_ratio);
    // The long side keeps the ratio: the box is off as soon as it is ticked,
    // back on when it is cleared, also when the program sets it.
    panel.long_side_mode_check->click();
    EXPECT_FALSE(panel.keep_aspect_check->isEnabled());
    panel.long_side_mode_var.set(false);
    EXPECT_TRUE(panel.keep_aspect_check->isEnabled());
    pick(panel.resolution_combo, "HD");
    EXPECT_FALSE(panel.keep_aspect_check->isEnabled());
    // The value stays as the user left it (an older file's meaning kept).
    EXPECT_FALSE(panel.keep_aspect_var.get());
}

TEST_F(SettingsPanelTest, SkipLargerCheckBoxIsShownSavedAndReadBack) {
    EXPECT_EQ(panel.skip_larger_check->text(), "원본보다 크면 건너뛰기");
    EXPECT_EQ(panel.skip_larger_check->parentWidget()->property("title").toString(), "출력 형식");
    AppSettings target = default_settings();
    panel.skip_larger_check->click();
    panel.apply_to_settings(target);
    EXPECT_TRUE(target.skip_larger);
    target.skip_larger = false;
    EXPECT_TRUE(panel.apply_valid_to_settings(target).empty());
    EXPECT_TRUE(target.skip_larger);

    AppSettings shown = default_settings();
    shown.skip_larger = true;
    panel.refresh_from_settings(shown);
    EXPECT_TRUE(panel.skip_larger_check->isChecked());
    shown.skip_larger = false;
    panel.refresh_from_settings(shown);
    EXPECT_FALSE(panel.skip_larger_var.get());
}

TEST_F(SettingsPanelTest, PngNoticeFollowsTheOutputFormatInRed) {
    pick(panel.mode_combo, "해상도 변경");
    pick(panel.output_format_combo, "PNG");
    EXPECT_EQ(panel.quality_notice_var.get(), "PNG는 화질 설정이 적용되지 않습니다.");
    EXPECT_EQ(panel.quality_notice->text(), "PNG는 화질 설정이 적용되지 않습니다.");
    EXPECT_EQ(panel.quality_notice->palette().color(QPalette::Active, QPalette::WindowText),
              QColor("#b00020"));
    EXPECT_FALSE(panel.quality_applies());
    pick(panel.mode_combo, "해상도 및 화질 변경");
    EXPECT_TRUE(panel.quality_combo->isEnabled());  // the notice disables nothing
    pick(panel.output_format_combo, "JPG");
    EXPECT_EQ(panel.quality_notice->text(), "");
    EXPECT_TRUE(panel.quality_applies());
}

TEST_F(SettingsPanelTest, LabelLookupSearchesOneTableAndFallsBackToItsFirstMember) {
    EXPECT_EQ(SettingsPanel::_label_to_enum(QUALITY_LABELS, "사용자 지정"), QualityPreset::Custom);
    EXPECT_EQ(SettingsPanel::_label_to_enum(RESOLUTION_LABELS, "사용자 지정"),
              ResolutionPreset::Custom);
    EXPECT_EQ(SettingsPanel::_label_to_enum(MODE_LABELS, "화질 변경"), ProcessMode::Quality);
    EXPECT_EQ(SettingsPanel::_label_to_enum(QUALITY_LABELS, "높음  90"), QualityPreset::Low);
    EXPECT_EQ(SettingsPanel::_label_to_enum(OUTPUT_FORMAT_LABELS, ""), OutputFormat::Keep);
    EXPECT_EQ(SettingsPanel::_label_to_enum(OUTPUT_FOLDER_LABELS, "converted"),
              OutputFolderMode::Converted);
    EXPECT_EQ(SettingsPanel::_label_to_enum(RESOLUTION_LABELS, "fhd"), ResolutionPreset::Original);
}

AppSettings custom_settings() {
    AppSettings s = default_settings();
    s.input_paths = {"/kept/as/is"};
    s.include_subfolders = true;
    s.conversion.keep_metadata = true;
    s.conversion.mode = ProcessMode::Both;
    s.conversion.resolution = {ResolutionPreset::Custom, 800, 600, 1000, true, false, true};
    s.conversion.quality = {QualityPreset::Custom, 70};
    s.conversion.output_format = OutputFormat::Png;
    s.output_folder_mode = OutputFolderMode::Custom;
    s.custom_output_folder = "/out/here";
    s.preserve_structure = false;
    return s;
}

TEST_F(SettingsPanelTest, ShownSettingsReadBackUnchanged) {
    const AppSettings shown = custom_settings();
    panel.refresh_from_settings(shown);
    EXPECT_EQ(panel.quality_combo->currentText(), "사용자 지정");
    EXPECT_EQ(panel.quality_value_entry->text(), "70");
    EXPECT_TRUE(panel.quality_value_entry->isEnabled());
    EXPECT_EQ(panel.resolution_combo->currentText(), "사용자 지정");
    EXPECT_TRUE(panel.long_side_mode_check->isChecked());
    EXPECT_FALSE(panel.keep_aspect_check->isChecked());
    EXPECT_EQ(panel.custom_output_entry->text(), "/out/here");
    EXPECT_TRUE(panel.browse_button->isEnabled());
    EXPECT_EQ(panel.quality_notice->text(), "PNG는 화질 설정이 적용되지 않습니다.");

    EXPECT_EQ(panel.get_conversion_settings(), shown.conversion);
    EXPECT_EQ(panel.get_output_settings(),
              (OutputSettings{OutputFolderMode::Custom, "/out/here", false}));

    AppSettings target = default_settings();
    target.input_paths = {"/other"};
    target.conversion.keep_metadata = false;
    panel.apply_to_settings(target);
    EXPECT_EQ(target.conversion, shown.conversion);
    EXPECT_EQ(target.output_folder_mode, OutputFolderMode::Custom);
    EXPECT_EQ(target.custom_output_folder, "/out/here");
    EXPECT_FALSE(target.preserve_structure);
    EXPECT_TRUE(target.conversion.keep_metadata);  // "메타데이터 유지", shown ticked
    EXPECT_TRUE(panel.keep_metadata_check->isChecked());
    EXPECT_EQ(panel.keep_metadata_check->text(), "메타데이터 유지");
    // Fields without a control in the form are not touched.
    EXPECT_EQ(target.input_paths, (std::vector<std::string>{"/other"}));
    EXPECT_FALSE(target.include_subfolders);
}

struct ReadCase {
    const char* label;
    const char* mode;
    const char* quality_preset;
    std::string width, height, long_side, quality;
    std::string message;  // "<no error>" when the read succeeds
};

class ReadOrderTest : public SettingsPanelTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadOrderTest, FirstFailingCheckGivesTheMessage) {
    const ReadCase& c = GetParam();
    pick(panel.mode_combo, c.mode);
    pick(panel.quality_combo, c.quality_preset);
    panel.max_width_var.set(c.width);
    panel.max_height_var.set(c.height);
    panel.long_side_var.set(c.long_side);
    panel.quality_value_var.set(c.quality);
    EXPECT_EQ(message_of([&] { panel.get_conversion_settings(); }), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadOrderTest,
    ::testing::Values(ReadCase{"width_before_height", "해상도 및 화질 변경", "권장 85", "", "x",
                               "0", "85", "값을 입력하세요."},
                      ReadCase{"height_before_long_side", "해상도 및 화질 변경", "권장 85", "10",
                               "abc", "", "85", "1 이상의 숫자만 입력할 수 있습니다."},
                      ReadCase{"long_side_range", "해상도 및 화질 변경", "권장 85", "10", "10",
                               "-5", "85", "값은 1 이상이어야 합니다."},
                      ReadCase{"sizes_before_quality", "해상도 및 화질 변경", "사용자 지정", "10",
                               "0", "10", "500", "값은 1 이상이어야 합니다."},
                      ReadCase{"quality_above_range", "해상도 및 화질 변경", "사용자 지정", "10",
                               "10", "10", "101", "화질은 100 이하여야 합니다."},
                      ReadCase{"quality_not_a_number", "해상도 및 화질 변경", "사용자 지정", "10",
                               "10", "10", "85.5", "1~100 사이의 숫자만 입력할 수 있습니다."},
                      // Disabled entries are still checked: sizes in quality mode,
                      ReadCase{"sizes_checked_in_quality_mode", "화질 변경", "권장 85", "", "10",
                               "10", "85", "값을 입력하세요."},
                      // the custom quality in resize mode,
                      ReadCase{"quality_checked_in_resize_mode", "해상도 변경", "사용자 지정", "10",
                               "10", "10", "0", "화질은 1 이상이어야 합니다."},
                      // but a preset quality ignores the entry.
                      ReadCase{"preset_ignores_quality_entry", "해상도 및 화질 변경", "높음 90",
                               "10", "10", "10", "letters", "<no error>"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SettingsPanelTest, PresetQualityReadsThePresetNumber) {
    pick(panel.quality_combo, "높음 90");
    panel.quality_value_var.set("50");
    EXPECT_EQ(panel.get_conversion_settings().quality, (QualitySettings{QualityPreset::High, 90}));
    pick(panel.quality_combo, "낮음 75");
    EXPECT_EQ(panel.get_conversion_settings().quality.quality, 75);
    pick(panel.quality_combo, "사용자 지정");
    type_into(panel.quality_value_entry, " ０７ ");  // full-width digits, spaces around
    EXPECT_EQ(panel.get_conversion_settings().quality, (QualitySettings{QualityPreset::Custom, 7}));
}

TEST_F(SettingsPanelTest, TypedSizesAreReadAsTyped) {
    pick(panel.resolution_combo, "사용자 지정");
    type_into(panel.max_width_entry, "007");
    type_into(panel.max_height_entry, " 480 ");
    type_into(panel.long_side_entry, "3000");
    const auto resolution = panel.get_conversion_settings().resolution;
    EXPECT_EQ(resolution.preset, ResolutionPreset::Custom);
    EXPECT_EQ(resolution.max_width, 7);
    EXPECT_EQ(resolution.max_height, 480);
    EXPECT_EQ(resolution.long_side, 3000);
}

TEST_F(SettingsPanelTest, CustomFolderModeWithoutFolderFailsOnlyWhenRead) {
    pick(panel.output_folder_mode_combo, "사용자 지정 출력 폴더");
    EXPECT_TRUE(panel.custom_output_entry->isEnabled());
    EXPECT_TRUE(panel.browse_button->isEnabled());
    EXPECT_EQ(message_of([&] { panel.get_output_settings(); }), "출력 폴더를 선택하세요.");
    EXPECT_EQ(message_of([&] { panel.get_conversion_settings(); }), "<no error>");
}

TEST_F(SettingsPanelTest, ApplyStopsAtTheFirstFailingRead) {
    AppSettings target = custom_settings();
    const AppSettings before = target;

    panel.max_width_var.set("");
    EXPECT_THROW(panel.apply_to_settings(target), InvalidValueError);
    EXPECT_EQ(target, before);  // a conversion failure changes nothing

    panel.max_width_var.set("640");
    pick(panel.output_folder_mode_combo, "사용자 지정 출력 폴더");
    EXPECT_THROW(panel.apply_to_settings(target), InvalidValueError);
    EXPECT_EQ(target.conversion.resolution.max_width, 640);  // the new conversion is in
    EXPECT_EQ(target.conversion.output_format, OutputFormat::Webp);
    EXPECT_EQ(target.output_folder_mode, before.output_folder_mode);
    EXPECT_EQ(target.custom_output_folder, before.custom_output_folder);
    EXPECT_EQ(target.preserve_structure, before.preserve_structure);
}

TEST_F(SettingsPanelTest, ApplyValidKeepsOnlyTheInvalidFields) {
    AppSettings target = custom_settings();
    pick(panel.mode_combo, "화질 변경");
    pick(panel.output_format_combo, "JPG");
    panel.max_height_var.set("abc");
    pick(panel.quality_combo, "사용자 지정");
    panel.quality_value_var.set("");
    pick(panel.output_folder_mode_combo, "사용자 지정 출력 폴더");  // and no folder in the form

    const auto kept = panel.apply_valid_to_settings(target);
    EXPECT_EQ(kept, (std::vector<std::string>{"max_height", "quality", "output_folder"}));
    EXPECT_EQ(target.conversion.mode, ProcessMode::Quality);
    EXPECT_EQ(target.conversion.output_format, OutputFormat::Jpg);
    EXPECT_EQ(target.conversion.resolution.max_width, 1920);  // the form's valid value
    EXPECT_EQ(target.conversion.resolution.max_height, 600);  // kept
    EXPECT_EQ(target.conversion.quality, (QualitySettings{QualityPreset::Custom, 70}));
    EXPECT_EQ(target.output_folder_mode, OutputFolderMode::Custom);
    EXPECT_EQ(target.custom_output_folder, "/out/here");
    EXPECT_TRUE(target.preserve_structure);  // valid, so written

    AppSettings all_valid = custom_settings();
    panel.refresh_from_settings(default_settings());
    EXPECT_TRUE(panel.apply_valid_to_settings(all_valid).empty());
    AppSettings expected = custom_settings();
    panel.apply_to_settings(expected);
    EXPECT_EQ(all_valid, expected);
}

TEST_F(SettingsPanelTest, FolderTextSurvivesSwitchingBackAndIsTrimmed) {
    AppSettings shown = default_settings();
    shown.output_folder_mode = OutputFolderMode::Custom;
    shown.custom_output_folder = "  /padded/out  ";
    panel.refresh_from_settings(shown);
    EXPECT_EQ(panel.custom_output_entry->text(), "  /padded/out  ");  // shown as stored
    EXPECT_EQ(panel.get_output_settings().custom_output_folder, "/padded/out");

    pick(panel.output_folder_mode_combo, "원본 폴더 내 converted 폴더");
    EXPECT_FALSE(panel.custom_output_entry->isEnabled());
    EXPECT_FALSE(panel.browse_button->isEnabled());
    AppSettings target = default_settings();
    panel.apply_to_settings(target);
    EXPECT_EQ(target.output_folder_mode, OutputFolderMode::Converted);
    EXPECT_EQ(target.custom_output_folder, "/padded/out");
}

TEST_F(SettingsPanelTest, BrowseFillsTheFolderOrChangesNothing) {
    AppSettings shown = default_settings();
    shown.output_folder_mode = OutputFolderMode::Custom;
    shown.custom_output_folder = "/start/here";
    panel.refresh_from_settings(shown);

    dialogs.folder_answers.push_back(std::nullopt);  // cancelled
    panel.browse_button->click();
    EXPECT_EQ(panel.custom_output_var.get(), "/start/here");

    dialogs.folder_answers.push_back(std::filesystem::path("/chosen/folder"));
    panel.browse_button->click();
    EXPECT_EQ(panel.custom_output_entry->text(), "/chosen/folder");
    const auto calls = dialogs.calls_of(ScriptedDialogs::Kind::ChooseFolder);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].text, "/start/here");  // the dialog starts in the current folder
    EXPECT_EQ(calls[1].text, "/start/here");
}

TEST_F(SettingsPanelTest, PickingWritesTheValueBeforeTheRulesRun) {
    std::vector<bool> entry_enabled_when_told;
    panel.resolution_var.add_observer(
        [&] { entry_enabled_when_told.push_back(panel.max_width_entry->isEnabled()); });
    pick(panel.resolution_combo, "사용자 지정");
    EXPECT_EQ(panel.resolution_var.get(), "사용자 지정");
    EXPECT_EQ(entry_enabled_when_told, (std::vector<bool>{false}));
    EXPECT_TRUE(panel.max_width_entry->isEnabled());
}

}  // namespace
}  // namespace tarnwick

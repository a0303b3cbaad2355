// SPDX-License-Identifier: GPL-3.0-or-later
// The settings form: its controls, found by their object names, and the
// enabling rules; showing settings and reading them back in the order of the
// checks; what it tells its window about the user's edits; and the folder
// dialog.
#include "ui/settings_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/vocabulary/errors.h"
#include "support/qt_environment.h"
#include "support/scripted_dialogs.h"
#include "support/widget_helpers.h"
#include "ui/settings_model.h"

namespace tarnwick {
namespace {

using test::find_widget;
using test::pick;
using test::type_into;

// Gives the refusal's message as a string of its own, or a marker text when the read succeeds, so
// that success and failure are compared in the same way. Only InvalidValueError is caught; any
// other exception fails the test.
std::string message_of(const std::function<void()>& read) {
    try {
        read();
    } catch (const InvalidValueError& error) {
        return error.what();
    }
    return "<no error>";
}

// ---------------------------------------------------------------- the panel

class SettingsPanelTest : public ::testing::Test {
  protected:
    // The default argument lets the fixture be built without arguments, as TEST_F and TEST_P need.
    // The panel gets pointers to the scripted dialogs and to the parent, so both must exist before
    // it.
    explicit SettingsPanelTest(AppSettings shown = default_settings())
        : initial(shown), panel(shown, &dialogs, &parent) {}

    // The controls are looked up by object name and type at each use, so renaming an object in the
    // panel breaks these tests, while moving it within the layout does not.
    QComboBox* combo(const char* name) const { return find_widget<QComboBox>(&panel, name); }
    QLineEdit* entry(const char* name) const { return find_widget<QLineEdit>(&panel, name); }
    QCheckBox* check(const char* name) const { return find_widget<QCheckBox>(&panel, name); }
    QPushButton* browse() const { return find_widget<QPushButton>(&panel, "browse_button"); }
    QLabel* notice() const { return find_widget<QLabel>(&panel, "quality_notice_label"); }
    QLabel* conflict_notice() const { return find_widget<QLabel>(&panel, "conflict_notice_label"); }
    // A read that succeeds gives "<no error>", so it fails here too instead of passing unnoticed.
    void expect_read_error(std::string_view message) const {
        EXPECT_EQ(message_of([&] { panel.get_conversion_settings(); }), message);
    }
    // fromStdString reads the bytes as UTF-8, the encoding of the Korean and full-width texts
    // here.
    static QString qstr(const std::string& text) { return QString::fromStdString(text); }

    // A snapshot of which controls are enabled, compared as a whole. The tests fill it by
    // position, so a new member must go to the same place here, in enabled() and in each literal.
    struct Enabled {
        bool resolution_combo, keep_aspect, upscale, max_width, max_height, long_side,
            long_side_mode, quality_combo, quality_value, custom_output, browse;
        friend bool operator==(const Enabled&, const Enabled&) = default;
    };
    // isEnabled() is the effective state: it is also false when a widget around the control is
    // disabled.
    Enabled enabled() const {
        return {combo("resolution_combo")->isEnabled(),
                check("keep_aspect_check")->isEnabled(),
                check("upscale_check")->isEnabled(),
                entry("max_width_entry")->isEnabled(),
                entry("max_height_entry")->isEnabled(),
                entry("long_side_entry")->isEnabled(),
                check("long_side_mode_check")->isEnabled(),
                combo("quality_combo")->isEnabled(),
                entry("quality_value_entry")->isEnabled(),
                entry("custom_output_entry")->isEnabled(),
                browse()->isEnabled()};
    }

    AppSettings initial;
    ScriptedDialogs dialogs;
    QWidget parent;
    // Declared last on purpose of lifetime: members are destroyed in reverse order, so the panel
    // leaves its parent before the parent goes. The other way round, the parent would delete a
    // child that is a member and not on the heap.
    SettingsPanel panel;
};

// Checks the fixed texts and lists of the form, which the other tests use to pick items by their
// label.
TEST_F(SettingsPanelTest, BuildsTheFiveGroupsWithTheirLists) {
    EXPECT_EQ(panel.title(), "변환 설정");
    EXPECT_EQ(panel.parentWidget(), &parent);
    std::vector<QString> titles;
    // The search covers everything below the panel but not the panel itself, so the panel's own
    // title is checked apart. Comparing the whole list fixes the number of groups and their order.
    for (auto* group : panel.findChildren<QGroupBox*>()) {
        titles.push_back(group->title());
    }
    EXPECT_EQ(titles,
              (std::vector<QString>{"변환 모드", "해상도", "화질", "출력 형식", "출력 폴더"}));

    // Collects the items in the order shown, so a swapped pair fails as well as a changed label.
    auto items = [](QComboBox* combo) {
        std::vector<std::string> texts;
        for (int i = 0; i < combo->count(); ++i) texts.push_back(combo->itemText(i).toStdString());
        return texts;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(items(combo("mode_combo")), (V{"해상도 변경", "화질 변경", "해상도 및 화질 변경"}));
    EXPECT_EQ(items(combo("resolution_combo")),
              (V{"원본 유지", "FHD", "HD", "1280 (블로그)", "1080 (SNS)", "사용자 지정"}));
    EXPECT_EQ(items(combo("quality_combo")),
              (V{"낮음 75", "보통 80", "권장 85", "높음 90", "최고 95", "자동 (화질 유지)",
                 "무손실", "사용자 지정"}));
    EXPECT_EQ(items(combo("output_format_combo")), (V{"원본 형식 유지", "WEBP", "JPG", "PNG"}));
    EXPECT_EQ(items(combo("output_folder_mode_combo")),
              (V{"원본 폴더 내 converted 폴더", "사용자 지정 출력 폴더"}));
    // With a fixed list, the current text is one of the items. That matters because label_to_enum
    // answers an unknown label with its table's first member and raises no error.
    for (const char* name : {"mode_combo", "resolution_combo", "quality_combo",
                             "output_format_combo", "output_folder_mode_combo"}) {
        EXPECT_FALSE(combo(name)->isEditable()) << name;
    }
    // The folder is not typed here; it comes from the dialog or from shown settings.
    EXPECT_TRUE(entry("custom_output_entry")->isReadOnly());
    EXPECT_EQ(browse()->text(), "찾아보기");
    EXPECT_EQ(check("long_side_mode_check")->text(), "긴 변 기준 사용");
    EXPECT_EQ(check("keep_aspect_check")->text(), "가로세로 비율 유지");
    EXPECT_EQ(check("upscale_check")->text(), "작은 이미지 확대 허용");
    EXPECT_EQ(check("preserve_structure_check")->text(), "원본 하위 폴더 구조 유지");
}

TEST_F(SettingsPanelTest, ShowsTheDefaultsWithTheirEnablingRules) {
    EXPECT_EQ(combo("mode_combo")->currentText(), "해상도 및 화질 변경");
    EXPECT_EQ(combo("resolution_combo")->currentText(), "FHD");
    // The size entries hold numbers even while a preset keeps them off, because reading the form
    // checks them all the same.
    EXPECT_EQ(entry("max_width_entry")->text(), "1920");
    EXPECT_EQ(entry("max_height_entry")->text(), "1080");
    EXPECT_EQ(entry("long_side_entry")->text(), "1920");
    EXPECT_FALSE(check("long_side_mode_check")->isChecked());
    EXPECT_TRUE(check("keep_aspect_check")->isChecked());
    EXPECT_FALSE(check("upscale_check")->isChecked());
    EXPECT_EQ(combo("quality_combo")->currentText(), "권장 85");
    EXPECT_EQ(entry("quality_value_entry")->text(), "85");
    EXPECT_EQ(combo("output_format_combo")->currentText(), "WEBP");
    EXPECT_EQ(combo("output_folder_mode_combo")->currentText(), "원본 폴더 내 converted 폴더");
    EXPECT_EQ(entry("custom_output_entry")->text(), "");
    EXPECT_TRUE(check("preserve_structure_check")->isChecked());
    EXPECT_EQ(notice()->text(), "");
    // FHD: the size entries and the aspect check box are off (a preset keeps
    // the ratio); a preset quality: its entry is off; converted folder.
    EXPECT_EQ(enabled(),
              (Enabled{true, false, true, false, false, false, false, true, false, false, false}));
    EXPECT_FALSE(check("skip_larger_check")->isChecked());
    // Reading the untouched form gives back exactly the settings it was built with.
    EXPECT_EQ(panel.get_conversion_settings(), default_settings().conversion);
}

// Four choices and the enabling they lead to. The flags are the rules, not single controls: the
// test spreads five of them over the eleven controls of the snapshot.
struct RuleCase {
    const char* label;
    const char* mode;
    const char* resolution;
    const char* quality;
    const char* folder;
    // resizes stands for the resolution list and the upscale box, custom_size for the three size
    // entries with the aspect and long side boxes, sets_quality for the quality list,
    // custom_quality for its entry, and custom_folder for the folder entry with its button.
    bool resizes, custom_size, sets_quality, custom_quality, custom_folder;
};

// Keeps the panel fixture and adds a parameter to it, which is what WithParamInterface is for.
class EnablingRulesTest : public SettingsPanelTest,
                          public ::testing::WithParamInterface<RuleCase> {};

// Makes the four picks on a form that shows the defaults, then compares the whole snapshot, so a
// control switched by the wrong rule fails as well as one that is not switched.
TEST_P(EnablingRulesTest, ControlsFollowTheChoices) {
    const RuleCase& c = GetParam();
    pick(combo("mode_combo"), c.mode);
    pick(combo("resolution_combo"), c.resolution);
    pick(combo("quality_combo"), c.quality);
    pick(combo("output_folder_mode_combo"), c.folder);
    // The aspect check box counts only for the custom box (not the long side).
    EXPECT_EQ(enabled(), (Enabled{c.resizes, c.custom_size, c.resizes, c.custom_size, c.custom_size,
                                  c.custom_size, c.custom_size, c.sets_quality, c.custom_quality,
                                  c.custom_folder, c.custom_folder}));
    // These are never touched by the rules.
    for (QWidget* widget : std::initializer_list<QWidget*>{
             combo("mode_combo"), combo("output_format_combo"), combo("output_folder_mode_combo"),
             check("preserve_structure_check"), check("skip_larger_check")}) {
        EXPECT_TRUE(widget->isEnabled());
    }
}

// A custom choice counts only if the mode uses it. The first row picks custom for both, but its
// mode changes the quality alone: the size entries stay off and the quality entry is on. The
// second row is the mirror image. In the last row the kept original size still leaves the
// resolution list enabled, because the mode resizes.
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
    // Picked first because a preset keeps the long side box disabled, and click() on a disabled
    // button does nothing.
    pick(combo("resolution_combo"), "사용자 지정");
    check("long_side_mode_check")->click();
    EXPECT_TRUE(check("long_side_mode_check")->isChecked());
    // All three size entries stay open, since each of them is read whichever way the size is
    // given; what the long side switches off is the aspect box.
    EXPECT_TRUE(entry("max_width_entry")->isEnabled());
    EXPECT_TRUE(entry("max_height_entry")->isEnabled());
    EXPECT_TRUE(entry("long_side_entry")->isEnabled());
}

TEST_F(SettingsPanelTest, AspectCheckBoxOnlyForTheCustomBoxAndItsValueReachesTheSettings) {
    pick(combo("resolution_combo"), "사용자 지정");
    EXPECT_TRUE(check("keep_aspect_check")->isEnabled());
    // The box starts ticked, so this click clears it.
    check("keep_aspect_check")->click();
    EXPECT_FALSE(panel.get_conversion_settings().resolution.keep_aspect_ratio);
    // The long side keeps the ratio: the box is off as soon as it is ticked,
    // back on when it is cleared, also when shown settings clear it.
    check("long_side_mode_check")->click();
    EXPECT_FALSE(check("keep_aspect_check")->isEnabled());
    check("long_side_mode_check")->click();
    EXPECT_TRUE(check("keep_aspect_check")->isEnabled());
    // Ticked again so that the aspect box is off before the settings are shown. Its coming back
    // then proves that showing settings applies the enabling rules too, not just a click.
    check("long_side_mode_check")->click();
    ASSERT_FALSE(check("keep_aspect_check")->isEnabled());
    AppSettings shown = default_settings();
    shown.conversion.resolution.preset = ResolutionPreset::Custom;
    shown.conversion.resolution.long_side_mode = false;
    shown.conversion.resolution.keep_aspect_ratio = false;
    panel.refresh_from_settings(shown);
    EXPECT_TRUE(check("keep_aspect_check")->isEnabled());
    pick(combo("resolution_combo"), "HD");
    EXPECT_FALSE(check("keep_aspect_check")->isEnabled());
    // The value stays as the user left it (an older file's meaning kept).
    EXPECT_FALSE(check("keep_aspect_check")->isChecked());
}

// Follows the value through both ways of writing a record and through showing one.
TEST_F(SettingsPanelTest, SkipLargerCheckBoxIsShownSavedAndReadBack) {
    EXPECT_EQ(check("skip_larger_check")->text(), "원본보다 크면 건너뛰기");
    // The title is read as a property, so the parent need not be cast to a group box; any other
    // parent would give an empty text.
    EXPECT_EQ(check("skip_larger_check")->parentWidget()->property("title").toString(),
              "출력 형식");
    AppSettings target = default_settings();
    check("skip_larger_check")->click();
    panel.apply_to_settings(target);
    EXPECT_TRUE(target.skip_larger);
    // Reset, so that the second way of writing has to set it again by itself.
    target.skip_larger = false;
    EXPECT_TRUE(panel.apply_valid_to_settings(target).empty());
    EXPECT_TRUE(target.skip_larger);

    AppSettings shown = default_settings();
    shown.skip_larger = true;
    panel.refresh_from_settings(shown);
    EXPECT_TRUE(check("skip_larger_check")->isChecked());
    // Shown once more as false, since a form that could only set the tick would pass the first
    // half.
    shown.skip_larger = false;
    panel.refresh_from_settings(shown);
    EXPECT_FALSE(check("skip_larger_check")->isChecked());
}

TEST_F(SettingsPanelTest, PngNoticeFollowsTheOutputFormatInRed) {
    // A mode that leaves the quality alone, to show that the notice depends on the output format
    // and not on the mode.
    pick(combo("mode_combo"), "해상도 변경");
    pick(combo("output_format_combo"), "PNG");
    EXPECT_EQ(notice()->text(), "PNG는 화질 설정이 적용되지 않습니다.");
    // The text colour is read from the palette, so the notice has to be coloured there and not
    // through a style sheet.
    EXPECT_EQ(notice()->palette().color(QPalette::Active, QPalette::WindowText), QColor("#b00020"));
    pick(combo("mode_combo"), "해상도 및 화질 변경");
    EXPECT_TRUE(combo("quality_combo")->isEnabled());  // the notice disables nothing
    EXPECT_EQ(notice()->text(), "PNG는 화질 설정이 적용되지 않습니다.");
    for (const char* format : {"JPG", "WEBP", "원본 형식 유지"}) {
        pick(combo("output_format_combo"), format);
        EXPECT_EQ(notice()->text(), "") << format;
    }
}

// "PNG 색상 줄이기" can be ticked where a PNG may be written and its quality
// may change; a tick kept while it is off still reads back (the plan ignores
// it there).
TEST_F(SettingsPanelTest, PngColoursCheckBoxFollowsTheFormatAndTheMode) {
    struct Case {
        const char* mode;
        const char* format;
        bool enabled;
    };
    // Each row sets both lists, so no row depends on the one before it. Keeping the source's
    // format counts as a possible PNG, and resizing alone turns the box off even for PNG.
    const Case cases[] = {
        {"해상도 및 화질 변경", "PNG", true},
        {"화질 변경", "PNG", true},
        {"해상도 및 화질 변경", "원본 형식 유지", true},
        {"해상도 변경", "PNG", false},
        {"해상도 및 화질 변경", "WEBP", false},
        {"해상도 및 화질 변경", "JPG", false},
    };
    EXPECT_EQ(check("png_colors_check")->text(), "PNG 색상 줄이기");
    EXPECT_FALSE(check("png_colors_check")->isChecked());  // off by default
    for (const Case& c : cases) {
        pick(combo("mode_combo"), c.mode);
        pick(combo("output_format_combo"), c.format);
        EXPECT_EQ(check("png_colors_check")->isEnabled(), c.enabled) << c.mode << " " << c.format;
    }
    // The last row left JPG, under which the box is disabled and would ignore the click, so a pair
    // that enables it is picked first.
    pick(combo("mode_combo"), "해상도 및 화질 변경");
    pick(combo("output_format_combo"), "PNG");
    check("png_colors_check")->click();
    EXPECT_TRUE(panel.get_conversion_settings().png_colors);
    // WEBP disables the box but does not clear it, so switching the format back and forth loses
    // nothing.
    pick(combo("output_format_combo"), "WEBP");
    EXPECT_TRUE(panel.get_conversion_settings().png_colors);
}

// "용량 제한": its amount, unit and "해상도도 줄이기" count only while it is on
// and the quality may change; on PNG output it says why it cannot be used
// and the form is refused with that reason; off, a bad amount is no error.
TEST_F(SettingsPanelTest, SizeLimitControlsReadBackAndRefusePng) {
    EXPECT_EQ(check("size_limit_check")->text(), "용량 제한");
    EXPECT_EQ(check("size_shrink_check")->text(), "해상도도 줄이기");
    EXPECT_FALSE(check("size_limit_check")->isChecked());
    EXPECT_TRUE(check("size_shrink_check")->isChecked());
    EXPECT_EQ(entry("size_amount_entry")->text(), "500");
    EXPECT_EQ(combo("size_unit_combo")->currentText(), "KB");
    // The limit's own box comes first, then its amount, unit and shrink box; the four states are
    // compared in this order.
    const auto limit_controls = [&] {
        return std::vector<bool>{
            check("size_limit_check")->isEnabled(), entry("size_amount_entry")->isEnabled(),
            combo("size_unit_combo")->isEnabled(), check("size_shrink_check")->isEnabled()};
    };
    EXPECT_EQ(limit_controls(), (std::vector<bool>{true, false, false, false}));
    // While the limit is off, an unreadable amount does not stop the read: the result equals a
    // default SizeLimitSettings.
    entry("size_amount_entry")->setText("abc");
    EXPECT_EQ(panel.get_conversion_settings().size_limit, SizeLimitSettings{});  // off: ignored

    // The text is still "abc". Turning the limit on is what makes the same text an error.
    check("size_limit_check")->click();
    EXPECT_EQ(limit_controls(), (std::vector<bool>{true, true, true, true}));
    expect_read_error("1~1000000 사이의 숫자만 입력할 수 있습니다.");
    type_into(entry("size_amount_entry"), "2");
    pick(combo("size_unit_combo"), "MB");
    // The box starts ticked, so this click clears it; that is the false at the end of the expected
    // value.
    check("size_shrink_check")->click();
    EXPECT_EQ(panel.get_conversion_settings().size_limit,
              (SizeLimitSettings{true, 2, SizeUnit::Mb, false}));

    pick(combo("output_format_combo"), "PNG");
    EXPECT_EQ(conflict_notice()->text().toStdString(), SIZE_LIMIT_PNG_REFUSAL);
    EXPECT_TRUE(check("size_limit_check")->isEnabled());  // so that it can be turned off
    expect_read_error(SIZE_LIMIT_PNG_REFUSAL);
    // Turning the limit off ends the conflict, though PNG is still picked.
    check("size_limit_check")->click();
    EXPECT_EQ(conflict_notice()->text(), "");
    EXPECT_FALSE(panel.get_conversion_settings().size_limit.enabled);

    // Brings the conflict with PNG back first, so that the empty notice below is the work of the
    // mode. All four controls go off, the limit's own box too, although it stays ticked.
    check("size_limit_check")->click();
    pick(combo("mode_combo"), "해상도 변경");  // the quality is not changed: no limit
    EXPECT_EQ(limit_controls(), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(conflict_notice()->text(), "");

    // Amount, unit and shrink box each differ from what the form holds by now, so the equality
    // shows that all of them were replaced.
    AppSettings shown = default_settings();
    shown.conversion.size_limit = {true, 300, SizeUnit::Kb, true};
    panel.refresh_from_settings(shown);
    EXPECT_EQ(panel.get_conversion_settings(), shown.conversion);
}

// "무손실" with JPG output says at once that it cannot be, and the form is
// refused with the same words; WebP takes it.
TEST_F(SettingsPanelTest, LosslessJpegIsRefusedWithItsReason) {
    pick(combo("quality_combo"), "무손실");
    EXPECT_FALSE(entry("quality_value_entry")->isEnabled());
    pick(combo("output_format_combo"), "JPG");
    EXPECT_EQ(conflict_notice()->text().toStdString(), LOSSLESS_JPEG_REFUSAL);
    expect_read_error(LOSSLESS_JPEG_REFUSAL);
    pick(combo("output_format_combo"), "WEBP");
    EXPECT_EQ(conflict_notice()->text(), "");
    EXPECT_EQ(panel.get_conversion_settings().quality.preset, QualityPreset::Lossless);
    // WebP takes lossless, but lossless and a size limit exclude each other, so the notice returns
    // with another reason.
    check("size_limit_check")->click();
    EXPECT_EQ(conflict_notice()->text().toStdString(), SIZE_LIMIT_LOSSLESS_REFUSAL);
}

// The form tells as you type: a refused number gets a red frame and its
// group's line names the field and what it takes; a good one clears both,
// and so does turning the field off (it is not read then). Reading the
// form still refuses with the check's own message.
TEST_F(SettingsPanelTest, TypedNumbersAreCheckedAsTheyAreTyped) {
    // Each hint line serves a whole group: the size entries share the first, the quality entry has
    // the second.
    QLabel* resolution_hint = find_widget<QLabel>(&panel, "resolution_hint_label");
    QLabel* quality_hint = find_widget<QLabel>(&panel, "quality_hint_label");
    // isHidden() tells the label's own state; isVisible() would also depend on the panel and its
    // window being on screen.
    EXPECT_TRUE(resolution_hint->isHidden());
    EXPECT_TRUE(quality_hint->isHidden());
    // The entries have to be on, since a field that is off is not checked as it is typed.
    pick(combo("resolution_combo"), "사용자 지정");
    pick(combo("quality_combo"), "사용자 지정");
    struct Case {
        const char* entry;
        const char* typed;
        QLabel* hint;
        const char* expected;  // empty: accepted
    };
    // The rows run in order on one form. Each refused text is followed by an accepted one in the
    // same entry, so the line the size entries share is empty again before the next field uses it.
    const Case cases[] = {
        {"max_width_entry", "abc", resolution_hint,
         "최대 너비: 1 이상의 숫자만 입력할 수 있습니다."},
        {"max_width_entry", "800", resolution_hint, ""},
        {"max_height_entry", "0", resolution_hint, "최대 높이: 값은 1 이상이어야 합니다."},
        {"max_height_entry", "600", resolution_hint, ""},
        {"quality_value_entry", "150", quality_hint, "사용자 지정 값: 화질은 100 이하여야 합니다."},
        {"quality_value_entry", "70", quality_hint, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " " + c.typed);
        type_into(entry(c.entry), c.typed);
        // One verdict drives four signs, which have to agree: the entry's property, its frame, the
        // hint's text and whether the hint is shown.
        const bool refused = *c.expected != '\0';
        EXPECT_EQ(entry(c.entry)->property("invalid").toBool(), refused);
        EXPECT_EQ(entry(c.entry)->styleSheet().contains("border"), refused);
        EXPECT_EQ(c.hint->text().toStdString(), c.expected);
        EXPECT_EQ(c.hint->isHidden(), !refused);
    }
    type_into(entry("quality_value_entry"), "abc");
    EXPECT_FALSE(quality_hint->isHidden());
    expect_read_error("1~100 사이의 숫자만 입력할 수 있습니다.");  // the check's own words
    pick(combo("quality_combo"), "권장 85");  // the entry is off: nothing to say
    EXPECT_TRUE(quality_hint->isHidden());
    EXPECT_FALSE(entry("quality_value_entry")->property("invalid").toBool());
}

// The same label stands in two tables, so the table passed decides the type and the value. A label
// has to match exactly: two spaces in "높음  90" or the lower case of "fhd" find nothing and give
// the first member, Low and Original, without an error.
TEST_F(SettingsPanelTest, LabelLookupSearchesOneTableAndFallsBackToItsFirstMember) {
    EXPECT_EQ(label_to_enum(quality_labels(), "사용자 지정"), QualityPreset::Custom);
    EXPECT_EQ(label_to_enum(RESOLUTION_LABELS, "사용자 지정"), ResolutionPreset::Custom);
    EXPECT_EQ(label_to_enum(MODE_LABELS, "화질 변경"), ProcessMode::Quality);
    EXPECT_EQ(label_to_enum(quality_labels(), "높음  90"), QualityPreset::Low);
    EXPECT_EQ(label_to_enum(OUTPUT_FORMAT_LABELS, ""), OutputFormat::Keep);
    EXPECT_EQ(label_to_enum(OUTPUT_FOLDER_LABELS, "converted"), OutputFolderMode::Converted);
    EXPECT_EQ(label_to_enum(RESOLUTION_LABELS, "fhd"), ResolutionPreset::Original);
}

// Values that differ from the defaults nearly everywhere, so that a field left out while showing
// or reading is noticed. The input paths and the subfolder flag have no control in the form.
AppSettings custom_settings() {
    AppSettings s = default_settings();
    s.input_paths = {"/kept/as/is"};
    s.include_subfolders = true;
    s.conversion.keep_metadata = true;
    s.conversion.png_colors = true;
    s.conversion.mode = ProcessMode::Both;
    // After the preset come the width, the height and the long side, then the flags for long side
    // mode, kept ratio and upscaling.
    s.conversion.resolution = {ResolutionPreset::Custom, 800, 600, 1000, true, false, true};
    s.conversion.quality = {QualityPreset::Custom, 70};
    s.conversion.output_format = OutputFormat::Png;
    s.output_folder_mode = OutputFolderMode::Custom;
    s.custom_output_folder = "/out/here";
    s.preserve_structure = false;
    return s;
}

// The full round trip: the settings are shown, read back as two parts, and written into another
// record.
TEST_F(SettingsPanelTest, ShownSettingsReadBackUnchanged) {
    const AppSettings shown = custom_settings();
    panel.refresh_from_settings(shown);
    EXPECT_EQ(combo("quality_combo")->currentText(), "사용자 지정");
    EXPECT_EQ(entry("quality_value_entry")->text(), "70");
    EXPECT_TRUE(entry("quality_value_entry")->isEnabled());
    EXPECT_EQ(combo("resolution_combo")->currentText(), "사용자 지정");
    EXPECT_TRUE(check("long_side_mode_check")->isChecked());
    EXPECT_FALSE(check("keep_aspect_check")->isChecked());
    EXPECT_EQ(entry("custom_output_entry")->text(), "/out/here");
    EXPECT_TRUE(browse()->isEnabled());
    EXPECT_EQ(notice()->text(), "PNG는 화질 설정이 적용되지 않습니다.");
    EXPECT_TRUE(check("png_colors_check")->isChecked());
    // PNG output together with a mode that changes the quality is what enables this box.
    EXPECT_TRUE(check("png_colors_check")->isEnabled());

    EXPECT_EQ(panel.get_conversion_settings(), shown.conversion);
    EXPECT_EQ(panel.get_output_settings(),
              (OutputSettings{OutputFolderMode::Custom, "/out/here", false}));

    // Starts out different from the settings shown, so whatever equals them afterwards was written
    // by the form.
    AppSettings target = default_settings();
    target.input_paths = {"/other"};
    target.conversion.keep_metadata = false;
    panel.apply_to_settings(target);
    EXPECT_EQ(target.conversion, shown.conversion);
    EXPECT_EQ(target.output_folder_mode, OutputFolderMode::Custom);
    EXPECT_EQ(target.custom_output_folder, "/out/here");
    EXPECT_FALSE(target.preserve_structure);
    EXPECT_TRUE(target.conversion.keep_metadata);  // "메타데이터 유지", shown ticked
    EXPECT_TRUE(check("keep_metadata_check")->isChecked());
    EXPECT_EQ(check("keep_metadata_check")->text(), "메타데이터 유지");
    // Fields without a control in the form are not touched.
    EXPECT_EQ(target.input_paths, (std::vector<std::string>{"/other"}));
    // The settings shown had this on. The panel does not carry it over, so the record keeps its
    // own value.
    EXPECT_FALSE(target.include_subfolders);
}

// The picks and raw entry texts of one read, with the message of the first check that fails.
struct ReadCase {
    const char* label;
    const char* mode;
    const char* quality_preset;
    std::string width, height, long_side, quality;
    std::string message;  // "<no error>" when the read succeeds
};

class ReadOrderTest : public SettingsPanelTest, public ::testing::WithParamInterface<ReadCase> {};

// Reading stops at the first refusal, in the order width, height, long side, quality, so a form
// with several bad fields names just one of them.
TEST_P(ReadOrderTest, FirstFailingCheckGivesTheMessage) {
    const ReadCase& c = GetParam();
    pick(combo("mode_combo"), c.mode);
    pick(combo("quality_combo"), c.quality_preset);
    // setText also writes to a disabled entry. That is needed here: the resolution stays on FHD,
    // which keeps the size entries off.
    entry("max_width_entry")->setText(qstr(c.width));
    entry("max_height_entry")->setText(qstr(c.height));
    entry("long_side_entry")->setText(qstr(c.long_side));
    entry("quality_value_entry")->setText(qstr(c.quality));
    EXPECT_EQ(message_of([&] { panel.get_conversion_settings(); }), c.message);
}

// Several rows hold more than one bad text, and the message tells which was read first. In the
// first row the width is empty, the height "x" and the long side "0", and the answer is the one
// for empty text. In the row with height "0" and quality "500" the height answers.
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

// With a preset picked, the number comes from the preset and the entry's 50 is ignored; it is read
// only under the custom choice.
TEST_F(SettingsPanelTest, PresetQualityReadsThePresetNumber) {
    pick(combo("quality_combo"), "높음 90");
    entry("quality_value_entry")->setText(qstr("50"));
    EXPECT_EQ(panel.get_conversion_settings().quality, (QualitySettings{QualityPreset::High, 90}));
    pick(combo("quality_combo"), "낮음 75");
    EXPECT_EQ(panel.get_conversion_settings().quality.quality, 75);
    pick(combo("quality_combo"), "사용자 지정");
    type_into(entry("quality_value_entry"), " ０７ ");  // full-width digits, spaces around
    EXPECT_EQ(panel.get_conversion_settings().quality, (QualitySettings{QualityPreset::Custom, 7}));
}

// Each preset's item says the number the conversion then uses.
TEST_F(SettingsPanelTest, EveryPresetItemShowsTheNumberItApplies) {
    for (const auto& [preset, number] : QUALITY_PRESET_VALUES) {
        // A preset without a label gives "" and fails the check below, instead of picking some
        // other item.
        const std::string label(enum_to_label(quality_labels(), preset, ""));
        SCOPED_TRACE(label);
        // The space before the number makes it match as a whole, so a label ending in 185 would
        // not pass for 85.
        ASSERT_TRUE(label.ends_with(" " + std::to_string(number)));
        pick(combo("quality_combo"), label.c_str());
        EXPECT_EQ(panel.get_conversion_settings().quality, (QualitySettings{preset, number}));
    }
}

// Leading zeros and outer spaces do not change the number, and each entry reaches its own field:
// 7, 480 and 3000.
TEST_F(SettingsPanelTest, TypedSizesAreReadAsTyped) {
    pick(combo("resolution_combo"), "사용자 지정");
    type_into(entry("max_width_entry"), "007");
    type_into(entry("max_height_entry"), " 480 ");
    type_into(entry("long_side_entry"), "3000");
    const auto resolution = panel.get_conversion_settings().resolution;
    EXPECT_EQ(resolution.preset, ResolutionPreset::Custom);
    EXPECT_EQ(resolution.max_width, 7);
    EXPECT_EQ(resolution.max_height, 480);
    EXPECT_EQ(resolution.long_side, 3000);
}

// The folder and the conversion are read apart. Picking the mode raises nothing, and the missing
// folder does not get in the way of reading the conversion.
TEST_F(SettingsPanelTest, CustomFolderModeWithoutFolderFailsOnlyWhenRead) {
    pick(combo("output_folder_mode_combo"), "사용자 지정 출력 폴더");
    EXPECT_TRUE(entry("custom_output_entry")->isEnabled());
    EXPECT_TRUE(browse()->isEnabled());
    EXPECT_EQ(message_of([&] { panel.get_output_settings(); }), "출력 폴더를 선택하세요.");
    EXPECT_EQ(message_of([&] { panel.get_conversion_settings(); }), "<no error>");
}

// The conversion is read and written first, the output folder second. A refused folder therefore
// leaves the record half updated, and a caller that needs all or nothing has to pass a copy.
TEST_F(SettingsPanelTest, ApplyStopsAtTheFirstFailingRead) {
    AppSettings target = custom_settings();
    const AppSettings before = target;

    entry("max_width_entry")->setText(qstr(""));
    EXPECT_THROW(panel.apply_to_settings(target), InvalidValueError);
    EXPECT_EQ(target, before);  // a conversion failure changes nothing

    entry("max_width_entry")->setText(qstr("640"));
    // The form holds no folder, so the second read is the one that fails now.
    pick(combo("output_folder_mode_combo"), "사용자 지정 출력 폴더");
    EXPECT_THROW(panel.apply_to_settings(target), InvalidValueError);
    EXPECT_EQ(target.conversion.resolution.max_width, 640);  // the new conversion is in
    // The form's WEBP has replaced the record's PNG, although the call as a whole threw.
    EXPECT_EQ(target.conversion.output_format, OutputFormat::Webp);
    EXPECT_EQ(target.output_folder_mode, before.output_folder_mode);
    EXPECT_EQ(target.custom_output_folder, before.custom_output_folder);
    EXPECT_EQ(target.preserve_structure, before.preserve_structure);
}

// Unlike apply_to_settings, this way of writing does not throw for a bad field: it skips it,
// writes the rest and returns the names of the fields skipped.
TEST_F(SettingsPanelTest, ApplyValidKeepsOnlyTheInvalidFields) {
    // Holds a height of 600, a quality of 70 and the folder /out/here, the values that have to
    // survive the three bad fields below.
    AppSettings target = custom_settings();
    pick(combo("mode_combo"), "화질 변경");
    pick(combo("output_format_combo"), "JPG");
    entry("max_height_entry")->setText(qstr("abc"));
    pick(combo("quality_combo"), "사용자 지정");
    entry("quality_value_entry")->setText(qstr(""));
    pick(combo("output_folder_mode_combo"), "사용자 지정 출력 폴더");  // and no folder in the form

    const auto kept = panel.apply_valid_to_settings(target);
    // The names come in the order in which the form is read, and the caller can tell from them
    // what was not taken over.
    EXPECT_EQ(kept, (std::vector<std::string>{"max_height", "quality", "output_folder"}));
    EXPECT_EQ(target.conversion.mode, ProcessMode::Quality);
    EXPECT_EQ(target.conversion.output_format, OutputFormat::Jpg);
    EXPECT_EQ(target.conversion.resolution.max_width, 1920);  // the form's valid value
    EXPECT_EQ(target.conversion.resolution.max_height, 600);  // kept
    // The empty quality text leaves the record's whole quality as it was.
    EXPECT_EQ(target.conversion.quality, (QualitySettings{QualityPreset::Custom, 70}));
    EXPECT_EQ(target.output_folder_mode, OutputFolderMode::Custom);
    EXPECT_EQ(target.custom_output_folder, "/out/here");
    // The record had false and the form true: the flag is written although the folder next to it
    // was refused.
    EXPECT_TRUE(target.preserve_structure);  // valid, so written

    AppSettings all_valid = custom_settings();
    // Showing the defaults also replaces the bad texts typed above, so no field is left to skip.
    panel.refresh_from_settings(default_settings());
    EXPECT_TRUE(panel.apply_valid_to_settings(all_valid).empty());
    // With a fully valid form, both ways of writing must give the same record from the same start.
    AppSettings expected = custom_settings();
    panel.apply_to_settings(expected);
    EXPECT_EQ(all_valid, expected);
}

// The folder is trimmed when it is read and not when it is shown, so the entry and the record may
// differ in outer spaces.
TEST_F(SettingsPanelTest, FolderTextSurvivesSwitchingBackAndIsTrimmed) {
    AppSettings shown = default_settings();
    shown.output_folder_mode = OutputFolderMode::Custom;
    shown.custom_output_folder = "  /padded/out  ";
    panel.refresh_from_settings(shown);
    EXPECT_EQ(entry("custom_output_entry")->text(), "  /padded/out  ");  // shown as stored
    EXPECT_EQ(panel.get_output_settings().custom_output_folder, "/padded/out");

    pick(combo("output_folder_mode_combo"), "원본 폴더 내 converted 폴더");
    EXPECT_FALSE(entry("custom_output_entry")->isEnabled());
    EXPECT_FALSE(browse()->isEnabled());
    AppSettings target = default_settings();
    panel.apply_to_settings(target);
    EXPECT_EQ(target.output_folder_mode, OutputFolderMode::Converted);
    // The converted mode does not use the folder but still writes it, so a later switch back finds
    // it.
    EXPECT_EQ(target.custom_output_folder, "/padded/out");
}

TEST_F(SettingsPanelTest, BrowseFillsTheFolderOrChangesNothing) {
    AppSettings shown = default_settings();
    shown.output_folder_mode = OutputFolderMode::Custom;
    shown.custom_output_folder = "/start/here";
    panel.refresh_from_settings(shown);

    // The answers are queued before the clicks, one for each dialog; nullopt stands for a
    // cancelled one.
    dialogs.folder_answers.push_back(std::nullopt);  // cancelled
    browse()->click();
    EXPECT_EQ(entry("custom_output_entry")->text(), "/start/here");

    dialogs.folder_answers.push_back(std::filesystem::path("/chosen/folder"));
    browse()->click();
    EXPECT_EQ(entry("custom_output_entry")->text(), "/chosen/folder");
    const auto calls = dialogs.calls_of(ScriptedDialogs::Kind::ChooseFolder);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].text, "/start/here");  // the dialog starts in the current folder
    // The second dialog starts in the same place, because the cancelled one changed nothing and
    // the new folder is filled in only after the answer.
    EXPECT_EQ(calls[1].text, "/start/here");
}

// Whoever hears of a pick finds the form complete: the new choice reads
// back and the enabling rules already follow it.
TEST_F(SettingsPanelTest, TheWindowHearsOfAPickOnceTheFormFollowsIt) {
    std::vector<std::pair<ResolutionPreset, bool>> when_told;
    // The slot runs while the signal is being sent, so what it reads is the state at that very
    // moment. A panel that told first and applied its rules afterwards would give false for the
    // entry.
    QObject::connect(&panel, &SettingsPanel::conversion_changed, [&] {
        when_told.emplace_back(panel.get_conversion_settings().resolution.preset,
                               entry("max_width_entry")->isEnabled());
    });
    pick(combo("resolution_combo"), "사용자 지정");
    EXPECT_EQ(combo("resolution_combo")->currentText(), "사용자 지정");
    // A single pair also proves that one pick is told once.
    EXPECT_EQ(when_told,
              (std::vector<std::pair<ResolutionPreset, bool>>{{ResolutionPreset::Custom, true}}));
}

// ---------------------------------------------------------------- what the window hears

// Settings under which every control of the form is enabled.
AppSettings all_editable() {
    AppSettings s = default_settings();
    s.conversion.mode = ProcessMode::Both;
    s.conversion.resolution.preset = ResolutionPreset::Custom;
    // The long side mode would switch the aspect box off. In the same way, the custom presets open
    // the typed entries and the limit opens its amount, unit and shrink box.
    s.conversion.resolution.long_side_mode = false;
    s.conversion.quality = {QualityPreset::Custom, 70};
    s.conversion.output_format = OutputFormat::Keep;  // "PNG 색상 줄이기" counts for PNG sources
    s.conversion.size_limit.enabled = true;
    s.output_folder_mode = OutputFolderMode::Custom;
    s.custom_output_folder = "/out/here";
    return s;
}

// How the test touches the control, and with it the kind of widget looked up: a list, a check box
// or an entry.
enum class Action { Pick, Tick, Type };

// One edit of one control and how many times each of the three signals has to be sent for it.
struct EditCase {
    const char* label;
    const char* control;
    Action action;
    const char* text;  // the item picked, or the text typed
    int changed, typed, skip_larger;
};

class UserEditTest : public SettingsPanelTest, public ::testing::WithParamInterface<EditCase> {};

// Every pick (also of the item shown) and every tick of a control the
// conversion depends on tells the window at once; every keystroke in a typed
// number tells it that typing goes on; the output folder's controls tell
// nothing, the skip check box only its own news.
TEST_P(UserEditTest, TellsTheWindowWhatChanged) {
    const EditCase& c = GetParam();
    // Done before the signals are connected, because showing settings sends conversion_changed
    // itself and would add to the counts.
    panel.refresh_from_settings(all_editable());
    int changed = 0, typed = 0;
    // Keeps the values and not just a count, since this signal carries the new state.
    std::vector<bool> skip_larger;
    QObject::connect(&panel, &SettingsPanel::conversion_changed, [&] { ++changed; });
    QObject::connect(&panel, &SettingsPanel::conversion_typed, [&] { ++typed; });
    QObject::connect(&panel, &SettingsPanel::skip_larger_changed,
                     [&](bool skip) { skip_larger.push_back(skip); });
    switch (c.action) {
        case Action::Pick:
            pick(combo(c.control), c.text);
            break;
        case Action::Tick:
            // A disabled box ignores click(), and a row that expects no signal at all would then
            // pass without having tested anything.
            ASSERT_TRUE(check(c.control)->isEnabled());
            check(c.control)->click();
            break;
        case Action::Type:
            type_into(entry(c.control), c.text);
            // The typed text has to replace the 70 or other number shown before, not join it.
            EXPECT_EQ(entry(c.control)->text(), QString::fromUtf8(c.text));
            break;
    }
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(typed, c.typed);
    // The parentheses build a list of that many trues: one for the skip box, which starts
    // unticked, and an empty list for the other rows.
    EXPECT_EQ(skip_larger, std::vector<bool>(static_cast<std::size_t>(c.skip_larger), true));
}

// Typing counts one for the erasing and one for each key, so "200" gives 4 and "7" gives 2. The
// first row picks the item already shown and still expects a signal. Picking a folder mode changes
// which controls are enabled, yet counts nothing, because the conversion does not depend on it.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserEditTest,
    ::testing::Values(
        EditCase{"mode_shown_again", "mode_combo", Action::Pick, "해상도 및 화질 변경", 1, 0, 0},
        EditCase{"resolution", "resolution_combo", Action::Pick, "HD", 1, 0, 0},
        EditCase{"quality", "quality_combo", Action::Pick, "최고 95", 1, 0, 0},
        EditCase{"output_format", "output_format_combo", Action::Pick, "PNG", 1, 0, 0},
        EditCase{"folder_mode", "output_folder_mode_combo", Action::Pick,
                 "원본 폴더 내 converted 폴더", 0, 0, 0},
        EditCase{"long_side_mode", "long_side_mode_check", Action::Tick, "", 1, 0, 0},
        EditCase{"keep_aspect", "keep_aspect_check", Action::Tick, "", 1, 0, 0},
        EditCase{"upscale", "upscale_check", Action::Tick, "", 1, 0, 0},
        EditCase{"keep_metadata", "keep_metadata_check", Action::Tick, "", 1, 0, 0},
        EditCase{"png_colors", "png_colors_check", Action::Tick, "", 1, 0, 0},
        EditCase{"size_limit", "size_limit_check", Action::Tick, "", 1, 0, 0},
        EditCase{"size_unit", "size_unit_combo", Action::Pick, "MB", 1, 0, 0},
        EditCase{"size_shrink", "size_shrink_check", Action::Tick, "", 1, 0, 0},
        EditCase{"size_amount", "size_amount_entry", Action::Type, "200", 0, 4, 0},
        EditCase{"preserve_structure", "preserve_structure_check", Action::Tick, "", 0, 0, 0},
        EditCase{"skip_larger", "skip_larger_check", Action::Tick, "", 0, 0, 1},
        // Erasing is an edit too: one more than the keys typed.
        EditCase{"max_width", "max_width_entry", Action::Type, "1280", 0, 5, 0},
        EditCase{"max_height", "max_height_entry", Action::Type, "720", 0, 4, 0},
        EditCase{"long_side", "long_side_entry", Action::Type, "99", 0, 3, 0},
        EditCase{"quality_value", "quality_value_entry", Action::Type, "7", 0, 2, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// Showing settings tells the window once, when every control shows them;
// the program's own writes to the controls tell nothing.
TEST_F(SettingsPanelTest, ShowingSettingsTellsOnceWithTheWholeFormShown) {
    // Each entry is a full read made while the signal is being sent. One entry equal to the
    // settings shown proves both that it came once and that no control was still to be filled.
    std::vector<ConversionSettings> when_told;
    std::vector<bool> skip_larger;
    QObject::connect(&panel, &SettingsPanel::conversion_changed,
                     [&] { when_told.push_back(panel.get_conversion_settings()); });
    QObject::connect(&panel, &SettingsPanel::skip_larger_changed,
                     [&](bool skip) { skip_larger.push_back(skip); });
    AppSettings shown = custom_settings();
    shown.skip_larger = true;
    panel.refresh_from_settings(shown);
    EXPECT_EQ(when_told, (std::vector<ConversionSettings>{shown.conversion}));
    EXPECT_EQ(skip_larger, (std::vector<bool>{true}));

    // For these calls Qt sends textChanged, toggled and currentIndexChanged, but not textEdited,
    // clicked or activated. A panel that told the window on the first three would take the
    // program's writes for the user's edits.
    entry("max_width_entry")->setText(qstr("5"));
    check("upscale_check")->setChecked(false);
    check("skip_larger_check")->setChecked(false);
    combo("mode_combo")->setCurrentIndex(0);
    EXPECT_EQ(when_told.size(), 1u);
    EXPECT_EQ(skip_larger.size(), 1u);
}

// The controls are the form's only copy of the settings: what they show,
// however it got there, is what reads back, and a value that fails its
// check keeps what the record being written held, not what was shown.
TEST_F(SettingsPanelTest, TheControlsAreTheFormsOnlyCopy) {
    panel.refresh_from_settings(custom_settings());  // max_height 600, quality 70
    // These writes go past the user signals, so they would be missed by a panel that kept its own
    // record and updated it on edits.
    combo("resolution_combo")->setCurrentIndex(combo("resolution_combo")->findText("HD"));
    entry("max_width_entry")->setText(qstr("321"));
    check("upscale_check")->setChecked(false);
    check("preserve_structure_check")->setChecked(true);
    check("skip_larger_check")->setChecked(true);
    const ConversionSettings read = panel.get_conversion_settings();
    EXPECT_EQ(read.resolution.preset, ResolutionPreset::Hd);
    EXPECT_EQ(read.resolution.max_width, 321);
    EXPECT_FALSE(read.resolution.upscale_small);
    EXPECT_TRUE(panel.get_output_settings().preserve_structure);
    EXPECT_TRUE(panel.skip_larger());

    entry("max_height_entry")->setText(qstr("tall"));
    entry("quality_value_entry")->setText(qstr(""));
    // 777 and 33 differ from the 600 and 70 shown before, so the result tells whether a refused
    // field kept the record's value or fell back to the one shown.
    AppSettings target = default_settings();
    target.conversion.resolution.max_height = 777;
    target.conversion.quality = {QualityPreset::Custom, 33};
    EXPECT_EQ(panel.apply_valid_to_settings(target),
              (std::vector<std::string>{"max_height", "quality"}));
    EXPECT_EQ(target.conversion.resolution.max_height, 777);
    EXPECT_EQ(target.conversion.quality, (QualitySettings{QualityPreset::Custom, 33}));
    // The valid width is written although the height beside it was refused.
    EXPECT_EQ(target.conversion.resolution.max_width, 321);
    EXPECT_TRUE(target.skip_larger);
}

// Locked while a batch runs, every control is off; unlocked, the enabling
// rules hold again as they did before.
TEST_F(SettingsPanelTest, LockingTurnsEverythingOffAndBackToTheRules) {
    // Taken under the defaults, where several controls are off. Unlocking has to bring back this
    // mix; enabling everything would open the size entries under FHD.
    const Enabled before = enabled();
    panel.set_locked(true);
    // Takes in everything below the panel, labels and group boxes included. The check that the
    // list is not empty keeps the loop from passing with nothing looked at.
    const auto controls = panel.findChildren<QWidget*>();
    ASSERT_FALSE(controls.isEmpty());
    for (const QWidget* widget : controls)
        EXPECT_FALSE(widget->isEnabled()) << widget->objectName().toStdString();
    EXPECT_TRUE(panel.isEnabled());  // the frame's own title keeps its look
    panel.set_locked(false);
    EXPECT_EQ(enabled(), before);
    // These two are not part of the snapshot, so they are checked on their own.
    EXPECT_TRUE(combo("mode_combo")->isEnabled());
    EXPECT_TRUE(check("skip_larger_check")->isEnabled());
}

}  // namespace
}  // namespace tarnwick

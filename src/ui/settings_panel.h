// SPDX-License-Identifier: GPL-3.0-or-later
// SettingsPanel: the conversion form in the main window's right column. Shows
// an AppSettings record, enables only the controls that matter for the
// current choices, and reads its contents back into validated settings
// records (InvalidValueError with the form's Korean message; it shows nothing
// itself). The controls are the form's only state. GUI thread only.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QGroupBox>

#include "core/vocabulary/models.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace tarnwick {

class Dialogs;

template <class E, std::size_t N>
using LabelTable = std::array<std::pair<E, std::string_view>, N>;

// The order of a table is the order of its drop-down list; its first member is
// the fallback of the label lookup.
inline constexpr LabelTable<ProcessMode, 3> MODE_LABELS = {{
    {ProcessMode::Resize, "해상도 변경"},
    {ProcessMode::Quality, "화질 변경"},
    {ProcessMode::Both, "해상도 및 화질 변경"},
}};
inline constexpr LabelTable<ResolutionPreset, 6> RESOLUTION_LABELS = {{
    {ResolutionPreset::Original, "원본 유지"},
    {ResolutionPreset::Fhd, "FHD"},
    {ResolutionPreset::Hd, "HD"},
    {ResolutionPreset::Blog, "1280 (블로그)"},
    {ResolutionPreset::Sns, "1080 (SNS)"},
    {ResolutionPreset::Custom, "사용자 지정"},
}};
// The words of the quality choices; quality_labels() puts each preset's
// number (QUALITY_PRESET_VALUES) after its word.
inline constexpr LabelTable<QualityPreset, 8> QUALITY_WORDS = {{
    {QualityPreset::Low, "낮음"},
    {QualityPreset::Normal, "보통"},
    {QualityPreset::Recommended, "권장"},
    {QualityPreset::High, "높음"},
    {QualityPreset::Best, "최고"},
    {QualityPreset::Auto, "자동 (화질 유지)"},
    {QualityPreset::Lossless, "무손실"},
    {QualityPreset::Custom, "사용자 지정"},
}};
inline constexpr LabelTable<OutputFormat, 4> OUTPUT_FORMAT_LABELS = {{
    {OutputFormat::Keep, "원본 형식 유지"},
    {OutputFormat::Webp, "WEBP"},
    {OutputFormat::Jpg, "JPG"},
    {OutputFormat::Png, "PNG"},
}};
inline constexpr LabelTable<OutputFolderMode, 2> OUTPUT_FOLDER_LABELS = {{
    {OutputFolderMode::Converted, "원본 폴더 내 converted 폴더"},
    {OutputFolderMode::Custom, "사용자 지정 출력 폴더"},
}};

using QualityLabelTable = std::array<std::pair<QualityPreset, std::string>, QUALITY_WORDS.size()>;
// The quality list's labels in its order: a preset's word and number
// ("권장 85"), the custom choice's word alone.
const QualityLabelTable& quality_labels();

// The member whose label equals `text` exactly; the table's first member otherwise.
template <class Table>
auto label_to_enum(const Table& labels, std::string_view text) {
    for (const auto& [member, label] : labels) {
        if (label == text) return member;
    }
    return labels.front().first;
}

// The label of `member`, or `fallback` when the table has none.
template <class Table, class E>
std::string_view enum_to_label(const Table& labels, E member, std::string_view fallback) {
    for (const auto& [candidate, label] : labels) {
        if (candidate == member) return label;
    }
    return fallback;
}

inline constexpr std::string_view PNG_QUALITY_NOTICE = "PNG는 화질 설정이 적용되지 않습니다.";
inline constexpr std::string_view QUALITY_NOTICE_COLOR = "#b00020";

// The group box "변환 설정". Its controls carry stable object names, after
// the setting each holds: mode_combo, resolution_combo, max_width_entry,
// max_height_entry, long_side_mode_check, long_side_entry, keep_aspect_check,
// upscale_check, quality_combo, quality_value_entry, quality_notice_label,
// png_colors_check, size_limit_check, size_amount_entry, size_unit_combo,
// size_shrink_check, conflict_notice_label, resolution_hint_label,
// quality_hint_label, output_format_combo, skip_larger_check,
// output_folder_mode_combo, custom_output_entry, browse_button, preserve_structure_check and
// keep_metadata_check.
class SettingsPanel : public QGroupBox {
    Q_OBJECT
  public:
    // Shows `shown`. `dialogs` answers the folder dialog; nullptr means native_dialogs().
    explicit SettingsPanel(const AppSettings& shown, Dialogs* dialogs = nullptr,
                           QWidget* parent = nullptr);

    // Shows `shown` in every control, then tells the listeners once.
    void refresh_from_settings(const AppSettings& shown);
    ConversionSettings get_conversion_settings() const;
    OutputSettings get_output_settings() const;
    bool skip_larger() const;
    // Writes the conversion settings, then the three output fields; a failure
    // of the first leaves `target` unchanged, of the second keeps the new
    // conversion settings and the old output fields.
    void apply_to_settings(AppSettings& target) const;
    // Like apply_to_settings, but never fails: every valid value is written,
    // and a value that does not pass its check keeps what `target` held.
    // Returns the names of the kept fields ("max_width", "max_height",
    // "long_side", "quality", "size_limit", "output_folder"), in form order.
    std::vector<std::string> apply_valid_to_settings(AppSettings& target) const;
    // While a batch runs every control is off; unlocked, the form's own
    // enabling rules hold again.
    void set_locked(bool locked);

  signals:
    // The user picked a list item (also the one shown) or ticked a check box
    // that the conversion depends on; also after refresh_from_settings.
    void conversion_changed();
    // The user edited one of the typed numbers (sizes, quality).
    void conversion_typed();
    // The user ticked "원본보다 크면 건너뛰기"; also after refresh_from_settings.
    void skip_larger_changed(bool skip);

  private:
    void build_mode_group(QWidget* parent);
    void build_resolution_group(QWidget* parent);
    void build_quality_group(QWidget* parent);
    void build_output_format_group(QWidget* parent);
    void build_output_folder_group(QWidget* parent);
    QComboBox* make_combo(QWidget* parent, const char* name, const QStringList& labels);
    QLineEdit* make_entry(QWidget* parent, const char* name);
    QCheckBox* make_check(QWidget* parent, const char* name, const QString& text);
    // A red line under a group's fields, hidden while it is empty.
    QLabel* make_hint(QWidget* parent, const char* name);
    void update_control_states();
    // The live check of the typed numbers: an entry whose text its check
    // refuses gets a red frame, and its group's hint line names the field
    // and what it takes. Only enabled entries count (the others are not
    // read). The values are still checked only when the form is read.
    void check_typed_fields();
    void browse_output_folder();
    // The conversion settings with these four numbers, the rest as the form
    // shows it.
    ConversionSettings conversion_with(int max_width, int max_height, int long_side,
                                       int custom_quality, int size_amount) const;
    // The typed limit amount if valid, else `fallback`.
    int kept_size_amount(int fallback) const;

    Dialogs* dialogs_ = nullptr;
    QScrollArea* scroller_ = nullptr;  // holds every control
    QVBoxLayout* groups_ = nullptr;    // the five groups, top to bottom
    QComboBox* mode_combo_ = nullptr;
    QComboBox* resolution_combo_ = nullptr;
    QLineEdit* max_width_entry_ = nullptr;
    QLineEdit* max_height_entry_ = nullptr;
    QCheckBox* long_side_mode_check_ = nullptr;
    QLineEdit* long_side_entry_ = nullptr;
    QCheckBox* keep_aspect_check_ = nullptr;
    QCheckBox* upscale_check_ = nullptr;
    QComboBox* quality_combo_ = nullptr;
    QLineEdit* quality_value_entry_ = nullptr;
    QLabel* quality_notice_ = nullptr;
    QLabel* resolution_hint_ = nullptr;
    QLabel* quality_hint_ = nullptr;
    QCheckBox* png_colors_check_ = nullptr;
    QCheckBox* size_limit_check_ = nullptr;
    QLineEdit* size_amount_entry_ = nullptr;
    QComboBox* size_unit_combo_ = nullptr;
    QCheckBox* size_shrink_check_ = nullptr;
    QLabel* conflict_notice_ = nullptr;
    QComboBox* output_format_combo_ = nullptr;
    QCheckBox* skip_larger_check_ = nullptr;
    QComboBox* output_folder_mode_combo_ = nullptr;
    QLineEdit* custom_output_entry_ = nullptr;
    QPushButton* browse_button_ = nullptr;
    QCheckBox* preserve_structure_check_ = nullptr;
    QCheckBox* keep_metadata_check_ = nullptr;
};

}  // namespace tarnwick

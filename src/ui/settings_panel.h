// SettingsPanel: the conversion form in the main window's right column. Shows
// an AppSettings record, enables only the controls that matter for the
// current choices, and reads its contents back into validated settings
// records (InvalidValueError with the form's Korean message; it shows nothing itself).
// GUI thread only.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/vocabulary/models.h"
#include "ui/settings_model.h"
#include "ui/state_value.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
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
inline constexpr LabelTable<ResolutionPreset, 4> RESOLUTION_LABELS = {{
    {ResolutionPreset::Original, "원본 유지"},
    {ResolutionPreset::Fhd, "FHD"},
    {ResolutionPreset::Hd, "HD"},
    {ResolutionPreset::Custom, "사용자 지정"},
}};
inline constexpr LabelTable<QualityPreset, 6> QUALITY_LABELS = {{
    {QualityPreset::Low, "낮음 75"},
    {QualityPreset::Normal, "보통 80"},
    {QualityPreset::Recommended, "권장 85"},
    {QualityPreset::High, "높음 90"},
    {QualityPreset::Best, "최고 95"},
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

inline constexpr std::string_view PNG_QUALITY_NOTICE = "PNG는 화질 설정이 적용되지 않습니다.";
inline constexpr std::string_view QUALITY_NOTICE_COLOR = "#b00020";

class SettingsPanel {
  public:
    // `dialogs` answers the folder dialog; nullptr means current_dialogs().
    SettingsPanel(QWidget* parent, const AppSettings& settings, Dialogs* dialogs = nullptr);
    SettingsPanel(const SettingsPanel&) = delete;
    SettingsPanel& operator=(const SettingsPanel&) = delete;

    void refresh_from_settings(const AppSettings& settings);
    // Writes the conversion settings, then the three output fields; a failure
    // of the first leaves `target` unchanged, of the second keeps the new
    // conversion settings and the old output fields.
    void apply_to_settings(AppSettings& target) const;
    ConversionSettings get_conversion_settings() const;
    OutputSettings get_output_settings() const;
    // Like apply_to_settings, but never fails: every valid value is written,
    // and a value that does not pass its check keeps what `target` held.
    // Returns the names of the kept fields ("max_width", "max_height",
    // "long_side", "quality", "output_folder"), in form order.
    std::vector<std::string> apply_valid_to_settings(AppSettings& target) const;
    void _update_control_states();
    void _browse_output_folder();
    bool quality_applies() const;

    // The member whose label equals `text` exactly; the table's first member otherwise.
    template <class E, std::size_t N>
    static E _label_to_enum(const LabelTable<E, N>& labels, std::string_view text) {
        for (const auto& [member, label] : labels) {
            if (label == text) return member;
        }
        return labels.front().first;
    }
    // The label of `member`, or `fallback` when the table has none.
    template <class E, std::size_t N>
    static std::string_view _enum_to_label(const LabelTable<E, N>& labels, E member,
                                           std::string_view fallback) {
        for (const auto& [candidate, label] : labels) {
            if (candidate == member) return label;
        }
        return fallback;
    }

    AppSettings settings;
    QGroupBox* frame = nullptr;

    TextValue mode_var;
    TextValue resolution_var;
    TextValue max_width_var;
    TextValue max_height_var;
    BoolValue long_side_mode_var;
    TextValue long_side_var;
    BoolValue keep_aspect_var;
    BoolValue upscale_var;
    TextValue quality_var;
    TextValue quality_value_var;
    TextValue quality_notice_var;
    TextValue output_format_var;
    BoolValue skip_larger_var;
    TextValue output_folder_mode_var;
    TextValue custom_output_var;
    BoolValue preserve_structure_var;
    BoolValue keep_metadata_var;

    QComboBox* mode_combo = nullptr;
    QComboBox* resolution_combo = nullptr;
    QLineEdit* max_width_entry = nullptr;
    QLineEdit* max_height_entry = nullptr;
    QCheckBox* long_side_mode_check = nullptr;
    QLineEdit* long_side_entry = nullptr;
    QCheckBox* keep_aspect_check = nullptr;
    QCheckBox* upscale_check = nullptr;
    QComboBox* quality_combo = nullptr;
    QLineEdit* quality_value_entry = nullptr;
    QLabel* quality_notice = nullptr;
    QComboBox* output_format_combo = nullptr;
    QCheckBox* skip_larger_check = nullptr;
    QComboBox* output_folder_mode_combo = nullptr;
    QLineEdit* custom_output_entry = nullptr;
    QPushButton* browse_button = nullptr;
    QCheckBox* preserve_structure_check = nullptr;
    QCheckBox* keep_metadata_check = nullptr;

  private:
    void _build_mode_group(QWidget* parent);
    void _build_resolution_group(QWidget* parent);
    void _build_quality_group(QWidget* parent);
    void _build_output_format_group(QWidget* parent);
    void _build_output_folder_group(QWidget* parent);
    // A caption in column 0 of `row`; column 1 takes the extra width.
    static void _label_row(QGridLayout* grid, int row, const QString& caption);
    QComboBox* _make_combo(QWidget* parent, TextValue& value, const QStringList& labels);

    Dialogs* _dialogs = nullptr;
    QVBoxLayout* _groups = nullptr;  // the five groups, top to bottom
};

}  // namespace tarnwick

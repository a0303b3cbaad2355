#include "ui/settings_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "core/platform/paths.h"
#include "core/vocabulary/constants.h"
#include "core/vocabulary/errors.h"
#include "ui/dialogs.h"

namespace tarnwick {

namespace {

QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

template <class E, std::size_t N>
QStringList labels_of(const LabelTable<E, N>& table) {
    QStringList labels;
    for (const auto& entry : table) labels << qtext(entry.second);
    return labels;
}

// Gaps: 6 beside every control; the vertical gaps are kept small so that the
// whole form fits the window's default height.
constexpr int kPad = 6;
constexpr int kTop = 2;     // below a group's caption
constexpr int kBottom = 4;  // below a group's last control
constexpr int kRowGap = 3;
constexpr int kGroupGap = 3;

}  // namespace

SettingsPanel::SettingsPanel(QWidget* parent, const AppSettings& initial, Dialogs* dialogs)
    : settings(initial), _dialogs(dialogs) {
    frame = new QGroupBox(QStringLiteral("변환 설정"), parent);
    auto* outer = new QVBoxLayout(frame);
    outer->setContentsMargins(0, 0, 0, 0);
    // The five groups are taller than the form's share of a small window:
    // they scroll inside the frame instead of being squeezed or cut off.
    auto* scroller = new QScrollArea(frame);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* form = new QWidget(scroller);
    form->setAutoFillBackground(false);
    scroller->viewport()->setAutoFillBackground(false);
    _groups = new QVBoxLayout(form);
    _groups->setContentsMargins(kPad, kGroupGap, kPad, kGroupGap);
    _groups->setSpacing(kGroupGap);

    _build_mode_group(form);
    _build_resolution_group(form);
    _build_quality_group(form);
    _build_output_format_group(form);
    _build_output_folder_group(form);
    _groups->addStretch(1);  // extra height stays empty below the last group

    scroller->setWidget(form);
    // Never narrower than the groups need, so only the height ever scrolls.
    scroller->setMinimumWidth(form->minimumSizeHint().width() +
                              scroller->verticalScrollBar()->sizeHint().width());
    outer->addWidget(scroller);

    refresh_from_settings(initial);
}

QComboBox* SettingsPanel::_make_combo(QWidget* parent, TextValue& value,
                                      const QStringList& labels) {
    auto* combo = new QComboBox(parent);
    combo->addItems(labels);
    combo->setCurrentIndex(0);
    value.set(combo->currentText().toStdString());
    value.bind(combo);
    // After the value has taken the picked label (bound first, so it runs first).
    QObject::connect(combo, &QComboBox::activated, combo,
                     [this](int) { _update_control_states(); });
    return combo;
}

void SettingsPanel::_label_row(QGridLayout* grid, int row, const QString& caption) {
    auto* label = new QLabel(caption, grid->parentWidget());
    grid->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->setColumnStretch(1, 1);
}

void SettingsPanel::_build_mode_group(QWidget* parent) {
    auto* group = new QGroupBox(QStringLiteral("변환 모드"), parent);
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(kPad, kTop, kPad, kBottom);
    mode_combo = _make_combo(group, mode_var, labels_of(MODE_LABELS));
    layout->addWidget(mode_combo);
    _groups->addWidget(group);
}

void SettingsPanel::_build_resolution_group(QWidget* parent) {
    auto* group = new QGroupBox(QStringLiteral("해상도"), parent);
    auto* grid = new QGridLayout(group);
    grid->setContentsMargins(kPad, kTop, kPad, kBottom);
    grid->setHorizontalSpacing(2 * kPad);
    grid->setVerticalSpacing(kRowGap);

    _label_row(grid, 0, QStringLiteral("프리셋"));
    resolution_combo = _make_combo(group, resolution_var, labels_of(RESOLUTION_LABELS));
    grid->addWidget(resolution_combo, 0, 1);

    _label_row(grid, 1, QStringLiteral("최대 너비"));
    max_width_entry = new QLineEdit(group);
    max_width_var.bind(max_width_entry);
    grid->addWidget(max_width_entry, 1, 1);

    _label_row(grid, 2, QStringLiteral("최대 높이"));
    max_height_entry = new QLineEdit(group);
    max_height_var.bind(max_height_entry);
    grid->addWidget(max_height_entry, 2, 1);

    long_side_mode_check = new QCheckBox(QStringLiteral("긴 변 기준 사용"), group);
    long_side_mode_var.bind(long_side_mode_check);
    // The long side keeps the ratio whatever the aspect check box says.
    long_side_mode_var.add_observer([this] { _update_control_states(); });
    grid->addWidget(long_side_mode_check, 3, 0, 1, 2, Qt::AlignLeft);

    _label_row(grid, 4, QStringLiteral("긴 변 길이"));
    long_side_entry = new QLineEdit(group);
    long_side_var.bind(long_side_entry);
    grid->addWidget(long_side_entry, 4, 1);

    keep_aspect_check = new QCheckBox(QStringLiteral("가로세로 비율 유지"), group);
    keep_aspect_var.bind(keep_aspect_check);
    grid->addWidget(keep_aspect_check, 5, 0, 1, 2, Qt::AlignLeft);

    upscale_check = new QCheckBox(QStringLiteral("작은 이미지 확대 허용"), group);
    upscale_var.bind(upscale_check);
    grid->addWidget(upscale_check, 6, 0, 1, 2, Qt::AlignLeft);

    _groups->addWidget(group);
}

void SettingsPanel::_build_quality_group(QWidget* parent) {
    auto* group = new QGroupBox(QStringLiteral("화질"), parent);
    auto* grid = new QGridLayout(group);
    grid->setContentsMargins(kPad, kTop, kPad, kBottom);
    grid->setHorizontalSpacing(2 * kPad);
    grid->setVerticalSpacing(kRowGap);

    _label_row(grid, 0, QStringLiteral("프리셋"));
    quality_combo = _make_combo(group, quality_var, labels_of(QUALITY_LABELS));
    grid->addWidget(quality_combo, 0, 1);

    _label_row(grid, 1, QStringLiteral("사용자 지정 값"));
    quality_value_entry = new QLineEdit(group);
    quality_value_var.bind(quality_value_entry);
    grid->addWidget(quality_value_entry, 1, 1);

    quality_notice = new QLabel(group);
    quality_notice_var.bind(quality_notice);
    // The warning colour for the enabled looks; a disabled form keeps the
    // toolkit's disabled look.
    QPalette palette = quality_notice->palette();
    const QColor notice_color(qtext(QUALITY_NOTICE_COLOR));
    palette.setColor(QPalette::Active, QPalette::WindowText, notice_color);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, notice_color);
    quality_notice->setPalette(palette);
    // One line high also while empty, so the form does not jump.
    quality_notice->setMinimumHeight(quality_notice->fontMetrics().height());
    grid->addWidget(quality_notice, 2, 0, 1, 2, Qt::AlignLeft);

    _groups->addWidget(group);
}

void SettingsPanel::_build_output_format_group(QWidget* parent) {
    auto* group = new QGroupBox(QStringLiteral("출력 형식"), parent);
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(kPad, kTop, kPad, kBottom);
    // The check box beside the list, so the form keeps its height.
    auto* row = new QHBoxLayout();
    row->setSpacing(2 * kPad);
    output_format_combo = _make_combo(group, output_format_var, labels_of(OUTPUT_FORMAT_LABELS));
    row->addWidget(output_format_combo, 1);
    skip_larger_check = new QCheckBox(QStringLiteral("원본보다 크면 건너뛰기"), group);
    skip_larger_var.bind(skip_larger_check);
    row->addWidget(skip_larger_check);
    layout->addLayout(row);
    _groups->addWidget(group);
}

void SettingsPanel::_build_output_folder_group(QWidget* parent) {
    auto* group = new QGroupBox(QStringLiteral("출력 폴더"), parent);
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(kPad, kTop, kPad, kBottom);
    layout->setSpacing(kRowGap);

    output_folder_mode_combo =
        _make_combo(group, output_folder_mode_var, labels_of(OUTPUT_FOLDER_LABELS));
    layout->addWidget(output_folder_mode_combo);

    auto* row = new QHBoxLayout();
    row->setSpacing(kRowGap);
    custom_output_entry = new QLineEdit(group);
    custom_output_entry->setReadOnly(true);  // only the settings and the dialog fill it
    custom_output_var.bind(custom_output_entry);
    row->addWidget(custom_output_entry, 1);
    browse_button = new QPushButton(QStringLiteral("찾아보기"), group);
    QObject::connect(browse_button, &QPushButton::clicked, browse_button,
                     [this] { _browse_output_folder(); });
    row->addWidget(browse_button);
    layout->addLayout(row);

    auto* flags = new QHBoxLayout();
    flags->setSpacing(2 * kPad);
    preserve_structure_check = new QCheckBox(QStringLiteral("원본 하위 폴더 구조 유지"), group);
    preserve_structure_var.bind(preserve_structure_check);
    flags->addWidget(preserve_structure_check);
    keep_metadata_check = new QCheckBox(QStringLiteral("메타데이터 유지"), group);
    keep_metadata_check->setToolTip(
        QStringLiteral("촬영 날짜, 카메라, 위치 등 EXIF·XMP 정보를 결과 파일에 남깁니다."));
    keep_metadata_var.bind(keep_metadata_check);
    flags->addWidget(keep_metadata_check);
    flags->addStretch(1);
    layout->addLayout(flags);

    _groups->addWidget(group);
}

void SettingsPanel::_update_control_states() {
    const ProcessMode mode = _label_to_enum(MODE_LABELS, mode_var.get());
    const ResolutionPreset resolution = _label_to_enum(RESOLUTION_LABELS, resolution_var.get());
    const QualityPreset quality = _label_to_enum(QUALITY_LABELS, quality_var.get());
    const OutputFormat output_format =
        _label_to_enum(OUTPUT_FORMAT_LABELS, output_format_var.get());
    const OutputFolderMode folder_mode =
        _label_to_enum(OUTPUT_FOLDER_LABELS, output_folder_mode_var.get());

    const bool resizes = mode == ProcessMode::Resize || mode == ProcessMode::Both;
    const bool custom_size = resizes && resolution == ResolutionPreset::Custom;
    const bool sets_quality = mode == ProcessMode::Quality || mode == ProcessMode::Both;
    const bool custom_quality = sets_quality && quality == QualityPreset::Custom;
    const bool custom_folder = folder_mode == OutputFolderMode::Custom;

    resolution_combo->setEnabled(resizes);
    // Only the custom box can stretch; the presets and the long side always
    // keep the ratio.
    keep_aspect_check->setEnabled(custom_size && !long_side_mode_var.get());
    upscale_check->setEnabled(resizes);
    max_width_entry->setEnabled(custom_size);
    max_height_entry->setEnabled(custom_size);
    long_side_entry->setEnabled(custom_size);
    long_side_mode_check->setEnabled(custom_size);
    quality_combo->setEnabled(sets_quality);
    quality_value_entry->setEnabled(custom_quality);
    custom_output_entry->setEnabled(custom_folder);
    browse_button->setEnabled(custom_folder);

    quality_notice_var.set(output_format == OutputFormat::Png ? std::string(PNG_QUALITY_NOTICE)
                                                              : std::string());
}

void SettingsPanel::refresh_from_settings(const AppSettings& shown) {
    settings = shown;
    const ConversionSettings& conversion = shown.conversion;
    mode_var.set(std::string(_enum_to_label(MODE_LABELS, conversion.mode, "해상도 및 화질 변경")));
    resolution_var.set(
        std::string(_enum_to_label(RESOLUTION_LABELS, conversion.resolution.preset, "FHD")));
    max_width_var.set(std::to_string(conversion.resolution.max_width));
    max_height_var.set(std::to_string(conversion.resolution.max_height));
    long_side_var.set(std::to_string(conversion.resolution.long_side));
    long_side_mode_var.set(conversion.resolution.long_side_mode);
    keep_aspect_var.set(conversion.resolution.keep_aspect_ratio);
    upscale_var.set(conversion.resolution.upscale_small);
    keep_metadata_var.set(conversion.keep_metadata);
    quality_var.set(
        std::string(_enum_to_label(QUALITY_LABELS, conversion.quality.preset, "권장 85")));
    quality_value_var.set(std::to_string(conversion.quality.quality));
    output_format_var.set(
        std::string(_enum_to_label(OUTPUT_FORMAT_LABELS, conversion.output_format, "WEBP")));
    output_folder_mode_var.set(std::string(_enum_to_label(
        OUTPUT_FOLDER_LABELS, shown.output_folder_mode, "원본 폴더 내 converted 폴더")));
    custom_output_var.set(shown.custom_output_folder);
    preserve_structure_var.set(shown.preserve_structure);
    skip_larger_var.set(shown.skip_larger);
    _update_control_states();
}

ConversionSettings SettingsPanel::get_conversion_settings() const {
    const ProcessMode mode = _label_to_enum(MODE_LABELS, mode_var.get());
    const ResolutionPreset resolution = _label_to_enum(RESOLUTION_LABELS, resolution_var.get());
    const QualityPreset quality_preset = _label_to_enum(QUALITY_LABELS, quality_var.get());
    const OutputFormat output_format =
        _label_to_enum(OUTPUT_FORMAT_LABELS, output_format_var.get());

    const std::string width_text = max_width_var.get();
    const int max_width = validate_positive_int(width_text);
    const std::string height_text = max_height_var.get();
    const int max_height = validate_positive_int(height_text);
    const std::string long_side_text = long_side_var.get();
    const int long_side = validate_positive_int(long_side_text);

    // A preset ignores the typed number.
    const int custom_quality = quality_preset == QualityPreset::Custom
                                   ? validate_quality_int(quality_value_var.get())
                                   : setting::quality.default_value;

    const ResolutionSettings resolution_settings = build_resolution_settings(
        resolution, max_width, max_height, long_side, long_side_mode_var.get(),
        keep_aspect_var.get(), upscale_var.get());
    ConversionSettings conversion = build_conversion_settings(
        mode, resolution_settings, QualitySettings::of(quality_preset, custom_quality),
        output_format);
    conversion.keep_metadata = keep_metadata_var.get();
    return conversion;
}

OutputSettings SettingsPanel::get_output_settings() const {
    const OutputFolderMode mode =
        _label_to_enum(OUTPUT_FOLDER_LABELS, output_folder_mode_var.get());
    const std::string folder = custom_output_var.get();
    return build_output_settings(mode, folder, preserve_structure_var.get());
}

void SettingsPanel::apply_to_settings(AppSettings& target) const {
    target.conversion = get_conversion_settings();
    const OutputSettings output = get_output_settings();
    target.output_folder_mode = output.output_folder_mode;
    target.custom_output_folder = output.custom_output_folder;
    target.preserve_structure = output.preserve_structure;
    target.skip_larger = skip_larger_var.get();
}

std::vector<std::string> SettingsPanel::apply_valid_to_settings(AppSettings& target) const {
    std::vector<std::string> kept;
    const ConversionSettings& old = target.conversion;
    auto checked = [&kept](const TextValue& value, int previous, const char* field,
                           int (*validate)(std::optional<std::string_view>)) {
        const std::string text = value.get();
        try {
            return validate(text);
        } catch (const InvalidValueError&) {
            kept.emplace_back(field);
            return previous;
        }
    };
    const QualityPreset quality_preset = _label_to_enum(QUALITY_LABELS, quality_var.get());
    const int max_width =
        checked(max_width_var, old.resolution.max_width, "max_width", validate_positive_int);
    const int max_height =
        checked(max_height_var, old.resolution.max_height, "max_height", validate_positive_int);
    const int long_side =
        checked(long_side_var, old.resolution.long_side, "long_side", validate_positive_int);
    const int custom_quality =
        quality_preset == QualityPreset::Custom
            ? checked(quality_value_var, old.quality.quality, "quality", validate_quality_int)
            : setting::quality.default_value;
    target.conversion = build_conversion_settings(
        _label_to_enum(MODE_LABELS, mode_var.get()),
        build_resolution_settings(_label_to_enum(RESOLUTION_LABELS, resolution_var.get()),
                                  max_width, max_height, long_side, long_side_mode_var.get(),
                                  keep_aspect_var.get(), upscale_var.get()),
        QualitySettings::of(quality_preset, custom_quality),
        _label_to_enum(OUTPUT_FORMAT_LABELS, output_format_var.get()));
    target.conversion.keep_metadata = keep_metadata_var.get();
    try {
        const OutputSettings output = get_output_settings();
        target.output_folder_mode = output.output_folder_mode;
        target.custom_output_folder = output.custom_output_folder;
    } catch (const InvalidValueError&) {
        kept.emplace_back("output_folder");
    }
    target.preserve_structure = preserve_structure_var.get();
    target.skip_larger = skip_larger_var.get();
    return kept;
}

void SettingsPanel::_browse_output_folder() {
    Dialogs& dialogs = _dialogs ? *_dialogs : current_dialogs();
    const std::string current = custom_output_var.get();
    const std::filesystem::path start =
        current.empty() ? std::filesystem::path() : path_from_utf8(current);
    const auto chosen = dialogs.choose_folder(frame, start);
    if (!chosen) return;
    custom_output_var.set(path_text(*chosen));
    _update_control_states();
}

bool SettingsPanel::quality_applies() const {
    return quality_applies_to(_label_to_enum(OUTPUT_FORMAT_LABELS, output_format_var.get()));
}

}  // namespace tarnwick

// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <map>

#include "core/platform/paths.h"
#include "core/vocabulary/constants.h"
#include "core/vocabulary/errors.h"
#include "ui/dialogs.h"
#include "ui/settings_model.h"

namespace tarnwick {

namespace {

QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string text_of(const QComboBox* combo) { return combo->currentText().toStdString(); }
std::string text_of(const QLineEdit* entry) { return entry->text().toStdString(); }

template <class Table>
QStringList labels_of(const Table& table) {
    QStringList labels;
    for (const auto& entry : table) labels << qtext(entry.second);
    return labels;
}

// Shows `label` as the current item (none when the list lacks it).
void show_label(QComboBox* combo, std::string_view label) {
    combo->setCurrentIndex(combo->findText(qtext(label), Qt::MatchExactly));
}

// A caption in column 0 of `row`; column 1 takes the extra width.
void label_row(QGridLayout* grid, int row, const QString& caption) {
    auto* label = new QLabel(caption, grid->parentWidget());
    grid->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->setColumnStretch(1, 1);
}

// Gaps: 6 beside every control; the vertical gaps are kept small so that the
// whole form fits the window's default height.
constexpr int kPad = 6;
constexpr int kTop = 2;     // below a group's caption
constexpr int kBottom = 4;  // below a group's last control
constexpr int kRowGap = 3;
constexpr int kGroupGap = 3;

// The warning colour for the enabled looks; a disabled form keeps the
// toolkit's disabled look.
QPalette warning_palette(QPalette palette) {
    const QColor notice_color(qtext(QUALITY_NOTICE_COLOR));
    palette.setColor(QPalette::Active, QPalette::WindowText, notice_color);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, notice_color);
    return palette;
}

// A group's grid: captions in column 0, their controls in column 1.
QGridLayout* caption_grid(QGroupBox* group) {
    auto* grid = new QGridLayout(group);
    grid->setContentsMargins(kPad, kTop, kPad, kBottom);
    grid->setHorizontalSpacing(2 * kPad);
    grid->setVerticalSpacing(kRowGap);
    return grid;
}

}  // namespace

const QualityLabelTable& quality_labels() {
    static const QualityLabelTable labels = [] {
        QualityLabelTable table;
        for (std::size_t i = 0; i < QUALITY_WORDS.size(); ++i) {
            const auto& [preset, word] = QUALITY_WORDS[i];
            std::string label(word);
            if (const auto number = quality_preset_number(preset))
                label += " " + std::to_string(*number);
            table[i] = {preset, std::move(label)};
        }
        return table;
    }();
    return labels;
}

SettingsPanel::SettingsPanel(const AppSettings& shown, Dialogs* dialogs, QWidget* parent)
    : QGroupBox(QStringLiteral("변환 설정"), parent), dialogs_(dialogs) {
    setObjectName(QStringLiteral("settings_form"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The five groups are taller than the form's share of a small window:
    // they scroll inside the frame instead of being squeezed or cut off.
    scroller_ = new QScrollArea(this);
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setWidgetResizable(true);
    scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroller_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* form = new QWidget(scroller_);
    form->setAutoFillBackground(false);
    scroller_->viewport()->setAutoFillBackground(false);
    groups_ = new QVBoxLayout(form);
    groups_->setContentsMargins(kPad, kGroupGap, kPad, kGroupGap);
    groups_->setSpacing(kGroupGap);

    build_mode_group(form);
    build_resolution_group(form);
    build_quality_group(form);
    build_output_format_group(form);
    build_output_folder_group(form);
    groups_->addStretch(1);  // extra height stays empty below the last group

    scroller_->setWidget(form);
    // Never narrower than the groups need, so only the height ever scrolls.
    scroller_->setMinimumWidth(form->minimumSizeHint().width() +
                               scroller_->verticalScrollBar()->sizeHint().width());
    outer->addWidget(scroller_);

    refresh_from_settings(shown);
}

QLabel* SettingsPanel::make_hint(QWidget* parent, const char* name) {
    auto* hint = new QLabel(parent);
    hint->setObjectName(QString::fromUtf8(name));
    hint->setPalette(warning_palette(hint->palette()));
    hint->setWordWrap(true);
    hint->hide();  // takes no room until it has something to say
    return hint;
}

QComboBox* SettingsPanel::make_combo(QWidget* parent, const char* name, const QStringList& labels) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QString::fromUtf8(name));
    combo->addItems(labels);
    combo->setCurrentIndex(0);
    // `activated` comes only from the user (mouse, keys, wheel), never from
    // setCurrentIndex, so showing settings cannot echo back. The rules run
    // first, so whoever hears of the pick finds the form complete.
    connect(combo, &QComboBox::activated, this, &SettingsPanel::update_control_states);
    return combo;
}

QLineEdit* SettingsPanel::make_entry(QWidget* parent, const char* name) {
    auto* entry = new QLineEdit(parent);
    entry->setObjectName(QString::fromUtf8(name));
    return entry;
}

QCheckBox* SettingsPanel::make_check(QWidget* parent, const char* name, const QString& text) {
    auto* check = new QCheckBox(text, parent);
    check->setObjectName(QString::fromUtf8(name));
    return check;
}

void SettingsPanel::build_mode_group(QWidget* parent) {
    auto* group = new QGroupBox(QStringLiteral("변환 모드"), parent);
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(kPad, kTop, kPad, kBottom);
    mode_combo_ = make_combo(group, "mode_combo", labels_of(MODE_LABELS));
    connect(mode_combo_, &QComboBox::activated, this, &SettingsPanel::conversion_changed);
    layout->addWidget(mode_combo_);
    groups_->addWidget(group);
}

void SettingsPanel::build_resolution_group(QWidget* parent) {
    auto* group = new QGroupBox(QStringLiteral("해상도"), parent);
    QGridLayout* grid = caption_grid(group);

    label_row(grid, 0, QStringLiteral("프리셋"));
    resolution_combo_ = make_combo(group, "resolution_combo", labels_of(RESOLUTION_LABELS));
    connect(resolution_combo_, &QComboBox::activated, this, &SettingsPanel::conversion_changed);
    grid->addWidget(resolution_combo_, 0, 1);

    label_row(grid, 1, QStringLiteral("최대 너비"));
    max_width_entry_ = make_entry(group, "max_width_entry");
    grid->addWidget(max_width_entry_, 1, 1);

    label_row(grid, 2, QStringLiteral("최대 높이"));
    max_height_entry_ = make_entry(group, "max_height_entry");
    grid->addWidget(max_height_entry_, 2, 1);

    long_side_mode_check_ =
        make_check(group, "long_side_mode_check", QStringLiteral("긴 변 기준 사용"));
    // The long side keeps the ratio whatever the aspect check box says.
    connect(long_side_mode_check_, &QCheckBox::clicked, this,
            &SettingsPanel::update_control_states);
    grid->addWidget(long_side_mode_check_, 3, 0, 1, 2, Qt::AlignLeft);

    label_row(grid, 4, QStringLiteral("긴 변 길이"));
    long_side_entry_ = make_entry(group, "long_side_entry");
    grid->addWidget(long_side_entry_, 4, 1);

    keep_aspect_check_ =
        make_check(group, "keep_aspect_check", QStringLiteral("가로세로 비율 유지"));
    grid->addWidget(keep_aspect_check_, 5, 0, 1, 2, Qt::AlignLeft);

    upscale_check_ = make_check(group, "upscale_check", QStringLiteral("작은 이미지 확대 허용"));
    grid->addWidget(upscale_check_, 6, 0, 1, 2, Qt::AlignLeft);

    resolution_hint_ = make_hint(group, "resolution_hint_label");
    grid->addWidget(resolution_hint_, 7, 0, 1, 2);

    // `textEdited` and `clicked` are the user's alone; setText and
    // setChecked do not emit them.
    for (QLineEdit* entry : {max_width_entry_, max_height_entry_, long_side_entry_}) {
        connect(entry, &QLineEdit::textEdited, this, &SettingsPanel::check_typed_fields);
        connect(entry, &QLineEdit::textEdited, this, &SettingsPanel::conversion_typed);
    }
    for (QCheckBox* check : {long_side_mode_check_, keep_aspect_check_, upscale_check_})
        connect(check, &QCheckBox::clicked, this, &SettingsPanel::conversion_changed);

    groups_->addWidget(group);
}

void SettingsPanel::build_quality_group(QWidget* parent) {
    auto* group = new QGroupBox(QStringLiteral("화질"), parent);
    QGridLayout* grid = caption_grid(group);

    label_row(grid, 0, QStringLiteral("프리셋"));
    quality_combo_ = make_combo(group, "quality_combo", labels_of(quality_labels()));
    connect(quality_combo_, &QComboBox::activated, this, &SettingsPanel::conversion_changed);
    grid->addWidget(quality_combo_, 0, 1);

    label_row(grid, 1, QStringLiteral("사용자 지정 값"));
    quality_value_entry_ = make_entry(group, "quality_value_entry");
    connect(quality_value_entry_, &QLineEdit::textEdited, this, &SettingsPanel::check_typed_fields);
    connect(quality_value_entry_, &QLineEdit::textEdited, this, &SettingsPanel::conversion_typed);
    grid->addWidget(quality_value_entry_, 1, 1);

    quality_notice_ = new QLabel(group);
    quality_notice_->setObjectName(QStringLiteral("quality_notice_label"));
    quality_notice_->setPalette(warning_palette(quality_notice_->palette()));
    // One line high also while empty, so the form does not jump.
    quality_notice_->setMinimumHeight(quality_notice_->fontMetrics().height());
    grid->addWidget(quality_notice_, 2, 0, 1, 2, Qt::AlignLeft);

    png_colors_check_ = make_check(group, "png_colors_check", QStringLiteral("PNG 색상 줄이기"));
    png_colors_check_->setToolTip(
        QStringLiteral("PNG를 256색 이하로 줄여 용량을 크게 줄입니다. 스크린샷과 그래픽에 "
                       "알맞으며, 원본과 달라 보이는 사진은 원래 색상으로 저장합니다."));
    connect(png_colors_check_, &QCheckBox::clicked, this, &SettingsPanel::conversion_changed);
    grid->addWidget(png_colors_check_, 3, 0, 1, 2, Qt::AlignLeft);

    // "용량 제한": a number and its unit; the quality then comes from the
    // limit, down to 30, and below that the resolution too where allowed.
    size_limit_check_ = make_check(group, "size_limit_check", QStringLiteral("용량 제한"));
    size_limit_check_->setToolTip(
        QStringLiteral("JPG·WEBP 파일이 이 용량을 넘지 않도록 파일마다 화질을 낮춥니다."));
    grid->addWidget(size_limit_check_, 4, 0, Qt::AlignLeft);
    auto* amount_row = new QHBoxLayout();
    amount_row->setSpacing(kRowGap);
    size_amount_entry_ = make_entry(group, "size_amount_entry");
    amount_row->addWidget(size_amount_entry_, 1);
    size_unit_combo_ =
        make_combo(group, "size_unit_combo", {QStringLiteral("KB"), QStringLiteral("MB")});
    amount_row->addWidget(size_unit_combo_);
    grid->addLayout(amount_row, 4, 1);
    size_shrink_check_ = make_check(group, "size_shrink_check", QStringLiteral("해상도도 줄이기"));
    size_shrink_check_->setToolTip(
        QStringLiteral("화질 30으로도 넘으면 해상도를 10%씩 줄여 맞춥니다."));
    grid->addWidget(size_shrink_check_, 5, 0, 1, 2, Qt::AlignLeft);
    conflict_notice_ = new QLabel(group);
    conflict_notice_->setObjectName(QStringLiteral("conflict_notice_label"));
    conflict_notice_->setPalette(warning_palette(conflict_notice_->palette()));
    conflict_notice_->setWordWrap(true);
    grid->addWidget(conflict_notice_, 6, 0, 1, 2);
    quality_hint_ = make_hint(group, "quality_hint_label");
    grid->addWidget(quality_hint_, 7, 0, 1, 2);
    connect(size_limit_check_, &QCheckBox::clicked, this, &SettingsPanel::update_control_states);
    for (QCheckBox* check : {size_limit_check_, size_shrink_check_})
        connect(check, &QCheckBox::clicked, this, &SettingsPanel::conversion_changed);
    connect(size_amount_entry_, &QLineEdit::textEdited, this, &SettingsPanel::check_typed_fields);
    connect(size_amount_entry_, &QLineEdit::textEdited, this, &SettingsPanel::conversion_typed);
    connect(size_unit_combo_, &QComboBox::activated, this, &SettingsPanel::conversion_changed);

    groups_->addWidget(group);
}

void SettingsPanel::build_output_format_group(QWidget* parent) {
    auto* group = new QGroupBox(QStringLiteral("출력 형식"), parent);
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(kPad, kTop, kPad, kBottom);
    // The check box beside the list, so the form keeps its height.
    auto* row = new QHBoxLayout();
    row->setSpacing(2 * kPad);
    output_format_combo_ =
        make_combo(group, "output_format_combo", labels_of(OUTPUT_FORMAT_LABELS));
    connect(output_format_combo_, &QComboBox::activated, this, &SettingsPanel::conversion_changed);
    row->addWidget(output_format_combo_, 1);
    skip_larger_check_ =
        make_check(group, "skip_larger_check", QStringLiteral("원본보다 크면 건너뛰기"));
    connect(skip_larger_check_, &QCheckBox::clicked, this, &SettingsPanel::skip_larger_changed);
    row->addWidget(skip_larger_check_);
    layout->addLayout(row);
    groups_->addWidget(group);
}

void SettingsPanel::build_output_folder_group(QWidget* parent) {
    auto* group = new QGroupBox(QStringLiteral("출력 폴더"), parent);
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(kPad, kTop, kPad, kBottom);
    layout->setSpacing(kRowGap);

    output_folder_mode_combo_ =
        make_combo(group, "output_folder_mode_combo", labels_of(OUTPUT_FOLDER_LABELS));
    layout->addWidget(output_folder_mode_combo_);

    auto* row = new QHBoxLayout();
    row->setSpacing(kRowGap);
    custom_output_entry_ = make_entry(group, "custom_output_entry");
    custom_output_entry_->setReadOnly(true);  // only the settings and the dialog fill it
    row->addWidget(custom_output_entry_, 1);
    browse_button_ = new QPushButton(QStringLiteral("찾아보기"), group);
    browse_button_->setObjectName(QStringLiteral("browse_button"));
    connect(browse_button_, &QPushButton::clicked, this, &SettingsPanel::browse_output_folder);
    row->addWidget(browse_button_);
    layout->addLayout(row);

    auto* flags = new QHBoxLayout();
    flags->setSpacing(2 * kPad);
    preserve_structure_check_ =
        make_check(group, "preserve_structure_check", QStringLiteral("원본 하위 폴더 구조 유지"));
    flags->addWidget(preserve_structure_check_);
    keep_metadata_check_ =
        make_check(group, "keep_metadata_check", QStringLiteral("메타데이터 유지"));
    keep_metadata_check_->setToolTip(
        QStringLiteral("촬영 날짜, 카메라, 위치 등 EXIF·XMP 정보를 결과 파일에 남깁니다."));
    connect(keep_metadata_check_, &QCheckBox::clicked, this, &SettingsPanel::conversion_changed);
    flags->addWidget(keep_metadata_check_);
    flags->addStretch(1);
    layout->addLayout(flags);

    groups_->addWidget(group);
}

void SettingsPanel::update_control_states() {
    const ProcessMode mode = label_to_enum(MODE_LABELS, text_of(mode_combo_));
    const ResolutionPreset resolution =
        label_to_enum(RESOLUTION_LABELS, text_of(resolution_combo_));
    const QualityPreset quality = label_to_enum(quality_labels(), text_of(quality_combo_));
    const OutputFormat output_format =
        label_to_enum(OUTPUT_FORMAT_LABELS, text_of(output_format_combo_));
    const OutputFolderMode folder_mode =
        label_to_enum(OUTPUT_FOLDER_LABELS, text_of(output_folder_mode_combo_));

    const bool resizes = mode == ProcessMode::Resize || mode == ProcessMode::Both;
    const bool custom_size = resizes && resolution == ResolutionPreset::Custom;
    const bool sets_quality = mode == ProcessMode::Quality || mode == ProcessMode::Both;
    const bool custom_quality = sets_quality && quality == QualityPreset::Custom;
    const bool custom_folder = folder_mode == OutputFolderMode::Custom;

    resolution_combo_->setEnabled(resizes);
    // Only the custom box can stretch; the presets and the long side always
    // keep the ratio.
    keep_aspect_check_->setEnabled(custom_size && !long_side_mode_check_->isChecked());
    upscale_check_->setEnabled(resizes);
    max_width_entry_->setEnabled(custom_size);
    max_height_entry_->setEnabled(custom_size);
    long_side_entry_->setEnabled(custom_size);
    long_side_mode_check_->setEnabled(custom_size);
    quality_combo_->setEnabled(sets_quality);
    quality_value_entry_->setEnabled(custom_quality);
    // A PNG output only, and only where the quality may change.
    png_colors_check_->setEnabled(sets_quality && (output_format == OutputFormat::Png ||
                                                   output_format == OutputFormat::Keep));
    // The limit's own controls count only while it is on; on PNG output it
    // stays tickable, so that it can be turned off, and says why it cannot
    // be used.
    const bool limited = sets_quality && size_limit_check_->isChecked();
    size_limit_check_->setEnabled(sets_quality);
    size_amount_entry_->setEnabled(limited);
    size_unit_combo_->setEnabled(limited);
    size_shrink_check_->setEnabled(limited);
    // What cannot be carried out is said at once, as reading the form will.
    ConversionSettings shown_choice;
    shown_choice.mode = mode;
    shown_choice.output_format = output_format;
    shown_choice.quality.preset = quality;
    shown_choice.size_limit.enabled = size_limit_check_->isChecked();
    const auto conflict = conflict_text(shown_choice);
    conflict_notice_->setText(conflict ? qtext(*conflict) : QString());
    check_typed_fields();
    custom_output_entry_->setEnabled(custom_folder);
    browse_button_->setEnabled(custom_folder);

    quality_notice_->setText(output_format == OutputFormat::Png ? qtext(PNG_QUALITY_NOTICE)
                                                                : QString());
}

void SettingsPanel::check_typed_fields() {
    struct Field {
        QLineEdit* entry;
        const char* caption;
        int (*validate)(std::optional<std::string_view>);
        QLabel* hint;
    };
    const Field fields[] = {
        {max_width_entry_, "최대 너비", validate_positive_int, resolution_hint_},
        {max_height_entry_, "최대 높이", validate_positive_int, resolution_hint_},
        {long_side_entry_, "긴 변 길이", validate_positive_int, resolution_hint_},
        {quality_value_entry_, "사용자 지정 값", validate_quality_int, quality_hint_},
        {size_amount_entry_, "용량 제한", validate_size_amount, quality_hint_},
    };
    std::map<QLabel*, QString> hints{{resolution_hint_, {}}, {quality_hint_, {}}};
    for (const Field& field : fields) {
        QString problem;
        if (field.entry->isEnabled()) {
            try {
                field.validate(text_of(field.entry));
            } catch (const InvalidValueError& error) {
                problem = qtext(field.caption) + QStringLiteral(": ") + qtext(error.what());
            }
        }
        const bool invalid = !problem.isEmpty();
        if (field.entry->property("invalid").toBool() != invalid) {
            field.entry->setProperty("invalid", invalid);
            // A red frame while the text would be refused.
            field.entry->setStyleSheet(invalid
                                           ? QStringLiteral("QLineEdit { border: 1px solid %1; }")
                                                 .arg(qtext(QUALITY_NOTICE_COLOR))
                                           : QString());
        }
        // The first refused field of a group speaks on its line.
        QString& hint = hints[field.hint];
        if (hint.isEmpty()) hint = problem;
    }
    for (const auto& [label, text] : hints) {
        label->setText(text);
        label->setVisible(!text.isEmpty());
    }
}

void SettingsPanel::refresh_from_settings(const AppSettings& shown) {
    const ConversionSettings& conversion = shown.conversion;
    const ResolutionSettings& resolution = conversion.resolution;
    show_label(mode_combo_, enum_to_label(MODE_LABELS, conversion.mode,
                                          enum_to_label(MODE_LABELS, ProcessMode::Both, {})));
    show_label(resolution_combo_,
               enum_to_label(RESOLUTION_LABELS, resolution.preset,
                             enum_to_label(RESOLUTION_LABELS, ResolutionPreset::Fhd, {})));
    max_width_entry_->setText(QString::number(resolution.max_width));
    max_height_entry_->setText(QString::number(resolution.max_height));
    long_side_entry_->setText(QString::number(resolution.long_side));
    long_side_mode_check_->setChecked(resolution.long_side_mode);
    keep_aspect_check_->setChecked(resolution.keep_aspect_ratio);
    upscale_check_->setChecked(resolution.upscale_small);
    keep_metadata_check_->setChecked(conversion.keep_metadata);
    png_colors_check_->setChecked(conversion.png_colors);
    size_limit_check_->setChecked(conversion.size_limit.enabled);
    size_amount_entry_->setText(QString::number(conversion.size_limit.amount));
    size_unit_combo_->setCurrentIndex(conversion.size_limit.unit == SizeUnit::Mb ? 1 : 0);
    size_shrink_check_->setChecked(conversion.size_limit.shrink_resolution);
    show_label(quality_combo_,
               enum_to_label(quality_labels(), conversion.quality.preset,
                             enum_to_label(quality_labels(), QualityPreset::Recommended, {})));
    quality_value_entry_->setText(QString::number(conversion.quality.quality));
    show_label(output_format_combo_,
               enum_to_label(OUTPUT_FORMAT_LABELS, conversion.output_format,
                             enum_to_label(OUTPUT_FORMAT_LABELS, OutputFormat::Webp, {})));
    show_label(output_folder_mode_combo_,
               enum_to_label(OUTPUT_FOLDER_LABELS, shown.output_folder_mode,
                             OUTPUT_FOLDER_LABELS.front().second));
    custom_output_entry_->setText(QString::fromStdString(shown.custom_output_folder));
    preserve_structure_check_->setChecked(shown.preserve_structure);
    skip_larger_check_->setChecked(shown.skip_larger);
    update_control_states();
    emit conversion_changed();
    emit skip_larger_changed(shown.skip_larger);
}

ConversionSettings SettingsPanel::conversion_with(int max_width, int max_height, int long_side,
                                                  int custom_quality, int size_amount) const {
    const ResolutionSettings resolution = build_resolution_settings(
        label_to_enum(RESOLUTION_LABELS, text_of(resolution_combo_)), max_width, max_height,
        long_side, long_side_mode_check_->isChecked(), keep_aspect_check_->isChecked(),
        upscale_check_->isChecked());
    const QualityPreset quality_preset = label_to_enum(quality_labels(), text_of(quality_combo_));
    ConversionSettings conversion = build_conversion_settings(
        label_to_enum(MODE_LABELS, text_of(mode_combo_)), resolution,
        QualitySettings::of(quality_preset, custom_quality),
        label_to_enum(OUTPUT_FORMAT_LABELS, text_of(output_format_combo_)));
    conversion.keep_metadata = keep_metadata_check_->isChecked();
    conversion.png_colors = png_colors_check_->isChecked();
    conversion.size_limit = {size_limit_check_->isChecked(), size_amount,
                             size_unit_combo_->currentIndex() == 1 ? SizeUnit::Mb : SizeUnit::Kb,
                             size_shrink_check_->isChecked()};
    return conversion;
}

ConversionSettings SettingsPanel::get_conversion_settings() const {
    // Checked in form order; the first failure gives the message.
    const int max_width = validate_positive_int(text_of(max_width_entry_));
    const int max_height = validate_positive_int(text_of(max_height_entry_));
    const int long_side = validate_positive_int(text_of(long_side_entry_));
    // A preset ignores the typed number.
    const bool custom =
        label_to_enum(quality_labels(), text_of(quality_combo_)) == QualityPreset::Custom;
    const int custom_quality = custom ? validate_quality_int(text_of(quality_value_entry_))
                                      : setting::quality.default_value;
    // The amount counts while the limit is on; off, a valid one is kept.
    const int size_amount = size_limit_check_->isChecked()
                                ? validate_size_amount(text_of(size_amount_entry_))
                                : kept_size_amount(setting::size_limit_amount.default_value);
    ConversionSettings conversion =
        conversion_with(max_width, max_height, long_side, custom_quality, size_amount);
    check_settings_conflict(conversion);
    return conversion;
}

int SettingsPanel::kept_size_amount(int fallback) const {
    try {
        return validate_size_amount(text_of(size_amount_entry_));
    } catch (const InvalidValueError&) {
        return fallback;
    }
}

OutputSettings SettingsPanel::get_output_settings() const {
    return build_output_settings(
        label_to_enum(OUTPUT_FOLDER_LABELS, text_of(output_folder_mode_combo_)),
        text_of(custom_output_entry_), preserve_structure_check_->isChecked());
}

bool SettingsPanel::skip_larger() const { return skip_larger_check_->isChecked(); }

void SettingsPanel::apply_to_settings(AppSettings& target) const {
    target.conversion = get_conversion_settings();
    const OutputSettings output = get_output_settings();
    target.output_folder_mode = output.output_folder_mode;
    target.custom_output_folder = output.custom_output_folder;
    target.preserve_structure = output.preserve_structure;
    target.skip_larger = skip_larger();
}

std::vector<std::string> SettingsPanel::apply_valid_to_settings(AppSettings& target) const {
    std::vector<std::string> kept;
    const ConversionSettings& old = target.conversion;
    auto checked = [&kept](const QLineEdit* entry, int previous, const char* field,
                           int (*validate)(std::optional<std::string_view>)) {
        try {
            return validate(text_of(entry));
        } catch (const InvalidValueError&) {
            kept.emplace_back(field);
            return previous;
        }
    };
    const int max_width =
        checked(max_width_entry_, old.resolution.max_width, "max_width", validate_positive_int);
    const int max_height =
        checked(max_height_entry_, old.resolution.max_height, "max_height", validate_positive_int);
    const int long_side =
        checked(long_side_entry_, old.resolution.long_side, "long_side", validate_positive_int);
    const bool custom =
        label_to_enum(quality_labels(), text_of(quality_combo_)) == QualityPreset::Custom;
    const int custom_quality =
        custom ? checked(quality_value_entry_, old.quality.quality, "quality", validate_quality_int)
               : setting::quality.default_value;
    const int size_amount =
        size_limit_check_->isChecked()
            ? checked(size_amount_entry_, old.size_limit.amount, "size_limit", validate_size_amount)
            : kept_size_amount(old.size_limit.amount);
    target.conversion =
        conversion_with(max_width, max_height, long_side, custom_quality, size_amount);
    try {
        const OutputSettings output = get_output_settings();
        target.output_folder_mode = output.output_folder_mode;
        target.custom_output_folder = output.custom_output_folder;
    } catch (const InvalidValueError&) {
        kept.emplace_back("output_folder");
    }
    target.preserve_structure = preserve_structure_check_->isChecked();
    target.skip_larger = skip_larger();
    return kept;
}

void SettingsPanel::set_locked(bool locked) {
    // Off as a whole, so that each control keeps the state its rules gave it
    // and has it back once unlocked; the frame's own title stays as it is.
    scroller_->setEnabled(!locked);
}

void SettingsPanel::browse_output_folder() {
    Dialogs& dialogs = dialogs_ ? *dialogs_ : native_dialogs();
    const std::string current = text_of(custom_output_entry_);
    const std::filesystem::path start =
        current.empty() ? std::filesystem::path() : path_from_utf8(current);
    const auto chosen = dialogs.choose_folder(this, start);
    if (!chosen) return;
    custom_output_entry_->setText(QString::fromStdString(path_text(*chosen)));
    update_control_states();
}

}  // namespace tarnwick

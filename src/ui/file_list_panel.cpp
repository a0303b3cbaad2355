// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/file_list_panel.h"

#include <algorithm>

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QStyle>
#include <QUrl>

#include "core/platform/paths.h"
#include "ui/settings_model.h"

namespace tarnwick {

namespace {

constexpr Qt::Alignment kCellAlignment = Qt::AlignLeft | Qt::AlignVCenter;

// The table's columns: their headings and nominal widths, in order.
constexpr std::size_t COLUMN_COUNT = FileListPanel::COLUMN_COUNT;
constexpr std::array<std::string_view, COLUMN_COUNT> HEADERS = {
    "번호", "파일명", "원본 형식", "원본 해상도", "원본 용량", "상태", "결과 용량", "감소율"};
constexpr std::array<int, COLUMN_COUNT> COLUMN_WIDTHS = {50, 220, 90, 120, 90, 80, 90, 70};
constexpr int NAME_COLUMN = 1;
constexpr int STATUS_COLUMN = 5;
constexpr int OUTPUT_SIZE_COLUMN = 6;
constexpr int REDUCTION_COLUMN = 7;
constexpr int COLUMN_MIN_WIDTH = 40;
constexpr int VISIBLE_ROWS = 12;

QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// ---------------------------------------------------------------- FileTreeWidget

FileTreeWidget::FileTreeWidget(QWidget* parent) : QTreeWidget(parent) {
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    setDropIndicatorShown(false);
}

QSize FileTreeWidget::sizeHint() const {
    const QSize base = QTreeWidget::sizeHint();
    const int row_height = fontMetrics().height() + 6;
    const int height = header()->sizeHint().height() + VISIBLE_ROWS * row_height + 2 * frameWidth();
    return {base.width(), height};
}

PathList FileTreeWidget::local_paths(const QMimeData* mime) {
    PathList paths;
    if (mime == nullptr || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile()) paths.push_back(path_from_utf8(url.toLocalFile().toStdString()));
    }
    return paths;
}

std::vector<int> FileTreeWidget::fit_column_widths(const std::vector<int>& nominal, int available,
                                                   int minimum) {
    return fit_column_widths(nominal, available, std::vector<int>(nominal.size(), minimum));
}

std::vector<int> FileTreeWidget::fit_column_widths(const std::vector<int>& nominal, int available,
                                                   const std::vector<int>& minimums) {
    auto minimum_of = [&minimums](std::size_t i) { return i < minimums.size() ? minimums[i] : 0; };
    std::vector<int> widths(nominal.size());
    for (std::size_t i = 0; i < nominal.size(); ++i) widths[i] = minimum_of(i);
    std::vector<bool> pinned(nominal.size(), false);
    // Columns that would drop below their minimum are pinned there and the
    // rest share what is left, until no further column needs pinning.
    for (bool changed = true; changed;) {
        changed = false;
        int free_space = available;
        long long free_nominal = 0;
        for (std::size_t i = 0; i < nominal.size(); ++i) {
            if (pinned[i])
                free_space -= minimum_of(i);
            else
                free_nominal += nominal[i];
        }
        if (free_nominal <= 0) break;
        const double scale = std::max(0.0, static_cast<double>(free_space)) / free_nominal;
        for (std::size_t i = 0; i < nominal.size(); ++i) {
            if (pinned[i]) continue;
            const int width = static_cast<int>(nominal[i] * scale);
            if (width < minimum_of(i)) {
                pinned[i] = true;
                changed = true;
            }
            widths[i] = std::max(minimum_of(i), width);
        }
    }
    // Whatever rounding left over goes to the widest column.
    int used = 0;
    for (int width : widths) used += width;
    if (!nominal.empty() && used < available) {
        const auto widest = std::max_element(nominal.begin(), nominal.end()) - nominal.begin();
        widths[static_cast<std::size_t>(widest)] += available - used;
    }
    return widths;
}

void FileTreeWidget::set_column_widths(std::vector<int> nominal, int minimum,
                                       std::vector<int> figure_widths) {
    nominal_widths_ = std::move(nominal);
    minimum_width_ = minimum;
    figure_widths_ = std::move(figure_widths);
}

void FileTreeWidget::resizeEvent(QResizeEvent* event) {
    QTreeWidget::resizeEvent(event);
    if (nominal_widths_.empty()) return;
    const int available = viewport()->width();
    std::vector<int> minimums(nominal_widths_.size(), minimum_width_);
    int needed = 0;
    for (std::size_t i = 0; i < minimums.size(); ++i) {
        if (i < figure_widths_.size()) minimums[i] = std::max(minimums[i], figure_widths_[i]);
        needed += minimums[i];
    }
    // Too narrow for every figure: every column still in view beats whole figures.
    if (needed > available) minimums.assign(nominal_widths_.size(), minimum_width_);
    const auto widths = fit_column_widths(nominal_widths_, available, minimums);
    for (std::size_t column = 0; column < widths.size(); ++column)
        header()->resizeSection(static_cast<int>(column), widths[column]);
}

void FileTreeWidget::dragEnterEvent(QDragEnterEvent* event) {
    if (local_paths(event->mimeData()).empty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void FileTreeWidget::dragMoveEvent(QDragMoveEvent* event) {
    if (local_paths(event->mimeData()).empty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void FileTreeWidget::dropEvent(QDropEvent* event) {
    const PathList paths = local_paths(event->mimeData());
    if (paths.empty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit paths_dropped(paths);
}

void FileTreeWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
        event->accept();
        emit delete_pressed();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

// ---------------------------------------------------------------- FileListPanel

FileListPanel::FileListPanel(QWidget* parent) : QGroupBox(QStringLiteral("파일 목록"), parent) {
    setObjectName(QStringLiteral("file_list"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setRowStretch(0, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 0);

    table_ = new FileTreeWidget(this);
    table_->setObjectName(QStringLiteral("file_table"));
    table_->setColumnCount(static_cast<int>(COLUMN_COUNT));
    QStringList headers;
    for (auto heading : HEADERS) headers << qtext(heading);
    table_->setHeaderLabels(headers);
    for (int column = 0; column < static_cast<int>(COLUMN_COUNT); ++column) {
        table_->headerItem()->setTextAlignment(column, kCellAlignment);
        table_->header()->resizeSection(column, COLUMN_WIDTHS[column]);
    }
    table_->header()->setMinimumSectionSize(COLUMN_MIN_WIDTH);
    table_->header()->setStretchLastSection(false);
    // Headings and the figures of a row stay whole; the name gives way first.
    const QFontMetrics metrics = table_->fontMetrics();
    const int padding =
        2 * table_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table_) + 8;
    const std::array<const char*, COLUMN_COUNT> widest_cells = {
        "000", "", "WEBP", "0000x0000", "999.9 KB", "처리 중", "999.9 KB", "-99.9%"};
    std::vector<int> figure_widths(COLUMN_COUNT, 0);
    for (std::size_t column = 0; column < COLUMN_COUNT; ++column) {
        if (column == NAME_COLUMN) continue;
        const int cell = metrics.horizontalAdvance(QString::fromUtf8(widest_cells[column]));
        const int heading = metrics.horizontalAdvance(qtext(HEADERS[column]));
        figure_widths[column] = std::max(cell, heading) + padding;
    }
    table_->set_column_widths({COLUMN_WIDTHS.begin(), COLUMN_WIDTHS.end()}, COLUMN_MIN_WIDTH,
                              std::move(figure_widths));
    table_->header()->setDefaultAlignment(kCellAlignment);
    table_->header()->setSectionsMovable(false);
    table_->setRootIsDecorated(false);
    table_->setItemsExpandable(false);
    table_->setUniformRowHeights(true);
    table_->setAllColumnsShowFocus(true);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Gap of 6 on all four sides of the table, none around the scroll bar.
    auto* table_box = new QWidget(this);
    auto* table_layout = new QGridLayout(table_box);
    table_layout->setContentsMargins(6, 6, 6, 6);
    table_layout->addWidget(table_, 0, 0);
    grid->addWidget(table_box, 0, 0);

    scrollbar_ = new QScrollBar(Qt::Vertical, this);
    scrollbar_->setObjectName(QStringLiteral("file_table_scrollbar"));
    grid->addWidget(scrollbar_, 0, 1);
    link_scrollbar();

    connect(table_, &QTreeWidget::itemSelectionChanged, this, &FileListPanel::selection_changed);
    connect(table_, &FileTreeWidget::paths_dropped, this, &FileListPanel::paths_dropped);
    connect(table_, &FileTreeWidget::delete_pressed, this, &FileListPanel::delete_pressed);
}

void FileListPanel::link_scrollbar() {
    // The table's own bar stays hidden but keeps working; the visible bar in
    // column 1 mirrors it, and moving the visible bar moves the table.
    QScrollBar* inner = table_->verticalScrollBar();
    auto sync_range = [this, inner](int minimum, int maximum) {
        scrollbar_->setRange(minimum, maximum);
        scrollbar_->setPageStep(inner->pageStep());
        scrollbar_->setSingleStep(inner->singleStep());
    };
    sync_range(inner->minimum(), inner->maximum());
    connect(inner, &QScrollBar::rangeChanged, scrollbar_, sync_range);
    connect(inner, &QScrollBar::valueChanged, scrollbar_, &QScrollBar::setValue);
    connect(scrollbar_, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
}

PendingAdd FileListPanel::plan_add(const PathList& paths) const { return model_.plan_add(paths); }

AddResult FileListPanel::finish_add(const PendingAdd& pending,
                                    const std::vector<CheckedFile>& checked) {
    const AddResult result = model_.finish_add(pending, checked);
    rebuild_rows();
    return result;
}

int FileListPanel::delete_selected() {
    const int removed = model_.remove_paths(selected_paths());
    rebuild_rows();
    return removed;
}

void FileListPanel::clear() {
    model_.clear_all();
    rebuild_rows();
}

PathList FileListPanel::selected_paths() const {
    PathList paths;
    for (int row = 0; row < table_->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = table_->topLevelItem(row);
        if (!item->isSelected()) continue;
        const auto found = paths_by_row_id_.find(item->data(0, ROW_ID_ROLE).toInt());
        if (found != paths_by_row_id_.end()) paths.push_back(found->second);
    }
    return paths;
}

std::vector<int> FileListPanel::selected_rows() const {
    std::vector<int> rows;
    for (int row = 0; row < table_->topLevelItemCount(); ++row) {
        if (table_->topLevelItem(row)->isSelected()) rows.push_back(row);
    }
    return rows;
}

void FileListPanel::set_locked(bool locked) { table_->setEnabled(!locked); }

void FileListPanel::set_status_at(int row, const std::string& status) {
    auto& entries = model_.entries();
    if (row < 0 || row >= static_cast<int>(entries.size())) return;
    entries[static_cast<std::size_t>(row)].status = status;
    if (QTreeWidgetItem* item = table_->topLevelItem(row))
        item->setText(STATUS_COLUMN, QString::fromStdString(status));
}

void FileListPanel::set_output_at(int row, std::int64_t output_size,
                                  std::optional<double> reduction_rate, const OutputNote& note) {
    auto& entries = model_.entries();
    if (row < 0 || row >= static_cast<int>(entries.size())) return;
    FileEntry& entry = entries[static_cast<std::size_t>(row)];
    entry.output_size = output_size;
    entry.reduction_rate = reduction_rate;
    entry.note = note;
    entry.error_message.clear();
    if (QTreeWidgetItem* item = table_->topLevelItem(row)) fill_item(item, entry, row + 1);
}

void FileListPanel::set_error_at(int row, const std::string& message) {
    auto& entries = model_.entries();
    if (row < 0 || row >= static_cast<int>(entries.size())) return;
    FileEntry& entry = entries[static_cast<std::size_t>(row)];
    entry.output_size.reset();
    entry.reduction_rate.reset();
    entry.note = {};
    entry.error_message = message;
    if (QTreeWidgetItem* item = table_->topLevelItem(row)) fill_item(item, entry, row + 1);
}

void FileListPanel::reset_rows_at(const std::vector<int>& rows, const std::string& status) {
    auto& entries = model_.entries();
    for (const int row : rows) {
        if (row < 0 || row >= static_cast<int>(entries.size())) continue;
        FileEntry& entry = entries[static_cast<std::size_t>(row)];
        entry.status = status;
        entry.output_size.reset();
        entry.reduction_rate.reset();
        entry.note = {};
        entry.error_message.clear();
        if (QTreeWidgetItem* item = table_->topLevelItem(row)) fill_item(item, entry, row + 1);
    }
}

void FileListPanel::reset_rows(const std::string& status) {
    model_.clear_results();
    for (FileEntry& entry : model_.entries()) entry.status = status;
    rebuild_rows();
}

std::array<std::string, FileListPanel::COLUMN_COUNT> FileListPanel::row_texts(
    const FileEntry& entry, int number) {
    std::array<std::string, COLUMN_COUNT> texts;
    texts[0] = std::to_string(number);
    texts[1] = entry.name;
    texts[2] = entry.original_format.empty() ? "-" : entry.original_format;
    texts[3] = (entry.width == 0 || entry.height == 0)
                   ? "-"
                   : std::to_string(entry.width) + "x" + std::to_string(entry.height);
    texts[4] = format_file_size(entry.file_size);
    texts[5] = entry.status;
    // Empty until the file has been converted; a skipped or failed file has no output.
    if (entry.output_size) {
        texts[OUTPUT_SIZE_COLUMN] = format_file_size(*entry.output_size);
        if (!entry.note.brief.empty()) texts[OUTPUT_SIZE_COLUMN] += " (" + entry.note.brief + ")";
        texts[REDUCTION_COLUMN] =
            entry.reduction_rate ? format_reduction(*entry.reduction_rate) : "-";
    }
    return texts;
}

void FileListPanel::fill_item(QTreeWidgetItem* item, const FileEntry& entry, int number) {
    const auto texts = row_texts(entry, number);
    const QString tooltip = QString::fromStdString(
        entry.error_message.empty() ? entry.note.detail : entry.error_message);
    for (int column = 0; column < static_cast<int>(texts.size()); ++column) {
        item->setText(column, QString::fromStdString(texts[column]));
        item->setTextAlignment(column, kCellAlignment);
        item->setToolTip(column, tooltip);
    }
}

void FileListPanel::rebuild_rows() {
    table_->clear();
    paths_by_row_id_.clear();
    const auto entries = model_.get_entries();
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(entries.size()));
    int number = 1;
    for (const FileEntry& entry : entries) {
        auto* item = new QTreeWidgetItem();
        fill_item(item, entry, number++);
        const int row_id = next_row_id_++;
        item->setData(0, ROW_ID_ROLE, row_id);
        paths_by_row_id_.emplace(row_id, entry.path);
        items.push_back(item);
    }
    table_->addTopLevelItems(items);
}

}  // namespace tarnwick

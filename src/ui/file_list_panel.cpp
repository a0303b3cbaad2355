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

constexpr int kIidRole = Qt::UserRole + 1;
constexpr Qt::Alignment kCellAlignment = Qt::AlignLeft | Qt::AlignVCenter;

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
    const int height =
        header()->sizeHint().height() + FileListPanel::VISIBLE_ROWS * row_height + 2 * frameWidth();
    return {base.width(), height};
}

std::vector<std::filesystem::path> FileTreeWidget::local_paths(const QMimeData* mime) {
    std::vector<std::filesystem::path> paths;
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

void FileTreeWidget::resizeEvent(QResizeEvent* event) {
    QTreeWidget::resizeEvent(event);
    if (nominal_widths.empty()) return;
    const int available = viewport()->width();
    std::vector<int> minimums(nominal_widths.size(), minimum_width);
    int needed = 0;
    for (std::size_t i = 0; i < minimums.size(); ++i) {
        if (i < figure_widths.size()) minimums[i] = std::max(minimums[i], figure_widths[i]);
        needed += minimums[i];
    }
    // Too narrow for every figure: every column still in view beats whole figures.
    if (needed > available) minimums.assign(nominal_widths.size(), minimum_width);
    const auto widths = fit_column_widths(nominal_widths, available, minimums);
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
    auto paths = local_paths(event->mimeData());
    if (paths.empty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (on_paths_dropped) on_paths_dropped(std::move(paths));
}

void FileTreeWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier && on_delete_key) {
        event->accept();
        on_delete_key();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

// ---------------------------------------------------------------- FileListPanel

FileListPanel::FileListPanel(QWidget* parent) {
    frame = new QGroupBox(QStringLiteral("파일 목록"), parent);
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setRowStretch(0, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 0);

    tree = new FileTreeWidget(frame);
    tree_guard_ = tree;
    tree->setColumnCount(static_cast<int>(COLUMNS.size()));
    QStringList headers;
    for (auto heading : HEADERS) headers << qtext(heading);
    tree->setHeaderLabels(headers);
    for (int column = 0; column < static_cast<int>(COLUMNS.size()); ++column) {
        tree->headerItem()->setTextAlignment(column, kCellAlignment);
        tree->header()->resizeSection(column, COLUMN_WIDTHS[column]);
    }
    tree->header()->setMinimumSectionSize(COLUMN_MIN_WIDTH);
    tree->header()->setStretchLastSection(false);
    tree->nominal_widths.assign(COLUMN_WIDTHS.begin(), COLUMN_WIDTHS.end());
    tree->minimum_width = COLUMN_MIN_WIDTH;
    // Headings and the figures of a row stay whole; the name gives way first.
    const QFontMetrics metrics = tree->fontMetrics();
    const int padding =
        2 * tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 8;
    const std::array<const char*, COLUMN_COUNT> widest_cells = {
        "000", "", "WEBP", "0000x0000", "999.9 KB", "처리 중", "999.9 KB", "-99.9%"};
    tree->figure_widths.assign(COLUMNS.size(), 0);
    for (std::size_t column = 0; column < COLUMNS.size(); ++column) {
        if (column == 1) continue;  // the name
        const int cell = metrics.horizontalAdvance(QString::fromUtf8(widest_cells[column]));
        const int heading = metrics.horizontalAdvance(qtext(HEADERS[column]));
        tree->figure_widths[column] = std::max(cell, heading) + padding;
    }
    tree->header()->setDefaultAlignment(kCellAlignment);
    tree->header()->setSectionsMovable(false);
    tree->setRootIsDecorated(false);
    tree->setItemsExpandable(false);
    tree->setUniformRowHeights(true);
    tree->setAllColumnsShowFocus(true);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Gap of 6 on all four sides of the table, none around the scroll bar.
    auto* tree_box = new QWidget(frame);
    auto* tree_layout = new QGridLayout(tree_box);
    tree_layout->setContentsMargins(6, 6, 6, 6);
    tree_layout->addWidget(tree, 0, 0);
    grid->addWidget(tree_box, 0, 0);

    scrollbar = new QScrollBar(Qt::Vertical, frame);
    grid->addWidget(scrollbar, 0, 1);
    _link_scrollbar();

    _selection_connection = QObject::connect(tree, &QTreeWidget::itemSelectionChanged, tree,
                                             [this] { _on_tree_select(); });
    tree->on_paths_dropped = [this](std::vector<std::filesystem::path> paths) {
        if (on_paths_dropped) on_paths_dropped(std::move(paths));
    };
    tree->on_delete_key = [this] {
        if (on_delete_key) on_delete_key();
    };
}

FileListPanel::~FileListPanel() {
    // The table belongs to the parent widget and may outlive the panel.
    QObject::disconnect(_selection_connection);
    if (tree_guard_) {
        tree_guard_->on_paths_dropped = nullptr;
        tree_guard_->on_delete_key = nullptr;
    }
}

void FileListPanel::_link_scrollbar() {
    // The table's own bar stays hidden but keeps working; the visible bar in
    // column 1 mirrors it, and moving the visible bar moves the table.
    QScrollBar* inner = tree->verticalScrollBar();
    auto sync_range = [this, inner](int minimum, int maximum) {
        scrollbar->setRange(minimum, maximum);
        scrollbar->setPageStep(inner->pageStep());
        scrollbar->setSingleStep(inner->singleStep());
    };
    sync_range(inner->minimum(), inner->maximum());
    QObject::connect(inner, &QScrollBar::rangeChanged, scrollbar, sync_range);
    QObject::connect(inner, &QScrollBar::valueChanged, scrollbar, &QScrollBar::setValue);
    QObject::connect(scrollbar, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
}

void FileListPanel::_on_tree_select() {
    if (on_selection_changed) on_selection_changed();
}

AddResult FileListPanel::add_files(const std::vector<std::filesystem::path>& paths) {
    const AddResult result = model.add_files(paths);
    refresh();
    return result;
}

AddResult FileListPanel::add_folder(const std::filesystem::path& folder, bool include_subfolders,
                                    const std::optional<std::filesystem::path>& output_folder) {
    const AddResult result = model.add_folder(folder, include_subfolders, output_folder);
    refresh();
    return result;
}

AddResult FileListPanel::finish_add(const PendingAdd& pending,
                                    const std::vector<CheckedFile>& checked) {
    const AddResult result = model.finish_add(pending, checked);
    refresh();
    return result;
}

int FileListPanel::delete_selected() {
    const int removed = model.remove_paths(get_selected_paths());
    refresh();
    return removed;
}

void FileListPanel::clear_all() {
    model.clear_all();
    refresh();
}

std::vector<std::filesystem::path> FileListPanel::get_selected_paths() const {
    std::vector<std::filesystem::path> paths;
    for (int row = 0; row < tree->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = tree->topLevelItem(row);
        if (!item->isSelected()) continue;
        const auto found = _paths_by_iid.find(item->data(0, kIidRole).toInt());
        if (found != _paths_by_iid.end()) paths.push_back(found->second);
    }
    return paths;
}

std::vector<int> FileListPanel::get_selected_rows() const {
    std::vector<int> rows;
    for (int row = 0; row < tree->topLevelItemCount(); ++row) {
        if (tree->topLevelItem(row)->isSelected()) rows.push_back(row);
    }
    return rows;
}

void FileListPanel::set_status(const std::filesystem::path& path, const std::string& status) {
    const std::filesystem::path resolved = resolve_path(path);
    for (FileEntry& entry : model.entries()) {
        if (paths_equal(entry.path, resolved)) {
            entry.status = status;
            break;
        }
    }
    for (int row = 0; row < tree->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = tree->topLevelItem(row);
        const auto found = _paths_by_iid.find(item->data(0, kIidRole).toInt());
        if (found != _paths_by_iid.end() && paths_equal(found->second, resolved)) {
            item->setText(STATUS_COLUMN, QString::fromStdString(status));
            break;
        }
    }
}

void FileListPanel::set_status_at(int row, const std::string& status) {
    auto& entries = model.entries();
    if (row < 0 || row >= static_cast<int>(entries.size())) return;
    entries[static_cast<std::size_t>(row)].status = status;
    if (QTreeWidgetItem* item = tree->topLevelItem(row))
        item->setText(STATUS_COLUMN, QString::fromStdString(status));
}

void FileListPanel::set_output_at(int row, std::int64_t output_size,
                                  std::optional<double> reduction_rate) {
    auto& entries = model.entries();
    if (row < 0 || row >= static_cast<int>(entries.size())) return;
    FileEntry& entry = entries[static_cast<std::size_t>(row)];
    entry.output_size = output_size;
    entry.reduction_rate = reduction_rate;
    entry.error_message.clear();
    if (QTreeWidgetItem* item = tree->topLevelItem(row)) _fill_item(item, entry, row + 1);
}

void FileListPanel::set_error_at(int row, const std::string& message) {
    auto& entries = model.entries();
    if (row < 0 || row >= static_cast<int>(entries.size())) return;
    FileEntry& entry = entries[static_cast<std::size_t>(row)];
    entry.output_size.reset();
    entry.reduction_rate.reset();
    entry.error_message = message;
    if (QTreeWidgetItem* item = tree->topLevelItem(row)) _fill_item(item, entry, row + 1);
}

void FileListPanel::reset_statuses(const std::string& status) {
    for (FileEntry& entry : model.entries()) entry.status = status;
    refresh();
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
        texts[REDUCTION_COLUMN] =
            entry.reduction_rate ? format_reduction(*entry.reduction_rate) : "-";
    }
    return texts;
}

void FileListPanel::_fill_item(QTreeWidgetItem* item, const FileEntry& entry, int number) {
    const auto texts = row_texts(entry, number);
    const QString tooltip = QString::fromStdString(entry.error_message);
    for (int column = 0; column < static_cast<int>(texts.size()); ++column) {
        item->setText(column, QString::fromStdString(texts[column]));
        item->setTextAlignment(column, kCellAlignment);
        item->setToolTip(column, tooltip);
    }
}

int FileListPanel::row_id(int row) const {
    if (row < 0 || row >= tree->topLevelItemCount()) return -1;
    return tree->topLevelItem(row)->data(0, kIidRole).toInt();
}

void FileListPanel::refresh() {
    tree->clear();
    _paths_by_iid.clear();
    const auto entries = model.get_entries();
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(entries.size()));
    int number = 1;
    for (const FileEntry& entry : entries) {
        auto* item = new QTreeWidgetItem();
        _fill_item(item, entry, number++);
        const int iid = _next_iid++;
        item->setData(0, kIidRole, iid);
        _paths_by_iid.emplace(iid, entry.path);
        items.push_back(item);
    }
    tree->addTopLevelItems(items);
}

}  // namespace tarnwick

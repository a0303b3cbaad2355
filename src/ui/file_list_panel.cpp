// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/file_list_panel.h"

#include <algorithm>

#include <QAbstractTableModel>
#include <QAction>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>

#include "core/platform/paths.h"
#include "ui/settings_model.h"

namespace tarnwick {

namespace {

// Shows the list of source files as a sortable table that takes dropped files, and keeps rows,
// selection and column widths in step with the list. The entries live in the panel's model_; the
// table model only reads them on demand, so code that changes an entry or the list must afterwards
// notify the view through row_changed, rows_changed, reorder or rebuild_rows. Drops and the Delete
// key leave the view as signals for the owner. The locked_ and adding_ flags decide which actions
// are open. Measured text widths flow from the panel to the view, which shares out the remaining
// space.
constexpr Qt::Alignment kCellAlignment = Qt::AlignLeft | Qt::AlignVCenter;

// The table's columns: their headings and nominal widths, in order. The
// number and the reduction are as wide as their content (nominal 0).
constexpr std::size_t COLUMN_COUNT = FileListPanel::COLUMN_COUNT;
// Indexed by the same column number as COLUMN_WIDTHS and the widest_cells of update_figure_widths,
// and that number is cast to FileColumn elsewhere. A new or moved column has to change in all of
// these together.
constexpr std::array<std::string_view, COLUMN_COUNT> HEADERS = {
    "번호",      "파일명", "폴더",      "원본 형식", "원본 해상도",
    "원본 용량", "상태",   "결과 용량", "감소율"};
// A nominal 0 gets no share of the space in fit_column_widths, so such a column ends up pinned at
// its minimum, which is the measured width of its content.
constexpr std::array<int, COLUMN_COUNT> COLUMN_WIDTHS = {0, 220, 120, 90, 120, 90, 80, 90, 0};
constexpr int NUMBER_COLUMN = FileListPanel::column(FileColumn::Number);
constexpr int NAME_COLUMN = FileListPanel::column(FileColumn::Name);
constexpr int FOLDER_COLUMN = FileListPanel::column(FileColumn::Folder);
constexpr int OUTPUT_COLUMN = FileListPanel::column(FileColumn::OutputSize);
constexpr int REDUCTION_COLUMN = FileListPanel::column(FileColumn::Reduction);
constexpr int COLUMN_MIN_WIDTH = 40;
constexpr int VISIBLE_ROWS = 12;

// The length is passed along, so the view needs no terminating zero; the bytes are read as UTF-8.
QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// ---------------------------------------------------------------- FileTableModel

// The list as the view asks for it: a cell's text, tooltip and alignment are
// made when the view paints or asks for that cell, from the entry itself.
class FileTableModel : public QAbstractTableModel {
  public:
    // Keeps a reference, not a copy: the list has to stay alive for as long as a view may ask this
    // model for cells.
    FileTableModel(const FileListModel& list, QObject* parent)
        : QAbstractTableModel(parent), list_(list) {}

    // A valid parent is a row, and rows have no children here. Answering the full count instead
    // would make the tree view see a nested list under each row.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : list_.get_count();
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(COLUMN_COUNT);
    }

    QVariant data(const QModelIndex& index, int role) const override {
        // The panel changes the list first and tells the view afterwards, so in between an index
        // may name a row that the list no longer has.
        if (!index.isValid() || index.row() >= list_.get_count()) return {};
        const FileEntry& entry = list_.at(index.row());
        const auto which = static_cast<FileColumn>(index.column());
        switch (role) {
            case Qt::DisplayRole:
                return qtext(FileListPanel::cell_text(entry, which));
            case Qt::ToolTipRole: {
                const std::string tip = FileListPanel::cell_tooltip(entry, which);
                // An invalid QVariant means no tooltip at all.
                return tip.empty() ? QVariant() : QVariant(qtext(tip));
            }
            case Qt::TextAlignmentRole:
                return QVariant::fromValue(kCellAlignment);
            default:
                return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || section < 0 ||
            section >= static_cast<int>(COLUMN_COUNT))
            return {};
        if (role == Qt::DisplayRole) return qtext(HEADERS[static_cast<std::size_t>(section)]);
        if (role == Qt::TextAlignmentRole) return QVariant::fromValue(kCellAlignment);
        // A heading clicked for the first time sorts upwards.
        if (role == Qt::InitialSortOrderRole) return static_cast<int>(Qt::AscendingOrder);
        return {};
    }

    // Every row anew (the list was added to, removed from or reset).
    void reset() {
        // Called when the list has already changed. The reset makes the view drop its selection,
        // current row and stored indexes, which is why rebuild_rows looks at the selection
        // beforehand.
        beginResetModel();
        endResetModel();
    }

    void row_changed(int row) { rows_changed(row, row); }
    // Both ends are included and must be existing rows. One signal covers the whole block across
    // all columns.
    void rows_changed(int first, int last) {
        emit dataChanged(index(first, 0), index(last, static_cast<int>(COLUMN_COUNT) - 1));
    }

    // The list was put into a new order: each new place's old place in
    // `order`. The rows move, and with them the selection and the current row.
    void reorder(FileListModel& list, ListSort sort) {
        // This must come before the persistent indexes are read: on this signal the selection
        // model turns its selection into persistent indexes, and only those present in the list
        // below are moved along.
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        const QModelIndexList before = persistentIndexList();
        // Sorts the list and returns, for each new place, the old one. The loop turns that round:
        // order {2, 0, 1} gives new_place {1, 2, 0}, so the row that was at 2 is now at 0.
        const std::vector<std::size_t> order = list.sort_by(sort);
        std::vector<int> new_place(order.size());
        for (std::size_t place = 0; place < order.size(); ++place)
            new_place[order[place]] = static_cast<int>(place);
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& old : before) {
            // An index beyond the sorted rows has no new place and becomes invalid. It is still
            // appended, because the two lists are matched pair by pair in the call below.
            after.push_back(
                old.row() < static_cast<int>(new_place.size())
                    ? index(new_place[static_cast<std::size_t>(old.row())], old.column())
                    : QModelIndex());
        }
        changePersistentIndexList(before, after);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }

  private:
    // The same list that reorder receives as changeable; everything else here only reads it.
    const FileListModel& list_;
};

// ---------------------------------------------------------------- FileTableView

FileTableView::FileTableView(QWidget* parent) : QTreeView(parent) {
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    // The place of a drop within the table has no meaning, since dropEvent passes on only the
    // URLs, so no insertion mark is shown.
    setDropIndicatorShown(false);
}

// Asks for room for the heading, VISIBLE_ROWS rows and the frame above and below. With a font 16
// pixels high a row counts as 22, so twelve rows take 264.
QSize FileTableView::sizeHint() const {
    const QSize base = QTreeView::sizeHint();
    const int row_height = fontMetrics().height() + 6;
    const int height = header()->sizeHint().height() + VISIBLE_ROWS * row_height + 2 * frameWidth();
    return {base.width(), height};
}

QString FileTableView::drop_hint() {
    return QStringLiteral("사진이나 폴더를 여기로 끌어 놓으세요");
}

// The base class paints first, so the hint lies on top of the empty background. Nothing is added
// when there are rows or when no model is set.
void FileTableView::paintEvent(QPaintEvent* event) {
    QTreeView::paintEvent(event);
    if (model() == nullptr || model()->rowCount() > 0) return;
    // A first-time user learns here that the list takes drops; the
    // placeholder colour keeps it quiet in light and dark themes alike.
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(viewport()->rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap,
                     drop_hint());
}

// Keeps the order of the URLs and leaves out those that are not local, so the result can be
// shorter than the input. Folders are kept as they are, not opened.
PathList FileTableView::local_paths(const QList<QUrl>& urls) {
    PathList paths;
    paths.reserve(static_cast<std::size_t>(urls.size()));
    for (const QUrl& url : urls) {
        if (url.isLocalFile()) paths.push_back(path_from_utf8(url.toLocalFile().toStdString()));
    }
    return paths;
}

// One local file among the URLs is enough; the rest may point elsewhere and are left out by
// local_paths.
bool FileTableView::carries_local_file(const QMimeData* mime) {
    if (mime == nullptr || !mime->hasUrls()) return false;
    const QList<QUrl> urls = mime->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

std::vector<int> FileTableView::fit_column_widths(const std::vector<int>& nominal, int available,
                                                  int minimum) {
    return fit_column_widths(nominal, available, std::vector<int>(nominal.size(), minimum));
}

// Shares the available width in proportion to the nominal widths without going below a minimum.
// Nominal {0, 220, 120} in 300 pixels with minimums of 40: the first pass pins column 0 at 40; the
// second shares 260 over 340, giving 168 and 91; the pixel lost to rounding goes to the widest
// column, so the result is {40, 169, 91}.
std::vector<int> FileTableView::fit_column_widths(const std::vector<int>& nominal, int available,
                                                  const std::vector<int>& minimums) {
    // A list of minimums that is too short counts as 0 for the columns it lacks.
    auto minimum_of = [&minimums](std::size_t i) { return i < minimums.size() ? minimums[i] : 0; };
    std::vector<int> widths(nominal.size());
    // These starting values stand if the loop stops at once, as it does when the nominal widths
    // add up to 0.
    for (std::size_t i = 0; i < nominal.size(); ++i) widths[i] = minimum_of(i);
    std::vector<bool> pinned(nominal.size(), false);
    // Columns that would drop below their minimum are pinned there and the
    // rest share what is left, until no further column needs pinning.
    for (bool changed = true; changed;) {
        // Another pass runs only if this one pinned a column, and a pinned column stays pinned, so
        // the loop ends after at most one pass per column and a last one that pins nothing.
        changed = false;
        int free_space = available;
        long long free_nominal = 0;
        for (std::size_t i = 0; i < nominal.size(); ++i) {
            if (pinned[i])
                free_space -= minimum_of(i);
            else
                free_nominal += nominal[i];
        }
        // Nothing is left to share when the unpinned columns have no nominal width, and the
        // division below would be by zero.
        if (free_nominal <= 0) break;
        // The pinned minimums can add up to more than the available width. The scale is then 0 and
        // the other columns fall to their minimums too, so the total may exceed what is available.
        const double scale = std::max(0.0, static_cast<double>(free_space)) / free_nominal;
        for (std::size_t i = 0; i < nominal.size(); ++i) {
            if (pinned[i]) continue;
            // Rounding down keeps the shares from adding up to more than the free space; what is
            // lost is handed out after the loop.
            const int width = static_cast<int>(nominal[i] * scale);
            if (width < minimum_of(i)) {
                // Columns later in this pass still use the old scale. The next pass works it out
                // again without this column.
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
        // The widest by nominal width, and the first of several equal ones, so the spare pixels do
        // not wander between columns while the window is resized.
        const auto widest = std::max_element(nominal.begin(), nominal.end()) - nominal.begin();
        widths[static_cast<std::size_t>(widest)] += available - used;
    }
    return widths;
}

// Has to come before set_figure_widths, which cuts or fills its list to the number of nominal
// widths stored here. A column without a figure gets 0, leaving the common minimum in force.
void FileTableView::set_column_widths(std::vector<int> nominal, int minimum,
                                      std::vector<int> figure_widths) {
    nominal_widths_ = std::move(nominal);
    minimum_width_ = minimum;
    figure_widths_ = std::move(figure_widths);
    figure_widths_.resize(nominal_widths_.size(), 0);
    // Until the first resize: the nominal widths, the fitted columns at their content.
    for (std::size_t column = 0; column < nominal_widths_.size(); ++column) {
        header()->resizeSection(static_cast<int>(column),
                                nominal_widths_[column] > 0
                                    ? nominal_widths_[column]
                                    : std::max(minimum_width_, figure_widths_[column]));
    }
}

void FileTableView::set_figure_widths(std::vector<int> figure_widths) {
    figure_widths.resize(nominal_widths_.size(), 0);
    // The panel calls this after each change of its rows, mostly with the same widths; those calls
    // end here without a new layout.
    if (figure_widths == figure_widths_) return;
    figure_widths_ = std::move(figure_widths);
    // Before the view is shown its viewport width says little, so only the columns sized by
    // content are adjusted below. The resize event that comes with showing fits the rest.
    if (isVisible()) {
        fit_columns();
        return;
    }
    for (std::size_t column = 0; column < nominal_widths_.size(); ++column) {
        if (nominal_widths_[column] == 0)
            header()->resizeSection(static_cast<int>(column),
                                    std::max(minimum_width_, figure_widths_[column]));
    }
}

// ---------------------------------------------------------------- FileCellDelegate

Qt::TextElideMode FileCellDelegate::elide_mode(FileColumn column) {
    return column == FileColumn::Folder ? Qt::ElideLeft : Qt::ElideMiddle;
}

void FileCellDelegate::initStyleOption(QStyleOptionViewItem* option,
                                       const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    // Set after the base class has filled the option, as that writes the view's one elide mode for
    // all columns into it.
    option->textElideMode = elide_mode(static_cast<FileColumn>(index.column()));
}

void FileTableView::resizeEvent(QResizeEvent* event) {
    QTreeView::resizeEvent(event);
    fit_columns();
}

void FileTableView::fit_columns() {
    // A resize can arrive before set_column_widths has been called.
    if (nominal_widths_.empty()) return;
    const int available = viewport()->width();
    // Each column's floor is the larger of the common minimum and its measured figure. The name
    // and the folder have a figure of 0, so they can shrink to the common minimum while the other
    // columns stay whole.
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

// The base handler is not called, as it would ask the table model about drops. The answer is kept
// in drag_accepted_ for the move events that follow.
void FileTableView::dragEnterEvent(QDragEnterEvent* event) {
    // Judged once for the whole drag: a drag of thousands of files would
    // otherwise be read again at every move of the mouse.
    drag_accepted_ = accepting_drops_ && carries_local_file(event->mimeData());
    if (!drag_accepted_) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void FileTableView::dragMoveEvent(QDragMoveEvent* event) {
    // accepting_drops_ is looked at again because the panel can be locked, or start adding, while
    // a drag is under way.
    if (!drag_accepted_ || !accepting_drops_) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

// Checks the data afresh instead of relying on drag_accepted_. A refused drop emits nothing.
void FileTableView::dropEvent(QDropEvent* event) {
    const QMimeData* mime = event->mimeData();
    if (!accepting_drops_ || mime == nullptr || !mime->hasUrls()) {
        event->ignore();
        return;
    }
    // The URLs are taken while the drop lasts; which of them are local
    // files, and what lies in the folders, is for the owner to find out.
    const QList<QUrl> urls = mime->urls();
    if (!std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); })) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The drag is over; the next one is judged by its own enter event.
    drag_accepted_ = false;
    // Hands on the whole list of URLs, including those that are not local files.
    emit urls_dropped(urls);
}

void FileTableView::keyPressEvent(QKeyEvent* event) {
    // Delete together with a modifier is left to the base class.
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
        event->accept();
        emit delete_pressed();
        return;
    }
    QTreeView::keyPressEvent(event);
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

    table_ = new FileTableView(this);
    table_->setObjectName(QStringLiteral("file_table"));
    // The model must be in place before the heading's sections are sized and before
    // selectionModel() is connected further down, because setModel gives the view a new selection
    // model.
    table_model_ = new FileTableModel(model_, this);
    table_->setModel(table_model_);
    // Lets the heading go as narrow as fit_columns may ask; a larger minimum of the style would
    // overrule the computed widths.
    table_->header()->setMinimumSectionSize(COLUMN_MIN_WIDTH);
    // A tree view stretches its last section by default, which would override the width computed
    // for the reduction column.
    table_->header()->setStretchLastSection(false);
    table_->header()->setDefaultAlignment(kCellAlignment);
    table_->header()->setSectionsMovable(false);
    // A click on a heading sorts by it; the list keeps that order.
    table_->header()->setSectionsClickable(true);
    table_->header()->setSortIndicatorShown(true);
    // Set before the signal is connected, so the starting indicator does not trigger a sort.
    table_->header()->setSortIndicator(NUMBER_COLUMN, Qt::AscendingOrder);
    connect(table_->header(), &QHeaderView::sortIndicatorChanged, this,
            [this](int section, Qt::SortOrder order) {
                if (locked_) {
                    // The order is the batch's: the indicator goes back to it.
                    const QSignalBlocker quiet(table_->header());
                    // The blocker keeps this correction from calling the same handler again.
                    table_->header()->setSortIndicator(
                        column(model_.sort().column),
                        model_.sort().descending ? Qt::DescendingOrder : Qt::AscendingOrder);
                    return;
                }
                sort_by({static_cast<FileColumn>(section), order == Qt::DescendingOrder});
            });
    table_->setTextElideMode(Qt::ElideMiddle);
    // Names that look alike differ at their ends ("바탕화면_2023_01_봄.jpg"):
    // a long one loses its middle (a folder its start), and the tooltip
    // gives the whole path.
    table_->setItemDelegate(new FileCellDelegate(table_));
    // Headings and the figures of a row stay whole; the name and the folder
    // give way first.
    table_->set_column_widths({COLUMN_WIDTHS.begin(), COLUMN_WIDTHS.end()}, COLUMN_MIN_WIDTH,
                              std::vector<int>(COLUMN_COUNT, 0));
    // Comes after set_column_widths, because the view trims the measured widths to the number of
    // nominal widths it knows.
    update_figure_widths();
    table_->setRootIsDecorated(false);
    table_->setItemsExpandable(false);
    // The view may then measure one row and use its height for all of them, which matters for long
    // lists. It holds only while no cell is taller than the others.
    table_->setUniformRowHeights(true);
    table_->setAllColumnsShowFocus(true);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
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

    follow_check_ = new QCheckBox(QStringLiteral("진행 중인 파일 따라가기"), this);
    follow_check_->setObjectName(QStringLiteral("follow_current_check"));
    follow_check_->setChecked(true);
    auto* follow_row = new QHBoxLayout();
    follow_row->setContentsMargins(6, 0, 6, 6);
    follow_row->addWidget(follow_check_);
    follow_row->addStretch(1);
    grid->addLayout(follow_row, 1, 0, 1, 2);

    build_context_menu();

    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &FileListPanel::selection_changed);
    connect(table_, &FileTableView::urls_dropped, this, &FileListPanel::urls_dropped);
    connect(table_, &FileTableView::delete_pressed, this, [this] {
        // The same condition as for the menu's remove action, so the key cannot change the list
        // where the menu would not.
        if (!locked_ && !adding_) emit delete_pressed();
    });
    connect(table_, &QWidget::customContextMenuRequested, this, &FileListPanel::show_context_menu);
}

// The panel's members are destroyed before QWidget deletes its children, so the table model would
// otherwise still be attached to the view while the list it refers to is gone.
FileListPanel::~FileListPanel() {
    // The view lets go of the table model before the model (a child of this
    // panel, like the view) goes.
    table_->setModel(nullptr);
}

void FileListPanel::build_context_menu() {
    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("file_context_menu"));
    preview_action_ = menu_->addAction(QStringLiteral("미리보기"));
    preview_action_->setObjectName(QStringLiteral("preview_action"));
    open_folder_action_ = menu_->addAction(QStringLiteral("원본 폴더 열기"));
    open_folder_action_->setObjectName(QStringLiteral("open_folder_action"));
    menu_->addSeparator();
    remove_action_ = menu_->addAction(QStringLiteral("목록에서 삭제"));
    remove_action_->setObjectName(QStringLiteral("remove_action"));
    connect(preview_action_, &QAction::triggered, this, &FileListPanel::preview_requested);
    // Reads menu_file_ when the action is triggered, so it gets the row of the latest right click,
    // which show_context_menu stored.
    connect(open_folder_action_, &QAction::triggered, this,
            [this] { emit open_folder_requested(menu_file_); });
    connect(remove_action_, &QAction::triggered, this, &FileListPanel::remove_requested);
}

// The position is in viewport coordinates, which indexAt expects and mapToGlobal starts from. A
// click below the last row hits no entry and opens no menu.
void FileListPanel::show_context_menu(const QPoint& position) {
    const QModelIndex index = table_->indexAt(position);
    const FileEntry* entry = index.isValid() ? entry_at(index.row()) : nullptr;
    if (entry == nullptr) return;
    // A click outside the selection acts on that row alone, as in the file manager.
    QItemSelectionModel* selection = table_->selectionModel();
    // A click on a row that is already selected leaves the selection alone, so the menu can act on
    // several rows.
    if (!selection->isRowSelected(index.row(), {})) {
        selection->setCurrentIndex(index,
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // The path is kept rather than the row: popup returns at once, and rows can be sorted or
    // replaced while the menu is open.
    menu_file_ = entry->path;
    preview_action_->setEnabled(!locked_);
    open_folder_action_->setEnabled(true);
    // Removing is also off while files are being added, since the list must not change between
    // plan_add and finish_add.
    remove_action_->setEnabled(!locked_ && !adding_);
    menu_->popup(table_->viewport()->mapToGlobal(position));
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
    // rangeChanged reports only later changes, so the present range is copied once by hand.
    sync_range(inner->minimum(), inner->maximum());
    connect(inner, &QScrollBar::rangeChanged, scrollbar_, sync_range);
    // The two connections do not chase each other, because setValue emits valueChanged only when
    // the value really changes.
    connect(inner, &QScrollBar::valueChanged, scrollbar_, &QScrollBar::setValue);
    connect(scrollbar_, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
}

int FileListPanel::cell_width(const std::string& text) const {
    // As the cell's painter lays its text out: a margin on either side, and
    // a pixel to spare.
    const int margin =
        table_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table_) + 1;
    // With a style margin of 2 the margin is 3, so a text 50 pixels wide needs 50 + 6 + 2 = 58.
    return table_->fontMetrics().horizontalAdvance(qtext(text)) + 2 * margin + 2;
}

// The result depends on the current sort column, so the widths have to be measured again after a
// sort, as sort_by does. The parameter hides the function column(), hence the this-> below.
int FileListPanel::heading_width(int column) const {
    const QHeaderView* header = table_->header();
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    int width =
        header->fontMetrics().horizontalAdvance(qtext(HEADERS[static_cast<std::size_t>(column)])) +
        2 * margin + 2;
    // The sort arrow takes half the heading's height and a margin either side.
    if (column == this->column(sort().column))
        width += header->sizeHint().height() / 2 + 2 * margin;
    return width;
}

void FileListPanel::update_figure_widths() {
    // The widest figure each column shows; the name and the folder give way.
    const std::array<std::string, COLUMN_COUNT> widest_cells = {
        // Numbers of one length are equally wide; the longest is the count's.
        std::string(std::to_string(std::max(1, count())).size(), '0'),
        "",
        "",
        "WEBP",
        "0000x0000",
        "999.9 KB",
        "처리 중",
        "999.9 KB",
        ""};
    std::vector<int> widths(COLUMN_COUNT, 0);
    for (std::size_t column = 0; column < COLUMN_COUNT; ++column) {
        // These two stay at 0, which the view takes as having no figure to protect.
        if (column == NAME_COLUMN || column == FOLDER_COLUMN) continue;
        widths[column] =
            std::max(heading_width(static_cast<int>(column)), cell_width(widest_cells[column]));
    }
    // Despite their names, widest_output_text_ and widest_reduction_text_ hold pixel widths,
    // collected by set_output_at. They widen the column when a real result, such as a size with a
    // bracketed note, is wider than the sample text.
    widths[OUTPUT_COLUMN] = std::max(widths[OUTPUT_COLUMN], widest_output_text_);
    widths[REDUCTION_COLUMN] = std::max(widths[REDUCTION_COLUMN], widest_reduction_text_);
    table_->set_figure_widths(std::move(widths));
}

PendingAdd FileListPanel::plan_add(const PathList& paths) const { return model_.plan_add(paths); }

// Expects the list as it was at plan_add. The rows are rebuilt after the model has taken the
// files, since the view learns of the new count only through that.
AddResult FileListPanel::finish_add(const PendingAdd& pending,
                                    const std::vector<CheckedFile>& checked) {
    const AddResult result = model_.finish_add(pending, checked);
    rebuild_rows();
    return result;
}

// Uses up the prepared files, which are moved into the model.
AddResult FileListPanel::append(PreparedAdd prepared) {
    const AddResult result = model_.append(std::move(prepared));
    rebuild_rows();
    return result;
}

int FileListPanel::delete_selected() {
    // The selected paths are collected before anything is removed, as row numbers would shift
    // during removal.
    const int removed = model_.remove_paths(selected_paths());
    rebuild_rows();
    return removed;
}

void FileListPanel::clear() {
    model_.clear_all();
    // Must come before rebuild_rows, which measures the columns; otherwise they would keep the
    // width of results that are gone.
    forget_widest_results();
    rebuild_rows();
}

// Gives null for a row outside the list. The pointer is good only until the list next changes.
const FileEntry* FileListPanel::entry_at(int row) const {
    if (row < 0 || row >= count()) return nullptr;
    return &model_.at(row);
}

PathList FileListPanel::selected_paths() const {
    PathList paths;
    for (const int row : selected_rows()) paths.push_back(model_.at(row).path);
    return paths;
}

// The selection model reports rows in no promised order; sorting puts them, and the paths taken
// from them, in the order of the table. Rows the list no longer has are left out.
std::vector<int> FileListPanel::selected_rows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
        if (index.row() < count()) rows.push_back(index.row());
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

void FileListPanel::set_locked(bool locked) {
    locked_ = locked;
    // The sort indicator stays in view; only the clicks are off.
    table_->header()->setSectionsClickable(!locked);
    // Both setters work this out from both flags, so ending one state does not open the table to
    // drops while the other still holds.
    table_->set_accepting_drops(!locked_ && !adding_);
}

void FileListPanel::set_adding(bool adding) {
    adding_ = adding;
    table_->set_accepting_drops(!locked_ && !adding_);
}

// Runs in two rounds when the indicator differs: setting it emits sortIndicatorChanged, whose
// handler calls this function again with the same sort, and that inner call finds the indicator in
// place and reorders. Nothing happens while locked.
void FileListPanel::sort_by(ListSort sort) {
    if (locked_) return;
    const auto order = sort.descending ? Qt::DescendingOrder : Qt::AscendingOrder;
    if (table_->header()->sortIndicatorSection() != column(sort.column) ||
        table_->header()->sortIndicatorOrder() != order) {
        // The indicator's own signal comes back here with the same order.
        table_->header()->setSortIndicator(column(sort.column), order);
        // The inner call has already sorted; going on would do it a second time.
        return;
    }
    table_model_->reorder(model_, sort);
    update_figure_widths();  // the arrow moved to this column's heading
}

// A row outside the list is ignored, as in the other setters by row. The column width is not
// measured again, so a status wider than the sample text may be cut short.
void FileListPanel::set_status_at(int row, const std::string& status) {
    if (row < 0 || row >= count()) return;
    model_.at(row).status = status;
    table_model_->row_changed(row);
}

void FileListPanel::set_output_at(int row, std::int64_t output_size,
                                  std::optional<double> reduction_rate, const OutputNote& note) {
    if (row < 0 || row >= count()) return;
    FileEntry& entry = model_.at(row);
    entry.output_size = output_size;
    entry.reduction_rate = reduction_rate;
    entry.note = note;
    // The tooltip prefers an error message to the note, so one left from an earlier run would hide
    // the new note.
    entry.error_message.clear();
    table_model_->row_changed(row);
    const int output_width = cell_width(cell_text(entry, FileColumn::OutputSize));
    const int reduction_width = cell_width(cell_text(entry, FileColumn::Reduction));
    // The widths only grow while results arrive, which keeps the columns from jumping back and
    // forth, and all columns are measured again only for a new widest text.
    if (output_width > widest_output_text_ || reduction_width > widest_reduction_text_) {
        widest_output_text_ = std::max(widest_output_text_, output_width);
        widest_reduction_text_ = std::max(widest_reduction_text_, reduction_width);
        update_figure_widths();
    }
}

void FileListPanel::set_error_at(int row, const std::string& message) {
    if (row < 0 || row >= count()) return;
    FileEntry& entry = model_.at(row);
    // Without an output size both result cells are empty, so a failed row shows no figures from an
    // earlier run.
    entry.output_size.reset();
    entry.reduction_rate.reset();
    entry.note = {};
    entry.error_message = message;
    table_model_->row_changed(row);
}

void FileListPanel::follow_row(int row) {
    if (!follow_check_->isChecked() || row < 0 || row >= count()) return;
    // Moves the table's own hidden bar, and the visible one follows through link_scrollbar.
    table_->scrollTo(table_model_->index(row, 0), QAbstractItemView::PositionAtCenter);
}

void FileListPanel::reset_rows_at(const std::vector<int>& rows, const std::string& status) {
    // Starts as an empty span, so if no given row exists, first stays above last and nothing is
    // sent. In a list of 10, the rows {7, 3, 99} give the span 3 to 7; rows 4 to 6 are merely
    // drawn again.
    int first = count(), last = -1;
    for (const int row : rows) {
        if (row < 0 || row >= count()) continue;
        FileEntry& entry = model_.at(row);
        entry.status = status;
        entry.output_size.reset();
        entry.reduction_rate.reset();
        entry.note = {};
        entry.error_message.clear();
        first = std::min(first, row);
        last = std::max(last, row);
    }
    // One notice for the span: a re-run of 20,000 rows must not send as many.
    if (first <= last) table_model_->rows_changed(first, last);
    // A list as long as the table is taken to cover it whole. After a shorter one, other rows may
    // still show results that need the present widths.
    if (rows.size() >= static_cast<std::size_t>(count())) {
        // Every result shown is gone: their columns narrow again.
        forget_widest_results();
        update_figure_widths();
    }
}

// Unlike reset_rows_at, this resets the whole table and so loses the selection.
void FileListPanel::reset_rows(const std::string& status) {
    model_.clear_results();
    for (int row = 0; row < count(); ++row) model_.at(row).status = status;
    forget_widest_results();
    rebuild_rows();
}

std::string FileListPanel::cell_text(const FileEntry& entry, FileColumn which) {
    switch (which) {
        case FileColumn::Number:
            return std::to_string(entry.number);
        case FileColumn::Name:
            return entry.name;
        case FileColumn::Folder:
            return entry.folder;
        case FileColumn::Format:
            return entry.original_format.empty() ? "-" : entry.original_format;
        case FileColumn::Resolution:
            return (entry.width == 0 || entry.height == 0)
                       ? "-"
                       : std::to_string(entry.width) + "x" + std::to_string(entry.height);
        case FileColumn::Size:
            return format_file_size(entry.file_size);
        case FileColumn::Status:
            return entry.status;
        // Empty until the file has been converted; a skipped or failed file has no output.
        case FileColumn::OutputSize:
            // The brief note follows the size in brackets, as in "232.0 KB (화질 76)".
            // update_figure_widths has no sample for that form, so set_output_at measures it.
            if (!entry.output_size) return {};
            return entry.note.brief.empty()
                       ? format_file_size(*entry.output_size)
                       : format_file_size(*entry.output_size) + " (" + entry.note.brief + ")";
        case FileColumn::Reduction:
            // Empty means there is no output yet, while "-" means there is an output but no rate
            // to show for it.
            if (!entry.output_size) return {};
            return entry.reduction_rate ? format_reduction(*entry.reduction_rate) : "-";
    }
    return {};
}

std::array<std::string, FileListPanel::COLUMN_COUNT> FileListPanel::row_texts(
    const FileEntry& entry, int number) {
    std::array<std::string, COLUMN_COUNT> texts;
    for (std::size_t column = 0; column < COLUMN_COUNT; ++column)
        texts[column] = cell_text(entry, static_cast<FileColumn>(column));
    // The caller's number replaces the entry's own, so a row can be numbered independently of
    // entry.number.
    texts[NUMBER_COLUMN] = std::to_string(number);
    return texts;
}

std::string FileListPanel::cell_tooltip(const FileEntry& entry, FileColumn which) {
    // An error message takes the place of the note's detail; the two are not shown together.
    const std::string& detail =
        entry.error_message.empty() ? entry.note.detail : entry.error_message;
    std::string where;
    if (which == FileColumn::Name) where = path_text(entry.path);
    if (which == FileColumn::Folder) where = path_text(entry.path.parent_path());
    if (where.empty()) return detail;
    // The name cell of a failed file shows its full path with the error on the next line; cells of
    // other columns show the error alone.
    return detail.empty() ? where : where + "\n" + detail;
}

void FileListPanel::rebuild_rows() {
    // A reset forgets the selection without a word; the owner must hear of it.
    const bool had_selection = table_->selectionModel()->hasSelection();
    table_model_->reset();
    update_figure_widths();
    // Sent last, so that a listener asking for the selected paths already finds the new rows and
    // an empty selection.
    if (had_selection) emit selection_changed();
}

}  // namespace tarnwick

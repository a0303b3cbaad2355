// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/preview_panel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

#include <QBrush>
#include <QCloseEvent>
#include <QColor>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QPointer>
#include <QPolygonF>
#include <QPushButton>
#include <QResizeEvent>
#include <QSizePolicy>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "core/imaging/pixel_convert.h"
#include "core/pipeline/image_loader.h"

namespace tarnwick {

namespace {

constexpr int kFrameMargin = 8;
constexpr int kLabelMargin = 8;
constexpr int kFigureLines = 4;  // as preview_info_text writes them
constexpr int kCheckerSquare = 8;
constexpr int kSideGap = 8;       // between the halves side by side
constexpr int kSplitGrab = 6;     // how near the split line a press takes it
constexpr int kWheelNotch = 120;  // QWheelEvent's angle units in one notch
constexpr int kLabelInset = 8;    // labels from the corners of their side
const QColor kCanvasColour(0x20, 0x20, 0x20);
const QColor kCheckerLight(0x5a, 0x5a, 0x5a);
const QColor kCheckerDark(0x3c, 0x3c, 0x3c);
const QColor kSplitColour(0xf0, 0xf0, 0xf0);

// Copies the rows: the picture must outlive the image it was made from.
QImage copy_rows(const RasterImage& image, QImage::Format format) {
    QImage picture(image.width(), image.height(), format);
    if (picture.isNull()) return {};
    const std::size_t stride = image.stride();
    for (int y = 0; y < image.height(); ++y) std::memcpy(picture.scanLine(y), image.row(y), stride);
    return picture;
}

void let_go_of_image(void* held) { delete static_cast<ImagePtr*>(held); }

const QBrush& checker_brush() {
    static const QBrush brush = [] {
        QPixmap tile(2 * kCheckerSquare, 2 * kCheckerSquare);
        QPainter painter(&tile);
        painter.fillRect(tile.rect(), kCheckerDark);
        painter.fillRect(0, 0, kCheckerSquare, kCheckerSquare, kCheckerLight);
        painter.fillRect(kCheckerSquare, kCheckerSquare, kCheckerSquare, kCheckerSquare,
                         kCheckerLight);
        return QBrush(tile);
    }();
    return brush;
}

QString qtext(const std::string& text) { return QString::fromStdString(text); }

// Preview workers whose window went while an encoding was under way: an
// encoder cannot be interrupted, and waiting for it would freeze the window
// that closed the preview for seconds (a large PNG). They end here, off the
// GUI thread; the application waits for the last of them as it ends (this
// object is a child of the application).
class EndingWorkers : public QObject {
  public:
    static void take(std::unique_ptr<PreviewWorker> worker) {
        static QPointer<EndingWorkers> instance;
        if (!instance) instance = new EndingWorkers(QCoreApplication::instance());
        instance->add(std::move(worker));
    }
    ~EndingWorkers() override {
        for (Ending& ending : ending_) ending.thread.join();
    }

  private:
    explicit EndingWorkers(QObject* parent) : QObject(parent) {}
    struct Ending {
        std::shared_ptr<std::atomic<bool>> done;
        std::thread thread;
    };
    void add(std::unique_ptr<PreviewWorker> worker) {
        // Those done by now are joined, so that their threads do not pile up.
        std::erase_if(ending_, [](Ending& ending) {
            if (!*ending.done) return false;
            ending.thread.join();
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([worker = std::move(worker), done]() mutable {
            worker.reset();  // waits for its threads
            *done = true;
        });
        ending_.push_back(Ending{std::move(done), std::move(thread)});
    }

    std::vector<Ending> ending_;
};

std::vector<QImage> shared_levels(const DisplayPicture& picture) {
    std::vector<QImage> levels;
    levels.reserve(picture.levels.size());
    for (const ImagePtr& level : picture.levels) levels.push_back(share_display_picture(level));
    return levels;
}

}  // namespace

QImage to_display_picture(const RasterImage& image) {
    if (image.released()) return {};
    switch (image.layout()) {
        case PixelLayout::Rgb:
            return copy_rows(image, QImage::Format_RGB888);
        case PixelLayout::Rgba:
            return copy_rows(image, QImage::Format_RGBA8888);
        case PixelLayout::Grey:
            return copy_rows(image, QImage::Format_Grayscale8);
        case PixelLayout::GreyAlpha:
            return copy_rows(*convert_layout(image, PixelLayout::Rgba), QImage::Format_RGBA8888);
        case PixelLayout::Palette:
            if (has_transparency(image))
                return copy_rows(*convert_layout(image, PixelLayout::Rgba),
                                 QImage::Format_RGBA8888);
            return copy_rows(*convert_layout(image, PixelLayout::Rgb), QImage::Format_RGB888);
        case PixelLayout::Cmyk:
            return copy_rows(*convert_layout(image, PixelLayout::Rgb), QImage::Format_RGB888);
    }
    return {};
}

QImage share_display_picture(const ImagePtr& image) {
    if (!image || image->released()) return {};
    QImage::Format format = QImage::Format_Invalid;
    switch (image->layout()) {
        case PixelLayout::Rgb:
            format = QImage::Format_RGB888;
            break;
        case PixelLayout::Rgba:
            format = QImage::Format_RGBA8888;
            break;
        case PixelLayout::Grey:
            format = QImage::Format_Grayscale8;
            break;
        default:
            return to_display_picture(*image);
    }
    // Read-only: a picture never writes into the image it shows.
    const auto* pixels = static_cast<const uchar*>(image->data());
    return QImage(pixels, image->width(), image->height(), static_cast<qsizetype>(image->stride()),
                  format, &let_go_of_image, new ImagePtr(image));
}

// ---------------------------------------------------------------- the comparison

ComparisonView::ComparisonView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("comparison_view"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(1, 1);
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);  // the cursor tells where a press would take the split line
    const char* names[2] = {"original_label", "result_label"};
    for (int side = 0; side < 2; ++side) {
        labels_[side] = new QLabel(this);
        labels_[side]->setObjectName(QString::fromUtf8(names[side]));
        labels_[side]->setTextFormat(Qt::PlainText);
        labels_[side]->setStyleSheet(QStringLiteral(
            "QLabel { background: rgba(0, 0, 0, 160); color: white; padding: 3px 7px;"
            " border-radius: 3px; }"));
        // A press on a label is a press on the pictures.
        labels_[side]->setAttribute(Qt::WA_TransparentForMouseEvents);
        labels_[side]->hide();
    }
}

void ComparisonView::set_picture(int side, std::vector<QImage> levels) {
    pictures_[side] = std::move(levels);
    update();
}

void ComparisonView::set_frame(QSize frame) {
    if (frame == frame_) return;
    if (frame_.isEmpty() || frame.isEmpty()) {
        centre_ = QPointF(frame.width() / 2.0, frame.height() / 2.0);
    } else {
        // The same spot, relative to the grid.
        centre_ = QPointF(centre_.x() * frame.width() / frame_.width(),
                          centre_.y() * frame.height() / frame_.height());
    }
    frame_ = frame;
    changed();
}

void ComparisonView::set_label(int side, const QString& text) {
    QLabel* label = labels_[side];
    label->setText(text);
    label->setVisible(!text.isEmpty());
    label->adjustSize();
    place_labels();
}

QRect ComparisonView::area(int side) const {
    if (!side_by_side_) return rect();
    const int half = std::max(1, (width() - kSideGap) / 2);
    return side == Original ? QRect(0, 0, half, height())
                            : QRect(width() - half, 0, half, height());
}

PixelSize ComparisonView::fitted_size() const {
    const QRect a = area(Original);
    const qreal dpr = devicePixelRatioF();
    return fit_preview_size({frame_.width(), frame_.height()},
                            {static_cast<int>(a.width() * dpr), static_cast<int>(a.height() * dpr)},
                            static_cast<int>(std::lround(PREVIEW_FIT_MARGIN * dpr)));
}

double ComparisonView::zoom() const {
    if (!fit_ || frame_.isEmpty()) return zoom_;
    return static_cast<double>(fitted_size().width) / frame_.width();
}

double ComparisonView::scale() const { return zoom() / devicePixelRatioF(); }

QPointF ComparisonView::effective_centre(int side) const {
    if (fit_) return QPointF(frame_.width() / 2.0, frame_.height() / 2.0);
    const QRect a = area(side);
    const double s = scale();
    const auto hold = [s](double wanted, double frame_length, double area_length) {
        const double half_view = area_length / (2 * s);
        if (frame_length <= 2 * half_view) return frame_length / 2;
        return std::clamp(wanted, half_view, frame_length - half_view);
    };
    return QPointF(hold(centre_.x(), frame_.width(), a.width()),
                   hold(centre_.y(), frame_.height(), a.height()));
}

QPointF ComparisonView::centre() const { return effective_centre(Original); }

QRectF ComparisonView::frame_rect(int side) const {
    if (frame_.isEmpty()) return {};
    const QRect a = area(side);
    const qreal dpr = devicePixelRatioF();
    if (fit_) {
        // Whole pixels, centred as the fitted picture always was.
        const PixelSize fitted = fitted_size();
        const double fw = fitted.width / dpr;
        const double fh = fitted.height / dpr;
        return QRectF(a.x() + (a.width() / 2 - static_cast<int>(fw) / 2),
                      a.y() + (a.height() / 2 - static_cast<int>(fh) / 2), fw, fh);
    }
    const double s = scale();
    const double w = frame_.width() * s;
    const double h = frame_.height() * s;
    const QPointF c = effective_centre(side);
    // On whole device pixels, so that 100 % is one pixel for one.
    const auto snap = [dpr](double v) { return std::round(v * dpr) / dpr; };
    return QRectF(snap(a.x() + a.width() / 2.0 - c.x() * s),
                  snap(a.y() + a.height() / 2.0 - c.y() * s), w, h);
}

int ComparisonView::side_at(QPointF view_point) const {
    if (!side_by_side_) return Original;
    return view_point.x() < width() / 2.0 ? Original : Result;
}

QPointF ComparisonView::frame_point_at(QPointF view_point) const {
    const QRectF r = frame_rect(side_at(view_point));
    if (r.isEmpty()) return {};
    return QPointF((view_point.x() - r.x()) * frame_.width() / r.width(),
                   (view_point.y() - r.y()) * frame_.height() / r.height());
}

int ComparisonView::split_x() const { return static_cast<int>(std::lround(split_ * width())); }

void ComparisonView::fit() {
    if (fit_) return;
    fit_ = true;
    centre_ = QPointF(frame_.width() / 2.0, frame_.height() / 2.0);
    changed();
}

void ComparisonView::zoom_to(double zoom, std::optional<QPointF> anchor) {
    if (frame_.isEmpty()) return;
    const int side = anchor ? side_at(*anchor) : Original;
    const QRect a = area(side);
    const QPointF middle(a.x() + a.width() / 2.0, a.y() + a.height() / 2.0);
    const QPointF at = anchor.value_or(middle);
    const QPointF spot = frame_point_at(at);
    fit_ = false;
    zoom_ = std::clamp(zoom, MIN_ZOOM, MAX_ZOOM);
    // The spot under `at` stays there: at = middle + (spot - centre) * scale.
    centre_ = spot - (at - middle) / scale();
    centre_ = effective_centre(side);
    changed();
}

void ComparisonView::pan_by(QPointF delta) {
    if (fit_ || frame_.isEmpty()) return;  // a fitted frame is in view whole
    centre_ = effective_centre(Original) - delta / scale();
    centre_ = effective_centre(Original);
    changed();
}

void ComparisonView::set_split(double share) {
    const double held = std::clamp(share, 0.0, 1.0);
    if (held == split_) return;
    split_ = held;
    changed();
}

void ComparisonView::set_side_by_side(bool on) {
    if (on == side_by_side_) return;
    side_by_side_ = on;
    changed();
}

void ComparisonView::changed() {
    place_labels();
    update();
    emit view_changed();
}

void ComparisonView::place_labels() {
    for (int side = 0; side < 2; ++side) {
        QLabel* label = labels_[side];
        const QRect a = area(side);
        int x = a.x() + kLabelInset;
        // Split, the result's label sits in the right-hand corner, on its side of the line.
        if (!side_by_side_ && side == Result) x = a.right() + 1 - kLabelInset - label->width();
        label->move(x, a.y() + kLabelInset);
        label->raise();
    }
}

void ComparisonView::draw_side(QPainter& painter, int side, const QRect& clip) const {
    const std::vector<QImage>& levels = pictures_[side];
    if (levels.empty() || levels[0].isNull() || clip.isEmpty()) return;
    const QRectF target = frame_rect(side);
    const QRectF visible = target & QRectF(clip);
    if (visible.isEmpty()) return;
    // Device pixels per image pixel at level 0, then the level nearest above
    // what is shown, so that no drawing reduces by half or more.
    const qreal dpr = devicePixelRatioF();
    double ratio = std::max(target.width() * dpr / levels[0].width(),
                            target.height() * dpr / levels[0].height());
    std::size_t level = 0;
    while (level + 1 < levels.size() && ratio * 2 <= 1.0 + 1e-9 && !levels[level + 1].isNull()) {
        ratio *= 2;
        ++level;
    }
    const QImage& image = levels[level];
    const QRectF source((visible.x() - target.x()) * image.width() / target.width(),
                        (visible.y() - target.y()) * image.height() / target.height(),
                        visible.width() * image.width() / target.width(),
                        visible.height() * image.height() / target.height());
    painter.save();
    painter.setClipRect(visible);
    if (image.hasAlphaChannel()) {
        // A checkerboard behind the picture makes its transparent parts visible.
        painter.setBrushOrigin(target.topLeft());
        painter.fillRect(visible, checker_brush());
    }
    // Reduced: smooth; one for one or enlarged: the pixels themselves, as squares.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, ratio < 1.0 - 1e-9);
    painter.drawImage(visible, image, source);
    painter.restore();
}

void ComparisonView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), kCanvasColour);
    if (side_by_side_) {
        for (int side = 0; side < 2; ++side) draw_side(painter, side, area(side));
        return;
    }
    const int x = split_x();
    draw_side(painter, Original, QRect(0, 0, x, height()));
    draw_side(painter, Result, QRect(x, 0, width() - x, height()));
    // The line, and a handle in its middle that says it can be dragged.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRectF(x - 1, 0, 2, height()), kSplitColour);
    const QPointF middle(x, height() / 2.0);
    painter.setPen(QPen(kCanvasColour, 1.5));
    painter.setBrush(kSplitColour);
    painter.drawEllipse(middle, 11, 11);
    painter.setBrush(kCanvasColour);
    painter.setPen(Qt::NoPen);
    for (const int direction : {-1, 1}) {
        const QPointF tip = middle + QPointF(direction * 7.5, 0);
        const QPointF back = middle + QPointF(direction * 2.5, 0);
        painter.drawPolygon(QPolygonF{tip, back + QPointF(0, -4.5), back + QPointF(0, 4.5)});
    }
}

void ComparisonView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    changed();
}

void ComparisonView::wheelEvent(QWheelEvent* event) {
    // A touchpad sends parts of a notch: they add up to whole steps.
    wheel_rest_ += event->angleDelta().y();
    const int notches = wheel_rest_ / kWheelNotch;
    wheel_rest_ -= notches * kWheelNotch;
    if (notches != 0) zoom_to(next_zoom_step(zoom(), notches), event->position());
    event->accept();
}

bool ComparisonView::near_split(QPointF view_point) const {
    return !side_by_side_ && std::abs(view_point.x() - split_x()) <= kSplitGrab;
}

void ComparisonView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    drag_ = near_split(event->position()) ? Drag::Split : Drag::Pan;
    drag_from_ = event->position();
    if (drag_ == Drag::Pan) setCursor(Qt::ClosedHandCursor);
    event->accept();
}

void ComparisonView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    switch (drag_) {
        case Drag::Split:
            set_split(width() > 0 ? at.x() / width() : 0.5);
            break;
        case Drag::Pan:
            pan_by(at - drag_from_);
            drag_from_ = at;
            break;
        case Drag::None:
            setCursor(near_split(at) ? Qt::SplitHCursor
                      : fit_         ? Qt::ArrowCursor
                                     : Qt::OpenHandCursor);
            break;
    }
    event->accept();
}

void ComparisonView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        drag_ = Drag::None;
        setCursor(near_split(event->position()) ? Qt::SplitHCursor
                  : fit_                        ? Qt::ArrowCursor
                                                : Qt::OpenHandCursor);
    }
    event->accept();
}

void ComparisonView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Between the whole picture and its pixels at the spot clicked.
    if (event->button() != Qt::LeftButton || near_split(event->position())) return;
    if (fit_) {
        zoom_to(1.0, event->position());
    } else {
        fit();
    }
    event->accept();
}

// ---------------------------------------------------------------- window

PreviewPanel::PreviewPanel(QWidget* parent) : PreviewPanel(parent, Seams{}) {}

PreviewPanel::PreviewPanel(QWidget* parent, Seams seams) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("preview_window"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("변환 미리보기"));
    resize(900, 620);
    setMinimumSize(700, 500);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(kFrameMargin, kFrameMargin, kFrameMargin, 0);
    outer->setSpacing(6);

    view_ = new ComparisonView(this);
    outer->addWidget(view_, 1);

    auto* controls = new QHBoxLayout();
    controls->setSpacing(6);
    const auto button = [this](const char* name, const char* text) {
        auto* made = new QPushButton(QString::fromUtf8(text), this);
        made->setObjectName(QString::fromUtf8(name));
        made->setAutoDefault(false);
        return made;
    };
    fit_button_ = button("fit_button", "맞춤");
    fit_button_->setToolTip(QStringLiteral("그림 전체를 창에 맞춥니다"));
    actual_size_button_ = button("actual_size_button", "100%");
    actual_size_button_->setToolTip(QStringLiteral("결과의 한 픽셀을 화면의 한 픽셀로 봅니다"));
    zoom_label_ = new QLabel(this);
    zoom_label_->setObjectName(QStringLiteral("zoom_label"));
    zoom_label_->setMinimumWidth(
        zoom_label_->fontMetrics().horizontalAdvance(QStringLiteral("100.0%")) + 8);
    auto* hint = new QLabel(this);
    hint->setObjectName(QStringLiteral("view_hint"));
    hint->setStyleSheet(QStringLiteral("color: palette(mid);"));
    hint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    side_by_side_button_ = button("side_by_side_button", "나란히 보기");
    side_by_side_button_->setCheckable(true);
    controls->addWidget(fit_button_);
    controls->addWidget(actual_size_button_);
    controls->addWidget(zoom_label_);
    controls->addWidget(hint, 1);
    controls->addWidget(side_by_side_button_);
    outer->addLayout(controls);

    info_label_ = new QLabel(QStringLiteral("파일을 선택하세요."), this);
    info_label_->setObjectName(QStringLiteral("preview_figures"));
    info_label_->setTextFormat(Qt::PlainText);  // a file name is never markup
    info_label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    info_label_->setContentsMargins(0, 0, 0, kLabelMargin);
    // A long file name is clipped rather than widening the window.
    info_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Room for the four lines of figures whatever it says, so "계산 중…" and
    // the greeting do not let the comparison grow and shrink with every refresh.
    info_label_->setMinimumHeight(kFigureLines * info_label_->fontMetrics().lineSpacing() +
                                  kLabelMargin);
    outer->addWidget(info_label_, 0);

    connect(fit_button_, &QPushButton::clicked, view_, &ComparisonView::fit);
    connect(actual_size_button_, &QPushButton::clicked, view_, [this] { view_->zoom_to(1.0); });
    // What the mouse does, for the mode in use: side by side there is no line.
    const auto tell = [hint](bool side_by_side) {
        hint->setText(side_by_side
                          ? QStringLiteral("휠: 확대·축소  끌기: 이동  더블클릭: 맞춤/100%")
                          : QStringLiteral("휠: 확대·축소  끌기: 이동  선 끌기: 비교 위치"));
    };
    tell(false);
    connect(side_by_side_button_, &QPushButton::toggled, view_, [this, tell](bool on) {
        view_->set_side_by_side(on);
        tell(on);
    });
    connect(view_, &ComparisonView::view_changed, this, &PreviewPanel::update_zoom_text);
    update_zoom_text();

    figures_ = info_label_->text();
    // Outcomes come from the worker's threads and are taken on this one. The
    // worker is cancelled before this window goes, so `this` is alive whenever
    // an outcome is posted; one still queued then is dropped with the window.
    worker_ = std::make_unique<PreviewWorker>([this](PreviewOutcome outcome) {
        QMetaObject::invokeMethod(
            this, [this, outcome = std::move(outcome)]() mutable { take(std::move(outcome)); },
            Qt::QueuedConnection);
    });
    worker_->stage_hook = std::move(seams.stage_hook);
}

PreviewPanel::~PreviewPanel() { stop_worker(); }

void PreviewPanel::stop_worker() {
    if (!worker_) return;
    // No outcome may be posted to a window that is going away.
    worker_->cancel();
    // Idle, its threads end at once; with an encoding under way, in the background.
    if (worker_->working()) {
        EndingWorkers::take(std::move(worker_));
    } else {
        worker_.reset();
    }
}

PixelSize PreviewPanel::canvas_size() const {
    const QRect a = view_->area(ComparisonView::Original);
    const qreal dpr = devicePixelRatioF();
    return {static_cast<int>(a.width() * dpr), static_cast<int>(a.height() * dpr)};
}

void PreviewPanel::request_preview(const std::filesystem::path& path,
                                   const ConversionSettings& settings) {
    // Settle pending layout work first so the view reports its size now.
    if (layout()) layout()->activate();
    PreviewRequest request;
    request.path = path;
    request.settings = settings;
    request.canvas = canvas_size();
    if (!worker_) return;  // closed: nothing is computed any more
    pending_ = true;
    info_label_->setText(QStringLiteral("계산 중…"));
    worker_->request(std::move(request));
}

void PreviewPanel::abandon() {
    if (!pending_) return;
    pending_ = false;
    restore_settled();
    info_label_->setText(figures_);
}

void PreviewPanel::settle() {
    for (int side = 0; side < 2; ++side) {
        settled_.pictures[side] = view_->picture(side);
        settled_.labels[side] = view_->label(side)->text();
        settled_.ids[side] = shown_ids_[side];
    }
    settled_.frame = view_->frame();
    settled_.path = shown_path_;
}

void PreviewPanel::restore_settled() {
    for (int side = 0; side < 2; ++side) {
        view_->set_picture(side, settled_.pictures[side]);
        view_->set_label(side, settled_.labels[side]);
        shown_ids_[side] = settled_.ids[side];
    }
    view_->set_frame(settled_.frame);
    shown_path_ = settled_.path;
}

void PreviewPanel::show_side(int side, const DisplayPicture& picture, std::uint64_t id) {
    if (picture.empty()) return;
    view_->set_picture(side, shared_levels(picture));
    shown_ids_[side] = id;
}

void PreviewPanel::clear_side(int side) {
    view_->set_picture(side, {});
    view_->set_label(side, QString());
    shown_ids_[side] = 0;
}

void PreviewPanel::take(PreviewOutcome outcome) {
    // Only the newest request's outcomes count; an older one that got here
    // before the worker saw the newer request is dropped.
    if (!pending_ || !worker_ || outcome.id != worker_->newest()) return;
    const std::uint64_t id = outcome.id;
    if (outcome.failure) {
        // Only what this request delivered stays in view: the original, if it
        // could be read; no result is held, and the figures say why.
        pending_ = false;
        release_result();
        if (shown_ids_[ComparisonView::Original] != id) clear_side(ComparisonView::Original);
        clear_side(ComparisonView::Result);
        figures_ = qtext(preview_failure_text(outcome.path, outcome.error));
        info_label_->setText(figures_);
        settle();
        emit finished(outcome.error.empty() ? QStringLiteral("unknown error")
                                            : qtext(outcome.error));
        return;
    }
    if (outcome.kind == PreviewOutcome::Kind::Original) {
        // Another file's result beside this original would mislead.
        if (outcome.path != shown_path_) clear_side(ComparisonView::Result);
        shown_path_ = outcome.path;
    }
    for (int side = 0; side < 2; ++side) show_side(side, outcome.pictures[side], id);
    view_->set_frame(QSize(outcome.frame.width, outcome.frame.height));
    for (int side = 0; side < 2; ++side)
        if (!outcome.labels[side].empty()) view_->set_label(side, qtext(outcome.labels[side]));
    if (!outcome.last()) return;

    pending_ = false;
    if (result_) result_->close();
    result_ = std::move(outcome.result);
    figures_ = qtext(preview_info_text(*result_, skip_larger_));
    info_label_->setText(figures_);
    settle();
    emit finished(QString());
}

void PreviewPanel::set_skip_larger(bool skip) {
    if (skip == skip_larger_) return;
    skip_larger_ = skip;
    // Only the figures' wording depends on it: no new computation.
    if (!result_) return;
    figures_ = qtext(preview_info_text(*result_, skip_larger_));
    if (!pending_) info_label_->setText(figures_);
}

void PreviewPanel::update_zoom_text() { zoom_label_->setText(qtext(zoom_text(view_->zoom()))); }

void PreviewPanel::release_result() {
    if (result_) {
        result_->close();
        result_.reset();
    }
}

void PreviewPanel::closeEvent(QCloseEvent* event) {
    stop_worker();
    pending_ = false;
    release_result();
    // The pictures share the images' pixels: they go with the result.
    settled_ = Settled{};
    for (int side = 0; side < 2; ++side) view_->set_picture(side, {});
    event->accept();
}

bool PreviewPanel::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            key->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void PreviewPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace tarnwick

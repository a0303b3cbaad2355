// SPDX-License-Identifier: GPL-3.0-or-later
// The preview window: one comparison of a file's original with its
// converted result, both at the same zoom and showing the same spot (fit,
// 100 %, the mouse wheel zooming around the cursor, dragging to pan), either
// split by a line the user drags (the original left of it, the result right)
// or side by side; labels over the pictures, the zoom, and the file's
// figures below. A top-level window owned by the main window, which drives
// it through request_preview(). The work happens on the panel's
// PreviewWorker; the GUI thread only draws pictures that arrive ready for
// every zoom, sharing their pixels. GUI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QWidget>

#include "core/imaging/raster_image.h"
#include "core/vocabulary/models.h"
#include "ui/preview_model.h"
#include "ui/preview_worker.h"

class QCloseEvent;
class QKeyEvent;
class QLabel;
class QMouseEvent;
class QPaintEvent;
class QPushButton;
class QResizeEvent;
class QWheelEvent;

namespace tarnwick {

// Any pixel layout as a picture the canvas can draw, copied: "RGB" as
// RGB888, "RGBA" as RGBA8888, "L" as Grayscale8; "LA", "P" and "CMYK" are
// converted first.
QImage to_display_picture(const RasterImage& image);
// The same without a copy for "RGB", "RGBA" and "L" (what DisplayPicture's
// levels are): the picture holds the image and reads its pixels.
QImage share_display_picture(const ImagePtr& image);

// The comparison itself: a dark surface that draws the original and the
// result on one pixel grid, the frame (the result's pixels: zoom 1 shows one
// result pixel on one screen pixel), at one zoom and centred on one spot. Split
// (the default), both fill the view and the split line divides them;
// side by side, each has half the view and both show the same spot. Its
// labels are the QLabels "original_label" and "result_label" over the
// pictures. Transparent parts show a checkerboard; a picture reduced on
// screen is drawn smoothly from the level nearest above, one enlarged shows
// its pixels as squares.
class ComparisonView : public QWidget {
    Q_OBJECT
  public:
    enum Side { Original = 0, Result = 1 };

    explicit ComparisonView(QWidget* parent);

    // ---- what it shows
    // Every level of a side's picture, largest first (empty: nothing there).
    void set_picture(int side, std::vector<QImage> levels);
    const std::vector<QImage>& picture(int side) const { return pictures_[side]; }
    // The pixel grid both sides are drawn on. A new size keeps the zoom and
    // the spot shown, relative to the grid.
    void set_frame(QSize frame);
    QSize frame() const { return frame_; }
    void set_label(int side, const QString& text);  // empty: hidden
    QLabel* label(int side) const { return labels_[side]; }

    // ---- the view, kept across new pictures
    bool is_fit() const { return fit_; }
    // Screen pixels per frame pixel now, also when fitting (which never enlarges).
    double zoom() const;
    void fit();
    // To `zoom` (within MIN_ZOOM..MAX_ZOOM), keeping the frame point under
    // `anchor` (a point of the view) where it is; the middle of the view
    // without one.
    void zoom_to(double zoom, std::optional<QPointF> anchor = std::nullopt);
    // The frame point shown at the middle of each side's area.
    QPointF centre() const;
    // Moves both pictures by `delta` view pixels, as far as they reach.
    void pan_by(QPointF delta);
    // The split line's place as a share of the view's width, 0 to 1.
    double split() const { return split_; }
    void set_split(double share);
    bool side_by_side() const { return side_by_side_; }
    void set_side_by_side(bool on);

    // ---- geometry as drawn now
    // Where a side is drawn: split, both fill the view (each clipped at the line).
    QRect area(int side) const;
    // Where the frame lies in the view on that side.
    QRectF frame_rect(int side) const;
    // The frame point under a point of the view (on the side whose area holds it).
    QPointF frame_point_at(QPointF view_point) const;
    int split_x() const;

  signals:
    // The zoom, the spot, the split or the mode changed.
    void view_changed();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    enum class Drag { None, Pan, Split };

    int side_at(QPointF view_point) const;
    PixelSize fitted_size() const;  // the frame fitted into a side's area, in device pixels
    double scale() const;           // view pixels per frame pixel
    // The spot shown, held within the frame so that the pictures never leave
    // the view emptier than they must.
    QPointF effective_centre(int side) const;
    bool near_split(QPointF view_point) const;
    void draw_side(QPainter& painter, int side, const QRect& clip) const;
    void place_labels();
    void changed();

    std::vector<QImage> pictures_[2];
    QSize frame_;
    bool fit_ = true;
    double zoom_ = 1.0;
    QPointF centre_;  // in frame pixels, as asked (held within the frame when drawn)
    double split_ = 0.5;
    bool side_by_side_ = false;
    Drag drag_ = Drag::None;
    QPointF drag_from_;
    int wheel_rest_ = 0;  // wheel movement short of a notch
    QLabel* labels_[2] = {nullptr, nullptr};
};

// The window "변환 미리보기": the ComparisonView "comparison_view", below it
// the buttons "fit_button" (맞춤), "actual_size_button" (100%) and the toggle
// "side_by_side_button" (나란히 보기) with the zoom in "zoom_label", and the
// figures (the QLabel "preview_figures"). Esc closes it.
class PreviewPanel : public QWidget {
    Q_OBJECT
  public:
    // What tests put in place of the panel's defaults.
    struct Seams {
        // Called on the worker's threads at each stage of a computation, with
        // the request's id (PreviewWorker::stage_hook).
        std::function<void(std::uint64_t id, PreviewWorker::Stage stage)> stage_hook;
    };

    explicit PreviewPanel(QWidget* parent);
    PreviewPanel(QWidget* parent, Seams seams);
    ~PreviewPanel() override;

    // Asks for a new preview, computed in the background (PreviewWorker). The
    // figures say "계산 중…" until it is ready; what is shown stays until the
    // new original's picture comes (first, from a quick decode; the result's
    // side is then emptied if it showed another file), then the transformed
    // image, then the figures with the result's encoded bytes decoded again.
    // When the figures arrive, finished() is emitted with an empty text; when
    // the preview fails, the panel holds no result, the figures say why
    // (preview_failure_text), only this file's original stays in view, and
    // finished() carries the error's text. A request overtaken by a newer
    // one is never shown. The view (zoom, spot, split, mode) stays as it is.
    void request_preview(const std::filesystem::path& path, const ConversionSettings& settings);

    // Drops the preview on its way, if any: its outcome will not be shown and
    // the figures say again what the pictures show.
    void abandon();

    // True from a request until its last outcome (or a newer one's) has been taken.
    bool is_computing() const { return pending_; }

    // Whether the batch would skip an output larger than its source; the
    // figures then say so for such a file ("원본보다 커서 건너뜀").
    void set_skip_larger(bool skip);
    // The preview shown now; null before the first figures and after a failure.
    const PreviewResult* result() const { return result_ ? &*result_ : nullptr; }

    ComparisonView* view() const { return view_; }

  signals:
    // A requested preview has been shown (empty text) or has failed (its text).
    void finished(const QString& error);

  protected:
    // Closing, by the program, the title bar or Esc, ends the background
    // work, releases the result and destroys the window (deferred, so a
    // QPointer to it becomes null once control returns to the event loop).
    void closeEvent(QCloseEvent* event) override;
    // Esc is claimed before any window's shortcut of that key is looked for
    // (the main window's Esc cancels a batch), so here it only ever closes.
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // Ends the background work for good (closing, destruction).
    void stop_worker();
    void take(PreviewOutcome outcome);
    void show_side(int side, const DisplayPicture& picture, std::uint64_t id);
    void clear_side(int side);
    // What the view shows once a preview has ended, and putting it back.
    void settle();
    void restore_settled();
    void update_zoom_text();
    void release_result();
    PixelSize canvas_size() const;

    std::unique_ptr<PreviewWorker> worker_;
    std::optional<PreviewResult> result_;
    QString figures_;  // the figures of the shown result, or the greeting
    bool pending_ = false;
    bool skip_larger_ = false;
    std::filesystem::path shown_path_;     // the file whose pictures are in view
    std::uint64_t shown_ids_[2] = {0, 0};  // the request each side's picture came from
    // The view as the last ended preview left it: a preview dropped on its
    // way (abandon) must not leave its first pictures beside older figures.
    struct Settled {
        std::vector<QImage> pictures[2];
        QSize frame;
        QString labels[2];
        std::uint64_t ids[2] = {0, 0};
        std::filesystem::path path;
    };
    Settled settled_;
    ComparisonView* view_ = nullptr;
    QPushButton* fit_button_ = nullptr;
    QPushButton* actual_size_button_ = nullptr;
    QPushButton* side_by_side_button_ = nullptr;
    QLabel* zoom_label_ = nullptr;
    QLabel* info_label_ = nullptr;
};

}  // namespace tarnwick

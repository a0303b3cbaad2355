// SPDX-License-Identifier: GPL-3.0-or-later
// The preview window: the source and its converted form side by side, each
// scaled down to fit its half, with the file's figures below. A top-level
// window owned by the main window, which drives it through request_preview().
// The work happens on the panel's PreviewWorker; the GUI thread only draws
// pictures that arrive already fitted to the canvases. GUI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QImage>
#include <QString>
#include <QWidget>

#include "core/imaging/raster_image.h"
#include "core/vocabulary/models.h"
#include "ui/preview_model.h"
#include "ui/preview_worker.h"

class QCloseEvent;
class QLabel;
class QPaintEvent;
class QResizeEvent;

namespace tarnwick {

// Any pixel layout as a picture the canvas can draw: "RGB" as RGB888, "RGBA"
// as RGBA8888, "L" as Grayscale8; "LA", "P" and "CMYK" are converted first.
QImage to_display_picture(const RasterImage& image);

// A dark drawing surface that shows one picture centred on (width / 2,
// height / 2); transparent parts of a picture show a checkerboard.
class PreviewCanvas : public QWidget {
    Q_OBJECT
  public:
    explicit PreviewCanvas(QWidget* parent);

    void set_picture(QImage picture);
    const QImage& picture() const { return picture_; }
    // Top-left corner at which the picture is drawn now.
    QPoint picture_origin() const;

  signals:
    void resized();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QImage picture_;
};

// The window "변환 미리보기": the canvases "original_canvas" and
// "converted_canvas" side by side, the figures (the QLabel "preview_figures")
// below them.
class PreviewPanel : public QWidget {
    Q_OBJECT
  public:
    // What tests put in place of the panel's defaults.
    struct Seams {
        // Called on the worker's thread at each stage of a computation, with
        // the request's id (PreviewWorker::stage_hook).
        std::function<void(std::uint64_t id, PreviewWorker::Stage stage)> stage_hook;
    };

    explicit PreviewPanel(QWidget* parent);
    PreviewPanel(QWidget* parent, Seams seams);
    ~PreviewPanel() override;

    // Asks for a new preview, computed in the background (PreviewWorker). The
    // figures say "계산 중…" until it is ready; the pictures stay until the
    // original's new picture comes (first, from a quick decode; the converted
    // canvas is then emptied if it showed another file). When it
    // arrives, both canvases and the figures show it and finished() is
    // emitted with an empty text; when it fails, the panel holds no result,
    // the canvases and the figures keep what they showed, and finished()
    // carries the error's text. A request overtaken by a newer one is never shown.
    void request_preview(const std::filesystem::path& path, const ConversionSettings& settings);

    // Drops the preview on its way, if any: its outcome will not be shown and
    // the figures say again what the pictures show.
    void abandon();

    // True from a request until its outcome (or a newer one's) has been taken.
    bool is_computing() const { return pending_; }

    // Whether the batch would skip an output larger than its source; the
    // figures then say so for such a file ("원본보다 커서 건너뜀").
    void set_skip_larger(bool skip);
    // The preview shown now; null before the first and after a failure.
    const PreviewResult* result() const { return result_ ? &*result_ : nullptr; }

  signals:
    // A requested preview has been shown (empty text) or has failed (its text).
    void finished(const QString& error);

  protected:
    // Closing, by the program or the title bar, ends the background work,
    // releases the result and destroys the window (deferred, so a QPointer to
    // it becomes null once control returns to the event loop).
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // Asks for pictures fitted to the canvases' current sizes, when those
    // differ from what is shown.
    void redraw();
    void send(bool pictures_only);
    void take(PreviewOutcome outcome);
    void take_original(const PreviewOutcome& outcome);
    void release_result();
    PixelSize canvas_size(int i) const;

    std::unique_ptr<PreviewWorker> worker_;
    std::optional<PreviewResult> result_;
    std::optional<PreviewRequest> last_request_;  // what the shown figures came from
    PixelSize drawn_for_[2];                      // canvas sizes of the shown pictures
    QString figures_;  // the figures of the shown result, or the greeting
    bool pending_ = false;
    bool pictures_only_ = false;
    PreviewCanvas* original_canvas_ = nullptr;
    PreviewCanvas* converted_canvas_ = nullptr;
    QLabel* info_label_ = nullptr;
    bool redrawing_ = false;
    bool skip_larger_ = false;
};

}  // namespace tarnwick

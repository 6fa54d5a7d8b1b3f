/*
 * Window doubles for overlay tests. create_window makes a shared FakeWindow record and a
 * FakeSurface that writes into it. The record outlives the surface, so tests can inspect calls,
 * pixels, input shape and visibility afterwards. The surface draws into a back buffer, and present
 * copies the damaged rectangles of that buffer into picture, 4 bytes per pixel. The display's
 * present_error and refused_creations inject failures.
 */
#include "support/fake_overlay.hpp"

#include <algorithm>
#include <cstring>

namespace testing_support {
namespace {

class FakeSurface final : public platform::OverlaySurface {
public:
    FakeSurface(std::shared_ptr<FakeWindow> record, const FakeOverlayDisplay& display)
        : record_(std::move(record)), display_(display) {}
    // Destroying the surface only marks the record; the test's copy of the record stays readable.
    ~FakeSurface() override { record_->alive = false; }

    core::Result<platform::PixelBuffer> picture() override {
        auto& w = *record_;
        // The back buffer is made lazily, the same size as picture. buffers_made counts each
        // allocation, including ones after drop_picture.
        if (w.buffer.empty()) {
            w.buffer.assign(w.picture.size(), 0);
            ++w.buffers_made;
        }
        return platform::PixelBuffer{w.buffer, w.area.width, w.area.height};
    }
    void drop_picture() override {
        record_->calls.push_back("drop");
        record_->buffer.clear();
        // Releases the memory too, so the next picture() allocates a new buffer.
        record_->buffer.shrink_to_fit();
    }
    core::Result<void> present(std::span<const platform::PixelRect> damage) override {
        auto& w = *record_;
        w.calls.push_back("present");
        // The call is logged before the error is returned. The error is also checked before the
        // empty-buffer case.
        if (display_.present_error) return core::fail_text(*display_.present_error);
        // With no back buffer, present succeeds but counts nothing and copies nothing.
        if (w.buffer.empty()) return {};
        ++w.presents;
        w.last_damage.assign(damage.begin(), damage.end());
        for (const auto& r : damage) {
            // Clips each rectangle to the window. With x = -5 and width 20 in a 10-pixel-wide
            // window, x0 is 0 and x1 is 10, so 10 pixels per row are copied.
            const int x0 = std::max(r.x, 0);
            const int x1 = std::min(r.x + r.width, w.area.width);
            for (int y = std::max(r.y, 0); y < std::min(r.y + r.height, w.area.height); ++y) {
                if (x1 <= x0) break;
                const std::size_t at = (std::size_t(y) * w.area.width + x0) * 4;
                std::memcpy(w.picture.data() + at, w.buffer.data() + at,
                            std::size_t(x1 - x0) * 4);
            }
        }
        return {};
    }
    void show() override {
        record_->calls.push_back("show");
        record_->visible = true;
    }
    void hide() override {
        record_->calls.push_back("hide");
        record_->visible = false;
    }
    void raise() override {
        record_->calls.push_back("raise");
        ++record_->raises;
    }
    void set_input_shape(std::span<const platform::PixelRect> rects) override {
        record_->calls.push_back("shape");
        record_->input_shape.assign(rects.begin(), rects.end());
    }

private:
    std::shared_ptr<FakeWindow> record_;
    const FakeOverlayDisplay& display_;
};

}  // namespace

std::array<std::uint8_t, 4> FakeWindow::pixel(int x, int y) const {
    // Rows are width pixels long, and each pixel takes 4 bytes.
    const std::size_t at = (std::size_t(y) * area.width + x) * 4;
    return {picture[at], picture[at + 1], picture[at + 2], picture[at + 3]};
}

bool FakeWindow::takes_input_at(int x, int y) const {
    return std::any_of(input_shape.begin(), input_shape.end(), [&](const platform::PixelRect& r) {
        // Rectangles are half-open: x + width and y + height fall outside.
        return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
    });
}

void FakeOverlayDisplay::press(std::size_t index) const {
    // at() throws std::out_of_range for an index that was never created.
    const auto& events = windows.at(index)->events;
    if (events.on_primary_press) events.on_primary_press();
}

core::Result<std::unique_ptr<platform::OverlaySurface>> FakeOverlayDisplay::create_window(
    const platform::WorkArea& area, platform::OverlayEvents events) {
    // Attempts are numbered from 0 and every attempt counts, refused ones included. With
    // refused_creations {1}, the second call fails and the third succeeds.
    if (refused_creations.count(creation_attempts++) != 0) {
        return core::fail_text("window creation refused");
    }
    auto record = std::make_shared<FakeWindow>();
    record->area = area;
    record->events = std::move(events);
    // Absurd areas (tests of the size guards) get no picture: nothing is ever presented to them.
    const std::size_t pixels = std::size_t(std::max(area.width, 0)) * std::max(area.height, 0);
    if (pixels <= (std::size_t{1} << 26)) record->picture.assign(pixels * 4, 0);
    windows.push_back(record);
    return std::unique_ptr<platform::OverlaySurface>(std::make_unique<FakeSurface>(record, *this));
}

}  // namespace testing_support

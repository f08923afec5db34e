/*
 * Measures throughput from a steady clock started at construction and prints progress to the given
 * stream. Calls to update() are throttled by the time of the last draw, while finish() bypasses
 * the throttle for a closing line; both go through draw(), which derives speed and time left from
 * the average over the whole run.
 */
#include "hosts/cli/progress.h"

#include <string>

namespace krx::cli {

namespace {

// Rounds to whole seconds first, so 59.6 gives "1:00"; 3725 gives "1:02:05".
std::string clock(double seconds) {
    const long s = long(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

}  // namespace

Progress::Progress(std::FILE* out, int64_t totalFrames, bool terminal)
    : out_(out), total_(totalFrames), terminal_(terminal), start_(std::chrono::steady_clock::now()), lastDraw_(start_) {}

void Progress::update(int64_t framesDone) {
    const auto now = std::chrono::steady_clock::now();
    const auto interval = terminal_ ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000);
    // lastDraw_ starts at construction time, so the first interval passes without output.
    if (now - lastDraw_ < interval) return;
    lastDraw_ = now;
    draw(framesDone, false);
}

void Progress::finish(int64_t framesDone) {
    // A run shorter than one line's interval prints nothing to a log.
    if (terminal_ || drawn_) draw(framesDone, true);
}

void Progress::draw(int64_t done, bool last) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double fps = elapsed > 0 ? double(done) / elapsed : 0.0;
    // The container's count is an estimate; never show more done than total.
    const int64_t total = total_ > 0 && done > total_ ? done : total_;
    std::string left;
    if (total > 0 && fps > 0) left = clock(double(total - done) / fps);
    drawn_ = true;
    if (terminal_) {
        constexpr int kWidth = 30;
        std::string bar;
        if (total > 0) {
            // Multiplying before dividing keeps the fraction: 50 of 200 frames gives 30 * 50 / 200
            // = 7 marks. The raised total keeps this at 30 or less; a larger value would make the
            // count of dashes negative.
            const int filled = int(kWidth * done / total);
            bar = "[" + std::string(filled, '#') + std::string(kWidth - filled, '-') + "] ";
        }
        // The carriage return goes back to the line's start, so each draw overwrites the last.
        std::fprintf(out_, "\r%s%lld", bar.c_str(), (long long)done);
        if (total > 0) std::fprintf(out_, "/%lld", (long long)total);
        std::fprintf(out_, " frames  %.1f fps", fps);
        if (!left.empty() && !last) std::fprintf(out_, "  %s left", left.c_str());
        std::fprintf(out_, last ? "          \n" : "  \033[K");
    } else {
        std::fprintf(out_, "krxfx: %lld", (long long)done);
        if (total > 0) std::fprintf(out_, "/%lld", (long long)total);
        std::fprintf(out_, " frames, %.1f fps", fps);
        if (!left.empty() && !last) std::fprintf(out_, ", %s left", left.c_str());
        std::fprintf(out_, "\n");
    }
    std::fflush(out_);
}

}  // namespace krx::cli

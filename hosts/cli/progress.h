#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>

namespace krx::cli {

// Frames done of total, frames per second and time left: a bar redrawn in place on
// a terminal, a plain line per second otherwise (logs, pipes).
class Progress {
public:
    Progress(std::FILE* out, int64_t totalFrames, bool terminal);
    void update(int64_t framesDone);
    void finish(int64_t framesDone);

private:
    void draw(int64_t framesDone, bool last);

    std::FILE* out_;
    int64_t total_;
    bool terminal_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
    bool drawn_ = false;
};

}  // namespace krx::cli

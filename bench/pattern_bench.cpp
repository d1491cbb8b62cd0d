// The CPU part of drawing a frame, against a memset of the same frame in the
// same run (column x_memset) and a one-call-per-pixel checkerboard.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include "patterns/patterns.h"
#include "platform/back_buffer.h"

namespace {

std::vector<std::uint32_t> Frame;
int FrameWidth = 0;
int FrameHeight = 0;
int FramePitch = 0;  // bytes a row

// A frame of 32-bit pixels, 8 bits a channel, or of 16-bit ones (5-6-5).
void UseFrame(int width, int height, int bitsPerPixel) {
    FrameWidth = width;
    FrameHeight = height;
    FramePitch = width * bitsPerPixel / 8;
    Frame.assign(static_cast<std::size_t>(FramePitch) * height / 4, 0);
    if (bitsPerPixel == 16) {
        SetPixelFormat(2, 0xF800, 0x07E0, 0x001F);
    } else {
        SetPixelFormat(4, 0xFF0000, 0x00FF00, 0x0000FF);
    }
}

// Best of several memsets of the whole frame, in seconds.
double MemsetSeconds() {
    static std::map<std::size_t, double> measured;
    double& best = measured[Frame.size()];
    if (best == 0) {
        best = 1e9;
        for (int i = 0; i < 30; ++i) {
            const auto start = std::chrono::steady_clock::now();
            std::memset(Frame.data(), i & 1 ? 0xFF : 0, Frame.size() * 4);
            benchmark::DoNotOptimize(Frame.data());
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            best = std::min(best, took.count());
        }
    }
    return best;
}

// The checkerboard as one PutPixel call a pixel, for comparison.
void DrawCheckerboardPixelByPixel(int xmax, int ymax, Colour colour, int phase) {
    BeginDrawing();
    int p = phase;
    for (int y = 0; y <= ymax; ++y) {
        for (int x = 0; x <= xmax; ++x) {
            PutPixel(x, y, colour * p);
            p ^= 1;
        }
        p ^= 1;
    }
    EndDrawing();
    ShowFrame();
}

template <typename Draw>
void Measure(benchmark::State& state, Draw draw) {
    UseFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
             static_cast<int>(state.range(2)));
    const double memset = MemsetSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        draw();
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.counters["x_memset"] = took.count() / static_cast<double>(state.iterations()) / memset;
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(Frame.size()) * 4);
}

void Checkerboard(benchmark::State& state) {
    Measure(state, [] { DrawCheckerboard(FrameWidth - 1, FrameHeight - 1, 0xFFFFFF, 1); });
}

void SolidField(benchmark::State& state) {
    Measure(state, [] { DrawSolidField(FrameWidth, FrameHeight, 0xFF00); });
}

void CheckerboardPixelByPixel(benchmark::State& state) {
    Measure(state,
            [] { DrawCheckerboardPixelByPixel(FrameWidth - 1, FrameHeight - 1, 0xFFFFFF, 1); });
}

void Sizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Args({1920, 1080, 32})->Args({3840, 2160, 32})->Args({7680, 4320, 32});
    benchmark->Args({1920, 1080, 16});
    benchmark->ArgNames({"w", "h", "bpp"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(Checkerboard)->Apply(Sizes);
BENCHMARK(SolidField)->Apply(Sizes);
BENCHMARK(CheckerboardPixelByPixel)->Apply(Sizes);

}  // namespace

// Drawing goes straight into the frame; presenting is not measured here.
void BeginDrawing() {
    AttachBackBuffer(Frame.data(), FramePitch, FrameWidth, FrameHeight);
}
void EndDrawing() {}
// Every frame is drawn in full: that is what is measured.
bool BackBufferHoldsCheckerboard(int, int, Colour, int) {
    return false;
}
bool BackBufferHoldsSolidField(int, int, Colour) {
    return false;
}
void NameCheckerboardFrame(Colour, int) {}
void NameSolidFieldFrame(Colour) {}
void ShowFrame() {}

BENCHMARK_MAIN();

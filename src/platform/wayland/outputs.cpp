// The compositor's outputs: each one's current mode in physical pixels, its
// rotation and its integer scale.
#include <vector>

#include "platform/wayland/wayland.h"

namespace {

struct Output {
    wl_output* output;
    int width = 0;  // of the current mode, before rotation
    int height = 0;
    int transform = WL_OUTPUT_TRANSFORM_NORMAL;
    int scale = 1;
};

std::vector<Output> Outputs;

Output* Find(wl_output* output) {
    for (Output& known : Outputs) {
        if (known.output == output) {
            return &known;
        }
    }
    return nullptr;
}

void Geometry(void*, wl_output* output, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
              std::int32_t, const char*, const char*, std::int32_t transform) {
    Find(output)->transform = transform;
}

void Mode(void*, wl_output* output, std::uint32_t flags, std::int32_t width, std::int32_t height,
          std::int32_t) {
    if (flags & WL_OUTPUT_MODE_CURRENT) {
        Find(output)->width = width;
        Find(output)->height = height;
    }
}

void Done(void*, wl_output*) {}

void Scale(void*, wl_output* output, std::int32_t factor) {
    Find(output)->scale = factor;
}

// Name and description come only with version 4, which is not asked for.
constexpr wl_output_listener OutputListener = {Geometry, Mode, Done, Scale, nullptr, nullptr};

bool IsQuarterTurn(int transform) {
    return transform == WL_OUTPUT_TRANSFORM_90 || transform == WL_OUTPUT_TRANSFORM_270 ||
           transform == WL_OUTPUT_TRANSFORM_FLIPPED_90 ||
           transform == WL_OUTPUT_TRANSFORM_FLIPPED_270;
}

const Output* FindOrFirst(wl_output* output) {
    const Output* found = Find(output);
    if (found == nullptr && !Outputs.empty()) {
        found = &Outputs.front();
    }
    if (found == nullptr) {
        Die("the Wayland compositor has no output");
    }
    return found;
}

}  // namespace

void BindOutput(wl_registry* registry, std::uint32_t name, std::uint32_t version) {
    auto* output = static_cast<wl_output*>(
        wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 2u)));
    Outputs.push_back({output});
    wl_output_add_listener(output, &OutputListener, nullptr);
}

void ForgetOutputs() {
    for (Output& known : Outputs) {
        wl_output_destroy(known.output);
    }
    Outputs.clear();
}

DesktopSize OutputPixels(wl_output* output) {
    const Output* found = FindOrFirst(output);
    if (found->width <= 0 || found->height <= 0) {
        Die("the Wayland compositor gives no current mode for its output");
    }
    return IsQuarterTurn(found->transform) ? DesktopSize{found->height, found->width}
                                           : DesktopSize{found->width, found->height};
}

int OutputScale(wl_output* output) {
    return FindOrFirst(output)->scale;
}

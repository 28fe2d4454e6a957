#pragma once
// Placeholder photographs for the demonstration office: a top-to-bottom colour gradient as a real JPEG.
#include <cstdint>
#include <string>

namespace dravo::demo {

struct Rgb {
    uint8_t r, g, b;
};

// Writes a width × height baseline JPEG fading from `top` to `bottom`; false with a message on failure.
bool writeGradientJpeg(const std::string& path, int width, int height, Rgb top, Rgb bottom, std::string& error);

}  // namespace dravo::demo

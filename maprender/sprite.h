#pragma once
// The icon sheet: named icons over one image. Icons marked "sdf" hold a signed distance field in
// their alpha and are tinted at draw time; tinted copies are cached per icon, colour and size.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "value.h"

namespace dravo::maprender {

struct SpriteIcon {
    int x = 0, y = 0, width = 0, height = 0;
    double pixelRatio = 1;
    bool sdf = false;
};

// Premultiplied ARGB pixels, as Cairo keeps them.
struct Bitmap {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

class Sprite {
public:
    // index: {"name": {"x","y","width","height","pixelRatio","sdf"}}; image: PNG. Errors read
    // "parse street sprite: <reason>".
    static Result<std::shared_ptr<Sprite>> parse(std::string_view indexJson, std::string_view png);

    const SpriteIcon* icon(std::string_view name) const;
    size_t size() const { return icons_.size(); }

    // The icon drawn at `scale` device pixels per icon pixel (icon-size times the device ratio),
    // tinted with `tint` when it is an SDF icon. Null for an unknown icon.
    std::shared_ptr<const Bitmap> draw(std::string_view name, double scale, Color tint) const;

private:
    std::map<std::string, SpriteIcon, std::less<>> icons_;
    Bitmap sheet_;
    mutable std::mutex cacheMutex_;
    mutable std::map<std::string, std::shared_ptr<const Bitmap>> cache_;
};

// The SDF edge and the width of its soft transition, in fractions of full alpha.
inline constexpr double kSdfEdge = 0.63;
inline constexpr double kSdfTransition = 0.24;

}  // namespace dravo::maprender

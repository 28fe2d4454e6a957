#pragma once
// The street style, sprite and fonts the program carries, read once into ready-to-use objects.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fonts.h"
#include "result.h"
#include "sprite.h"
#include "style.h"

namespace dravo::maprender {

// Bytes carried inside the program: "style.json", "sprite.json", "sprite.png",
// "Vazirmatn-Regular.ttf", "Vazirmatn-Bold.ttf". Empty when the build had no such file.
std::string_view embeddedAsset(std::string_view name);

struct StreetKit {
    std::shared_ptr<const Style> style;
    std::shared_ptr<Sprite> sprite;
    std::shared_ptr<FontManager> fonts;
    std::vector<std::string> warnings;  // what the style leaves out, and missing parts of the kit
};

// Fails only when the style cannot be read ("parse street style: ..."); a missing sprite or font is
// a warning ("parse street sprite: ...", "load Vazirmatn Regular: ..."), and labels or icons are then
// left out.
Result<std::shared_ptr<const StreetKit>> loadStreetKit(std::string_view styleJson, std::string_view spriteIndex,
                                                       std::string_view spritePng, std::string_view fontRegular,
                                                       std::string_view fontBold);
Result<std::shared_ptr<const StreetKit>> loadEmbeddedStreetKit();

// The style version: changes whenever the style, the sprite or the drawing code's revision changes,
// so cached street tiles drawn under another version can be dropped.
std::string Version();

}  // namespace dravo::maprender

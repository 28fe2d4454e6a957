/*
 * Assembles the style, sprite and fonts into one StreetKit and computes the version string for the
 * embedded assets. Only an unreadable style stops the load; other failures are added to the
 * warnings after the style's own. Version works from the embedded bytes alone and does not look at
 * a loaded kit.
 */
#include "street_kit.h"

#include <cstdint>
#include <cstdio>

namespace dravo::maprender {
namespace {

// Raise when a drawing change should invalidate tiles rendered before it.
constexpr const char* kRendererRevision = "1";

// Takes the running hash as h, so calls can be chained over several strings. Bytes are read as
// unsigned, so those above 127 do not sign-extend, and the product wraps at 64 bits.
uint64_t fnv1a(uint64_t h, std::string_view s) {
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

Result<std::shared_ptr<const StreetKit>> loadStreetKit(std::string_view styleJson, std::string_view spriteIndex,
                                                       std::string_view spritePng, std::string_view fontRegular,
                                                       std::string_view fontBold) {
    using R = Result<std::shared_ptr<const StreetKit>>;
    auto kit = std::make_shared<StreetKit>();
    auto style = parseStyle(styleJson);
    if (!style.ok()) return R::fail(style.error);
    kit->style = style.value;
    kit->warnings = style.value->warnings;
    auto sprite = Sprite::parse(spriteIndex, spritePng);
    if (sprite.ok()) {
        kit->sprite = sprite.value;
    } else {
        // kit->sprite stays null in this case, so code using the kit has to test it.
        kit->warnings.push_back(sprite.error);
    }
    kit->fonts = std::make_shared<FontManager>();
    if (auto err = kit->fonts->loadFontBytes("Vazirmatn Regular", fontRegular); !err.empty())
        kit->warnings.push_back("load Vazirmatn Regular: " + err);
    if (auto err = kit->fonts->loadFontBytes("Vazirmatn Bold", fontBold); !err.empty())
        kit->warnings.push_back("load Vazirmatn Bold: " + err);
    kit->fonts->setDefault("Vazirmatn Regular");
    return {std::move(kit), {}};
}

Result<std::shared_ptr<const StreetKit>> loadEmbeddedStreetKit() {
    return loadStreetKit(embeddedAsset("style.json"), embeddedAsset("sprite.json"), embeddedAsset("sprite.png"),
                         embeddedAsset("Vazirmatn-Regular.ttf"), embeddedAsset("Vazirmatn-Bold.ttf"));
}

std::string Version() {
    static const std::string version = [] {
        uint64_t h = 1469598103934665603ull;
        h = fnv1a(h, kRendererRevision);
        // Each name is hashed before its bytes, so an empty asset still changes the hash. The
        // fonts take no part in it.
        for (const char* name : {"style.json", "sprite.json", "sprite.png"}) h = fnv1a(fnv1a(h, name), embeddedAsset(name));
        // The text needs 25 bytes plus the revision, terminator included, so a revision longer
        // than 7 characters would cut off hash digits.
        char buf[32];
        std::snprintf(buf, sizeof buf, "street-%s-%016llx", kRendererRevision, static_cast<unsigned long long>(h));
        return std::string(buf);
    }();
    return version;
}

}  // namespace dravo::maprender

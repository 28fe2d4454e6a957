#pragma once
// The street style: a typed tree read once from a MapLibre style document. Members and operators the
// renderer does not draw are left out and listed in warnings, each once.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "expression.h"
#include "result.h"

namespace dravo::maprender {

enum class LayerType { Background, Fill, Line, Symbol, Other };

struct StyleLayer {
    std::string id;
    LayerType type = LayerType::Other;
    std::string sourceLayer;
    ExprPtr filter;  // null: every feature
    double minzoom = 0, maxzoom = 24;
    bool visible = true;

    // paint
    ExprPtr backgroundColor, fillColor, fillOpacity, lineColor, lineWidth, lineOpacity, lineDasharray;
    ExprPtr textColor, textHaloColor, textHaloWidth, textOpacity, iconColor, iconOpacity;
    // layout
    ExprPtr textField, textFont, textSize, textAnchor, textTransform, iconImage, iconSize, iconAnchor, textOffset;

    bool inZoom(double z) const { return z >= minzoom && z < maxzoom; }
};

struct Style {
    std::string name;
    std::vector<StyleLayer> layers;
    std::vector<std::string> warnings;  // unsupported members, operators and bad values, each once
};

// Errors are reported as "parse street style: <reason>".
Result<std::shared_ptr<const Style>> parseStyle(std::string_view bytes);

// Typed reads of a member; a missing member, an error or a value of the wrong type gives the fallback.
double evalNumber(const ExprPtr& e, const EvalContext& ctx, double fallback);
Color evalColor(const ExprPtr& e, const EvalContext& ctx, Color fallback);
std::string evalString(const ExprPtr& e, const EvalContext& ctx, std::string fallback = {});
std::vector<double> evalNumbers(const ExprPtr& e, const EvalContext& ctx);
std::vector<std::string> evalStrings(const ExprPtr& e, const EvalContext& ctx);

}  // namespace dravo::maprender

/*
 * Reads a street style from JSON into typed layers, and evaluates the layers' expressions with
 * fallbacks at draw time. parseStyle walks the layers in document order and hands their paint and
 * layout objects to readMembers, which looks each member up in a table and stores the parsed
 * expression in the matching StyleLayer field. Broken structure, such as a missing or duplicate
 * id, fails the whole parse, while unsupported or unreadable members only add a warning. The eval
 * functions accept a null expression, which is what a member that was absent or ignored leaves
 * behind.
 */
#include "style.h"

#include <cmath>
#include <map>
#include <set>

#include "expression_parse.h"

namespace dravo::maprender {
namespace {

using json = nlohmann::json;

// Ties a JSON member name to the value type its expression must give and to the StyleLayer field
// that receives it. Supporting another member takes a row in kPaint or kLayout and such a field;
// readMembers needs a change only if the member has a special plain form.
struct MemberSpec {
    const char* name;
    ValueType type;
    ExprPtr StyleLayer::*slot;
};

const MemberSpec kPaint[] = {
    {"background-color", ValueType::Color, &StyleLayer::backgroundColor},
    {"fill-color", ValueType::Color, &StyleLayer::fillColor},
    {"fill-opacity", ValueType::Number, &StyleLayer::fillOpacity},
    {"line-color", ValueType::Color, &StyleLayer::lineColor},
    {"line-width", ValueType::Number, &StyleLayer::lineWidth},
    {"line-opacity", ValueType::Number, &StyleLayer::lineOpacity},
    {"line-dasharray", ValueType::Any, &StyleLayer::lineDasharray},
    {"text-color", ValueType::Color, &StyleLayer::textColor},
    {"text-halo-color", ValueType::Color, &StyleLayer::textHaloColor},
    {"text-halo-width", ValueType::Number, &StyleLayer::textHaloWidth},
    {"text-opacity", ValueType::Number, &StyleLayer::textOpacity},
    {"icon-color", ValueType::Color, &StyleLayer::iconColor},
    {"icon-opacity", ValueType::Number, &StyleLayer::iconOpacity},
};

const MemberSpec kLayout[] = {
    {"text-field", ValueType::Any, &StyleLayer::textField},
    {"text-font", ValueType::Any, &StyleLayer::textFont},
    {"text-size", ValueType::Number, &StyleLayer::textSize},
    {"text-anchor", ValueType::String, &StyleLayer::textAnchor},
    {"text-transform", ValueType::String, &StyleLayer::textTransform},
    {"icon-image", ValueType::Any, &StyleLayer::iconImage},
    {"icon-size", ValueType::Number, &StyleLayer::iconSize},
    {"icon-anchor", ValueType::String, &StyleLayer::iconAnchor},
    {"text-offset", ValueType::Any, &StyleLayer::textOffset},
};

// Collects messages without repeats, judged by key and not by text. The choice of key sets how
// often a problem is reported: "member:line-cap" comes out once for the whole style, while keys
// that hold a layer id come out once per layer. out_ is a reference, so the target vector must
// outlive this object.
class Warnings {
public:
    explicit Warnings(std::vector<std::string>& out) : out_(out) {}
    void add(const std::string& key, const std::string& message) {
        if (seen_.insert(key).second) out_.push_back(message);
    }

private:
    std::vector<std::string>& out_;
    std::set<std::string> seen_;
};

// "{name} ({ref})" becomes a concat of the text and the properties it names.
json expandTokens(const std::string& s) {
    if (s.find('{') == std::string::npos) return s;
    // "{name} ({ref})" gives ["concat", ["get", "name"], " (", ["get", "ref"], ")"].
    json parts = json::array({"concat"});
    size_t pos = 0;
    while (pos < s.size()) {
        size_t open = s.find('{', pos);
        size_t close = open == std::string::npos ? std::string::npos : s.find('}', open);
        // Without a closing brace the rest is kept as plain text, brace included: "a{b" stays
        // "a{b".
        if (close == std::string::npos) {
            parts.push_back(s.substr(pos));
            break;
        }
        if (open > pos) parts.push_back(s.substr(pos, open - pos));
        parts.push_back(json::array({"get", s.substr(open + 1, close - open - 1)}));
        pos = close + 1;
    }
    if (parts.size() == 1) parts.push_back("");
    return parts;
}

// Other marks a type that parseStyle reports and leaves out, so no such layer reaches the finished
// style.
LayerType layerType(const std::string& t) {
    if (t == "background") return LayerType::Background;
    if (t == "fill") return LayerType::Fill;
    if (t == "line") return LayerType::Line;
    if (t == "symbol") return LayerType::Symbol;
    return LayerType::Other;
}

// Stores what it can and carries on: a member that is unknown or does not parse leaves its field
// as it was. The tables are not tied to the layer's type, so a fill-color on a line layer is
// stored as well.
void readMembers(const json& obj, const char* group, const MemberSpec* specs, size_t count, StyleLayer& layer,
                 Warnings& warn) {
    if (!obj.is_object()) return;
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        const MemberSpec* spec = nullptr;
        for (size_t i = 0; i < count; ++i)
            if (it.key() == specs[i].name) spec = &specs[i];
        if (!spec) {
            if (std::string(group) == "layout" && it.key() == "visibility") {
                layer.visible = it.value() != "none";
                continue;
            }
            warn.add(std::string("member:") + it.key(),
                     "street style: " + std::string(group) + " member \"" + it.key() + "\" is not supported; ignored");
            continue;
        }
        json value = it.value();
        if ((it.key() == "text-field" || it.key() == "icon-image") && value.is_string())
            value = expandTokens(value.get<std::string>());
        // Array-valued members may be written as plain arrays rather than as expressions.
        bool arrayMember = it.key() == "line-dasharray" || it.key() == "text-font" || it.key() == "text-offset";
        // A plain [2, 1] would be taken for an expression, so it is wrapped as ["literal", [2,
        // 1]]. An array whose first item is a string that isOperator accepts is left alone and
        // parsed as an expression.
        if (arrayMember && value.is_array() && (value.empty() || !value[0].is_string() || !isOperator(value[0].get<std::string>())))
            value = json::array({"literal", value});
        std::string err;
        ExprPtr e = parseExpression(value, spec->type, err);
        if (!e) {
            warn.add("expr:" + layer.id + ":" + it.key() + ":" + err,
                     "street style: layer \"" + layer.id + "\" " + group + " \"" + it.key() + "\": " + err + "; ignored");
            continue;
        }
        layer.*(spec->slot) = std::move(e);
    }
}

}  // namespace

Result<std::shared_ptr<const Style>> parseStyle(std::string_view bytes) {
    using R = Result<std::shared_ptr<const Style>>;
    // Parsing without exceptions turns a syntax error into a discarded value, so it can be
    // returned as an error result.
    json doc = json::parse(bytes, nullptr, false);
    if (doc.is_discarded()) return R::fail("parse street style: not valid JSON");
    if (!doc.is_object()) return R::fail("parse street style: the document is not an object");
    auto layersIt = doc.find("layers");
    if (layersIt == doc.end() || !layersIt->is_array()) return R::fail("parse street style: no \"layers\" array");

    auto style = std::make_shared<Style>();
    if (auto n = doc.find("name"); n != doc.end() && n->is_string()) style->name = n->get<std::string>();
    // Writes straight into style->warnings, so style must keep its object until the loop below is
    // done.
    Warnings warn(style->warnings);
    std::set<std::string> ids;
    for (const auto& lj : *layersIt) {
        if (!lj.is_object()) return R::fail("parse street style: a layer is not an object");
        StyleLayer layer;
        auto id = lj.find("id");
        if (id == lj.end() || !id->is_string()) return R::fail("parse street style: a layer has no id");
        layer.id = id->get<std::string>();
        // The id is recorded before the type is looked at, so a layer that is skipped later still
        // reserves its id.
        if (!ids.insert(layer.id).second) return R::fail("parse street style: duplicate layer id \"" + layer.id + "\"");
        auto type = lj.find("type");
        if (type == lj.end() || !type->is_string()) return R::fail("parse street style: layer \"" + layer.id + "\" has no type");
        layer.type = layerType(type->get<std::string>());
        if (layer.type == LayerType::Other) {
            warn.add("type:" + type->get<std::string>(),
                     "street style: layer type \"" + type->get<std::string>() + "\" is not supported; such layers are skipped");
            continue;
        }
        for (auto it = lj.begin(); it != lj.end(); ++it) {
            const std::string& k = it.key();
            const json& v = it.value();
            // These members are either read elsewhere in this function or deliberately passed over
            // without a warning.
            if (k == "id" || k == "type" || k == "paint" || k == "layout" || k == "source" || k == "metadata") continue;
            // The value's type is part of each test, so a minzoom given as a string falls through
            // to the last branch and is reported as not supported.
            if (k == "source-layer" && v.is_string()) {
                layer.sourceLayer = v.get<std::string>();
            } else if (k == "minzoom" && v.is_number()) {
                layer.minzoom = v.get<double>();
            } else if (k == "maxzoom" && v.is_number()) {
                layer.maxzoom = v.get<double>();
            } else if (k == "filter") {
                std::string err;
                layer.filter = parseFilter(v, err);
                if (!layer.filter) {
                    // A filter that cannot be read would draw every feature: leave the layer out instead.
                    warn.add("filter:" + layer.id, "street style: layer \"" + layer.id + "\" filter: " + err + "; layer skipped");
                    layer.visible = false;
                }
            } else {
                warn.add("member:" + k, "street style: layer member \"" + k + "\" is not supported; ignored");
            }
        }
        if (auto p = lj.find("paint"); p != lj.end()) readMembers(*p, "paint", kPaint, std::size(kPaint), layer, warn);
        if (auto l = lj.find("layout"); l != lj.end()) readMembers(*l, "layout", kLayout, std::size(kLayout), layer, warn);
        // A background covers the whole area and needs no features; other layers have nothing to
        // draw without a source layer. This also catches a source-layer that was not a string.
        if (layer.type != LayerType::Background && layer.sourceLayer.empty()) {
            warn.add("nosource:" + layer.id, "street style: layer \"" + layer.id + "\" has no source-layer; skipped");
            continue;
        }
        style->layers.push_back(std::move(layer));
    }
    return {std::move(style), {}};
}

// The fallback also replaces NaN and infinite results, so callers get a finite number as long as
// their fallback is finite.
double evalNumber(const ExprPtr& e, const EvalContext& ctx, double fallback) {
    if (!e) return fallback;
    Value v = e->eval(ctx);
    auto d = v.asNumber();
    return d && std::isfinite(*d) ? *d : fallback;
}

Color evalColor(const ExprPtr& e, const EvalContext& ctx, Color fallback) {
    if (!e) return fallback;
    Value v = e->eval(ctx);
    // A result may be a colour already or a string still to be parsed, such as one taken from a
    // feature's property; text that parseColor rejects gives the fallback.
    if (auto c = v.asColor()) return *c;
    if (auto s = v.asString())
        if (auto c = parseColor(*s)) return *c;
    return fallback;
}

std::string evalString(const ExprPtr& e, const EvalContext& ctx, std::string fallback) {
    if (!e) return fallback;
    Value v = e->eval(ctx);
    // Only null and error give the fallback. Other results are turned into text, so an empty
    // string stays empty and does not bring the fallback back.
    if (v.isError() || v.isNull()) return fallback;
    return toText(v);
}

// Items that are not numbers are dropped, not replaced by zero, so later ones move up and the
// result can be shorter than the list. Callers should check the size before indexing. A result
// that is not a list gives an empty vector.
std::vector<double> evalNumbers(const ExprPtr& e, const EvalContext& ctx) {
    std::vector<double> out;
    if (!e) return out;
    Value v = e->eval(ctx);
    if (auto l = v.asList())
        for (const auto& x : *l)
            if (auto d = x.asNumber()) out.push_back(*d);
    return out;
}

// Accepts a single string as well as a list, so "A" and ["A"] both give one item. List items that
// are not strings are dropped.
std::vector<std::string> evalStrings(const ExprPtr& e, const EvalContext& ctx) {
    std::vector<std::string> out;
    if (!e) return out;
    Value v = e->eval(ctx);
    if (auto l = v.asList()) {
        for (const auto& x : *l)
            if (auto s = x.asString()) out.push_back(*s);
    } else if (auto s = v.asString()) {
        out.push_back(*s);
    }
    return out;
}

}  // namespace dravo::maprender

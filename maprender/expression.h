#pragma once
// Style expressions, parsed once into a tree of small operator objects and evaluated per feature.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "value.h"

namespace dravo::maprender {

// What an expression may read about the feature being drawn.
class FeatureAccess {
public:
    virtual ~FeatureAccess() = default;
    virtual const Value* get(std::string_view key) const = 0;
    virtual std::string_view geometryType() const = 0;  // "Point", "MultiLineString", ...
    virtual std::optional<double> id() const { return std::nullopt; }
};

struct EvalContext {
    double zoom = 0;
    const FeatureAccess* feature = nullptr;
};

class Expr {
public:
    virtual ~Expr() = default;
    virtual Value eval(const EvalContext& ctx) const = 0;

    bool featureDependent() const { return feature_; }
    bool zoomDependent() const { return zoom_; }

protected:
    // Marks what the result depends on; operators call it with their children.
    void dependsOn(const Expr& child) {
        feature_ = feature_ || child.feature_;
        zoom_ = zoom_ || child.zoom_;
    }
    bool feature_ = false;
    bool zoom_ = false;
};
using ExprPtr = std::shared_ptr<const Expr>;

// The type a caller wants; string literals become colours where a colour is wanted.
enum class ValueType { Any, Number, String, Boolean, Color };

// A filter passes only on the boolean true; anything else, errors included, rejects the feature.
inline bool passes(const Value& v) {
    auto b = v.asBool();
    return b && *b;
}

// Map-backed feature for tools and tests.
class PropertyMapFeature final : public FeatureAccess {
public:
    std::vector<std::pair<std::string, Value>> properties;
    std::string geometry = "Point";
    std::optional<double> featureId;

    const Value* get(std::string_view key) const override {
        for (const auto& [k, v] : properties)
            if (k == key) return &v;
        return nullptr;
    }
    std::string_view geometryType() const override { return geometry; }
    std::optional<double> id() const override { return featureId; }
};

}  // namespace dravo::maprender

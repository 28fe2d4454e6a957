#include "renderer.h"

#include <cairo.h>
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>

#include "collision.h"
#include "fonts.h"
#include "fonts_internal.h"
#include "log.h"
#include "png_deflate.h"
#include "sprite.h"
#include "style.h"
#include "text_layout.h"
#include "tile_math.h"

namespace dravo::maprender {

// ---------------------------------------------------------------------------------------------
// Decoded tile cache

std::shared_ptr<const VectorTile> DecodedTileCache::get(int z, int x, int y) {
    std::lock_guard lock(mutex_);
    auto it = index_.find(key(z, x, y));
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
}

void DecodedTileCache::put(int z, int x, int y, std::shared_ptr<const VectorTile> tile) {
    std::lock_guard lock(mutex_);
    uint64_t k = key(z, x, y);
    auto it = index_.find(k);
    if (it != index_.end()) {
        it->second->second = std::move(tile);
        order_.splice(order_.begin(), order_, it->second);
        return;
    }
    order_.emplace_front(k, std::move(tile));
    index_[k] = order_.begin();
    while (order_.size() > capacity_) {
        index_.erase(order_.back().first);
        order_.pop_back();
    }
}

void DecodedTileCache::clear() {
    std::lock_guard lock(mutex_);
    order_.clear();
    index_.clear();
}

Color Image::at(int x, int y) const {
    uint32_t p = pixels[static_cast<size_t>(y) * width + x];
    double a = (p >> 24) / 255.0;
    if (a == 0) return {0, 0, 0, 0};
    return {((p >> 16) & 0xFF) / 255.0 / a, ((p >> 8) & 0xFF) / 255.0 / a, (p & 0xFF) / 255.0 / a, a};
}

namespace {

// ---------------------------------------------------------------------------------------------
// Helpers

class MvtFeature final : public FeatureAccess {
public:
    MvtFeature(const Layer& layer, const Feature& feature) : layer_(layer), feature_(feature) {}
    const Value* get(std::string_view key) const override { return layer_.property(feature_, key); }
    std::string_view geometryType() const override { return geometryTypeName(feature_); }
    std::optional<double> id() const override {
        if (!feature_.id) return std::nullopt;
        return static_cast<double>(*feature_.id);
    }

private:
    const Layer& layer_;
    const Feature& feature_;
};

struct SourceTile {
    int x = 0, y = 0;
    std::shared_ptr<const VectorTile> data;
    double originX = 0, originY = 0;  // device pixels of the tile's top-left corner
    double size = 0;                  // device pixels across the tile
};

struct Pt {
    double x, y;
};

inline Pt project(const SourceTile& t, const Layer& l, TilePoint p) {
    double k = t.size / l.extent;
    return {t.originX + p.x * k, t.originY + p.y * k};
}

void setColor(cairo_t* cr, Color c, double opacity) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, std::clamp(c.a * opacity, 0.0, 1.0));
}

// Cairo turns every segment into edges and every corner into a round join, however short; a point
// closer than a quarter pixel to the last one drawn moves nothing a person can see. A line's last point
// is kept so its end stays where it is; a ring's is its first, so it closes the same.
void addPath(cairo_t* cr, const SourceTile& t, const Layer& l, const Feature& f, bool close) {
    constexpr double kMinStep2 = 0.25 * 0.25;
    for (const auto& ring : f.geometry) {
        if (ring.size() < 2) continue;
        Pt last = project(t, l, ring[0]);
        cairo_move_to(cr, last.x, last.y);
        for (size_t i = 1; i < ring.size(); ++i) {
            Pt p = project(t, l, ring[i]);
            if (i + 1 < ring.size() && (p.x - last.x) * (p.x - last.x) + (p.y - last.y) * (p.y - last.y) < kMinStep2) continue;
            cairo_line_to(cr, p.x, p.y);
            last = p;
        }
        if (close) cairo_close_path(cr);
    }
}

std::string transformText(std::string s, const std::string& how) {
    if (how == "uppercase") {
        for (auto& c : s)
            if (static_cast<unsigned char>(c) < 0x80) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else if (how == "lowercase") {
        for (auto& c : s)
            if (static_cast<unsigned char>(c) < 0x80) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// Where the top-left corner of a w x h box lies relative to its anchor point.
Pt anchorOffset(const std::string& anchor, double w, double h) {
    double dx = -w / 2, dy = -h / 2;
    if (anchor.find("left") != std::string::npos) dx = 0;
    if (anchor.find("right") != std::string::npos) dx = -w;
    if (anchor.rfind("top", 0) == 0) dy = 0;
    if (anchor.rfind("bottom", 0) == 0) dy = -h;
    return {dx, dy};
}

struct Anchor {
    Pt at;
    double angle = 0;        // radians; non-zero only for line labels
    double room = -1;        // length available along a line, -1 for points
    bool alongLine = false;
};

// Middle of a line by length, with the direction there.
std::optional<Anchor> lineMidpoint(const std::vector<Pt>& pts) {
    double total = 0;
    for (size_t i = 1; i < pts.size(); ++i) total += std::hypot(pts[i].x - pts[i - 1].x, pts[i].y - pts[i - 1].y);
    if (total <= 0) return std::nullopt;
    double half = total / 2, run = 0;
    for (size_t i = 1; i < pts.size(); ++i) {
        double seg = std::hypot(pts[i].x - pts[i - 1].x, pts[i].y - pts[i - 1].y);
        if (run + seg >= half && seg > 0) {
            double t = (half - run) / seg;
            Anchor a;
            a.at = {pts[i - 1].x + (pts[i].x - pts[i - 1].x) * t, pts[i - 1].y + (pts[i].y - pts[i - 1].y) * t};
            a.angle = std::atan2(pts[i].y - pts[i - 1].y, pts[i].x - pts[i - 1].x);
            // Keep text upright.
            if (std::cos(a.angle) < 0) a.angle += M_PI;
            if (a.angle > M_PI) a.angle -= 2 * M_PI;
            a.room = total;
            a.alongLine = true;
            return a;
        }
        run += seg;
    }
    return std::nullopt;
}

// Area-weighted centre of the largest outer ring.
std::optional<Pt> polygonLabelPoint(const Feature& f) {
    const Ring* best = nullptr;
    double bestArea = 0;
    for (const auto& r : f.geometry) {
        double a = ringArea(r);
        if (a > bestArea) {
            bestArea = a;
            best = &r;
        }
    }
    if (!best) return std::nullopt;
    double cx = 0, cy = 0, a2 = 0;
    for (size_t i = 0; i + 1 < best->size(); ++i) {
        double x0 = (*best)[i].x, y0 = (*best)[i].y, x1 = (*best)[i + 1].x, y1 = (*best)[i + 1].y;
        double cross = x0 * y1 - x1 * y0;
        a2 += cross;
        cx += (x0 + x1) * cross;
        cy += (y0 + y1) * cross;
    }
    if (a2 == 0) return std::nullopt;
    return Pt{cx / (3 * a2), cy / (3 * a2)};
}

// Grows an alpha mask by a disc of the given radius (the outline stroked at twice that width, filled):
// each pixel takes the strongest neighbour within the radius, the last half pixel fading out.
void dilate(const unsigned char* src, unsigned char* dst, int w, int h, int stride, double radius) {
    const int r = static_cast<int>(std::ceil(radius + 0.5));
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            double weight = std::clamp(radius + 0.5 - std::hypot(dx, dy), 0.0, 1.0);
            if (weight <= 0) continue;
            const unsigned k = static_cast<unsigned>(std::lround(weight * 256));
            const int x0 = std::max(0, -dx), x1 = std::min(w, w - dx);
            for (int y = std::max(0, -dy); y < std::min(h, h - dy); ++y) {
                const unsigned char* s = src + static_cast<size_t>(y + dy) * stride + dx;
                unsigned char* d = dst + static_cast<size_t>(y) * stride;
                if (k >= 256) {
                    for (int x = x0; x < x1; ++x) d[x] = std::max(d[x], s[x]);
                } else {
                    for (int x = x0; x < x1; ++x) d[x] = std::max(d[x], static_cast<unsigned char>((s[x] * k) >> 8));
                }
            }
        }
}

// ---------------------------------------------------------------------------------------------
// The render

class Renderer {
public:
    Renderer(const RenderRequest& req, cairo_t* cr, int width, int height)
        : req_(req), style_(*req.style), cr_(cr), grid_(width, height, 32), width_(width), height_(height) {}

    std::vector<SourceTile> tiles;
    std::vector<Box> marks;  // where labels and icons were drawn (with their padding)

    // Empty while the render may go on, else why it stops.
    std::string stopReason() const {
        if (req_.cancel && req_.cancel->load(std::memory_order_relaxed)) return "render cancelled";
        if (req_.deadline != std::chrono::steady_clock::time_point::max() && std::chrono::steady_clock::now() > req_.deadline)
            return "render timed out";
        return {};
    }

    // False when the style has no background here and the picture must start out clear.
    bool drawBackground() {
        EvalContext ctx{req_.zoom, nullptr};
        for (const auto& layer : style_.layers) {
            if (layer.type != LayerType::Background) continue;
            if (!layer.visible || !layer.inZoom(req_.zoom)) continue;
            // Replacing the pixels is what painting over clear ones gives, without clearing them first.
            setColor(cr_, evalColor(layer.backgroundColor, ctx, Color{0, 0, 0, 1}), 1);
            cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
            cairo_paint(cr_);
            cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
            return true;
        }
        return false;
    }

    void drawLayer(const StyleLayer& layer) {
        for (const auto& t : tiles) {
            if (!t.data) continue;
            const Layer* data = t.data->layer(layer.sourceLayer);
            if (!data) continue;
            cairo_save(cr_);
            // Neighbouring tiles repeat features in their buffers: draw each tile's own square only.
            cairo_rectangle(cr_, t.originX, t.originY, t.size, t.size);
            cairo_clip(cr_);
            const std::vector<char>* shown = visibleFeatures(t, *data);
            for (size_t i = 0; i < data->features.size(); ++i) {
                if (shown && !(*shown)[i]) continue;
                const Feature& f = data->features[i];
                MvtFeature access(*data, f);
                EvalContext ctx{req_.zoom, &access};
                if (layer.filter && !passes(layer.filter->eval(ctx))) continue;
                if (layer.type == LayerType::Fill) {
                    drawFill(layer, t, *data, f, ctx);
                } else {
                    drawLine(layer, t, *data, f, ctx);
                }
            }
            flush();  // before the tile's clip goes
            cairo_restore(cr_);
        }
    }

    void drawSymbols(const StyleLayer& layer) {
        for (const auto& t : tiles) {
            if (!t.data) continue;
            const Layer* data = t.data->layer(layer.sourceLayer);
            if (!data) continue;
            const std::vector<char>* shown = visibleFeatures(t, *data);
            for (size_t i = 0; i < data->features.size(); ++i) {
                if (shown && !(*shown)[i]) continue;
                const Feature& f = data->features[i];
                MvtFeature access(*data, f);
                EvalContext ctx{req_.zoom, &access};
                if (layer.filter && !passes(layer.filter->eval(ctx))) continue;
                placeFeature(layer, t, *data, f, ctx);
            }
        }
    }

private:
    // Above the source zoom a source tile reaches far past the picture (at zoom 16 three quarters of
    // it lie outside a 2 x 2 block), and Cairo would still build and stroke every path there. Which
    // features come near the drawn part of the tile is worked out once per tile and source layer,
    // however many style layers read it; null when the whole tile is drawn.
    const std::vector<char>* visibleFeatures(const SourceTile& t, const Layer& l) {
        if (t.originX >= 0 && t.originY >= 0 && t.originX + t.size <= width_ && t.originY + t.size <= height_) return nullptr;
        auto [it, fresh] = visible_.try_emplace(&l);
        std::vector<char>& shown = it->second;
        if (!fresh) return &shown;
        // Wide enough for the widest line, point or label offset the style draws.
        const double margin = 64 * req_.pixelRatio;
        const double k = l.extent / t.size;  // tile units per device pixel
        const double x0 = (std::max(t.originX, 0.0) - margin - t.originX) * k;
        const double y0 = (std::max(t.originY, 0.0) - margin - t.originY) * k;
        const double x1 = (std::min(t.originX + t.size, static_cast<double>(width_)) + margin - t.originX) * k;
        const double y1 = (std::min(t.originY + t.size, static_cast<double>(height_)) + margin - t.originY) * k;
        shown.resize(l.features.size());
        for (size_t i = 0; i < l.features.size(); ++i) {
            int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
            for (const auto& ring : l.features[i].geometry)
                for (const auto& p : ring) {
                    minX = std::min(minX, p.x);
                    maxX = std::max(maxX, p.x);
                    minY = std::min(minY, p.y);
                    maxY = std::max(maxY, p.y);
                }
            shown[i] = maxX >= x0 && minX <= x1 && maxY >= y0 && minY <= y1;
        }
        return &shown;
    }

    void drawPoints(const SourceTile& t, const Layer& l, const Feature& f, double radius) {
        for (const auto& ring : f.geometry)
            for (const auto& p : ring) {
                Pt q = project(t, l, p);
                cairo_new_sub_path(cr_);
                cairo_arc(cr_, q.x, q.y, radius, 0, 2 * M_PI);
            }
        cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);  // dots that touch make one blot
        cairo_fill(cr_);
    }

    // Consecutive features of a layer that paint alike go to Cairo as one path and one fill or stroke:
    // each call is set up, scan-converted row by row and composited on its own, so shapes that share
    // rows (a grid of streets, a row of buildings) share that work. Only opaque paint is gathered: in one path overlapping shapes are painted once, which a see-through
    // colour would show (opaque paint looks the same painted once or twice).
    struct Paint {
        bool stroke = false;
        double r = 0, g = 0, b = 0;
        double width = 0;
        std::vector<double> dashes;  // empty when solid
        bool operator==(const Paint&) const = default;
    };

    void flush() {
        if (!pending_) return;
        pending_ = false;
        const Paint& p = paint_;
        cairo_set_source_rgb(cr_, p.r, p.g, p.b);
        if (!p.stroke) {
            cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
            cairo_fill(cr_);
            return;
        }
        strokePath(p.width, p.dashes);
    }

    // Adds to the gathered path, first painting what was gathered if it was painted otherwise.
    void gather(Paint&& p) {
        if (pending_ && p == paint_) return;
        flush();
        paint_ = std::move(p);
        pending_ = true;
        cairo_new_path(cr_);
    }

    void strokePath(double width, const std::vector<double>& dashes) {
        const bool dashed = !dashes.empty();
        cairo_set_line_width(cr_, width);
        cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
        cairo_set_line_cap(cr_, dashed ? CAIRO_LINE_CAP_BUTT : CAIRO_LINE_CAP_ROUND);
        // Cairo starts the dash pattern again at each line of a path, so gathered dashed lines keep
        // their own dashes.
        cairo_set_dash(cr_, dashed ? dashes.data() : nullptr, static_cast<int>(dashes.size()), 0);
        cairo_stroke(cr_);
        cairo_set_dash(cr_, nullptr, 0, 0);
    }

    // Each polygon is filled even-odd on its own, so a hole stays a hole whichever way its ring runs.
    // One path of several polygons can be filled only by winding (even-odd would open holes where two
    // polygons overlap). Winding and even-odd agree for a polygon whose first ring is its one outer ring,
    // turning the way outer rings do in vector tiles, and the rest holes turning the other way: inside
    // the outer ring the count is 1, inside a hole 0, wherever the holes lie. Other polygons are filled
    // alone.
    static bool fillsAlikeByWinding(const Feature& f) {
        if (f.geometry.empty() || ringArea(f.geometry[0]) <= 0) return false;
        for (size_t i = 1; i < f.geometry.size(); ++i)
            if (ringArea(f.geometry[i]) >= 0) return false;
        return true;
    }

    void drawFill(const StyleLayer& layer, const SourceTile& t, const Layer& l, const Feature& f, const EvalContext& ctx) {
        Color c = evalColor(layer.fillColor, ctx, Color{0, 0, 0, 1});
        double opacity = evalNumber(layer.fillOpacity, ctx, 1);
        if (c.a * opacity <= 0) return;
        if (f.type != GeomType::Point && f.type != GeomType::Polygon) return;
        if (f.type == GeomType::Polygon && c.a * opacity >= 1 && fillsAlikeByWinding(f)) {
            gather(Paint{false, c.r, c.g, c.b, 0, {}});
            addPath(cr_, t, l, f, true);
            return;
        }
        flush();
        setColor(cr_, c, opacity);
        if (f.type == GeomType::Point) return drawPoints(t, l, f, 1.5 * req_.pixelRatio);
        cairo_new_path(cr_);
        addPath(cr_, t, l, f, true);
        cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_fill(cr_);
    }

    void drawLine(const StyleLayer& layer, const SourceTile& t, const Layer& l, const Feature& f, const EvalContext& ctx) {
        Color c = evalColor(layer.lineColor, ctx, Color{0, 0, 0, 1});
        double opacity = evalNumber(layer.lineOpacity, ctx, 1);
        double width = evalNumber(layer.lineWidth, ctx, 1) * req_.pixelRatio;
        if (c.a * opacity <= 0 || width <= 0) return;
        if (f.type == GeomType::Point) {
            flush();
            setColor(cr_, c, opacity);
            return drawPoints(t, l, f, std::max(1.0, width / 2));
        }
        if (f.type == GeomType::Unknown) return;
        std::vector<double> dashes = evalNumbers(layer.lineDasharray, ctx);
        bool dashed = false;
        for (auto& d : dashes) {
            d = std::max(0.0, d) * width;
            dashed = dashed || d > 0;
        }
        if (dashes.size() < 2 || !dashed) dashes.clear();
        if (c.a * opacity >= 1) {
            gather(Paint{true, c.r, c.g, c.b, width, std::move(dashes)});
            addPath(cr_, t, l, f, f.type == GeomType::Polygon);
            return;
        }
        flush();
        setColor(cr_, c, opacity);
        cairo_new_path(cr_);
        addPath(cr_, t, l, f, f.type == GeomType::Polygon);
        strokePath(width, dashes);
    }

    void placeFeature(const StyleLayer& layer, const SourceTile& t, const Layer& l, const Feature& f, const EvalContext& ctx) {
        std::vector<Anchor> anchors;
        auto ownTile = [&](Pt p) {
            return p.x >= t.originX && p.x < t.originX + t.size && p.y >= t.originY && p.y < t.originY + t.size;
        };
        if (f.type == GeomType::Point) {
            for (const auto& ring : f.geometry)
                for (const auto& p : ring) {
                    Pt q = project(t, l, p);
                    if (ownTile(q)) anchors.push_back({q});
                }
        } else if (f.type == GeomType::LineString) {
            for (const auto& ring : f.geometry) {
                std::vector<Pt> pts;
                pts.reserve(ring.size());
                for (const auto& p : ring) pts.push_back(project(t, l, p));
                if (auto a = lineMidpoint(pts); a && ownTile(a->at)) anchors.push_back(*a);
            }
        } else if (f.type == GeomType::Polygon) {
            if (auto c = polygonLabelPoint(f)) {
                Pt q = project(t, l, TilePoint{static_cast<int32_t>(c->x), static_cast<int32_t>(c->y)});
                if (ownTile(q)) anchors.push_back({q});
            }
        }
        if (anchors.empty()) return;

        std::string text = transformText(evalString(layer.textField, ctx), evalString(layer.textTransform, ctx, "none"));
        std::string iconName = evalString(layer.iconImage, ctx);
        if (text.empty() && iconName.empty()) return;

        std::shared_ptr<const ShapedText> shaped;
        bool hasText = false;
        if (!text.empty()) {
            const Font* font = req_.fonts ? req_.fonts->pick(evalStrings(layer.textFont, ctx)) : nullptr;
            if (!font) {
                logOnce("nofont", "street renderer: no font is loaded; labels are skipped");
            } else {
                double size = evalNumber(layer.textSize, ctx, 16) * req_.pixelRatio;
                if (size > 0 && size < 512) {
                    shaped = shapeTextCached(*font, text, size);
                    hasText = !shaped->glyphs.empty();
                }
            }
        }
        std::shared_ptr<const Bitmap> icon;
        if (!iconName.empty() && req_.sprite) {
            double scale = evalNumber(layer.iconSize, ctx, 1) * req_.pixelRatio;
            icon = req_.sprite->draw(iconName, scale, evalColor(layer.iconColor, ctx, Color{0, 0, 0, 1}));
            if (!icon) logOnce("icon:" + iconName, "street renderer: sprite has no icon \"" + iconName + "\"");
        }
        if (!hasText && !icon) return;

        for (const auto& a : anchors) place(layer, ctx, a, hasText ? shaped.get() : nullptr, icon.get());
    }

    void place(const StyleLayer& layer, const EvalContext& ctx, const Anchor& a, const ShapedText* text, const Bitmap* icon) {
        const double pad = 2 * req_.pixelRatio;
        std::vector<Box> boxes;
        Pt textOrigin{0, 0};  // top-left of the text box, relative to the anchor (in the rotated frame for lines)
        double lineHeight = 0;
        if (text) lineHeight = text->size * 1.2;
        Pt iconAt{0, 0};

        if (a.alongLine) {
            if (!text) return;  // icons are not placed along lines
            if (text->width > a.room) return;
            textOrigin = {-text->width / 2, -lineHeight / 2};
            // A chain of squares along the baseline stands for the rotated label.
            double step = lineHeight;
            int n = std::max(1, static_cast<int>(std::ceil(text->width / step)));
            double ca = std::cos(a.angle), sa = std::sin(a.angle);
            for (int i = 0; i < n; ++i) {
                double along = -text->width / 2 + (i + 0.5) * text->width / n;
                double cx = a.at.x + ca * along, cy = a.at.y + sa * along;
                boxes.push_back({cx - step / 2 - pad, cy - step / 2 - pad, cx + step / 2 + pad, cy + step / 2 + pad});
            }
        } else {
            if (icon) {
                Pt off = anchorOffset(evalString(layer.iconAnchor, ctx, "center"), icon->width, icon->height);
                iconAt = {a.at.x + off.x, a.at.y + off.y};
                boxes.push_back({iconAt.x - pad, iconAt.y - pad, iconAt.x + icon->width + pad, iconAt.y + icon->height + pad});
            }
            if (text) {
                Pt off = anchorOffset(evalString(layer.textAnchor, ctx, "center"), text->width, lineHeight);
                std::vector<double> offset = evalNumbers(layer.textOffset, ctx);
                if (offset.size() == 2) {
                    off.x += offset[0] * text->size;
                    off.y += offset[1] * text->size;
                }
                textOrigin = off;
                double x = a.at.x + off.x, y = a.at.y + off.y;
                boxes.push_back({x - pad, y - pad, x + text->width + pad, y + lineHeight + pad});
            }
        }
        for (const auto& b : boxes)
            if (!grid_.inside(b) || !grid_.fits(b)) return;
        for (const auto& b : boxes) grid_.insert(b);
        marks.insert(marks.end(), boxes.begin(), boxes.end());

        if (icon && !a.alongLine) drawIcon(*icon, iconAt, evalNumber(layer.iconOpacity, ctx, 1));
        if (text) drawText(layer, ctx, *text, a, textOrigin, lineHeight);
    }

    void drawIcon(const Bitmap& icon, Pt at, double opacity) {
        if (opacity <= 0) return;
        cairo_surface_t* s = cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(icon.pixels.data())), CAIRO_FORMAT_ARGB32, icon.width,
            icon.height, icon.width * 4);
        double x = std::round(at.x), y = std::round(at.y);
        cairo_set_source_surface(cr_, s, x, y);
        cairo_rectangle(cr_, x, y, icon.width, icon.height);
        cairo_save(cr_);
        cairo_clip(cr_);
        cairo_paint_with_alpha(cr_, std::min(1.0, opacity));
        cairo_restore(cr_);
        cairo_new_path(cr_);
        cairo_surface_destroy(s);
    }

    void drawText(const StyleLayer& layer, const EvalContext& ctx, const ShapedText& text, const Anchor& a, Pt origin,
                  double lineHeight) {
        double opacity = evalNumber(layer.textOpacity, ctx, 1);
        if (opacity <= 0) return;
        Color color = evalColor(layer.textColor, ctx, Color{0, 0, 0, 1});
        Color halo = evalColor(layer.textHaloColor, ctx, Color{0, 0, 0, 0});
        double haloWidth = evalNumber(layer.textHaloWidth, ctx, 0) * req_.pixelRatio;

        double baseline = origin.y + (lineHeight - (text.ascent + text.descent)) / 2 + text.ascent;
        std::vector<cairo_glyph_t> glyphs;
        glyphs.reserve(text.glyphs.size());
        for (const auto& g : text.glyphs) glyphs.push_back({g.index, origin.x + g.x, baseline + g.y});

        // The label's ink is drawn once into a small mask around it; the halo is that mask grown by
        // the halo width. Stroking the outlines of every glyph for the halo cost more than all the
        // rest of a street tile together.
        const double ca = a.alongLine ? std::cos(a.angle) : 1, sa = a.alongLine ? std::sin(a.angle) : 0;
        const double margin = haloWidth + 0.5 * text.size + 2;  // marks may reach past the text box
        double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
        for (double lx : {origin.x - margin, origin.x + text.width + margin})
            for (double ly : {origin.y - margin, origin.y + lineHeight + margin}) {
                double dx = a.at.x + ca * lx - sa * ly, dy = a.at.y + sa * lx + ca * ly;
                minX = std::min(minX, dx);
                maxX = std::max(maxX, dx);
                minY = std::min(minY, dy);
                maxY = std::max(maxY, dy);
            }
        const int bx = static_cast<int>(std::floor(minX)), by = static_cast<int>(std::floor(minY));
        const int bw = static_cast<int>(std::ceil(maxX)) - bx, bh = static_cast<int>(std::ceil(maxY)) - by;
        if (bw <= 0 || bh <= 0 || bw > 4096 || bh > 4096) return;
        const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, bw);
        thread_local std::vector<unsigned char> ink, grown;
        ink.assign(static_cast<size_t>(stride) * bh, 0);
        cairo_surface_t* inkSurface = cairo_image_surface_create_for_data(ink.data(), CAIRO_FORMAT_A8, bw, bh, stride);
        cairo_t* mc = cairo_create(inkSurface);
        cairo_font_options_t* fo = cairo_font_options_create();
        cairo_get_font_options(cr_, fo);
        cairo_set_font_options(mc, fo);
        cairo_font_options_destroy(fo);
        cairo_translate(mc, a.at.x - bx, a.at.y - by);
        if (a.alongLine) cairo_rotate(mc, a.angle);
        cairo_set_font_face(mc, text.font->cairo);
        cairo_set_font_size(mc, text.size);
        // The mask starts clear, so adding each glyph's cover lets Cairo lay the glyphs straight onto it
        // instead of through a mask of their own; painting over would differ only where two glyphs'
        // edges overlap, and on the demonstration tiles not one pixel does.
        cairo_set_operator(mc, CAIRO_OPERATOR_ADD);
        cairo_show_glyphs(mc, glyphs.data(), static_cast<int>(glyphs.size()));
        cairo_destroy(mc);
        cairo_surface_flush(inkSurface);
        cairo_surface_destroy(inkSurface);

        // The box leaves room for marks that may reach past the text, and most of it stays clear: the
        // halo is grown and both masks laid on only around the ink itself, with room for the halo (all
        // else is clear in both masks, and a clear mask changes no pixel).
        int iy0 = bh, iy1 = 0, ix0 = bw, ix1 = 0;
        for (int y = 0; y < bh; ++y) {
            const unsigned char* row = ink.data() + static_cast<size_t>(y) * stride;
            unsigned char any = 0;
            for (int x = 0; x < bw; ++x) any |= row[x];
            if (!any) continue;
            iy0 = std::min(iy0, y);
            iy1 = y + 1;
            int x = 0;
            while (!row[x]) ++x;
            ix0 = std::min(ix0, x);
            x = bw;
            while (!row[x - 1]) --x;
            ix1 = std::max(ix1, x);
        }
        if (iy1 <= iy0) return;
        const bool haloed = haloWidth > 0 && halo.a > 0;
        const int reach = haloed ? static_cast<int>(std::ceil(haloWidth + 0.5)) : 0;
        // Rows of a Cairo surface start on whole words.
        const int sx = std::max(0, ix0 - reach) & ~3, sy = std::max(0, iy0 - reach);
        const int sw = std::min(bw, ix1 + reach) - sx, sh = std::min(bh, iy1 + reach) - sy;
        const size_t at = static_cast<size_t>(sy) * stride + sx;
        if (haloed) {
            grown.assign(ink.size(), 0);
            dilate(ink.data() + at, grown.data() + at, sw, sh, stride, haloWidth);
            cairo_surface_t* haloSurface = cairo_image_surface_create_for_data(grown.data() + at, CAIRO_FORMAT_A8, sw, sh, stride);
            setColor(cr_, halo, opacity);
            cairo_mask_surface(cr_, haloSurface, bx + sx, by + sy);
            cairo_surface_destroy(haloSurface);
        }
        cairo_surface_t* inkPart = cairo_image_surface_create_for_data(ink.data() + at, CAIRO_FORMAT_A8, sw, sh, stride);
        setColor(cr_, color, opacity);
        cairo_mask_surface(cr_, inkPart, bx + sx, by + sy);
        cairo_surface_destroy(inkPart);
    }

    const RenderRequest& req_;
    const Style& style_;
    cairo_t* cr_;
    CollisionGrid grid_;
    int width_, height_;
    std::unordered_map<const Layer*, std::vector<char>> visible_;
    Paint paint_;           // how the gathered path will be painted
    bool pending_ = false;  // a gathered path waits to be painted
};

// Draws straight into img's pixels (Cairo's ARGB32 rows are exactly 4 bytes a pixel at these widths),
// so the picture is not copied, and a caller drawing many renders can hand in the same buffer.
std::string renderInto(const RenderRequest& req, Image& img, std::vector<Box>* marks = nullptr) {
    if (!req.style) return "render: no style";
    if (!req.source) return "render: no tile source";
    if (req.width <= 0 || req.height <= 0 || req.width > 4096 || req.height > 4096) return "render: bad image size";
    if (!(req.pixelRatio > 0 && req.pixelRatio <= 4)) return "render: bad pixel ratio";
    if (!(req.zoom >= 0 && req.zoom <= 24)) return "render: zoom out of range";
    if (!(req.tileSize > 0)) return "render: bad tile size";
    if (req.sourceMinZoom < 0 || req.sourceMaxZoom < req.sourceMinZoom || req.sourceMaxZoom > 24)
        return "render: bad source zoom range";

    const int devW = static_cast<int>(std::lround(req.width * req.pixelRatio));
    const int devH = static_cast<int>(std::lround(req.height * req.pixelRatio));
    const double world = req.tileSize * std::pow(2.0, req.zoom);
    const double left = lngToUnitX(req.centerLng) * world - req.width / 2.0;
    const double top = latToUnitY(req.centerLat) * world - req.height / 2.0;
    const int sz = std::clamp(static_cast<int>(std::floor(req.zoom)), req.sourceMinZoom, req.sourceMaxZoom);
    const double tileWorld = req.tileSize * std::pow(2.0, req.zoom - sz);  // CSS pixels per source tile
    const int n = 1 << sz;
    const int tx0 = std::max(0, static_cast<int>(std::floor(left / tileWorld)));
    const int ty0 = std::max(0, static_cast<int>(std::floor(top / tileWorld)));
    const int tx1 = std::min(n - 1, static_cast<int>(std::floor((left + req.width - 1e-6) / tileWorld)));
    const int ty1 = std::min(n - 1, static_cast<int>(std::floor((top + req.height - 1e-6) / tileWorld)));

    img.width = devW;
    img.height = devH;
    img.pixels.resize(static_cast<size_t>(devW) * devH);  // cleared below unless the background covers it
    cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(img.pixels.data()),
                                                                   CAIRO_FORMAT_ARGB32, devW, devH, devW * 4);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return "render: cannot create the image";
    }
    cairo_t* cr = cairo_create(surface);
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr, fo);
    cairo_font_options_destroy(fo);

    // Round joins, round caps and dots are cut into straight pieces within this distance of the true
    // curve. Three times Cairo's tenth of a pixel moves no edge pixel by more than a few levels of grey,
    // and leaves Cairo fewer pieces to scan.
    cairo_set_tolerance(cr, 0.3);
    // Shapes are anti-aliased on 4 x 4 samples a pixel (17 levels of cover, as common in map and UI
    // renderers) instead of Cairo's 256 x 15: an edge pixel may come out a few levels of grey apart,
    // which no one sees at the size drawn, and the edges are found in a quarter fewer steps; the fewer
    // levels also leave more repeats for the PNG. Labels keep FreeType's own anti-aliasing.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_FAST);
    Renderer r(req, cr, devW, devH);
    std::string error;
    for (int ty = ty0; ty <= ty1 && error.empty(); ++ty) {
        for (int tx = tx0; tx <= tx1 && error.empty(); ++tx) {
            SourceTile st;
            st.x = tx;
            st.y = ty;
            st.originX = (tx * tileWorld - left) * req.pixelRatio;
            st.originY = (ty * tileWorld - top) * req.pixelRatio;
            st.size = tileWorld * req.pixelRatio;
            st.data = req.cache ? req.cache->get(sz, tx, ty) : nullptr;
            if (!st.data) {
                TileData raw = req.source(sz, tx, ty);
                if (!raw.error.empty()) {
                    error = raw.error;
                    break;
                }
                if (raw.found) {
                    auto decoded = decodeTile(raw.bytes);
                    if (!decoded.ok()) {
                        error = "tile " + std::to_string(sz) + "/" + std::to_string(tx) + "/" + std::to_string(ty) + ": " +
                                decoded.error;
                        break;
                    }
                    st.data = std::make_shared<const VectorTile>(std::move(decoded.value));
                    if (req.cache) req.cache->put(sz, tx, ty, st.data);
                }
            }
            r.tiles.push_back(std::move(st));
        }
    }
    if (error.empty()) {
        if (!r.drawBackground()) std::fill(img.pixels.begin(), img.pixels.end(), 0u);
        for (const auto& layer : req.style->layers) {
            if (error = r.stopReason(); !error.empty()) break;
            if (!layer.visible || !layer.inZoom(req.zoom)) continue;
            if (layer.type == LayerType::Fill || layer.type == LayerType::Line) r.drawLayer(layer);
        }
        for (const auto& layer : req.style->layers) {
            if (!error.empty()) break;
            if (error = r.stopReason(); !error.empty()) break;
            if (!layer.visible || !layer.inZoom(req.zoom) || layer.type != LayerType::Symbol) continue;
            r.drawSymbols(layer);
        }
    }
    if (marks) *marks = std::move(r.marks);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    return error;
}

}  // namespace

Result<Image> render(const RenderRequest& req) {
    Image img;
    std::string error = renderInto(req, img);
    if (!error.empty()) return Result<Image>::fail(error);
    return {std::move(img), {}};
}

namespace {

void putU32(std::string& out, uint32_t v) {
    char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    out.append(b, 4);
}

void putChunk(std::string& out, const char* type, const unsigned char* data, size_t length) {
    putU32(out, static_cast<uint32_t>(length));
    size_t at = out.size();
    out.append(type, 4);
    if (length) out.append(reinterpret_cast<const char*>(data), length);
    putU32(out, libdeflate_crc32(0, out.data() + at, 4 + length));
}

}  // namespace

// A cold render waits for its encoding, and a general encoder spends most of the render trying every
// row filter and compressing hard. Street tiles are mostly flat colour: unfiltered rows with repeats of
// the previous pixel and of the row above are about as small as the slow settings find, and far quicker
// to write (see png_deflate.h). An opaque picture (every street tile has a background) goes out as RGB.
namespace {

Result<std::string> encodeRect(const Image& image, int x, int y, int w, int h, bool tryPalette) {
    if (w <= 0 || h <= 0) {
        x = y = 0;
        w = image.width;
        h = image.height;
    }
    if (x < 0 || y < 0 || x + w > image.width || y + h > image.height || w <= 0 || h <= 0)
        return Result<std::string>::fail("encode png: rectangle outside the image");
    auto row = [&](int py) { return image.pixels.data() + static_cast<size_t>(y + py) * image.width + x; };
    std::string out;
    size_t idat = 0;
    // colourType: 2 RGB, 6 RGBA, 3 palette (whose PLTE and tRNS chunks go before the image data).
    auto start = [&](unsigned char colourType, const std::string& plte = {}, const std::string& trns = {}) {
        out.clear();
        out.reserve(static_cast<size_t>(w) * h / 2 + 1024);
        out.append("\x89PNG\r\n\x1a\n", 8);
        const unsigned char ihdr[13] = {static_cast<unsigned char>(w >> 24), static_cast<unsigned char>(w >> 16),
                                        static_cast<unsigned char>(w >> 8),  static_cast<unsigned char>(w),
                                        static_cast<unsigned char>(h >> 24), static_cast<unsigned char>(h >> 16),
                                        static_cast<unsigned char>(h >> 8),  static_cast<unsigned char>(h),
                                        8,  // bits per channel (per index for a palette)
                                        colourType, 0, 0, 0};
        putChunk(out, "IHDR", ihdr, sizeof ihdr);
        if (!plte.empty()) putChunk(out, "PLTE", reinterpret_cast<const unsigned char*>(plte.data()), plte.size());
        if (!trns.empty()) putChunk(out, "tRNS", reinterpret_cast<const unsigned char*>(trns.data()), trns.size());
        // The IDAT chunk is compressed in place: its length and checksum are filled in once it is known.
        idat = out.size();
        out.append("\0\0\0\0IDAT", 8);
    };
    // Cairo keeps colour premultiplied; PNG wants it straight.
    auto straight = [](uint32_t p) {
        unsigned a = p >> 24, cr = (p >> 16) & 0xFF, cg = (p >> 8) & 0xFF, cb = p & 0xFF;
        if (a == 0) {
            cr = cg = cb = 0;
        } else if (a != 0xFF) {
            cr = (cr * 255 + a / 2) / a;
            cg = (cg * 255 + a / 2) / a;
            cb = (cb * 255 + a / 2) / a;
        }
        return std::array<unsigned char, 4>{static_cast<unsigned char>(cr), static_cast<unsigned char>(cg),
                                            static_cast<unsigned char>(cb), static_cast<unsigned char>(a)};
    };
    thread_local std::vector<unsigned char> indexRows;
    thread_local std::vector<uint32_t> colours;
    if (tryPalette && paletteScanlines(row(0), static_cast<size_t>(image.width), w, h, indexRows, colours)) {
        std::string plte, trns;
        size_t seeThrough = 0;  // tRNS covers the entries up to the last see-through one
        for (size_t i = 0; i < colours.size(); ++i) {
            auto c = straight(colours[i]);
            plte.append(reinterpret_cast<const char*>(c.data()), 3);
            trns.push_back(static_cast<char>(c[3]));
            if (c[3] != 0xFF) seeThrough = i + 1;
        }
        trns.resize(seeThrough);
        start(3, plte, trns);
        zlibCompressScanlines(indexRows.data(), indexRows.size(), static_cast<size_t>(w) + 1, 1, out);
    } else if (start(2), !zlibCompressOpaquePixels(row(0), static_cast<size_t>(image.width), w, h, out)) {
        // The RGB rows are made and checked for a see-through pixel in the same pass.
        start(6);
        const size_t rowBytes = static_cast<size_t>(w) * 4 + 1;
        thread_local std::vector<unsigned char> rows;
        rows.resize(rowBytes * h);
        for (int py = 0; py < h; ++py) {
            const uint32_t* r = row(py);
            unsigned char* o = rows.data() + static_cast<size_t>(py) * rowBytes;
            *o++ = 0;  // filter: none
            for (int px = 0; px < w; ++px, o += 4) {
                auto c = straight(r[px]);
                std::memcpy(o, c.data(), 4);
            }
        }
        zlibCompressScanlines(rows.data(), rows.size(), rowBytes, 4, out);
    }
    const size_t idatLength = out.size() - idat - 8;
    for (int i = 0; i < 4; ++i) out[idat + i] = static_cast<char>(idatLength >> (24 - 8 * i));
    putU32(out, libdeflate_crc32(0, out.data() + idat + 4, idatLength + 4));
    putChunk(out, "IEND", nullptr, 0);
    return {std::move(out), {}};
}

}  // namespace

Result<std::string> encodePng(const Image& image, int x, int y, int w, int h) { return encodeRect(image, x, y, w, h, true); }

Result<std::vector<std::string>> renderTilePngs(const TileRenderContext& ctx, int z, int x0, int y0, int span) {
    using R = Result<std::vector<std::string>>;
    if (z < 0 || z > 24 || span < 1 || span > 4) return R::fail("render: bad tile request");
    const int64_t n = int64_t{1} << z;
    if (x0 < 0 || y0 < 0 || x0 + span > n || y0 + span > n) return R::fail("render: tile outside the world");
    RenderRequest req;
    req.zoom = z;
    req.width = req.height = 256 * span;
    req.centerLng = unitXToLng((x0 + span / 2.0) / static_cast<double>(n));
    req.centerLat = unitYToLat((y0 + span / 2.0) / static_cast<double>(n));
    req.style = ctx.style;
    req.source = ctx.source;
    req.sourceMinZoom = ctx.sourceMinZoom;
    req.sourceMaxZoom = ctx.sourceMaxZoom;
    req.fonts = ctx.fonts;
    req.sprite = ctx.sprite;
    req.cache = ctx.cache;
    req.cancel = ctx.cancel;
    req.deadline = ctx.deadline;
    // The picture is cut up and dropped once encoded, so each thread keeps one buffer for it.
    thread_local Image img;
    thread_local std::vector<Box> marks;
    if (std::string error = renderInto(req, img, &marks); !error.empty()) return R::fail(error);
    std::vector<std::string> out;
    for (int row = 0; row < span; ++row)
        for (int col = 0; col < span; ++col) {
            // Lettering is anti-aliased on 256 levels over every colour it crosses, so a tile with a
            // label or icon all but never fits a palette, and trying one first costs more than the
            // tiles that do fit save; tiles without them mostly fit.
            const double x0 = col * 256.0, y0 = row * 256.0;
            const bool marked = std::any_of(marks.begin(), marks.end(), [&](const Box& b) {
                return b.x1 > x0 && b.x0 < x0 + 256 && b.y1 > y0 && b.y0 < y0 + 256;
            });
            auto png = encodeRect(img, col * 256, row * 256, 256, 256, !marked);
            if (!png.ok()) return R::fail(png.error);
            out.push_back(std::move(png.value));
        }
    return {std::move(out), {}};
}

}  // namespace dravo::maprender

/*
 * insert stores a box once and notes its index in each cell it touches, and fits looks through the
 * same cells for a candidate. The methods do not call one another, so a caller has to test a box
 * with inside and fits before inserting it.
 */
#pragma once
// Placed symbol boxes, bucketed in square cells so a new box is checked only against its neighbours.
#include <algorithm>
#include <cmath>
#include <vector>

namespace dravo::maprender {

struct Box {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // The comparisons are strict, so boxes that merely share an edge do not overlap.
    bool overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

class CollisionGrid {
public:
    CollisionGrid(int width, int height, int cell = 32)
        : width_(width), height_(height), cell_(cell), cols_(width / cell + 1), rows_(height / cell + 1), cells_(cols_ * rows_) {}

    bool inside(const Box& b) const { return b.x0 >= 0 && b.y0 >= 0 && b.x1 <= width_ && b.y1 <= height_; }

    bool fits(const Box& b) const {
        bool free = true;
        forCells(b, [&](int idx) {
            for (int i : cells_[idx])
                if (boxes_[i].overlaps(b)) free = false;
        });
        return free;
    }

    void insert(const Box& b) {
        int id = static_cast<int>(boxes_.size());
        boxes_.push_back(b);
        forCells(b, [&](int idx) { cells_[idx].push_back(id); });
    }

private:
    template <class F>
    void forCells(const Box& b, F&& f) const {
        // Clamping puts a box beyond the border into the edge cells, so two boxes that overlap out
        // there still share a cell.
        int cx0 = std::clamp(static_cast<int>(std::floor(b.x0 / cell_)), 0, cols_ - 1);
        int cx1 = std::clamp(static_cast<int>(std::floor(b.x1 / cell_)), 0, cols_ - 1);
        int cy0 = std::clamp(static_cast<int>(std::floor(b.y0 / cell_)), 0, rows_ - 1);
        int cy1 = std::clamp(static_cast<int>(std::floor(b.y1 / cell_)), 0, rows_ - 1);
        for (int y = cy0; y <= cy1; ++y)
            for (int x = cx0; x <= cx1; ++x) f(y * cols_ + x);
    }

    // The constructor sizes cells_ from cols_ and rows_, so they must stay declared before it.
    int width_, height_, cell_, cols_, rows_;
    std::vector<std::vector<int>> cells_;
    std::vector<Box> boxes_;
};

}  // namespace dravo::maprender

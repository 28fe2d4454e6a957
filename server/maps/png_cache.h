#pragma once
// Rendered street tiles kept in memory, least recently used dropped first.
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace dravo::maps {

class PngCache {
public:
    explicit PngCache(size_t capacity = 256) : capacity_(capacity) {}

    std::shared_ptr<const std::string> get(const std::string& key) {
        std::lock_guard lock(mu_);
        auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        return it->second->second;
    }

    void put(const std::string& key, std::shared_ptr<const std::string> png) {
        std::lock_guard lock(mu_);
        auto it = index_.find(key);
        if (it != index_.end()) {
            it->second->second = std::move(png);
            order_.splice(order_.begin(), order_, it->second);
            return;
        }
        order_.emplace_front(key, std::move(png));
        index_[key] = order_.begin();
        if (order_.size() > capacity_) {
            index_.erase(order_.back().first);
            order_.pop_back();
        }
    }

    // Swaps in another encoding of a tile, only while the entry still holds `expected` (not dropped, not
    // drawn again meanwhile); its place in the order is kept. A sender still holding `expected` goes on
    // sending it whole: the entry only lets go of its share.
    bool replaceIf(const std::string& key, const std::shared_ptr<const std::string>& expected,
                   std::shared_ptr<const std::string> replacement) {
        std::lock_guard lock(mu_);
        auto it = index_.find(key);
        if (it == index_.end() || it->second->second != expected) return false;
        it->second->second = std::move(replacement);
        return true;
    }

    // Whether the entry holds `png`, without counting as a use.
    bool holds(const std::string& key, const std::shared_ptr<const std::string>& png) {
        std::lock_guard lock(mu_);
        auto it = index_.find(key);
        return it != index_.end() && it->second->second == png;
    }

    void clear() {
        std::lock_guard lock(mu_);
        order_.clear();
        index_.clear();
    }

    size_t size() {
        std::lock_guard lock(mu_);
        return order_.size();
    }

private:
    using Entry = std::pair<std::string, std::shared_ptr<const std::string>>;
    size_t capacity_;
    std::mutex mu_;
    std::list<Entry> order_;
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

}  // namespace dravo::maps

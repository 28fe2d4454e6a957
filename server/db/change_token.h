#pragma once
// The change tokens of the main file (schema::ChangeToken) as a cache built from a table reads them: two reads
// that find the same value found the same rows.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/schema_defs.h"

namespace dravo::db {

// The token's value as `conn` sees the file now; none when the file has no token or lacks one of the triggers
// that renew it (an archive file, a trigger dropped by hand), so that nothing built from the table may be
// trusted to still hold.
std::optional<std::string> readChangeToken(Connection& conn, const schema::ChangeToken& token);

// A value worked out from tables, kept while their tokens read as they did when it was: the tokens handed to
// get() must have been read no later than the rows `make` reads, so a write in between renews one of them and
// what is kept is never taken for a later state than its own. Calls meanwhile wait for the one working it out.
template <class T>
class KeptWhileUnchanged {
public:
    // `worthKeeping` may refuse a value too large to hold between requests: it is then handed out once and
    // worked out afresh next time.
    template <class Make>
    std::shared_ptr<const T> get(const std::vector<std::string>& tokens, Make make,
                                 bool (*worthKeeping)(const T&) = nullptr) {
        std::lock_guard<std::mutex> lock(mu_);
        if (held_ && tokens_ == tokens) return held_;
        // Let go first: two at once would double what a large value holds.
        held_.reset();
        std::shared_ptr<const T> made = make();
        if (made && (!worthKeeping || worthKeeping(*made))) {
            held_ = made;
            tokens_ = tokens;
        }
        return made;
    }

private:
    std::mutex mu_;
    std::vector<std::string> tokens_;
    std::shared_ptr<const T> held_;
};

}  // namespace dravo::db

#pragma once
// Persian dates of many records, each day converted once.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dravo {

// Writes exactly what jalaliDateInto and jalaliDateTimeInto write, but remembers the Persian date of every
// day it has seen: a sheet shows a few thousand days hundreds of thousands of times, and the calendar
// arithmetic and digit formatting cost more than finding the day again.
class JalaliDays {
public:
    void dateInto(std::string_view text, std::string& out);
    void dateTimeInto(std::string_view text, std::string& out);

private:
    // Appends the Persian date of a trimmed text; false (nothing written) when it is no date.
    bool put(std::string_view trimmed, std::string& out);
    void grow();

    struct Slot {
        uint32_t key = 0;  // 0: free
        uint8_t size = 0;  // 0: the day has no Persian date the documents show
        char text[15];
    };
    std::vector<Slot> slots_;  // open addressing, a power of two long, at most half full
    size_t used_ = 0;
};

}  // namespace dravo

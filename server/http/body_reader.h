#pragma once
// The one reader of request bodies. An absent or null member leaves its target alone; a member of the
// wrong kind fails that read and is remembered as "<member>: expected <kind>" (the first one wins), so a
// route reads every member and then checks ok() once.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/request.h"

namespace dravo::httpd {

struct BodyStyle {
    // Exact member names first, then without regard to case: the older capitalised endpoints, whose
    // clients send both "Lat" and "lat".
    bool anyCaseNames = false;
    // JSON true/false read as the integers 1/0 (the same endpoints' flags).
    bool booleansAsIntegers = false;
};
inline constexpr BodyStyle kStrictBody{};
inline constexpr BodyStyle kLegacyBody{true, true};

class BodyReader {
public:
    // Reads a decoded value (parsed() is false unless it is an object).
    explicit BodyReader(nlohmann::json value, BodyStyle style = kStrictBody);
    // Decodes the request's body.
    explicit BodyReader(const Request& req, BodyStyle style = kStrictBody);

    bool parsed() const { return parsed_; }  // the body is a JSON object
    // The decoder's message when the request's body is not JSON at all ("" otherwise).
    const std::string& decodeError() const { return decodeError_; }
    const nlohmann::json& json() const { return value_; }

    const nlohmann::json* find(std::string_view name) const;  // the member, or null when absent
    bool has(std::string_view name) const;                     // present and not null

    bool text(std::string_view name, std::string& out);
    bool text(std::string_view name, std::optional<std::string>& out);
    bool number(std::string_view name, double& out);  // finite numbers only
    bool number(std::string_view name, std::optional<double>& out);
    bool integer(std::string_view name, int64_t& out);  // whole numbers, also written as 5.0
    bool integer(std::string_view name, std::optional<int64_t>& out);
    bool flag(std::string_view name, bool& out);  // a boolean, or a number (non-zero is true)
    const nlohmann::json* array(std::string_view name);  // null when absent (or not an array: a failure)

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& failedMember() const { return failedMember_; }  // the member of error()
    // Records a failure of the caller's own checks in the same form.
    bool fail(std::string_view name, std::string_view expected);

    // The member `name` of an object under `style`'s name rule, or null.
    static const nlohmann::json* member(const nlohmann::json& object, std::string_view name,
                                        BodyStyle style = kStrictBody);
    // Kind checks of one value, as the readers apply them.
    static bool asInteger(const nlohmann::json& v, int64_t& out, BodyStyle style = kStrictBody);
    static bool asNumber(const nlohmann::json& v, double& out);

private:
    const nlohmann::json* present(std::string_view name) const;
    nlohmann::json value_;
    BodyStyle style_;
    bool parsed_ = false;
    std::string error_, failedMember_, decodeError_;
};

}  // namespace dravo::httpd

// One small class per operator, plus the parser that builds them. Operators take their arguments as
// already-parsed children; evaluation never throws: a failure is an error value that callers treat
// as "no value".
#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>

#include "expression_parse.h"

namespace dravo::maprender {
namespace {

using json = nlohmann::json;

// ---------------------------------------------------------------------------------------------
// Operators

class Literal final : public Expr {
public:
    explicit Literal(Value v) : value_(std::move(v)) {}
    Value eval(const EvalContext&) const override { return value_; }

private:
    Value value_;
};

class Zoom final : public Expr {
public:
    // The zoom_ and feature_ flags are set while the tree is built, not during eval, so an
    // operator that reads ctx.zoom or ctx.feature has to set its flag in the constructor.
    Zoom() { zoom_ = true; }
    Value eval(const EvalContext& ctx) const override { return ctx.zoom; }
};

// Without a feature, or when the property is missing, the result is null and not an error, so a
// surrounding coalesce moves on to its next argument. A key that does not evaluate to text is an
// error.
class Get final : public Expr {
public:
    explicit Get(ExprPtr key) : key_(std::move(key)) {
        feature_ = true;
        // The key may itself be computed from other expressions, so it is registered like any
        // other child.
        dependsOn(*key_);
    }
    Value eval(const EvalContext& ctx) const override {
        Value k = key_->eval(ctx);
        auto s = k.asString();
        if (!s) return Value::error("get: the property name must be a string");
        if (!ctx.feature) return {};
        const Value* v = ctx.feature->get(*s);
        return v ? *v : Value();
    }

private:
    ExprPtr key_;
};

// Comparing found with negate_ flips the answer for "!has". Without a feature nothing is found, so
// "has" gives false and "!has" gives true. What counts is that the feature returns a pointer,
// whatever value it points to.
class Has final : public Expr {
public:
    Has(ExprPtr key, bool negate) : key_(std::move(key)), negate_(negate) {
        feature_ = true;
        dependsOn(*key_);
    }
    Value eval(const EvalContext& ctx) const override {
        Value k = key_->eval(ctx);
        auto s = k.asString();
        if (!s) return Value::error("has: the property name must be a string");
        bool found = ctx.feature && ctx.feature->get(*s) != nullptr;
        return found != negate_;
    }

private:
    ExprPtr key_;
    bool negate_;
};

// Returns the type name just as the feature gives it. legacyProperty cuts a leading "Multi" for
// "$type", so the two filter forms can see different names for the same feature.
class GeometryTypeOp final : public Expr {
public:
    GeometryTypeOp() { feature_ = true; }
    Value eval(const EvalContext& ctx) const override {
        if (!ctx.feature) return {};
        return std::string(ctx.feature->geometryType());
    }
};

// A feature without an id gives null, the same result as having no feature.
class IdOp final : public Expr {
public:
    IdOp() { feature_ = true; }
    Value eval(const EvalContext& ctx) const override {
        if (!ctx.feature) return {};
        auto id = ctx.feature->id();
        return id ? Value(*id) : Value();
    }
};

// Joins the text forms of its arguments in order. The first argument that ends in an error becomes
// the whole result, and the ones after it are not evaluated.
class Concat final : public Expr {
public:
    explicit Concat(std::vector<ExprPtr> args) : args_(std::move(args)) {
        for (auto& a : args_) dependsOn(*a);
    }
    Value eval(const EvalContext& ctx) const override {
        std::string out;
        for (const auto& a : args_) {
            Value v = a->eval(ctx);
            if (v.isError()) return v;
            out += toText(v);
        }
        return out;
    }

private:
    std::vector<ExprPtr> args_;
};

// Returns the first argument that is neither null nor an error. A failing argument therefore gives
// way to the next one, and when none is usable the result is null and the error messages are lost.
class Coalesce final : public Expr {
public:
    explicit Coalesce(std::vector<ExprPtr> args) : args_(std::move(args)) {
        for (auto& a : args_) dependsOn(*a);
    }
    Value eval(const EvalContext& ctx) const override {
        for (const auto& a : args_) {
            Value v = a->eval(ctx);
            if (!v.isNull() && !v.isError()) return v;
        }
        return {};
    }

private:
    std::vector<ExprPtr> args_;
};

// Tries the conditions in order and evaluates just the output of the first one that passes, so an
// error in an output that was not chosen has no effect.
class Case final : public Expr {
public:
    Case(std::vector<std::pair<ExprPtr, ExprPtr>> branches, ExprPtr fallback)
        : branches_(std::move(branches)), fallback_(std::move(fallback)) {
        // Each branch is registered, since which of them runs is known only during eval.
        for (auto& [c, o] : branches_) {
            dependsOn(*c);
            dependsOn(*o);
        }
        dependsOn(*fallback_);
    }
    Value eval(const EvalContext& ctx) const override {
        for (const auto& [cond, out] : branches_) {
            Value c = cond->eval(ctx);
            // An error in a condition ends the whole expression. It does not count as a condition
            // that failed, so neither later branches nor the fallback are tried.
            if (c.isError()) return c;
            if (passes(c)) return out->eval(ctx);
        }
        return fallback_->eval(ctx);
    }

private:
    std::vector<std::pair<ExprPtr, ExprPtr>> branches_;
    ExprPtr fallback_;
};

// Compares the input with constant labels, branch by branch. The first equal label wins, so a
// label repeated in a later branch has no effect there. Only the chosen output is evaluated, and
// an input error is returned before any label is looked at.
class Match final : public Expr {
public:
    struct Branch {
        // Any one of these labels selects the output; parseMatch lets in only strings and numbers.
        std::vector<Value> labels;
        ExprPtr output;
    };
    Match(ExprPtr input, std::vector<Branch> branches, ExprPtr fallback)
        : input_(std::move(input)), branches_(std::move(branches)), fallback_(std::move(fallback)) {
        dependsOn(*input_);
        for (auto& b : branches_) dependsOn(*b.output);
        dependsOn(*fallback_);
    }
    Value eval(const EvalContext& ctx) const override {
        Value in = input_->eval(ctx);
        if (in.isError()) return in;
        for (const auto& b : branches_)
            for (const auto& l : b.labels)
                if (l == in) return b.output->eval(ctx);
        return fallback_->eval(ctx);
    }

private:
    ExprPtr input_;
    std::vector<Branch> branches_;
    ExprPtr fallback_;
};

class ToString final : public Expr {
public:
    explicit ToString(ExprPtr arg) : arg_(std::move(arg)) { dependsOn(*arg_); }
    Value eval(const EvalContext& ctx) const override {
        Value v = arg_->eval(ctx);
        if (v.isError()) return v;
        return toText(v);
    }

private:
    ExprPtr arg_;
};

// Converts by type: null becomes 0, true becomes 1 and false 0, and text must be a number as a
// whole once blanks around it are cut. Whatever else comes in, such as a list, gives nullopt.
std::optional<double> numberFrom(const Value& v) {
    if (auto d = v.asNumber()) return *d;
    if (v.isNull()) return 0.0;
    if (auto b = v.asBool()) return *b ? 1.0 : 0.0;
    if (auto s = v.asString()) {
        std::string t = *s;
        // For text of blanks alone the search gives npos and everything is erased; the next search
        // then also gives npos, and npos + 1 wraps to 0, which is valid on the empty string.
        t.erase(0, t.find_first_not_of(" \t\n"));
        t.erase(t.find_last_not_of(" \t\n") + 1);
        // Needed because strtod reads nothing from empty text and leaves end at the start, which
        // the length test below would accept as the number 0.
        if (t.empty()) return std::nullopt;
        char* end = nullptr;
        double d = std::strtod(t.c_str(), &end);
        // For "12px" end stops at the p, so text with a trailing unit is refused and not cut down
        // to 12.
        if (end != t.c_str() + t.size()) return std::nullopt;
        return d;
    }
    return std::nullopt;
}

// Returns the first argument that converts. Since null converts to 0, a missing property in
// ["to-number", ["get", "a"], 5] gives 0 and the 5 is never reached.
class ToNumber final : public Expr {
public:
    explicit ToNumber(std::vector<ExprPtr> args) : args_(std::move(args)) {
        for (auto& a : args_) dependsOn(*a);
    }
    Value eval(const EvalContext& ctx) const override {
        Value last;
        for (const auto& a : args_) {
            last = a->eval(ctx);
            // An error does not stop the search, because a later argument may still convert.
            if (last.isError()) continue;
            if (auto n = numberFrom(last)) return *n;
        }
        // Only the last argument decides the message; failures of earlier ones are dropped.
        if (last.isError()) return last;
        return Value::error("could not convert " + toText(last) + " to a number");
    }

private:
    std::vector<ExprPtr> args_;
};

// Has no operator name of its own: Parser::parse wraps it around operators whose text result is
// wanted as a color. Colors, nulls and errors pass through unchanged, so a missing property stays
// null and does not turn into a parse error.
class ToColor final : public Expr {
public:
    explicit ToColor(ExprPtr arg) : arg_(std::move(arg)) { dependsOn(*arg_); }
    Value eval(const EvalContext& ctx) const override {
        Value v = arg_->eval(ctx);
        if (v.isError() || v.asColor() || v.isNull()) return v;
        if (auto s = v.asString()) {
            if (auto c = parseColor(*s)) return *c;
            return Value::error("could not parse color from \"" + *s + "\"");
        }
        return Value::error("expected a color but found " + typeName(v));
    }

private:
    ExprPtr arg_;
};

// Stops shared by "step" and "interpolate": ascending numeric inputs, each with an output.
struct Stops {
    // inputs[i] belongs to outputs[i]. Parser::stops appends to both together and demands strictly
    // ascending inputs; Step and Interpolate rely on both rules without checking them again.
    std::vector<double> inputs;
    std::vector<ExprPtr> outputs;
};

// Picks the output of the last stop whose input is not above x, or base_ when x lies below the
// first stop. With stops at 5 and 10, 4.9 gives the base, 5 the first output and 12 the second.
class Step final : public Expr {
public:
    Step(ExprPtr input, ExprPtr base, Stops stops) : input_(std::move(input)), base_(std::move(base)), stops_(std::move(stops)) {
        dependsOn(*input_);
        dependsOn(*base_);
        for (auto& o : stops_.outputs) dependsOn(*o);
    }
    Value eval(const EvalContext& ctx) const override {
        Value in = input_->eval(ctx);
        auto x = in.asNumber();
        if (!x) return in.isError() ? in : Value::error("step: expected a number input but found " + typeName(in));
        const Expr* chosen = base_.get();
        // The scan ends at the first input above x, which is right only because the inputs ascend.
        // With no stops at all the base stays chosen.
        for (size_t i = 0; i < stops_.inputs.size() && stops_.inputs[i] <= *x; ++i) chosen = stops_.outputs[i].get();
        return chosen->eval(ctx);
    }

private:
    ExprPtr input_, base_;
    Stops stops_;
};

// Blends from a at t = 0 to b at t = 1; the type of a decides how, and b has to match it. For 10
// and 20 with t = 0.25 the result is 12.5.
Value interpolateValues(const Value& a, const Value& b, double t) {
    if (auto x = a.asNumber()) {
        auto y = b.asNumber();
        if (!y) return Value::error("interpolate: outputs of different types");
        return *x + (*y - *x) * t;
    }
    if (auto c = a.asColor()) {
        auto d = b.asColor();
        if (!d) return Value::error("interpolate: outputs of different types");
        // Each channel, alpha included, is blended on its own.
        return Color{c->r + (d->r - c->r) * t, c->g + (d->g - c->g) * t, c->b + (d->b - c->b) * t,
                     c->a + (d->a - c->a) * t};
    }
    if (auto l = a.asList()) {
        auto m = b.asList();
        // Lists are blended element by element, so both need the same length. The recursion lets
        // them hold numbers, colors or further lists, and the first element that fails becomes the
        // result for the whole list.
        if (!m || m->size() != l->size()) return Value::error("interpolate: arrays of different lengths");
        ValueList out;
        for (size_t i = 0; i < l->size(); ++i) {
            Value v = interpolateValues((*l)[i], (*m)[i], t);
            if (v.isError()) return v;
            out.push_back(std::move(v));
        }
        return out;
    }
    return Value::error("interpolate: cannot interpolate " + typeName(a));
}

// Finds the two stops around the input, turns the position between them into a fraction and lets
// interpolateValues blend their outputs. Inputs beyond either end keep the output of the end stop.
class Interpolate final : public Expr {
public:
    Interpolate(double base, ExprPtr input, Stops stops) : base_(base), input_(std::move(input)), stops_(std::move(stops)) {
        dependsOn(*input_);
        for (auto& o : stops_.outputs) dependsOn(*o);
    }
    Value eval(const EvalContext& ctx) const override {
        Value in = input_->eval(ctx);
        auto x = in.asNumber();
        if (!x) return in.isError() ? in : Value::error("interpolate: expected a number input but found " + typeName(in));
        const auto& xs = stops_.inputs;
        // An end output is returned as it is, without a blend, so outputs that cannot be
        // interpolated cause an error only for inputs between two stops. With a single stop these
        // two tests settle every ordinary number.
        if (*x <= xs.front()) return stops_.outputs.front()->eval(ctx);
        if (*x >= xs.back()) return stops_.outputs.back()->eval(ctx);
        // upper_bound finds the first input above x, and the one before it starts the interval.
        // For inputs 5, 10, 15 and x = 12 it finds index 2, so i is 1, lo is 10 and hi is 15.
        size_t i = std::upper_bound(xs.begin(), xs.end(), *x) - xs.begin() - 1;
        double lo = xs[i], hi = xs[i + 1];
        double t;
        // The linear case is kept apart because a base of 1 would make the formula below divide 0
        // by 0.
        if (base_ == 1) {
            t = (*x - lo) / (hi - lo);
        } else {
            // A base above 1 makes the change slow at first and faster towards hi. With base 2, lo
            // 10, hi 12 and x = 11 this is (2 - 1) / (4 - 1), one third where the linear form
            // gives one half.
            t = (std::pow(base_, *x - lo) - 1) / (std::pow(base_, hi - lo) - 1);
        }
        Value a = stops_.outputs[i]->eval(ctx), b = stops_.outputs[i + 1]->eval(ctx);
        if (a.isError()) return a;
        if (b.isError()) return b;
        return interpolateValues(a, b, t);
    }

private:
    double base_;
    ExprPtr input_;
    Stops stops_;
};

// One loop serves both operators by stopping at the first argument whose outcome equals any_:
// "any" stops at a pass with true, "all" at a miss with false. Without arguments "all" gives true
// and "any" false. The result is always a boolean; an argument's error is judged by passes and not
// handed on.
class AllAny final : public Expr {
public:
    AllAny(std::vector<ExprPtr> args, bool any) : args_(std::move(args)), any_(any) {
        for (auto& a : args_) dependsOn(*a);
    }
    Value eval(const EvalContext& ctx) const override {
        for (const auto& a : args_)
            if (passes(a->eval(ctx)) == any_) return any_;
        return !any_;
    }

private:
    std::vector<ExprPtr> args_;
    bool any_;
};

// Accepts nothing but a real boolean: null or a number is an error here and not treated as false.
class Not final : public Expr {
public:
    explicit Not(ExprPtr arg) : arg_(std::move(arg)) { dependsOn(*arg_); }
    Value eval(const EvalContext& ctx) const override {
        Value v = arg_->eval(ctx);
        if (v.isError()) return v;
        auto b = v.asBool();
        if (!b) return Value::error("!: expected a boolean but found " + typeName(v));
        return !*b;
    }

private:
    ExprPtr arg_;
};

enum class CmpOp { Eq, Ne, Lt, Le, Gt, Ge };

// Ordering comparison of two values of the same orderable type; nullopt when they cannot be ordered.
std::optional<int> order(const Value& a, const Value& b) {
    // When just one side is a number, control falls through to the text test and on to nullopt, so
    // 3 and "3" have no order.
    if (auto x = a.asNumber())
        if (auto y = b.asNumber()) return *x < *y ? -1 : (*x > *y ? 1 : 0);
    // Text is ordered character by character and not by numeric value, so "10" comes before "9".
    if (auto x = a.asString())
        if (auto y = b.asString()) return x->compare(*y) < 0 ? -1 : (*x == *y ? 0 : 1);
    return std::nullopt;
}

// Turns the sign from order into the answer for one operator. Compare and LegacyCompare answer Eq
// and Ne themselves before they get here, so those two cases serve completeness.
bool applyOrder(CmpOp op, int c) {
    switch (op) {
        case CmpOp::Lt: return c < 0;
        case CmpOp::Le: return c <= 0;
        case CmpOp::Gt: return c > 0;
        case CmpOp::Ge: return c >= 0;
        case CmpOp::Eq: return c == 0;
        case CmpOp::Ne: return c != 0;
    }
    return false;
}

// Evaluates left before right and returns the first error. Equality works for values of any type,
// while the four ordering operators need two numbers or two texts.
class Compare final : public Expr {
public:
    Compare(CmpOp op, ExprPtr a, ExprPtr b) : op_(op), a_(std::move(a)), b_(std::move(b)) {
        dependsOn(*a_);
        dependsOn(*b_);
    }
    Value eval(const EvalContext& ctx) const override {
        Value a = a_->eval(ctx);
        if (a.isError()) return a;
        Value b = b_->eval(ctx);
        if (b.isError()) return b;
        if (op_ == CmpOp::Eq) return a == b;
        if (op_ == CmpOp::Ne) return !(a == b);
        auto c = order(a, b);
        // Unlike types are an error here, whereas LegacyCompare turns the same situation into a
        // plain false.
        if (!c) return Value::error("cannot compare " + typeName(a) + " and " + typeName(b));
        return applyOrder(op_, *c);
    }

private:
    CmpOp op_;
    ExprPtr a_, b_;
};

// Looks for a whole element when the haystack is a list and for a substring when it is text, so
// "road" is found in "railroad". The negated form flips only a completed search; errors are
// returned as they are.
class InOp final : public Expr {
public:
    InOp(ExprPtr needle, ExprPtr haystack, bool negate) : needle_(std::move(needle)), haystack_(std::move(haystack)), negate_(negate) {
        dependsOn(*needle_);
        dependsOn(*haystack_);
    }
    Value eval(const EvalContext& ctx) const override {
        Value n = needle_->eval(ctx);
        if (n.isError()) return n;
        Value h = haystack_->eval(ctx);
        if (h.isError()) return h;
        bool found = false;
        if (auto list = h.asList()) {
            found = std::find(list->begin(), list->end(), n) != list->end();
        } else if (auto s = h.asString()) {
            auto ns = n.asString();
            // Numbers, booleans and nulls are searched for by their text form; a color or a list
            // has no place in a text search and is refused.
            if (!ns && !n.asNumber() && !n.asBool() && !n.isNull())
                return Value::error("in: cannot look for " + typeName(n) + " in a string");
            found = s->find(ns ? *ns : toText(n)) != std::string::npos;
        } else if (h.isNull()) {
            // A missing property arrives as null and contains nothing, so "in" gives false and
            // "!in" true.
            found = false;
        } else {
            return Value::error("in: expected an array or a string but found " + typeName(h));
        }
        return found != negate_;
    }

private:
    ExprPtr needle_, haystack_;
    bool negate_;
};

// --- The older filter form: ["==", "class", "primary"], ["in", "class", "a", "b"], ["has", "name"] ---

const Value* legacyProperty(const EvalContext& ctx, const std::string& key, Value& scratch) {
    // The result points either into the feature or at scratch, so the caller has to keep scratch
    // alive for as long as it uses the pointer. nullptr stands for a missing feature, property or
    // id alike.
    if (!ctx.feature) return nullptr;
    if (key == "$type") {
        std::string_view t = ctx.feature->geometryType();
        // A filter for "Polygon" is meant to match multi-part shapes as well, so "MultiPolygon" is
        // cut to "Polygon" before the comparison.
        if (t.substr(0, 5) == "Multi") t.remove_prefix(5);
        scratch = std::string(t);
        return &scratch;
    }
    if (key == "$id") {
        auto id = ctx.feature->id();
        if (!id) return nullptr;
        scratch = *id;
        return &scratch;
    }
    return ctx.feature->get(key);
}

// Compares one property with a constant and always gives a boolean. Missing properties and types
// that cannot be ordered count as a failed comparison, not as an error.
class LegacyCompare final : public Expr {
public:
    LegacyCompare(CmpOp op, std::string key, Value value) : op_(op), key_(std::move(key)), value_(std::move(value)) {
        feature_ = true;
    }
    Value eval(const EvalContext& ctx) const override {
        Value scratch;
        const Value* v = legacyProperty(ctx, key_, scratch);
        // A missing property behaves like null: it equals the constant only if that is null. The
        // line for Ne is the exact opposite, so one of the two always holds.
        if (op_ == CmpOp::Eq) return v ? *v == value_ : value_.isNull();
        if (op_ == CmpOp::Ne) return v ? !(*v == value_) : !value_.isNull();
        // A missing property has no order, so all four ordering operators give false, even pairs
        // such as "<" and ">=".
        if (!v) return false;
        auto c = order(*v, value_);
        return c && applyOrder(op_, *c);
    }

private:
    CmpOp op_;
    std::string key_;
    Value value_;
};

// Compares the property with each listed value as a whole, without the substring search of InOp. A
// missing property is never found, so "!in" accepts features that lack it.
class LegacyIn final : public Expr {
public:
    LegacyIn(std::string key, std::vector<Value> values, bool negate) : key_(std::move(key)), values_(std::move(values)), negate_(negate) {
        feature_ = true;
    }
    Value eval(const EvalContext& ctx) const override {
        Value scratch;
        const Value* v = legacyProperty(ctx, key_, scratch);
        bool found = v && std::find(values_.begin(), values_.end(), *v) != values_.end();
        return found != negate_;
    }

private:
    std::string key_;
    std::vector<Value> values_;
    bool negate_;
};

// Works for "$id" and "$type" too, because legacyProperty resolves them; scratch is needed only to
// hold such a value while the pointer is tested.
class LegacyHas final : public Expr {
public:
    LegacyHas(std::string key, bool negate) : key_(std::move(key)), negate_(negate) { feature_ = true; }
    Value eval(const EvalContext& ctx) const override {
        Value scratch;
        return (legacyProperty(ctx, key_, scratch) != nullptr) != negate_;
    }

private:
    std::string key_;
    bool negate_;
};

// ---------------------------------------------------------------------------------------------
// Parsing

struct Parser;
using OpParser = std::function<ExprPtr(Parser&, const json& args, ValueType expected)>;

// Declared ahead because Parser::parse looks names up in the table, while the table's functions
// need the complete Parser.
const std::unordered_map<std::string, OpParser>& operators();

// Builds an expression tree by recursion. A failure is a null result together with a message in
// error, and each function has to hand the null up at once. A Parser serves one parse, since error
// is never reset.
struct Parser {
    std::string error;

    ExprPtr fail(std::string message) {
        // Keeps the first message, which comes from the innermost failure; a caller that fails in
        // turn cannot replace it with a vaguer one.
        if (error.empty()) error = std::move(message);
        return nullptr;
    }

    // When a color is wanted, text is converted now, so a misspelt color is reported while parsing
    // and not at each evaluation. Values other than text are taken as they are, even if they are
    // not colors.
    ExprPtr literal(const json& j, ValueType expected) {
        Value v;
        std::string err;
        if (!jsonToValue(j, v, err)) return fail(err);
        if (expected == ValueType::Color) {
            if (auto s = v.asString()) {
                auto c = parseColor(*s);
                if (!c) return fail("invalid color \"" + *s + "\"");
                v = *c;
            }
        }
        return std::make_shared<Literal>(std::move(v));
    }

    // expected is a hint and not a check: Color turns literal text into colors and wraps some
    // operators, and Any lets interpolate detect colors. Other mismatches, such as text where a
    // number is needed, show up only during eval.
    ExprPtr parse(const json& j, ValueType expected) {
        // Plain values stand for themselves. An array is always read as an operator call, so a
        // list constant has to be wrapped in "literal".
        if (!j.is_array()) {
            if (j.is_object()) return fail("an object is not an expression (wrap it in [\"literal\", ...])");
            return literal(j, expected);
        }
        if (j.empty()) return fail("an expression cannot be an empty array");
        if (!j[0].is_string()) return fail("expression operator must be a string (found " + std::string(j[0].type_name()) + ")");
        const std::string op = j[0].get<std::string>();
        auto it = operators().find(op);
        if (it == operators().end()) return fail("unknown expression operator \"" + op + "\"");
        // The operator's function gets the whole array with the name still at index 0, so its
        // arguments start at index 1.
        ExprPtr e = it->second(*this, j, expected);
        if (!e) return nullptr;
        // A value from a property or a text operator may still need turning into a colour.
        if (expected == ValueType::Color && (op == "get" || op == "to-string" || op == "concat" || op == "coalesce"))
            return std::make_shared<ToColor>(std::move(e));
        return e;
    }

    // Counts the arguments without the operator name, so j must not be empty; parse has made sure
    // of that. The message knows two shapes, an exact count when min equals max and "or more"
    // otherwise, so a bounded range would be described wrongly.
    bool arity(const json& j, size_t min, size_t max, const std::string& op) {
        size_t n = j.size() - 1;
        if (n < min || n > max) {
            fail(op + ": expected " + (min == max ? std::to_string(min) : std::to_string(min) + " or more") +
                 " arguments but found " + std::to_string(n));
            return false;
        }
        return true;
    }

    // Returns an empty list on failure, but also when there are no arguments, so callers have to
    // look at error to tell the two apart.
    std::vector<ExprPtr> all(const json& j, size_t from, ValueType expected) {
        std::vector<ExprPtr> out;
        for (size_t i = from; i < j.size(); ++i) {
            auto e = parse(j[i], expected);
            if (!e) return {};
            out.push_back(std::move(e));
        }
        return out;
    }

    // Reads input/output pairs from index from to the end of the array. The caller has to make
    // sure that from is not past the end, as the unsigned subtraction would wrap.
    bool stops(const json& j, size_t from, ValueType expected, Stops& out, const std::string& op) {
        if ((j.size() - from) % 2 != 0 || j.size() - from < 2) {
            fail(op + ": expected input/output pairs of stops");
            return false;
        }
        for (size_t i = from; i < j.size(); i += 2) {
            if (!j[i].is_number()) {
                fail(op + ": stop inputs must be numeric literals");
                return false;
            }
            double x = j[i].get<double>();
            // Equal inputs are refused along with descending ones: they would make hi - lo zero
            // and Interpolate divide by it.
            if (!out.inputs.empty() && x <= out.inputs.back()) {
                fail(op + ": stop inputs must be in strictly ascending order");
                return false;
            }
            // The output is parsed before either list grows, so inputs and outputs keep the same
            // length even when it fails.
            auto o = parse(j[i + 1], expected);
            if (!o) return false;
            out.inputs.push_back(x);
            out.outputs.push_back(std::move(o));
        }
        return true;
    }
};

// Looks at every step-th element starting at from. One that is not text, or not a readable color,
// makes the answer false, and so does having nothing to look at.
bool isAllColorStrings(const json& j, size_t from, size_t step) {
    bool any = false;
    for (size_t i = from; i < j.size(); i += step) {
        if (!j[i].is_string()) return false;
        if (!parseColor(j[i].get<std::string>())) return false;
        any = true;
    }
    return any;
}

// The property name is parsed as an expression, so it can be computed, for example with concat.
ExprPtr parseGet(Parser& p, const json& j, ValueType) {
    if (!p.arity(j, 1, 1, "get")) return nullptr;
    auto key = p.parse(j[1], ValueType::String);
    return key ? std::make_shared<Get>(key) : nullptr;
}

// Both spellings build the same node; name serves only the error message.
ExprPtr parseHasOp(Parser& p, const json& j, bool negate) {
    const char* name = negate ? "!has" : "has";
    if (!p.arity(j, 1, 1, name)) return nullptr;
    auto key = p.parse(j[1], ValueType::String);
    return key ? std::make_shared<Has>(key, negate) : nullptr;
}

// Hands the argument straight to Parser::literal and not to parse, which is what lets an array
// through as a list of values.
ExprPtr parseLiteralOp(Parser& p, const json& j, ValueType expected) {
    if (!p.arity(j, 1, 1, "literal")) return nullptr;
    return p.literal(j[1], expected);
}

// Name, pairs and fallback add up to an even size: ["case", c, o, f] has 4 elements, and each
// further pair adds 2.
ExprPtr parseCase(Parser& p, const json& j, ValueType expected) {
    if (j.size() < 4 || j.size() % 2 != 0) return p.fail("case: expected condition/output pairs and a fallback");
    std::vector<std::pair<ExprPtr, ExprPtr>> branches;
    // The bound i + 1 keeps the loop off the fallback: with 6 elements i takes the values 1 and 3,
    // and index 5 is left for j.back().
    for (size_t i = 1; i + 1 < j.size(); i += 2) {
        auto c = p.parse(j[i], ValueType::Boolean);
        if (!c) return nullptr;
        auto o = p.parse(j[i + 1], expected);
        if (!o) return nullptr;
        branches.emplace_back(std::move(c), std::move(o));
    }
    auto fb = p.parse(j.back(), expected);
    return fb ? std::make_shared<Case>(std::move(branches), fb) : nullptr;
}

// Name, input, pairs and fallback add up to an odd size of at least 5. Labels are read as
// constants and never as expressions; only the input, the outputs and the fallback go through
// parse.
ExprPtr parseMatch(Parser& p, const json& j, ValueType expected) {
    if (j.size() < 5 || j.size() % 2 != 1) return p.fail("match: expected an input, label/output pairs and a fallback");
    auto input = p.parse(j[1], ValueType::Any);
    if (!input) return nullptr;
    std::vector<Match::Branch> branches;
    for (size_t i = 2; i + 1 < j.size(); i += 2) {
        Match::Branch b;
        const json& labels = j[i];
        // Adds one label to the current branch. The result of jsonToValue can be ignored, because
        // strings and numbers, the only kinds let through, always convert.
        auto addLabel = [&](const json& l) {
            if (!l.is_string() && !l.is_number()) return false;
            Value v;
            std::string err;
            jsonToValue(l, v, err);
            b.labels.push_back(std::move(v));
            return true;
        };
        // An array in label position is a list of labels that share one output, not an operator
        // call.
        if (labels.is_array()) {
            if (labels.empty()) return p.fail("match: a label list cannot be empty");
            for (const auto& l : labels)
                if (!addLabel(l)) return p.fail("match: labels must be strings or numbers");
        } else if (!addLabel(labels)) {
            return p.fail("match: labels must be strings or numbers");
        }
        b.output = p.parse(j[i + 1], expected);
        if (!b.output) return nullptr;
        branches.push_back(std::move(b));
    }
    auto fb = p.parse(j.back(), expected);
    return fb ? std::make_shared<Match>(input, std::move(branches), fb) : nullptr;
}

// Name, input and base output make 3 elements, and each stop adds 2, so the size is odd. Without
// stops the node always gives the base output.
ExprPtr parseStep(Parser& p, const json& j, ValueType expected) {
    if (j.size() < 3 || j.size() % 2 != 1) return p.fail("step: expected an input, a base output and stop pairs");
    auto input = p.parse(j[1], ValueType::Number);
    if (!input) return nullptr;
    auto base = p.parse(j[2], expected);
    if (!base) return nullptr;
    Stops stops;
    if (j.size() > 3 && !p.stops(j, 3, expected, stops, "step")) return nullptr;
    return std::make_shared<Step>(input, base, std::move(stops));
}

// The array holds the name, the interpolation type, the input and then the stops, with stop inputs
// from index 3 and outputs from index 4. The type is read here by hand and is not an expression of
// its own.
ExprPtr parseInterpolate(Parser& p, const json& j, ValueType expected) {
    if (j.size() < 5 || j.size() % 2 != 1) return p.fail("interpolate: expected a type, an input and stop pairs");
    const json& type = j[1];
    if (!type.is_array() || type.empty() || !type[0].is_string()) return p.fail("interpolate: the type must be [\"linear\"] or [\"exponential\", base]");
    std::string kind = type[0].get<std::string>();
    // The default of 1 stands for linear, and an explicit exponential base of 1 ends in the same
    // linear branch of Interpolate.
    double base = 1;
    if (kind == "linear") {
        if (type.size() != 1) return p.fail("interpolate: linear takes no arguments");
    } else if (kind == "exponential") {
        if (type.size() != 2 || !type[1].is_number()) return p.fail("interpolate: exponential needs a numeric base");
        base = type[1].get<double>();
        // pow gives NaN for a negative base with a fractional exponent, which ordinary inputs
        // between two stops would produce.
        if (base <= 0) return p.fail("interpolate: the exponential base must be positive");
    } else {
        return p.fail("interpolate: unsupported interpolation type \"" + kind + "\"");
    }
    auto input = p.parse(j[2], ValueType::Number);
    if (!input) return nullptr;
    // Text outputs cannot be interpolated; colour strings can, so read them as colours.
    ValueType out = expected;
    // All outputs have to be readable colors. If one is not, the others stay text as well, and the
    // blend between two stops then ends in an error.
    if (out == ValueType::Any && isAllColorStrings(j, 4, 2)) out = ValueType::Color;
    Stops stops;
    if (!p.stops(j, 3, out, stops, "interpolate")) return nullptr;
    return std::make_shared<Interpolate>(base, input, std::move(stops));
}

// Both sides are parsed with Any, so text stays text and is not read as a color, whatever type the
// surrounding expression wants.
ExprPtr parseCompare(Parser& p, const json& j, CmpOp op, const std::string& name) {
    if (j.size() != 3 && j.size() != 4) return p.fail(name + ": expected 2 arguments but found " + std::to_string(j.size() - 1));
    auto a = p.parse(j[1], ValueType::Any);
    if (!a) return nullptr;
    auto b = p.parse(j[2], ValueType::Any);
    if (!b) return nullptr;
    return std::make_shared<Compare>(op, a, b);
}

// A list to search in must be written as ["literal", [...]], since parse would take a bare array
// for an operator call.
ExprPtr parseIn(Parser& p, const json& j, bool negate) {
    const char* name = negate ? "!in" : "in";
    if (!p.arity(j, 2, 2, name)) return nullptr;
    auto n = p.parse(j[1], ValueType::Any);
    if (!n) return nullptr;
    auto h = p.parse(j[2], ValueType::Any);
    return h ? std::make_shared<InOp>(n, h, negate) : nullptr;
}

// There is no minimum number of arguments, so an empty list of arguments is valid; that is why
// failure is read from error and not from the size of args.
ExprPtr parseAllAny(Parser& p, const json& j, bool any) {
    auto args = p.all(j, 1, ValueType::Boolean);
    if (!p.error.empty()) return nullptr;
    return std::make_shared<AllAny>(std::move(args), any);
}

// The table is built on the first call and shared from then on. It is a local static, so it is
// ready whenever parsing starts, whatever the order of static initialization. A new operator needs
// an entry here, and also a look at isExpressionFilter if its name exists in the older form.
const std::unordered_map<std::string, OpParser>& operators() {
    static const std::unordered_map<std::string, OpParser> table = {
        {"zoom", [](Parser& p, const json& j, ValueType) -> ExprPtr {
             return p.arity(j, 0, 0, "zoom") ? std::make_shared<Zoom>() : nullptr;
         }},
        {"get", parseGet},
        {"has", [](Parser& p, const json& j, ValueType) { return parseHasOp(p, j, false); }},
        {"!has", [](Parser& p, const json& j, ValueType) { return parseHasOp(p, j, true); }},
        {"geometry-type", [](Parser& p, const json& j, ValueType) -> ExprPtr {
             return p.arity(j, 0, 0, "geometry-type") ? std::make_shared<GeometryTypeOp>() : nullptr;
         }},
        {"id", [](Parser& p, const json& j, ValueType) -> ExprPtr {
             return p.arity(j, 0, 0, "id") ? std::make_shared<IdOp>() : nullptr;
         }},
        {"literal", parseLiteralOp},
        {"concat", [](Parser& p, const json& j, ValueType) -> ExprPtr {
             // SIZE_MAX means there is no upper limit on the number of arguments.
             if (!p.arity(j, 1, SIZE_MAX, "concat")) return nullptr;
             auto args = p.all(j, 1, ValueType::Any);
             return p.error.empty() ? std::make_shared<Concat>(std::move(args)) : nullptr;
         }},
        {"coalesce", [](Parser& p, const json& j, ValueType expected) -> ExprPtr {
             if (!p.arity(j, 1, SIZE_MAX, "coalesce")) return nullptr;
             // For colors the arguments are parsed with Any, and parse wraps the finished coalesce
             // in one ToColor. The choice is thus made on raw values: text that is not a color is
             // still chosen and then fails, without moving on to the next argument.
             auto args = p.all(j, 1, expected == ValueType::Color ? ValueType::Any : expected);
             return p.error.empty() ? std::make_shared<Coalesce>(std::move(args)) : nullptr;
         }},
        {"case", parseCase},
        {"match", parseMatch},
        {"to-string", [](Parser& p, const json& j, ValueType) -> ExprPtr {
             if (!p.arity(j, 1, 1, "to-string")) return nullptr;
             auto a = p.parse(j[1], ValueType::Any);
             return a ? std::make_shared<ToString>(a) : nullptr;
         }},
        {"to-number", [](Parser& p, const json& j, ValueType) -> ExprPtr {
             if (!p.arity(j, 1, SIZE_MAX, "to-number")) return nullptr;
             auto args = p.all(j, 1, ValueType::Any);
             return p.error.empty() ? std::make_shared<ToNumber>(std::move(args)) : nullptr;
         }},
        {"step", parseStep},
        {"interpolate", parseInterpolate},
        {"all", [](Parser& p, const json& j, ValueType) { return parseAllAny(p, j, false); }},
        {"any", [](Parser& p, const json& j, ValueType) { return parseAllAny(p, j, true); }},
        {"!", [](Parser& p, const json& j, ValueType) -> ExprPtr {
             if (!p.arity(j, 1, 1, "!")) return nullptr;
             auto a = p.parse(j[1], ValueType::Boolean);
             return a ? std::make_shared<Not>(a) : nullptr;
         }},
        {"==", [](Parser& p, const json& j, ValueType) { return parseCompare(p, j, CmpOp::Eq, "=="); }},
        {"!=", [](Parser& p, const json& j, ValueType) { return parseCompare(p, j, CmpOp::Ne, "!="); }},
        {"<", [](Parser& p, const json& j, ValueType) { return parseCompare(p, j, CmpOp::Lt, "<"); }},
        {"<=", [](Parser& p, const json& j, ValueType) { return parseCompare(p, j, CmpOp::Le, "<="); }},
        {">", [](Parser& p, const json& j, ValueType) { return parseCompare(p, j, CmpOp::Gt, ">"); }},
        {">=", [](Parser& p, const json& j, ValueType) { return parseCompare(p, j, CmpOp::Ge, ">="); }},
        {"in", [](Parser& p, const json& j, ValueType) { return parseIn(p, j, false); }},
        {"!in", [](Parser& p, const json& j, ValueType) { return parseIn(p, j, true); }},
    };
    return table;
}

// Mirrors how style readers tell the two filter forms apart.
bool isExpressionFilter(const json& f) {
    // Decides by shape alone and reports nothing. Input that is no filter at all gives false, so
    // parseLegacyFilter is the one to produce the message.
    if (f.is_boolean()) return true;
    if (!f.is_array() || f.empty() || !f[0].is_string()) return false;
    const std::string op = f[0].get<std::string>();
    // "$id" and "$type" are special names of the older form that get would look up as ordinary
    // properties, so they have to stay with parseLegacyFilter.
    if (op == "has") return f.size() >= 2 && f[1] != "$id" && f[1] != "$type";
    // ["in", "class", "a", "b"] is the older form. ["in", ["get", "class"], ["literal", ["a"]]] is
    // an expression, and so is a text needle followed by an array.
    if (op == "in") return f.size() >= 3 && (!f[1].is_string() || f[2].is_array());
    // "!in" and "!has" are in the operator table too, but at the head of a filter they always mean
    // the older form. Their expression versions are reached only inside another expression.
    if (op == "!in" || op == "!has" || op == "none") return false;
    // ["==", "class", "primary"] has no array among its operands and is the older form; ["==",
    // ["get", "class"], "primary"] is an expression. A wrong number of elements counts as an
    // expression, so parseCompare reports it.
    if (op == "==" || op == "!=" || op == ">" || op == ">=" || op == "<" || op == "<=")
        return f.size() != 3 || f[1].is_array() || f[2].is_array();
    if (op == "any" || op == "all") {
        // A single child in the older form makes the whole group the older form; parseLegacyFilter
        // then decides again for each child. An empty group counts as an expression.
        for (size_t i = 1; i < f.size(); ++i)
            if (!isExpressionFilter(f[i]) && !f[i].is_boolean()) return false;
        return true;
    }
    // Other names exist only as expression operators; an unknown one is reported by Parser::parse.
    return true;
}

// Builds the tree for the older form, where the second element is a property name and not an
// expression. Both callers ask isExpressionFilter first, so what arrives here has already been
// judged not to be an expression.
ExprPtr parseLegacyFilter(Parser& p, const json& f) {
    if (f.is_boolean()) return std::make_shared<Literal>(f.get<bool>());
    if (!f.is_array() || f.empty() || !f[0].is_string()) return p.fail("filter must be an array beginning with an operator");
    const std::string op = f[0].get<std::string>();
    if (op == "all" || op == "any" || op == "none") {
        std::vector<ExprPtr> parts;
        for (size_t i = 1; i < f.size(); ++i) {
            // The form is chosen anew for each child, so one group can mix ["has", "name"], which
            // counts as an expression, with ["==", "class", "primary"], which does not.
            auto e = isExpressionFilter(f[i]) ? p.parse(f[i], ValueType::Boolean) : parseLegacyFilter(p, f[i]);
            if (!e) return nullptr;
            parts.push_back(std::move(e));
        }
        // "none" is built as the negation of "any", so it shares the flag with "any" and is
        // wrapped in Not. An empty "none" therefore passes: "any" over nothing is false.
        ExprPtr combined = std::make_shared<AllAny>(std::move(parts), op != "all");
        return op == "none" ? std::make_shared<Not>(combined) : combined;
    }
    // Gives a pointer into f, not a copy, or null when the second element is missing or not text,
    // so each use has to test it first.
    auto key = [&]() -> const std::string* {
        return f.size() >= 2 && f[1].is_string() ? f[1].get_ptr<const std::string*>() : nullptr;
    };
    // Of the plain "has" filters only those on "$id" or "$type", or ones without a name, get this
    // far; the others were taken as expressions.
    if (op == "has" || op == "!has") {
        if (f.size() != 2 || !key()) return p.fail(op + ": expected a property name");
        return std::make_shared<LegacyHas>(*key(), op == "!has");
    }
    if (op == "in" || op == "!in") {
        if (!key()) return p.fail(op + ": expected a property name");
        // The list may stay empty: ["in", "class"] then matches nothing and ["!in", "class"]
        // everything.
        std::vector<Value> values;
        for (size_t i = 2; i < f.size(); ++i) {
            Value v;
            std::string err;
            if (!jsonToValue(f[i], v, err)) return p.fail(err);
            values.push_back(std::move(v));
        }
        return std::make_shared<LegacyIn>(*key(), std::move(values), op == "!in");
    }
    static const std::unordered_map<std::string, CmpOp> cmp = {{"==", CmpOp::Eq}, {"!=", CmpOp::Ne}, {"<", CmpOp::Lt},
                                                               {"<=", CmpOp::Le}, {">", CmpOp::Gt}, {">=", CmpOp::Ge}};
    auto it = cmp.find(op);
    if (it != cmp.end()) {
        // The size is tested before f[2] is read below.
        if (f.size() != 3 || !key()) return p.fail(op + ": expected a property name and a value");
        Value v;
        std::string err;
        if (!jsonToValue(f[2], v, err)) return p.fail(err);
        return std::make_shared<LegacyCompare>(it->second, *key(), std::move(v));
    }
    return p.fail("unknown filter operator \"" + op + "\"");
}

}  // namespace

// Knows the names in the expression table only, so "none", which exists just as an older filter,
// is not an operator here.
bool isOperator(const std::string& name) { return operators().count(name) > 0; }

// Converts a JSON constant. out is assigned only on success and error only on failure, so a caller
// may pass the same error string through several calls.
bool jsonToValue(const json& j, Value& out, std::string& error) {
    switch (j.type()) {
        case json::value_t::null: out = Value(); return true;
        case json::value_t::boolean: out = Value(j.get<bool>()); return true;
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        // All numbers become doubles, so integers beyond 2 to the 53rd can lose their last digits.
        case json::value_t::number_float: out = Value(j.get<double>()); return true;
        case json::value_t::string: out = Value(j.get<std::string>()); return true;
        case json::value_t::array: {
            ValueList list;
            for (const auto& e : j) {
                Value v;
                // One element that cannot be converted, such as an object, fails the whole list at
                // any depth.
                if (!jsonToValue(e, v, error)) return false;
                list.push_back(std::move(v));
            }
            out = Value(std::move(list));
            return true;
        }
        default: error = "unsupported literal value of type " + std::string(j.type_name()); return false;
    }
}

namespace {
json numberJson(double d) {
    // Whole numbers are written as integers, so 5.0 becomes 5. The limit equals 2 to the 53rd, up
    // to which a double holds every integer exactly, and it keeps the cast well inside int64_t.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.007199254740992e15) return static_cast<int64_t>(d);
    // JSON has no notation for infinity or NaN, so they become null.
    if (!std::isfinite(d)) return nullptr;
    return d;
}
}  // namespace

// The reverse of jsonToValue, except that some values lose their kind: a color becomes a list of
// four numbers and reads back as a list, and a value that fits none of the tests becomes null.
json valueToJson(const Value& v) {
    if (v.isNull()) return nullptr;
    if (auto b = v.asBool()) return *b;
    if (auto d = v.asNumber()) return numberJson(*d);
    if (auto s = v.asString()) return *s;
    if (auto c = v.asColor()) return json::array({numberJson(c->r), numberJson(c->g), numberJson(c->b), numberJson(c->a)});
    if (auto l = v.asList()) {
        json out = json::array();
        for (const auto& e : *l) out.push_back(valueToJson(e));
        return out;
    }
    return nullptr;
}

// Each call uses a fresh Parser and overwrites error, leaving it empty on success. A null result
// and a message always come together, so testing either one is enough.
ExprPtr parseExpression(const json& j, ValueType expected, std::string& error) {
    Parser p;
    auto e = p.parse(j, expected);
    error = p.error;
    return error.empty() ? e : nullptr;
}

// Accepts both filter forms and gives back the same kind of tree for each, so callers evaluate the
// result without knowing which form was written. error is set and cleared as in parseExpression.
ExprPtr parseFilter(const json& j, std::string& error) {
    Parser p;
    ExprPtr e = isExpressionFilter(j) ? p.parse(j, ValueType::Boolean) : parseLegacyFilter(p, j);
    error = p.error;
    return error.empty() ? e : nullptr;
}

}  // namespace dravo::maprender

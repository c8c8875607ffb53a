/*
 * Parses a whole text into a JsonValue tree, or gives nullopt. JsonValue holds every JSON kind in
 * one struct: its type says which field carries the value, with arrays in items and objects in
 * members keyed by name. JsonReader is a recursive-descent cursor over a string_view, and its only
 * state is that view and an offset. Parse builds a reader, reads one value from offset 0, skips
 * trailing whitespace, and accepts the result only when the cursor stands at the end. The view
 * must outlive the reader.
 */
#pragma once
// A strict little JSON reader for checking what the logger publishes: nullopt for anything that is not
// exactly one valid JSON value.
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambrevo::testing {

// One node for every JSON kind: type says which of boolean, number, text, items or members holds
// the value, and the rest keep their defaults, so a null has type Null and nothing else set.
struct JsonValue {
    enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
    // A map keeps keys sorted and unique, and the reader refuses a repeated key rather than
    // overwrite it.
    std::map<std::string, JsonValue> members;

    bool Has(const std::string& key) const { return members.count(key) != 0; }
    // at() throws std::out_of_range for a missing key, so callers check Has first when a key may
    // be absent.
    const JsonValue& operator[](const std::string& key) const { return members.at(key); }
};

class JsonReader {
public:
    static std::optional<JsonValue> Parse(std::string_view text) {
        JsonReader r(text);
        JsonValue v;
        if (!r.Value(v, 0))
            return std::nullopt;
        r.Skip();
        // Trailing whitespace is allowed and anything else is not: "1 2" reads 1, skips to offset
        // 2, and since 2 is not the length 3 it yields nullopt.
        return r.i_ == text.size() ? std::optional<JsonValue>(v) : std::nullopt;
    }

private:
    explicit JsonReader(std::string_view t) : t_(t) {}
    void Skip() {
        while (i_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[i_])))
            ++i_;
    }
    bool Word(std::string_view w) {
        if (t_.substr(i_, w.size()) != w)
            return false;
        i_ += w.size();
        return true;
    }
    bool String(std::string& out) {
        // Requires the cursor on the opening quote and leaves it just past the closing one; a raw
        // character below 0x20 makes it return false.
        if (i_ >= t_.size() || t_[i_++] != '"')
            return false;
        while (i_ < t_.size() && t_[i_] != '"') {
            const char c = t_[i_++];
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c == '\\') {
                if (i_ >= t_.size())
                    return false;
                const char e = t_[i_++];
                if (e == 'u') {
                    if (i_ + 4 > t_.size())
                        return false;
                    out += static_cast<char>(std::strtol(std::string(t_.substr(i_, 4)).c_str(), nullptr, 16));
                    i_ += 4;
                } else if (std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos) {
                    out += e;
                } else {
                    return false;
                }
            } else {
                out += c;
            }
        }
        // True only when the loop stopped at a closing quote; an unterminated string runs to the
        // end and fails here.
        return i_++ < t_.size();
    }
    bool Value(JsonValue& v, int depth) {
        Skip();
        // The top value has depth 0 and each container adds one, so a value inside 17 nested
        // containers is refused; empty input also fails here.
        if (i_ >= t_.size() || depth > 16)
            return false;
        const char c = t_[i_];
        if (c == '{') {
            v.type = JsonValue::Type::Object;
            ++i_;
            Skip();
            if (i_ < t_.size() && t_[i_] == '}')
                return ++i_, true;
            for (;;) {
                std::string key;
                Skip();
                // A repeated key inside one object makes the whole parse fail.
                if (!String(key) || v.members.count(key))
                    return false;
                Skip();
                // members[key] creates the entry, and the value is parsed straight into it.
                if (i_ >= t_.size() || t_[i_++] != ':' || !Value(v.members[key], depth + 1))
                    return false;
                Skip();
                if (i_ < t_.size() && t_[i_] == ',') {
                    ++i_;
                    continue;
                }
                return i_ < t_.size() && t_[i_++] == '}';
            }
        }
        if (c == '[') {
            v.type = JsonValue::Type::Array;
            ++i_;
            Skip();
            if (i_ < t_.size() && t_[i_] == ']')
                return ++i_, true;
            for (;;) {
                v.items.emplace_back();
                if (!Value(v.items.back(), depth + 1))
                    return false;
                Skip();
                if (i_ < t_.size() && t_[i_] == ',') {
                    ++i_;
                    continue;
                }
                return i_ < t_.size() && t_[i_++] == ']';
            }
        }
        if (c == '"')
            return v.type = JsonValue::Type::String, String(v.text);
        // Word matches a prefix only, so "truex" passes here and then fails at the caller's
        // separator or end check.
        if (Word("true"))
            return v.type = JsonValue::Type::Bool, v.boolean = true, true;
        if (Word("false"))
            return v.type = JsonValue::Type::Bool, true;
        if (Word("null"))
            return true;
        // strtod needs a terminated string, so up to 40 characters are copied. The first character
        // must be a digit or '-', which refuses "+1" and ".5" even though strtod would read them.
        // The cursor then moves by exactly what strtod consumed.
        const std::string rest(t_.substr(i_, 40));
        char* end = nullptr;
        v.number = std::strtod(rest.c_str(), &end);
        if (end == rest.c_str() || !(std::isdigit(static_cast<unsigned char>(c)) || c == '-'))
            return false;
        v.type = JsonValue::Type::Number;
        i_ += static_cast<size_t>(end - rest.c_str());
        return true;
    }

    std::string_view t_;
    size_t i_ = 0;
};

} // namespace ambrevo::testing

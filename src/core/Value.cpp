/*
 * Renders a Value and whatever it contains as indented text. Value::description() visits the
 * variant with a Describer, which calls back into description() or describe() one level deeper for
 * each nested element, so the recursion follows the nesting of the data.
 */
#include "core/Value.h"

#include <fmt/format.h>

namespace platform {

namespace {

// Escapes quotes, backslashes, newlines, tabs and carriage returns; other bytes pass unchanged.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

std::string pad(int indent)
{
    return std::string(static_cast<std::size_t>(indent) * 4, ' ');
}

struct Describer {
    int indent;
    // A true boolean reads the same as the integer 1, so the text does not reveal the kind.
    std::string operator()(bool v) const { return v ? "1" : "0"; }
    std::string operator()(std::int64_t v) const { return fmt::format("{}", v); }
    std::string operator()(double v) const { return fmt::format("{}", v); }
    std::string operator()(const std::string& v) const { return quoted(v); }
    std::string operator()(const Bytes& v) const
    {
        std::string out = "<";
        for (std::size_t i = 0; i < v.size(); ++i) {
            // A space precedes every fourth byte but the first: bytes 1 to 5 give <01020304 05>.
            if (i > 0 && i % 4 == 0) {
                out += ' ';
            }
            out += fmt::format("{:02x}", v[i]);
        }
        return out + ">";
    }
    std::string operator()(const List& v) const
    {
        std::string out = "(\n";
        for (std::size_t i = 0; i < v.size(); ++i) {
            // Commas separate the items, with none after the last.
            out += pad(indent + 1) + v[i].description(indent + 1) + (i + 1 < v.size() ? ",\n" : "\n");
        }
        return out + pad(indent) + ")";
    }
    std::string operator()(const Dictionary& v) const { return describe(v, indent); }
};

}  // namespace

std::string Value::description(int indent) const
{
    return std::visit(Describer{indent}, v_);
}

std::string describe(const Dictionary& dictionary, int indent)
{
    std::string out = "{\n";
    // The map iterates in key order, so equal dictionaries give equal text.
    for (const auto& [key, value] : dictionary) {
        out += pad(indent + 1) + quoted(key) + " = " + value.description(indent + 1) + ";\n";
    }
    return out + pad(indent) + "}";
}

}  // namespace platform

// Reads the small part of YAML that the agent writes for its receiver: block maps and
// sequences by indentation, flow sequences, plain, single- and double-quoted scalars.
// Pure functions, any thread; a text outside that subset is refused with its line number.
#pragma once

#include "agent/base/errors.hpp"

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumar::tools {

class YamlError : public Error {
public:
    using Error::Error;
    std::string kind() const override { return "YamlError"; }
};

struct YamlNode {
    enum class Type { NONE, SCALAR, MAP, SEQ };
    Type type = Type::NONE;
    std::string scalar;
    bool quoted = false;                                // a quoted scalar is always text, never yes/no or a number
    std::vector<std::pair<std::string, YamlNode>> map;  // in file order
    std::vector<YamlNode> seq;
    int line = 0;

    const YamlNode* find(std::string_view key) const;
};

YamlNode parse_yaml(std::string_view text);

}  // namespace lumar::tools

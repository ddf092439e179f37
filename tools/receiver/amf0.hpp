// AMF0 values as RTMP commands and stream metadata carry them: numbers, booleans, text,
// objects, ECMA arrays, strict arrays, null and undefined. Pure functions, any thread;
// a truncated or unknown value is refused with AmfError.
#pragma once

#include "agent/base/errors.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumar::tools {

class AmfError : public Error {
public:
    using Error::Error;
    std::string kind() const override { return "AmfError"; }
};

struct Amf {
    enum class Type { NUMBER, BOOLEAN, STRING, OBJECT, NUL, UNDEFINED, ECMA_ARRAY, STRICT_ARRAY };
    Type type = Type::NUL;
    double number = 0;
    bool boolean = false;
    std::string string;
    std::vector<std::pair<std::string, Amf>> props;  // OBJECT and ECMA_ARRAY, in order
    std::vector<Amf> items;                          // STRICT_ARRAY

    static Amf num(double v);
    static Amf flag(bool v);
    static Amf str(std::string v);
    static Amf null() { return Amf{}; }
    static Amf object(std::vector<std::pair<std::string, Amf>> p);

    const Amf* get(std::string_view key) const;
};

// Reads values until the data ends.
std::vector<Amf> amf_decode(std::string_view data);
std::string amf_encode(const std::vector<Amf>& values);

}  // namespace lumar::tools

/*
 * Reads and writes AMF0 values. Reader walks one string_view by position, checks each read against
 * the bytes left and throws AmfError when they are too few, and dispatches on each value's marker
 * byte, recursing through objects and arrays. amf_decode keeps calling it until the data ends.
 * encode mirrors the reader byte for byte, big-endian throughout. A date is read as a NUMBER and a
 * long string as a STRING, so they are written back as a number and as whichever string form the
 * length needs.
 */
#include "tools/receiver/amf0.hpp"

#include <cstdint>
#include <cstring>

namespace lumar::tools {
namespace {

// Depth 0 is a top-level value and each property or array item adds one, so a value nested 33
// levels deep is refused.
constexpr int MAX_DEPTH = 32;

class Reader {
public:
    explicit Reader(std::string_view d) : d_(d) {}
    bool done() const { return pos_ >= d_.size(); }

    uint8_t byte() {
        need(1);
        return uint8_t(d_[pos_++]);
    }
    // Reads an unsigned big-endian integer of n bytes, with n at most 4: the bytes 01 02 give 258.
    uint32_t be(int n) {
        need(size_t(n));
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | uint8_t(d_[pos_++]);
        return v;
    }
    std::string text(size_t n) {
        need(n);
        std::string s(d_.substr(pos_, n));
        pos_ += n;
        return s;
    }
    // The 8 bytes are the double's bits in big-endian order, copied into the double without any
    // numeric conversion.
    double number() {
        need(8);
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = (bits << 8) | uint8_t(d_[pos_++]);
        double v;
        std::memcpy(&v, &bits, 8);
        return v;
    }

    Amf value(int depth) {
        if (depth > MAX_DEPTH) throw AmfError("AMF0 nesting too deep");
        Amf a;
        switch (byte()) {
            case 0x00:
                a.type = Amf::Type::NUMBER;
                a.number = number();
                break;
            case 0x01:
                a.type = Amf::Type::BOOLEAN;
                a.boolean = byte() != 0;
                break;
            case 0x02:
                a.type = Amf::Type::STRING;
                a.string = text(be(2));
                break;
            case 0x0C:
                a.type = Amf::Type::STRING;
                a.string = text(be(4));
                break;
            case 0x03:
                a.type = Amf::Type::OBJECT;
                a.props = properties(depth);
                break;
            case 0x05:
                a.type = Amf::Type::NUL;
                break;
            case 0x06:
                a.type = Amf::Type::UNDEFINED;
                break;
            case 0x08:
                a.type = Amf::Type::ECMA_ARRAY;
                be(4);  // the count is advisory; the end marker closes the array
                a.props = properties(depth);
                break;
            case 0x0A: {
                a.type = Amf::Type::STRICT_ARRAY;
                uint32_t n = be(4);
                // Each item needs at least its marker byte, so a count larger than the data left
                // ends in a truncated-value error.
                for (uint32_t i = 0; i < n; ++i) a.items.push_back(value(depth + 1));
                break;
            }
            case 0x0B:  // date: milliseconds and a time zone, kept as a number
                a.type = Amf::Type::NUMBER;
                a.number = number();
                // The two time-zone bytes are read and dropped.
                be(2);
                break;
            default:
                throw AmfError("unsupported AMF0 value");
        }
        return a;
    }

private:
    void need(size_t n) const {
        // pos_ never passes the end, because every advance comes after this check, so the
        // subtraction cannot wrap.
        if (d_.size() - pos_ < n) throw AmfError("truncated AMF0 value");
    }
    std::vector<std::pair<std::string, Amf>> properties(int depth) {
        std::vector<std::pair<std::string, Amf>> out;
        while (true) {
            std::string key = text(be(2));
            // An empty key ends the object, and the marker byte 0x09 must follow it.
            if (key.empty()) {
                if (byte() != 0x09) throw AmfError("AMF0 object without end marker");
                return out;
            }
            Amf v = value(depth + 1);
            out.emplace_back(std::move(key), std::move(v));
        }
    }

    std::string_view d_;
    size_t pos_ = 0;
};

void put_be(std::string& out, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out += char((v >> (8 * i)) & 0xFF);
}

void put_key(std::string& out, const std::string& s) {
    put_be(out, s.size(), 2);
    out += s;
}

void encode(std::string& out, const Amf& a) {
    switch (a.type) {
        case Amf::Type::NUMBER: {
            out += char(0x00);
            uint64_t bits;
            std::memcpy(&bits, &a.number, 8);
            put_be(out, bits, 8);
            break;
        }
        case Amf::Type::BOOLEAN:
            out += char(0x01);
            out += char(a.boolean ? 1 : 0);
            break;
        case Amf::Type::STRING:
            // A string longer than 65535 bytes does not fit a 2-byte length, so it goes out as a
            // long string with a 4-byte length; a 70000-byte string is one example.
            if (a.string.size() > 0xFFFF) {
                out += char(0x0C);
                put_be(out, a.string.size(), 4);
            } else {
                out += char(0x02);
                put_be(out, a.string.size(), 2);
            }
            out += a.string;
            break;
        case Amf::Type::OBJECT:
        case Amf::Type::ECMA_ARRAY:
            if (a.type == Amf::Type::OBJECT) {
                out += char(0x03);
            } else {
                out += char(0x08);
                // The count written is the number of properties, although the reader here ignores
                // it.
                put_be(out, a.props.size(), 4);
            }
            for (const auto& [k, v] : a.props) {
                put_key(out, k);
                encode(out, v);
            }
            // The empty key (two zero bytes) and the 0x09 marker, which is what properties() waits
            // for.
            out += std::string("\0\0\x09", 3);
            break;
        case Amf::Type::NUL:
            out += char(0x05);
            break;
        case Amf::Type::UNDEFINED:
            out += char(0x06);
            break;
        case Amf::Type::STRICT_ARRAY:
            out += char(0x0A);
            put_be(out, a.items.size(), 4);
            for (const auto& v : a.items) encode(out, v);
            break;
    }
}

}  // namespace

Amf Amf::num(double v) {
    Amf a;
    a.type = Type::NUMBER;
    a.number = v;
    return a;
}

Amf Amf::flag(bool v) {
    Amf a;
    a.type = Type::BOOLEAN;
    a.boolean = v;
    return a;
}

Amf Amf::str(std::string v) {
    Amf a;
    a.type = Type::STRING;
    a.string = std::move(v);
    return a;
}

Amf Amf::object(std::vector<std::pair<std::string, Amf>> p) {
    Amf a;
    a.type = Type::OBJECT;
    a.props = std::move(p);
    return a;
}

const Amf* Amf::get(std::string_view key) const {
    // A linear search that returns the first property with this key, or null. The pointer stays
    // valid only while this value's props is unchanged.
    for (const auto& [k, v] : props)
        if (k == key) return &v;
    return nullptr;
}

std::vector<Amf> amf_decode(std::string_view data) {
    Reader r(data);
    // Each value starts at depth 0. If any value fails, the exception discards every value read so
    // far.
    std::vector<Amf> out;
    while (!r.done()) out.push_back(r.value(0));
    return out;
}

std::string amf_encode(const std::vector<Amf>& values) {
    std::string out;
    for (const auto& v : values) encode(out, v);
    return out;
}

}  // namespace lumar::tools

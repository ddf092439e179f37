// One regular expression over UTF-8 text through PCRE2 in UTF and UCP mode, so that \w
// and \d know Cyrillic and look-behind works. Compiled once; searching is const and safe
// from any thread (each search makes its own match data).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumar {

// One match: the whole match and each group, as offsets into the searched text; a group
// that took no part is nullopt.
struct RegexMatch {
    struct Span {
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    std::vector<std::optional<Span>> groups;

    std::size_t begin() const { return groups[0]->begin; }
    std::size_t end() const { return groups[0]->end; }
    // The text of a group, empty when it took no part.
    std::string group(std::string_view text, std::size_t index) const;
};

class Regex {
public:
    // Throws std::invalid_argument for a pattern PCRE2 refuses (a programming error).
    explicit Regex(std::string_view pattern, bool caseless = false);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    // The first match at or after `start`.
    std::optional<RegexMatch> search(std::string_view text, std::size_t start = 0) const;
    // Every match that does not overlap the one before, left to right.
    std::vector<RegexMatch> all(std::string_view text) const;
    // Whether the whole text matches.
    bool whole(std::string_view text) const;

private:
    std::optional<RegexMatch> run(std::string_view text, std::size_t start, std::uint32_t options) const;

    struct Code;
    std::unique_ptr<Code> code_;
};

}  // namespace lumar

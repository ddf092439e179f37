/*
 * Wraps PCRE2. The constructor compiles the pattern once, and run is the single matching routine;
 * search, all and whole call it with different start offsets and anchoring options. run makes
 * match data sized from the pattern on every call, so concurrent searches on one Regex share no
 * mutable state. It turns PCRE2's offset vector into RegexMatch spans, with groups that took no
 * part given as nullopt.
 */
#include "agent/base/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

namespace lumar {

// Kept behind a pointer so that only this file sees PCRE2's types.
struct Regex::Code {
    pcre2_code* compiled = nullptr;
    ~Code() { pcre2_code_free(compiled); }
};

namespace {

struct MatchData {
    explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
    ~MatchData() { pcre2_match_data_free(data); }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
    pcre2_match_data* data;
};

// Invalid UTF-8 is skipped over instead of failing the search: people paste anything,
// and a broken byte must not make a key go unrecognised.
constexpr std::uint32_t COMPILE_OPTIONS = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;

}  // namespace

std::string RegexMatch::group(std::string_view text, std::size_t index) const {
    // An index past the group count and a group that took no part both give an empty string, the
    // same as a group that matched empty text.
    if (index >= groups.size() || !groups[index]) return {};
    return std::string(text.substr(groups[index]->begin, groups[index]->end - groups[index]->begin));
}

Regex::Regex(std::string_view pattern, bool caseless) : code_(std::make_unique<Code>()) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    std::uint32_t options = COMPILE_OPTIONS | (caseless ? PCRE2_CASELESS : 0);
    code_->compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error,
                                    &offset, nullptr);
    // The offset is where PCRE2 stopped in the pattern; the pattern text itself is not put into
    // the message.
    if (!code_->compiled) throw std::invalid_argument("regex does not compile at " + std::to_string(offset));
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<RegexMatch> Regex::search(std::string_view text, std::size_t start) const {
    return run(text, start, 0);
}

std::optional<RegexMatch> Regex::run(std::string_view text, std::size_t start, std::uint32_t options) const {
    // A start equal to the size is allowed, so an empty match at the very end can still be found.
    if (start > text.size()) return std::nullopt;
    MatchData match(code_->compiled);
    int rc = pcre2_match(code_->compiled, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, options,
                         match.data, nullptr);
    // rc is one more than the highest group that was set; no match or an error gives a value below
    // one, and both cases yield nullopt.
    if (rc <= 0) return std::nullopt;
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.data);
    std::uint32_t pairs = pcre2_get_ovector_count(match.data);
    RegexMatch out;
    for (std::uint32_t i = 0; i < pairs; ++i) {
        // Pairs at or past rc are reported as unset rather than read from the vector.
        if (i >= static_cast<std::uint32_t>(rc) || ovector[2 * i] == PCRE2_UNSET) {
            out.groups.emplace_back(std::nullopt);
        } else {
            out.groups.emplace_back(RegexMatch::Span{ovector[2 * i], ovector[2 * i + 1]});
        }
    }
    return out;
}

std::vector<RegexMatch> Regex::all(std::string_view text) const {
    std::vector<RegexMatch> out;
    std::size_t at = 0;
    while (auto found = search(text, at)) {
        // After an empty match the next search starts one byte later, or it would find the same
        // empty match forever: "x*" on "ab" matches empty at 0, then the search resumes from 1.
        at = found->end() > found->begin() ? found->end() : found->end() + 1;
        out.push_back(std::move(*found));
        // at can pass the size only after an empty match at the very end: an empty match at 2 in
        // "ab" gives 3 and stops the loop.
        if (at > text.size()) break;
    }
    return out;
}

bool Regex::whole(std::string_view text) const {
    // Anchoring at both ends makes PCRE2 try only matches that cover the whole text, so an
    // alternative matching a shorter prefix cannot hide a full match.
    return run(text, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED).has_value();
}

}  // namespace lumar

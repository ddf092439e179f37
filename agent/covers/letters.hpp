// Unicode steps of typesetting: composed form, case mapping, trimming and splitting a
// text into words and letters. Pure functions over UTF-8; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumar::covers {

// Composed form (NFC): "е" + U+0308 becomes "ё", so fonts find one glyph per letter and
// lengths count letters as people see them. Invalid bytes become U+FFFD.
std::string composed(std::string_view text);
std::string upper(std::string_view text);
std::string lower(std::string_view text);
// Removes Unicode white space from both ends.
std::string trim_unicode(std::string_view text);
// Words split at any white space, empty ones dropped.
std::vector<std::string> words(std::string_view text);
// Runs of white space made one space, none at the ends, none after an opening bracket or
// quote and none before a closing one or a mark of punctuation: "( Слово , да )" gives
// "(Слово, да)".
std::string tidy_spaces(std::string_view text);
// The text's code points, each as its own UTF-8 string.
std::vector<std::string> code_points(std::string_view text);
// The text with one space put between every two characters ("А Б В").
std::string spaced(std::string_view text);
// Number of code points.
std::size_t letters(std::string_view text);

}  // namespace lumar::covers

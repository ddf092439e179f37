/*
 * Holds the page's inline SVG drawings as constant strings: the logo, exported for the header, and
 * card icons kept in this file and reached only through icon(), which maps a card id to its
 * drawing. Every drawing carries aria-hidden, so screen readers skip it. The card icons paint with
 * currentColor and so take whatever colour the style gives their tile, while the logo sets its own
 * fill and stroke.
 */
#include "agent/local/page_icons.hpp"

namespace lumar::local::icons {

// Outside the unnamed namespace because the header declares it extern; its class lets the style
// sheet size it apart from the card icons, which carry none.
const char* const LOGO =
    "<svg class=\"logo\" viewBox=\"0 0 64 64\" aria-hidden=\"true\"><circle cx=\"32\" cy=\"32\" r=\"30\" "
    "fill=\"#ffc24b\" stroke=\"#0e1117\" stroke-width=\"3\"/><g stroke=\"#0e1117\" stroke-linecap=\"round\" "
    "fill=\"none\"><path d=\"M32 52V24\" stroke-width=\"6\"/><path d=\"M32 24V13\" stroke-width=\"5\"/><path "
    "d=\"M32 31L24 22M32 31L40 22M32 40L20 31M32 40L44 31M32 49L22 40M32 49L42 40\" stroke-width=\"5\"/></g></svg>";

namespace {

// Adding a card icon takes a constant here and a matching branch in icon().
const char* const PAIR =
    "<svg viewBox=\"0 0 24 24\" aria-hidden=\"true\"><path fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" "
    "stroke-linecap=\"round\" d=\"M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 "
    "0 0 5.7 5.7l1-1\"/></svg>";
const char* const YOUTUBE =
    "<svg viewBox=\"0 0 24 24\" aria-hidden=\"true\"><rect x=\"2\" y=\"5\" width=\"20\" height=\"14\" rx=\"4\" "
    "fill=\"currentColor\"/><path d=\"M10 9v6l5-3z\" fill=\"#fff\"/></svg>";
const char* const RUTUBE =
    "<svg viewBox=\"0 0 24 24\" aria-hidden=\"true\"><path fill=\"currentColor\" d=\"M5 4h9a5 5 0 0 1 1.6 9.7L19 "
    "20h-4.3l-3-6H9v6H5zm4 3.5V11h4.5a1.75 1.75 0 0 0 0-3.5z\"/></svg>";
const char* const VK =
    "<svg viewBox=\"0 0 24 24\" aria-hidden=\"true\"><path fill=\"currentColor\" d=\"M3 7h3.2c.2 4 1.9 5.8 3.3 "
    "6.1V7h3v3.5c1.4-.2 2.8-1.8 3.3-3.5h3c-.5 2.4-2.2 4.1-3.4 4.8 1.2.6 3.2 2.1 3.9 4.7h-3.3c-.6-1.7-2-3.1-3.5-3.3v3.3"
    "h-.4C6.9 16.5 3.2 13.1 3 7z\"/></svg>";
const char* const OBS =
    "<svg viewBox=\"0 0 24 24\" aria-hidden=\"true\"><circle cx=\"12\" cy=\"12\" r=\"9\" fill=\"none\" "
    "stroke=\"currentColor\" stroke-width=\"2\"/><circle cx=\"12\" cy=\"8\" r=\"2.2\" fill=\"currentColor\"/><circle "
    "cx=\"8.5\" cy=\"14\" r=\"2.2\" fill=\"currentColor\"/><circle cx=\"15.5\" cy=\"14\" r=\"2.2\" "
    "fill=\"currentColor\"/></svg>";
const char* const AIR =
    "<svg viewBox=\"0 0 24 24\" aria-hidden=\"true\"><circle cx=\"12\" cy=\"12\" r=\"3\" fill=\"currentColor\"/><path "
    "fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" d=\"M7.8 7.8a6 6 0 0 0 0 8.4M16.2 "
    "7.8a6 6 0 0 1 0 8.4M5 5a10 10 0 0 0 0 14M19 5a10 10 0 0 1 0 14\"/></svg>";
const char* const IMAGE =
    "<svg viewBox=\"0 0 24 24\" aria-hidden=\"true\"><rect x=\"3\" y=\"5\" width=\"18\" height=\"14\" rx=\"2\" "
    "fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\"/><circle cx=\"9\" cy=\"10\" r=\"1.8\" "
    "fill=\"currentColor\"/><path d=\"M4 18l5-5 3 3 3-4 5 6\" fill=\"none\" stroke=\"currentColor\" "
    "stroke-width=\"2\" stroke-linejoin=\"round\"/></svg>";
const char* const DOT =
    "<svg viewBox=\"0 0 24 24\" aria-hidden=\"true\"><circle cx=\"12\" cy=\"12\" r=\"5\" fill=\"currentColor\"/></svg>";

}  // namespace

// Compares the id with each known name in turn, exactly and case-sensitively, so "YouTube" or an
// empty id falls through to the dot. The pointer refers to a string literal and stays valid for
// the whole run.
const char* icon(std::string_view id) {
    if (id == "pair") return PAIR;
    if (id == "youtube") return YOUTUBE;
    if (id == "rutube") return RUTUBE;
    if (id == "vk") return VK;
    if (id == "obs") return OBS;
    if (id == "air") return AIR;
    if (id == "image") return IMAGE;
    return DOT;
}

}  // namespace lumar::local::icons

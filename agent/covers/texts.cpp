/*
 * Defines the prompt texts that texts.hpp declares: six full background prompts, six short
 * background phrases and one edit prompt with {bg} and {side} slots. Four of the full prompts end
 * with the same exclusion clause. That clause is pasted in by a local macro through literal
 * concatenation. A static_assert checks the macro against the header's NO_TEXT, so the two copies
 * of that wording cannot drift apart.
 */
#include "agent/covers/texts.hpp"

namespace lumar::covers {

// This is a macro rather than NO_TEXT itself because only adjacent string literals can be joined
// into one constant at compile time, and a constexpr string_view cannot be appended that way. It
// is undefined once the prompts are built.
#define LUMAR_NO_TEXT "no people, no text, no words, no letters, no watermark"
// Comparing string_views compares their contents, so editing one wording without the other stops
// the build here.
static_assert(NO_TEXT == LUMAR_NO_TEXT);

const std::string_view PROMPT_PREACH =
    "Professional dark sermon thumbnail background: deep charcoal and navy studio gradient, soft golden rim "
    "light, gentle volumetric light rays from the top corner, subtle blurred dark auditorium bokeh, clean empty "
    "left half for bold text, cinematic, 16:9, " LUMAR_NO_TEXT;
const std::string_view PROMPT_PRAISE =
    "Bright worship concert stage background: soft blue and white stage lighting, light beams and subtle palm "
    "leaf shadows, gentle haze, airy elegant atmosphere, blurred stage bokeh, clear space on the left for text, "
    "cinematic photo, 16:9, " LUMAR_NO_TEXT;
const std::string_view PROMPT_GRADIENT =
    "Deep blue concert stage background with colorful gradient glow: violet, magenta and teal light accents, "
    "dramatic beams, atmospheric haze, dark blue vignette, blurred concert bokeh, cinematic, 16:9, " LUMAR_NO_TEXT;
// Unlike the prompts around it, this one and PROMPT_NATURE do not end with LUMAR_NO_TEXT. They
// keep people out of close-up or the foreground instead of forbidding them outright, and they drop
// the watermark clause.
const std::string_view PROMPT_BIBLE =
    "Classical oil painting in the style of old masters, dramatic chiaroscuro lighting, biblical landscape with "
    "ancient architecture and distant figures, rich warm palette, cinematic composition, 16:9, no people in "
    "close-up, no text, no words, no letters";
const std::string_view PROMPT_MINIMAL =
    "Minimalist still life on a dark background, a single object in close-up: a wooden cross or an open old book "
    "or a burning candle, soft dramatic side light, deep shadows, cinematic, 16:9, " LUMAR_NO_TEXT;
const std::string_view PROMPT_NATURE =
    "Majestic landscape at sunrise: mountains, a wide field and a calm river, soft morning mist, warm light on "
    "the horizon, cinematic wide angle, photorealistic, 16:9, no people in foreground, no text, no words, no "
    "letters";

#undef LUMAR_NO_TEXT

// The short phrases carry no exclusion clause of their own. Each is a noun phrase starting with
// "a", so it reads on after a lead-in such as EDIT_PROMPT's "with {bg}".
const std::string_view BG_SHORT_PREACH =
    "a dark navy and charcoal studio gradient with soft golden rim light and gentle volumetric light rays from "
    "the top corner";
const std::string_view BG_SHORT_PRAISE =
    "a bright elegant worship stage: very light blue and white tones, bright white spotlights with soft lens "
    "glow, subtle palm leaf shadows, light haze, clean and airy, mostly out of focus";
const std::string_view BG_SHORT_GRADIENT =
    "a deep dark blue concert atmosphere: soft out-of-focus bokeh stage lights far in the background, subtle "
    "smoky depth, muted violet and teal accents, moody professional music-video look, no bright beams";
const std::string_view BG_SHORT_BIBLE =
    "a classical oil painting landscape in the style of old masters with dramatic chiaroscuro light";
const std::string_view BG_SHORT_MINIMAL = "a minimalist dark background with soft dramatic side light and deep shadows";
const std::string_view BG_SHORT_NATURE = "a majestic sunrise landscape: mountains, wide field, calm river, soft morning mist";

// Holds exactly two brace slots, {bg} and {side}, and no other braces. {side} only decides
// placement for a person facing the camera; a person facing either way is put on the opposite
// side, leaving about 60 percent of the width empty in front of their gaze.
const std::string_view EDIT_PROMPT =
    "Replace the entire background of this photo with {bg}. If the photo contains multiple people, use ONLY the "
    "main person in the foreground. Keep the person's identity intact: same face and facial features, same body "
    "proportions and scale (never stretch, slim or distort), same pose, clothing and microphone. Integrate the "
    "person naturally: color-grade the person and the new background TOGETHER so the result looks like one "
    "professional photograph — matched color temperature, matched contrast, shared ambient light, and a soft "
    "natural shadow under/behind the person. STRICTLY FORBIDDEN: any glow, halo, aura, neon rim or bright "
    "outline around the person — the edges must look like a normal photo. Skin tones stay natural, and the "
    "person's outline must NOT be brighter than the surrounding background — no light edges, soft photographic "
    "edge falloff only. COMPOSITION RULE (follow exactly): first determine which direction the person is facing "
    "or looking in the photo. If they face LEFT — place them at the RIGHT side of the frame. If they face RIGHT — "
    "place them at the LEFT side. The open empty space must always be IN FRONT of their face (in their gaze "
    "direction), never behind their back. If they face the camera straight — place them {side}. The person is "
    "in the foreground, sharp, and occupies only about 40 percent of the frame width, close to the edge — the "
    "remaining 60 percent of the frame stays completely clear and uncluttered for a large text overlay. Wide "
    "16:9 composition. No text, no words, no letters.";

}  // namespace lumar::covers

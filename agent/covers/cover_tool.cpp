/*
 * Makes a cover for a title. CoverTool::run checks the title and subtitle first. With no API key
 * it draws a template cover. With a key it asks the image service for a background, polls until
 * the task ends, downloads the picture and sets the text over it. Blocking steps (fonts, uploads,
 * service calls, downloads, JPEG encoding) run on the thread pool through on_worker while the
 * coroutine waits. make_cover wraps run: it reads the key from the vault, builds a Job and a
 * ToolContext, and returns the path of the photo that run produces.
 */
#include "agent/covers/cover_tool.hpp"

#include <chrono>

#include "agent/base/log.hpp"
#include "agent/base/text.hpp"
#include "agent/covers/backgrounds.hpp"
#include "agent/covers/compose.hpp"
#include "agent/covers/letters.hpp"
#include "agent/covers/texts.hpp"
#include "agent/covers/typeset.hpp"

namespace lumar::covers {

namespace {

constexpr std::string_view TOOL_LOG = "lumar.kie";
// Limits are counted by letters() on text already passed through cleaned().
constexpr std::size_t MAX_TITLE = 90;
constexpr std::size_t MAX_SUBTITLE = 60;
constexpr std::string_view RIGHT_HALF = "on the right half of the frame";

using nlohmann::json;

// A text field of a JSON object, or the fallback when it is missing or not a text.
std::string input_text(const json& input, const char* key, std::string fallback = {}) {
    // A key holding a number or null also gives the fallback, so {"style": null} means preach.
    auto it = input.find(key);
    return it != input.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// People's words in composed form and trimmed, so that a "й" typed as two code points is
// one letter for the limits and one glyph on the cover.
std::string cleaned(std::string_view text) { return trim_unicode(composed(text)); }

const Style& style_for(std::string_view key) {
    // "light" is accepted as another name for preach; any other unknown key ends in the error
    // below.
    const std::string_view wanted = key == "light" ? std::string_view("preach") : key;
    for (const Style& s : presets())
        if (s.key == wanted) return s;
    // The error lists every preset as key («label»), comma-separated, after UNKNOWN_STYLE.
    std::string text(UNKNOWN_STYLE);
    bool first = true;
    for (const Style& s : presets()) {
        text += fmt::format("{}{} («{}»)", first ? "" : ", ", s.key, s.label);
        first = false;
    }
    throw ToolError(text);
}

std::string replaced(std::string text, std::string_view what, std::string_view with) {
    // The search resumes after the inserted text, so a replacement that itself contains `what` is
    // not expanded again and the loop ends.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

}  // namespace

const std::vector<Style>& presets() {
    static const std::vector<Style> PRESETS = {
        {"preach", "Проповедь", StyleLayout::banner, "on the right half of the frame, from the waist up",
         PROMPT_PREACH, BG_SHORT_PREACH},
        {"praise", "Прославление", StyleLayout::serif, RIGHT_HALF, PROMPT_PRAISE, BG_SHORT_PRAISE},
        {"gradient", "Градиент", StyleLayout::gradient, "in the center of the frame", PROMPT_GRADIENT,
         BG_SHORT_GRADIENT},
        {"bible", "Библейская сцена", StyleLayout::plain, RIGHT_HALF, PROMPT_BIBLE, BG_SHORT_BIBLE},
        {"minimal", "Минимализм", StyleLayout::plain, RIGHT_HALF, PROMPT_MINIMAL, BG_SHORT_MINIMAL},
        {"nature", "Природа", StyleLayout::plain, RIGHT_HALF, PROMPT_NATURE, BG_SHORT_NATURE},
    };
    return PRESETS;
}

Model model_for(std::string_view key) {
    // Only "pro" picks the model costing 18; any other key, including the default "std", costs 12.
    if (key == "pro") return {"nano-banana-pro", 18};
    return {"nano-banana-2", 12};
}

CoverTool::CoverTool(asio::thread_pool& pool, KieOptions kie, PictureLimits limits)
    : pool_(pool), kie_(std::move(kie)), limits_(limits) {}

awaitable<ToolResult> CoverTool::run(const Job& job, const ToolContext& ctx) const {
    const std::string title = cleaned(input_text(job.input, "title"));
    const std::string subtitle = cleaned(input_text(job.input, "subtitle"));
    // Checks run before any work, in this order: empty title, title over 90 letters, subtitle over
    // 60; an unknown style then throws as well, still before any service call.
    if (title.empty()) throw ToolError(std::string(NEED_TITLE));
    if (letters(title) > MAX_TITLE) throw ToolError(std::string(TITLE_TOO_LONG));
    if (letters(subtitle) > MAX_SUBTITLE) throw ToolError(std::string(SUBTITLE_TOO_LONG));
    const Style& style = style_for(input_text(job.input, "style", "preach"));
    const std::string model_key = input_text(job.input, "model", "std");
    std::optional<std::filesystem::path> ref;
    if (std::string r = input_text(job.input, "ref_path"); !r.empty()) ref = std::filesystem::path(r);

    auto config = [&](const char* key) {
        auto it = ctx.config.find(key);
        return it == ctx.config.end() ? std::string() : it->second;
    };
    const std::string key(text::trim(config(KIE_AI_API_KEY)));
    const std::filesystem::path fonts_dir = std::filesystem::path(config(ROOT_DIR)) / "assets" / "fonts";
    const std::filesystem::path cover = ctx.workdir / "cover.jpg";

    ToolResult result;
    // Without a key the template path is taken and nothing is sent to the service;
    // result.cost_credits keeps its default.
    if (key.empty()) {
        co_await on_worker(pool_, [&] {
            const auto fonts = Fonts::load(fonts_dir);
            // The design comes from the cleaned title, so the same title always gets the same
            // template; JPEG quality is 92.
            save_jpeg(to_vips(template_cover(*fonts, choose_design(title), title, subtitle)), cover, 92);
            return 0;
        });
        result.messages.push_back({.type = "photo", .path = cover, .caption = fmt::format(CAPTION_TEMPLATE, title)});
        co_return result;
    }

    const KieClient client(kie_, key);
    const std::filesystem::path background =
        co_await generated_background(client, style, model_key, ref, ctx.workdir, result.cost_credits);
    co_await on_worker(pool_, [&] {
        const auto fonts = Fonts::load(fonts_dir);
        vips::VImage framed;
        try {
            // The crop is anchored at 0.5. A download that is not a picture reaches the user only
            // as RESULT_NOT_FETCHED, and the detail goes to the log.
            framed = load_filled(background, W, H, 0.5, limits_);
        } catch (const PictureError& e) {
            log::warning(TOOL_LOG, "Kie: результат не картинка ({})", e.what());
            throw ToolError(std::string(RESULT_NOT_FETCHED));
        }
        save_jpeg(to_vips(generated_cover(*fonts, framed, style.layout, title, subtitle)), cover, 92);
        return 0;
    });
    result.messages.push_back(
        {.type = "photo", .path = cover, .caption = fmt::format(CAPTION_GENERATED, title, style.label)});
    co_return result;
}

awaitable<std::filesystem::path> CoverTool::generated_background(const KieClient& client, const Style& style,
                                                                 std::string_view model_key,
                                                                 const std::optional<std::filesystem::path>& ref,
                                                                 const std::filesystem::path& workdir,
                                                                 double& cost) const {
    std::error_code ec;
    // A reference path that is missing or cannot be checked (the error goes into ec) falls back to
    // generation from the style prompt.
    const bool with_photo = ref && std::filesystem::is_regular_file(*ref, ec);
    json input;
    Model model = model_for(model_key);
    if (with_photo) {
        const std::string url = co_await on_worker(pool_, [&] { return client.upload_file(*ref); });
        input = {{"prompt", replaced(replaced(std::string(EDIT_PROMPT), "{bg}", style.bg_short), "{side}",
                                     style.ref_side)},
                 {"image_input", json::array({url})},
                 {"aspect_ratio", "16:9"},
                 {"resolution", "2K"},
                 {"output_format", "png"}};
        // Photo edits always use EDIT_MODEL, so the model key matters only without a photo, and
        // the cost charged is EDIT_MODEL's.
        model = EDIT_MODEL;
    } else {
        input = {{"prompt", style.prompt}, {"output_format", "png"}, {"aspect_ratio", "16:9"}, {"resolution", "2K"}};
    }
    const std::string task_id = co_await on_worker(pool_, [&] { return client.create_task(model.name, input); });

    // The deadline starts after the task is created, so upload and creation time do not count
    // against task_limit.
    const auto deadline = std::chrono::steady_clock::now() + client.options().task_limit;
    json result;
    for (;;) {
        const TaskState state = co_await on_worker(pool_, [&] { return client.task_state(task_id); });
        if (state.state == "success") {
            // Parsing without exceptions turns malformed JSON into a discarded value, which fails
            // is_object and becomes RESULT_UNREADABLE.
            result = json::parse(state.result_json, nullptr, false);
            if (!result.is_object()) throw ToolError(std::string(RESULT_UNREADABLE));
            break;
        }
        if (state.state == "fail") {
            // The log gets the service's message, else its code, else LOG_NO_DETAILS; the user
            // sees only GENERATION_FAILED.
            const std::string reason = !state.fail_msg.empty()    ? state.fail_msg
                                       : !state.fail_code.empty() ? state.fail_code
                                                                  : std::string(LOG_NO_DETAILS);
            log::warning(TOOL_LOG, LOG_TASK_FAILED, reason);
            throw ToolError(std::string(GENERATION_FAILED));
        }
        // Gives up before a sleep that would end past the deadline, instead of sleeping and
        // checking once more.
        if (std::chrono::steady_clock::now() + client.options().poll > deadline)
            throw ToolError(std::string(GENERATION_SLOW));
        co_await sleep_for(client.options().poll);
    }

    auto urls = result.find("resultUrls");
    // Only the first URL is used, and it must be a string in a non-empty array.
    if (urls == result.end() || !urls->is_array() || urls->empty() || !urls->front().is_string())
        throw ToolError(std::string(NO_RESULT_URLS));
    const std::string url = urls->front().get<std::string>();
    const std::filesystem::path dest = workdir / "bg.png";
    co_await on_worker(pool_, [&] {
        client.download(url, dest);
        return 0;
    });
    // Cost is set only after the download succeeds, so any failure above leaves the caller's cost
    // unchanged.
    cost = model.cost;
    co_return dest;
}

std::string own_key(secrets::Vault& vault) {
    const std::optional<json> record = vault.get("ai");
    // A missing record, one that is not an object, or a missing or non-string api_key all give an
    // empty key.
    if (!record || !record->is_object()) return {};
    return std::string(text::trim(input_text(*record, "api_key")));
}

bool has_key(secrets::Vault& vault) { return !own_key(vault).empty(); }

awaitable<std::filesystem::path> make_cover(const CoverTool& tool, secrets::Vault& vault,
                                            const std::filesystem::path& root_dir,
                                            const std::filesystem::path& workdir, CoverRequest request) {
    // Kept out of any expression with temporaries: GCC 12 destroys those twice around a co_await.
    std::string key;
    // template_only skips the vault read, so the key stays empty and run takes the template path.
    if (!request.template_only) key = co_await on_worker(tool.pool(), [&] { return own_key(vault); });
    ToolContext ctx;
    ctx.config[KIE_AI_API_KEY] = std::move(key);
    ctx.config[ROOT_DIR] = root_dir.string();
    ctx.workdir = workdir;
    Job job{0, 0, std::string(CoverTool::NAME), json::object()};
    job.input = {{"title", request.title},
                 {"subtitle", request.subtitle},
                 {"style", request.style},
                 {"model", request.model}};
    if (request.ref_path) job.input["ref_path"] = request.ref_path->string();
    const ToolResult result = co_await tool.run(job, ctx);
    // Both of run's success paths add a photo message; its path is the cover, and a result without
    // one throws below.
    for (const Message& m : result.messages)
        if (m.type == "photo") co_return m.path;
    throw std::runtime_error(std::string(NO_PICTURE_RETURNED));
}

}  // namespace lumar::covers

// Values typed on the settings page: VK's key or community, RUTUBE's session values, the
// Google project file, and the church's own image-service key. They go through the same
// parse rules and the same finishing as values given to the bot.
#include <spdlog/fmt/fmt.h>

#include <algorithm>
#include <functional>

#include "agent/base/errors.hpp"
#include "agent/base/text.hpp"
#include "agent/bot/connect/page_values.hpp"
#include "agent/bot/connect/setup.hpp"
#include "agent/bot/connect/youtube_setup.hpp"
#include "agent/bot/page/page_bridge.hpp"
#include "agent/bot/page/page_texts.hpp"
#include "agent/bot/secrets/lock.hpp"
#include "agent/bot/secrets/seal.hpp"
#include "agent/bot/secrets/setup_parse.hpp"
#include "agent/platforms/google_signin.hpp"
#include "agent/platforms/platform.hpp"
#include "agent/platforms/vk_values.hpp"
#include "agent/secrets/crypto.hpp"
#include "agent/secrets/platform_config.hpp"
#include "agent/secrets/vault.hpp"

namespace lumar::bot {

namespace {

// Vault section of the image-service record; store_image_key replaces only its api_key and keeps
// any other fields.
constexpr const char* IMAGE_SECTION = "ai";
// Inclusive bounds for image_key_shaped: a 16-character key passes, while 15 or 257 characters
// fail.
constexpr std::size_t IMAGE_KEY_MIN = 16;
constexpr std::size_t IMAGE_KEY_MAX = 256;

// Flattens the page's fields into a JSON object of strings, the shape vk_text and rutube_text
// read.
json as_fields(const PageFields& fields) {
    json out = json::object();
    for (const auto& [name, value] : fields) out[name] = value;
    return out;
}

// A missing field gives an empty string, and surrounding whitespace is trimmed, so a blank field
// also ends up empty.
std::string field(const PageFields& fields, const char* name) {
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : std::string(text::trim_white(it->second));
}

// VK's stored record; empty when none or unreadable.
json vk_stored(app::Agent* agent) {
    try {
        auto record = agent->vault().get(platforms::VK);
        return record && record->is_object() ? *record : json::object();
    } catch (const std::exception&) {
        return json::object();
    }
}

bool vk_bound(app::Agent* agent) {
    auto bound = agent->bound();
    return std::find(bound.begin(), bound.end(), platforms::VK) != bound.end();
}

// Shared tail of the platform entries. finish_setup runs with the owner's chat and id, each 0 when
// there is no owner, and with no dialog. The page sees `ok` only if the platform connected;
// otherwise it hears KEYS_NOT_LIVE.
awaitable<PageReply> finished(Env& env, std::string platform, json values, std::string ok) {
    std::int64_t chat = owner_chat(env).value_or(0);
    std::int64_t user = owner_id(env).value_or(0);
    bool connected = co_await finish_setup(env, chat, user, nullptr, std::move(platform), std::move(values));
    if (!connected) throw UserError(KEYS_NOT_LIVE);
    co_return PageReply{ok};
}

awaitable<PageReply> vk_key_in(Env& env, const PageFields& fields) {
    auto given = vk_text(as_fields(fields));
    auto parsed = parse(platforms::VK, given.text);
    // The typed text is wiped right after parsing and before the possible throw, so it does not
    // linger in this string.
    secrets::wipe_string(given.text);
    if (!parsed.ok) throw UserError(KEYS_BAD_VK);
    json values = std::move(*parsed.secret);
    json stored = vk_stored(env.ctx.agent.get());
    auto community = platforms::community_id(given.group);
    // The community comes from the page's group field when it parses; otherwise it comes from the
    // stored record's group_id.
    std::string group = community ? community.value : as_text(stored.value("group_id", json()));
    bool key = values.contains("stream_key");
    if (key && group.empty()) throw UserError(KEYS_NEED_GROUP);
    // Without a stream key the mode is token. With one, the mode stays key only when VK is already
    // bound in key mode, and otherwise it becomes dress. For example, a first VK setup with a key
    // and a group link gives mode dress with that group.
    if (!key) {
        values["mode"] = "token";
    } else {
        bool by_key = vk_bound(env.ctx.agent.get()) && secrets::vk_mode(stored) == "key";
        values["mode"] = by_key ? "key" : "dress";
    }
    if (!group.empty()) values["group_id"] = group;
    std::string platform = platforms::VK;
    std::string ok = KEYS_VK_OK;
    co_return co_await finished(env, std::move(platform), std::move(values), std::move(ok));
}

awaitable<PageReply> vk_group_in(Env& env, const PageFields& fields) {
    // A community link alone connects in miniapp mode; a link that community_id cannot read is
    // refused before anything is saved.
    auto community = platforms::community_id(field(fields, "group"));
    if (!community) throw UserError(KEYS_BAD_GROUP);
    json values = {{"mode", "miniapp"}, {"group_id", community.value}};
    std::string platform = platforms::VK;
    std::string ok = KEYS_VK_GROUP_OK;
    co_return co_await finished(env, std::move(platform), std::move(values), std::move(ok));
}

awaitable<PageReply> rutube_in(Env& env, const PageFields& fields) {
    std::string text = rutube_text(as_fields(fields));
    auto parsed = parse(platforms::RUTUBE, text);
    secrets::wipe_string(text);
    // RUTUBE's parser carries its own message for people, and the page shows it as is.
    if (!parsed.ok) throw UserError(parsed.message);
    std::string platform = platforms::RUTUBE;
    std::string ok = KEYS_RT_OK;
    co_return co_await finished(env, std::move(platform), std::move(*parsed.secret), std::move(ok));
}

awaitable<PageReply> google_app_in(Env& env, const PageFields& fields) {
    // Starts as bad, so a form whose fields are all empty ends with PAGE_YT_BAD.
    platforms::AppProblem last = platforms::AppProblem::bad;
    std::optional<std::string> good;
    // The first non-empty field that passes app_problem wins. Oversized values count as bad
    // without being parsed. If no field passes, the problem of the last non-empty field picks the
    // text, and web gets its own text.
    for (const auto& [name, value] : fields) {
        if (value.empty()) continue;
        last = value.size() > platforms::GOOGLE_APP_MAX ? platforms::AppProblem::bad : platforms::app_problem(value);
        if (last == platforms::AppProblem::none) {
            good = value;
            break;
        }
    }
    if (!good) throw UserError(last == platforms::AppProblem::web ? PAGE_YT_WEB : PAGE_YT_BAD);
    // A file that could not be saved is a plain Error, which is not meant for people.
    if (!co_await yt_app_store(env, std::move(*good))) throw Error("google file not saved");
    seal_forget(env, std::string("google_app"));
    std::int64_t chat = owner_chat(env).value_or(0);
    std::int64_t user = owner_id(env).value_or(0);
    // The file stays stored even if the sign-in then fails to open. In that case the page hears
    // that the file was accepted, followed by the bot's last word or PAGE_YT_FAILED.
    auto started = co_await yt_login_from_page(env, chat, user);
    if (started.address.empty()) {
        throw UserError(std::string(PAGE_YT_NOT_OPENED) + (started.said.empty() ? PAGE_YT_FAILED : started.said));
    }
    co_return PageReply{KEYS_YT_OK, started.address};
}

// A key of the image service: printable characters without blanks, of a sane length.
bool image_key_shaped(const std::string& key) {
    if (key.size() < IMAGE_KEY_MIN || key.size() > IMAGE_KEY_MAX) return false;
    // Only bytes 0x21 to 0x7e pass, so spaces, control bytes and every byte of a non-ASCII UTF-8
    // character fail.
    return std::all_of(key.begin(), key.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; });
}

void store_image_key(app::Agent* agent, std::string key) {
    {
        // Held across both the read and the write back, so another writer taking the same lock
        // cannot land in between and be overwritten.
        std::lock_guard hold(secrets::Vault::write_lock());
        auto before = agent->vault().get(IMAGE_SECTION);
        json record = before && before->is_object() ? *before : json::object();
        record["api_key"] = key;
        agent->vault().put(IMAGE_SECTION, record);
        // Wipes the copy in the local record after the put; `key` itself is wiped once the lock is
        // released.
        secrets::wipe_string(record["api_key"].get_ref<std::string&>());
    }
    secrets::wipe_string(key);
}

awaitable<PageReply> image_key_in(Env& env, const PageFields& fields) {
    std::string key = field(fields, "key");
    if (!image_key_shaped(key)) throw UserError(IMAGE_KEY_BAD);
    // The vault work blocks, so it runs on a worker, and the key is moved into the bound call.
    auto store = std::bind(store_image_key, env.ctx.agent.get(), std::move(key));
    co_await on_worker(env.ctx.workers, std::move(store));
    co_return PageReply{IMAGE_KEY_OK};
}

}  // namespace

awaitable<PageReply> keys_apply(Env& env, std::string kind, PageFields fields) {
    // While locked, every kind is refused, the image key included, before any field is read.
    if (locked(env)) throw UserError(LOCK_KEYS_NO);
    if (!env.ctx.agent) throw UserError(KEYS_NOT_PAIRED);
    // The entries take the fields by reference: they are awaited here, while `fields` lives.
    if (kind == "vk_key") co_return co_await vk_key_in(env, fields);
    if (kind == "vk_group") co_return co_await vk_group_in(env, fields);
    if (kind == "rutube_manual") co_return co_await rutube_in(env, fields);
    if (kind == "google_app") co_return co_await google_app_in(env, fields);
    // The image key is taken even outside shared mode, because keys_from_page requires shared mode
    // only for the other kinds.
    if (kind == IMAGE_KEY_KIND) co_return co_await image_key_in(env, fields);
    throw UserError(KEYS_KIND_NOT_HERE);
}

}  // namespace lumar::bot

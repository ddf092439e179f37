// The cover tool: checks the title, subtitle and style, then makes the 1920x1080 cover
// JPEG from a template or over a background from the image service; and make_cover, the
// agent's own entry to it. Coroutines on the event loop; image and network work runs on
// the worker pool it is given. Owns nothing but its options.
#pragma once

#include <boost/asio/thread_pool.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/base/async.hpp"
#include "agent/covers/kie_client.hpp"
#include "agent/covers/layouts.hpp"
#include "agent/covers/pictures.hpp"
#include "agent/covers/tool.hpp"
#include "agent/secrets/vault.hpp"

namespace lumar::covers {

struct Style {
    std::string_view key;
    std::string_view label;
    StyleLayout layout;
    std::string_view ref_side;
    std::string_view prompt;
    std::string_view bg_short;
};

// The styles of generated backgrounds, in their fixed order.
const std::vector<Style>& presets();

struct Model {
    std::string_view name;
    double cost;
};
// "pro" or, for any other key, "std".
Model model_for(std::string_view key);
inline constexpr Model EDIT_MODEL{"nano-banana-pro", 18};

class CoverTool {
public:
    static constexpr std::string_view NAME = "covers";

    explicit CoverTool(asio::thread_pool& pool, KieOptions kie = {}, PictureLimits limits = {});

    awaitable<ToolResult> run(const Job& job, const ToolContext& ctx) const;
    asio::thread_pool& pool() const { return pool_; }

private:
    awaitable<std::filesystem::path> generated_background(const KieClient& client, const Style& style,
                                                          std::string_view model_key,
                                                          const std::optional<std::filesystem::path>& ref,
                                                          const std::filesystem::path& workdir,
                                                          double& cost) const;

    asio::thread_pool& pool_;
    KieOptions kie_;
    PictureLimits limits_;
};

struct CoverRequest {
    std::string title;
    std::string subtitle;
    std::string style = "preach";
    std::string model = "std";
    std::optional<std::filesystem::path> ref_path;
    bool template_only = false;
};

// The church's own image-service key: the vault's "ai" api_key, empty when missing.
// Blocking (the vault's lock); any thread.
std::string own_key(secrets::Vault& vault);
bool has_key(secrets::Vault& vault);

// The agent's entry: runs the cover tool with the church's own key (none when
// template_only) and returns the cover's path. ToolError passes up.
// Pass the request as a named variable: GCC 12 destroys an aggregate temporary that stands
// inside a co_await expression twice.
awaitable<std::filesystem::path> make_cover(const CoverTool& tool, secrets::Vault& vault,
                                            const std::filesystem::path& root_dir,
                                            const std::filesystem::path& workdir, CoverRequest request);

}  // namespace lumar::covers

/*
 * Turns a plan part's platform records into live broadcasts and back. Each entry under the part's
 * "plats" object is a record with ok, on, id and tries, plus auto_stop for YouTube. activate,
 * release, cancel and auto_stop_sync read and update those records and call the platform clients
 * found by name. A failure on one platform does not stop the others: it is caught and kept per
 * platform in the returned errors, which joined turns into one line.
 */
#include "agent/plan/ops.hpp"

#include <optional>

#include "agent/platforms/capabilities.hpp"

namespace lumar::plan {

namespace {

// Said when the platform has no client now (unbound, or the phone lock is closed).
constexpr const char* NOT_CONNECTED = "площадка сейчас не подключена";

platforms::Platform* client_of(const platforms::PlatformMap& clients, const std::string& name) {
    auto it = clients.find(name);
    return it == clients.end() ? nullptr : it->second.get();
}

// A missing or non-string value gives an empty string, so an id stored as 42 reads as none.
std::string text_of(const json& rec, const char* key) {
    auto v = rec.value(key, json());
    return v.is_string() ? v.get<std::string>() : std::string();
}

// A missing or non-integer count is taken as 0, so a first failure stores 1.
void count_try(json& rec) {
    auto tries = rec.value("tries", json());
    rec["tries"] = (tries.is_number_integer() ? tries.get<int>() : 0) + 1;
}

// No cover unless the path names an existing regular file; the error_code form keeps a bad path
// from throwing.
std::optional<std::filesystem::path> cover_of(const json& part) {
    std::string cover = text_of(part, "cover");
    std::error_code ec;
    if (cover.empty() || !std::filesystem::is_regular_file(cover, ec)) return std::nullopt;
    return std::filesystem::path(cover);
}

// YouTube and RUTUBE attach to a broadcast made earlier under the record's id. Any other platform
// gets a new broadcast from the part's title, time, description and cover. A missing capability
// throws, which activate counts as a failed try.
platforms::BroadcastInfo connect(platforms::Platform& client, const std::string& name, const json& part,
                                 const json& rec) {
    std::string id = text_of(rec, "id");
    if (name == platforms::YOUTUBE) {
        auto* binder = platforms::find<platforms::StreamBinder>(&client);
        if (!binder) throw std::runtime_error("нет привязки к потоку");
        return binder->bind_broadcast(id, text_of(rec, "stream"));
    }
    if (name == platforms::RUTUBE) {
        auto* taker = platforms::find<platforms::KeyTaker>(&client);
        if (!taker) throw std::runtime_error("нет переноса ключа");
        return taker->take_key(id);
    }
    return client.create_broadcast(text_of(part, "title"), to_local(when_of(part)), text_of(part, "desc"),
                                   cover_of(part));
}

}  // namespace

// YouTube, RUTUBE and VK come first in that fixed order, then the other names in the json object's
// own order: {vk, zz, youtube} gives youtube, vk, zz.
std::vector<std::string> plat_names(const json& part) {
    std::vector<std::string> out;
    auto plats = part.value("plats", json::object());
    for (const char* name : {platforms::YOUTUBE, platforms::RUTUBE, platforms::VK})
        if (plats.contains(name)) out.push_back(name);
    for (auto& [name, rec] : plats.items())
        if (name != platforms::YOUTUBE && name != platforms::RUTUBE && name != platforms::VK) out.push_back(name);
    return out;
}

Activation activate(const platforms::PlatformMap& clients, json& part) {
    Activation out;
    for (const auto& name : plat_names(part)) {
        json& rec = part["plats"][name];
        // Only records marked ok and not yet on are connected, so a second call skips what the
        // first one finished.
        if (!rec.is_object() || !rec.value("ok", false) || rec.value("on", false)) continue;
        auto* client = client_of(clients, name);
        if (!client) {
            out.errors[name] = NOT_CONNECTED;
            count_try(rec);
            continue;
        }
        platforms::BroadcastInfo info;
        try {
            info = connect(*client, name, part, rec);
        } catch (const std::exception& e) {
            out.errors[name] = broadcast::error_text(e);
            count_try(rec);
            continue;
        }
        // Success clears the try count. An id already stored is kept, and a target is added only
        // when both the address and the key came back.
        rec["on"] = true;
        rec.erase("tries");
        if (text_of(rec, "id").empty()) rec["id"] = info.broadcast_id;
        if (name == platforms::VK && !info.watch_url.empty()) rec["watch"] = info.watch_url;
        if (!info.rtmp_url.empty() && !info.stream_key.empty()) out.targets[name] = {info.rtmp_url, info.stream_key};
        out.done.push_back(name);
    }
    return out;
}

// Every named record that is ok is marked off, even when its release call fails. Only YouTube has
// a release call, and finish is passed through to it.
Errors release(const platforms::PlatformMap& clients, json& part, const std::vector<std::string>& names, bool finish) {
    Errors errors;
    for (const auto& name : names) {
        if (!part["plats"].contains(name)) continue;
        json& rec = part["plats"][name];
        if (!rec.is_object() || !rec.value("ok", false)) continue;
        rec["on"] = false;
        if (name != platforms::YOUTUBE) continue;
        auto* client = client_of(clients, name);
        auto* releaser = client ? platforms::find<platforms::BroadcastReleaser>(client) : nullptr;
        std::string id = text_of(rec, "id");
        if (!releaser || id.empty()) continue;
        try {
            releaser->release_broadcast(id, finish);
        } catch (const std::exception& e) {
            errors[name] = broadcast::error_text(e);
        }
    }
    return errors;
}

// Leaves the records unchanged: YouTube broadcasts are deleted, RUTUBE ones are stopped, and other
// platforms get no call.
Errors cancel(const platforms::PlatformMap& clients, const json& part) {
    Errors errors;
    for (const auto& name : plat_names(part)) {
        const json& rec = part["plats"][name];
        std::string id = rec.is_object() ? text_of(rec, "id") : "";
        auto* client = client_of(clients, name);
        if (!rec.is_object() || !rec.value("ok", false) || id.empty() || !client) continue;
        try {
            if (name == platforms::YOUTUBE) {
                if (auto* deleter = platforms::find<platforms::BroadcastDeleter>(client)) deleter->delete_broadcast(id);
            } else if (name == platforms::RUTUBE) {
                // A RUTUBE broadcast and its video are one object: ending it is the safe removal.
                client->stop_broadcast(id);
            }
        } catch (const std::exception& e) {
            errors[name] = broadcast::error_text(e);
        }
    }
    return errors;
}

// Among the group's parts that are not past and hold an ok YouTube id, only the last in group
// order keeps auto stop. A missing stored value counts as on: for parts A, B and C with none
// stored, A and B are set off and C gets no call. The value is stored only after a successful
// call, so a failed one is tried again next time.
Errors auto_stop_sync(const platforms::PlatformMap& clients, json& plan, const std::string& group) {
    Errors errors;
    auto* client = client_of(clients, platforms::YOUTUBE);
    auto* stopper = client ? platforms::find<platforms::AutoStopper>(client) : nullptr;
    if (!stopper) return errors;
    std::vector<std::string> ids;
    for (const auto& part : group_parts(plan, group)) {
        if (state_of(part) == "past") continue;
        auto rec = part["plats"].value(platforms::YOUTUBE, json());
        if (rec.is_object() && rec.value("ok", false) && !text_of(rec, "id").empty()) ids.push_back(id_of(part));
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        bool wanted = i + 1 == ids.size();
        json& rec = (*find(plan, ids[i]))["plats"][platforms::YOUTUBE];
        auto stored = rec.value("auto_stop", json());
        bool have = stored.is_boolean() ? stored.get<bool>() : true;
        if (have == wanted) continue;
        try {
            stopper->set_auto_stop(text_of(rec, "id"), wanted);
            rec["auto_stop"] = wanted;
        } catch (const std::exception& e) {
            errors[platforms::YOUTUBE] = broadcast::error_text(e);
        }
    }
    return errors;
}

// Pairs are written as "name: reason" and joined with "; ", in the map's order.
std::string joined(const Errors& errors) {
    std::string out;
    for (const auto& [name, why] : errors) out += (out.empty() ? "" : "; ") + name + ": " + why;
    return out;
}

}  // namespace lumar::plan

/*
 * Plays the server side of sealed input for tests. A public key from check-in lets open() create
 * inputs, each with a page. Its envelope, posted or made by fill(), is queued and the input
 * removed. take() long-polls the queue, whose envelopes stay until done() acknowledges them. One
 * mutex guards every member, and the condition variable wakes held polls on a new envelope or
 * stop(). press_lock() and new_phone() keep a lock key between calls, standing for the key held on
 * a phone.
 */
#include "tests/support/seal_desk.hpp"

#include "agent/secrets/crypto.hpp"
#include "agent/secrets/encoding.hpp"
#include "agent/secrets/envelope.hpp"
#include "agent/secrets/lock_rules.hpp"
#include "tests/support/fake_server.hpp"
#include "tests/support/fixtures.hpp"

#include <fstream>
#include <sstream>

namespace lumar::testing {

using nlohmann::json;

namespace {

// At most this many inputs may be open at once; open() answers 429 beyond it.
constexpr std::size_t MAX_OPEN = 5;

Answer error(int status, const std::string& why) { return Answer::json(status, {{"error", why}}); }

// The input code at the end of "/seal/{code}".
std::string page_code(const Recorded& seen) { return seen.path.substr(seen.path.rfind('/') + 1); }

// The page's markup with the input's public facts in its data block; "</" is written
// "<\/" there so no value can end the block early.
std::string page_markup(const json& facts) {
    std::ifstream in(source_dir() / "tests" / "support" / "seal_page.html");
    std::stringstream markup;
    markup << in.rdbuf();
    std::string page = markup.str();
    std::string data = facts.dump();
    // Each pass turns "</" into the three characters "<\/" and resumes searching just past them,
    // so a dumped value like "a</b" becomes "a<\/b" and the loop never rescans its own output.
    for (auto at = data.find("</"); at != std::string::npos; at = data.find("</", at + 3)) data.replace(at, 2, "<\\/");
    auto slot = page.find("{{INPUT}}");
    if (slot == std::string::npos) throw std::runtime_error("the sealed page has no slot for its input");
    return page.replace(slot, 9, data);
}

// What a browser-made envelope must look like before the server keeps it.
bool envelope_shaped(const json& box) {
    // value() on a missing "v" yields null, which fails the comparison with 1 like any other
    // version.
    if (!box.is_object() || box.value("v", json()) != json(1)) return false;
    for (const char* member : {"epk", "iv", "ct"})
        if (!box.contains(member) || !box[member].is_string()) return false;
    return true;
}

}  // namespace

SealDesk::SealDesk(std::string page_base) : page_base_(std::move(page_base)) {}

json SealDesk::seal_for(const std::string& public_key, const std::string& plaintext, const std::string& code) {
    using namespace secrets;
    SecretBytes eph = x25519_private_key();
    // A fresh ephemeral X25519 key per call, so two seals of the same plaintext differ; the
    // recipient's key is decoded expecting KEY_LEN bytes.
    SecretBytes key = seal::derive_key(x25519_shared(eph, seal::decode(public_key, seal::KEY_LEN)));
    std::string iv = random_bytes(seal::IV_LEN);
    return {{"v", 1},
            {"epk", seal::encode(x25519_public_key(eph))},
            {"iv", seal::encode(iv)},
            {"ct", seal::encode(aes_gcm_encrypt(key.view(), iv, plaintext, code))}};
}

void SealDesk::checkin(const Recorded& seen) {
    auto pub = seen.json.is_object() ? seen.json.value("seal_pub", json()) : json();
    // The real server keeps only what is a public key.
    if (!pub.is_string() || !secrets::seal::same_key(pub.get<std::string>(), pub.get<std::string>())) return;
    std::lock_guard lock(mutex_);
    // A later check-in replaces the key; inputs already open keep the key they were opened with.
    pub_ = pub.get<std::string>();
}

Answer SealDesk::open(const Recorded& seen) {
    std::lock_guard lock(mutex_);
    if (pub_.empty()) return error(409, "нет открытого ключа");
    if (inputs_.size() >= MAX_OPEN) return error(429, "слишком много открытых вводов");
    Input input;
    // Codes look like "in3x" followed by six encoded random bytes; the counter keeps them unique
    // and ordered, which last_input() relies on.
    input.code = "in" + std::to_string(next_++) + "x" + secrets::seal::encode(secrets::random_bytes(6));
    // '+', '/' and '=' become 'a' so the code can sit in the "/seal/{code}" path as one segment.
    for (auto& c : input.code)
        if (c == '+' || c == '/' || c == '=') c = 'a';
    input.kind = seen.json.value("kind", "");
    input.hint = seen.json.value("hint", "");
    input.mode = seen.json.value("mode", "");
    input.url = page_base_ + "/seal/" + input.code;
    input.pub = pub_;
    inputs_[input.code] = input;
    return Answer::json(200, {{"code", input.code},
                              {"url", input.url},
                              {"fp", secrets::seal::fingerprint(input.pub)},
                              {"pub", input.pub}});
}

Answer SealDesk::take(const Recorded& seen) {
    bool quick = seen.query.count("timeout") && seen.query.at("timeout") == "0";
    std::unique_lock lock(mutex_);
    // Without "timeout=0" the poll waits up to hold_ for an envelope or stop(); a spurious wake
    // re-checks the predicate.
    if (!quick) wake_.wait_for(lock, hold_, [this] { return stopping_ || !envelopes_.empty(); });
    if (envelopes_.empty()) return Answer::json(200, {{"box", nullptr}, {"open", inputs_.size()}});
    // The first envelope is handed out but stays queued, so repeated polls return it again until
    // done() names its code.
    const Envelope& first = envelopes_.front();
    return Answer::json(200, {{"code", first.code}, {"kind", first.kind}, {"box", first.box}});
}

Answer SealDesk::done(const Recorded& seen) {
    std::string code = seen.json.value("code", "");
    std::lock_guard lock(mutex_);
    auto before = envelopes_.size();
    // Removes every envelope with that code, including duplicates added by deliver().
    std::erase_if(envelopes_, [&](const Envelope& e) { return e.code == code; });
    if (envelopes_.size() == before) return error(404, "нет такого конверта");
    return Answer::json(200, {{"ok", true}});
}

Answer SealDesk::page(const Recorded& seen) {
    json facts;
    {
        std::lock_guard lock(mutex_);
        auto it = inputs_.find(page_code(seen));
        if (it == inputs_.end()) return Answer{.status = 404, .body = "", .content_type = "text/plain"};
        facts = {{"code", it->second.code}, {"kind", it->second.kind}, {"hint", it->second.hint}, {"pub", it->second.pub}};
    }
    // The page file is read after the lock is released; the facts were copied out while it was
    // held.
    return Answer{.status = 200, .body = page_markup(facts), .content_type = "text/html; charset=utf-8"};
}

Answer SealDesk::post(const Recorded& seen) {
    if (!envelope_shaped(seen.json)) return error(400, "не конверт");
    std::string code = page_code(seen);
    {
        std::lock_guard lock(mutex_);
        if (!inputs_.count(code)) return error(404, "ввод закрыт");
    }
    queue(code, seen.json);
    return Answer::json(200, {{"ok", true}});
}

void SealDesk::queue(const std::string& code, const json& box) {
    {
        std::lock_guard lock(mutex_);
        auto it = inputs_.find(code);
        if (it == inputs_.end()) throw std::runtime_error("the page of that input is closed");
        // Queuing closes the input, so each input accepts one envelope and a second post for it
        // gets 404.
        envelopes_.push_back({code, it->second.kind, box});
        inputs_.erase(it);
    }
    wake_.notify_all();
}

void SealDesk::stop() {
    {
        std::lock_guard lock(mutex_);
        // stopping_ is never cleared, so every later poll returns without waiting.
        stopping_ = true;
    }
    wake_.notify_all();
}

void SealDesk::set_hold(std::chrono::milliseconds hold) {
    std::lock_guard lock(mutex_);
    hold_ = hold;
}

std::vector<SealDesk::Input> SealDesk::inputs() const {
    std::lock_guard lock(mutex_);
    std::vector<Input> out;
    for (const auto& [code, input] : inputs_) out.push_back(input);
    return out;
}

std::optional<SealDesk::Input> SealDesk::last_input(const std::string& kind) const {
    std::lock_guard lock(mutex_);
    std::optional<Input> out;
    int best = -1;
    for (const auto& [code, input] : inputs_) {
        // substr(2) skips "in" and stoi stops at the 'x', so "in12xQw" yields 12 and the highest
        // number is the newest input.
        int number = std::stoi(code.substr(2));
        if ((kind.empty() || input.kind == kind) && number > best) {
            best = number;
            out = input;
        }
    }
    return out;
}

std::string SealDesk::pub() const {
    std::lock_guard lock(mutex_);
    return pub_;
}

void SealDesk::fill(const std::string& code, const std::string& plaintext) {
    std::string pub;
    {
        std::lock_guard lock(mutex_);
        auto it = inputs_.find(code);
        if (it == inputs_.end()) throw std::runtime_error("the page of that input is closed");
        pub = it->second.pub;
    }
    // The seal uses the key stored with the input, not the current pub_.
    queue(code, seal_for(pub, plaintext, code));
}

void SealDesk::deliver(const std::string& code, const std::string& kind, const json& box) {
    {
        std::lock_guard lock(mutex_);
        envelopes_.push_back({code, kind, box});
    }
    wake_.notify_all();
}

std::string SealDesk::press_lock(const std::string& code) {
    std::string recovery;
    std::string key;
    {
        std::lock_guard lock(mutex_);
        auto it = inputs_.find(code);
        if (it == inputs_.end() || it->second.kind != "lock_key") throw std::runtime_error("no lock page there");
        // An "enable" page makes a new key and its recovery code; any other mode sends the key
        // already held and returns an empty recovery.
        if (it->second.mode == "enable") {
            phone_key_ = secrets::random_bytes(secrets::lock::KEY_LEN);
            recovery = secrets::lock::recovery_code(secrets::SecretBytes(phone_key_));
        }
        // Throws when no enable page was pressed and new_phone() was never called.
        if (phone_key_.empty()) throw std::runtime_error("this phone holds no lock key");
        key = phone_key_;
    }
    fill(code, json{{"key", secrets::seal::encode(key)}}.dump());
    return recovery;
}

void SealDesk::new_phone() {
    std::lock_guard lock(mutex_);
    // Replaces the held key with an unrelated one, so a later "open" page sends a key that does
    // not match the enabled one.
    phone_key_ = secrets::random_bytes(secrets::lock::KEY_LEN);
}

std::size_t SealDesk::waiting() const {
    std::lock_guard lock(mutex_);
    return envelopes_.size();
}

}  // namespace lumar::testing

// The service's sealed-input desk as its server runs it: inputs opened for the key the
// computer gave at check-in, the page a browser opens for an input (it seals the values
// itself and posts only the envelope), envelopes held until the agent acknowledges
// them, the long poll that hands them out, and the phone lock page with the key it keeps
// in the phone. Any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumar::testing {

struct Answer;
struct Recorded;

class SealDesk {
public:
    struct Input {
        std::string code;
        std::string kind;
        std::string hint;
        std::string mode;
        std::string url;
        std::string pub;  // the key the page encrypts for
    };

    // `page_base` is the server's address; the page of an input lies under it.
    explicit SealDesk(std::string page_base);

    // What the server does with these calls, once the agent key passed.
    void checkin(const Recorded& seen);
    Answer open(const Recorded& seen);
    Answer take(const Recorded& seen);
    Answer done(const Recorded& seen);
    // The sealed page of an open input (GET /seal/{code}), and the envelope its script
    // posts back (POST /seal/{code}), kept under the input's own kind.
    Answer page(const Recorded& seen);
    Answer post(const Recorded& seen);
    // Wakes every held poll for good.
    void stop();

    // How long a poll without an envelope is held: the real server holds up to 40 s,
    // the fake half a second unless told, so idle polls do not slow the tests.
    void set_hold(std::chrono::milliseconds hold);
    std::vector<Input> inputs() const;
    std::optional<Input> last_input(const std::string& kind = "") const;
    std::string pub() const;

    // The page: a person typed `plaintext`; it is sealed for the input's key and code.
    void fill(const std::string& code, const std::string& plaintext);
    // Any envelope under any code and kind, as a forged or replayed delivery.
    void deliver(const std::string& code, const std::string& kind, const nlohmann::json& box);
    // The phone lock page pressed on the phone: "enable" makes and keeps a key and gives
    // its recovery code; "open" sends the kept key.
    std::string press_lock(const std::string& code);
    // A phone that never switched this lock on.
    void new_phone();
    // Envelopes given out and not yet acknowledged.
    std::size_t waiting() const;

    // The page's half of the envelope format.
    static nlohmann::json seal_for(const std::string& public_key, const std::string& plaintext,
                                   const std::string& code);

private:
    void queue(const std::string& code, const nlohmann::json& box);

    struct Envelope {
        std::string code;
        std::string kind;
        nlohmann::json box;
    };

    std::string page_base_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::chrono::milliseconds hold_{500};
    std::string pub_;
    std::map<std::string, Input> inputs_;
    std::deque<Envelope> envelopes_;
    std::string phone_key_;
    int next_ = 1;
};

}  // namespace lumar::testing

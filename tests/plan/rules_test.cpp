/*
 * Checks the schedule rules on plans built from bare parts: when each part takes over, which part
 * is active at a given time, which records share a slot, which part is due given stream state and
 * pin, and how stored plans are pruned, read back, edited and shown. Times come from at, hours
 * after a fixed UTC midnight, and each part's made value decides which of two records wins a slot.
 */
#include "agent/plan/schedule.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace lumar::plan {
namespace {

// A midnight (UTC), wall seconds; times below are hours after it.
constexpr double DAY = 1'800'000'000.0 - 1'800'000'000 % 86400;
double at(int h, int m = 0, int s = 0) { return DAY + h * 3600 + m * 60 + s; }

json part(const std::string& id, double when, double made, const std::string& group = "", int n = 1,
          const std::string& state = "held") {
    // An empty group makes the part its own group, so parts built without one never count as one
    // service.
    return {{"id", id},       {"group", group.empty() ? id : group}, {"n", n}, {"title", "t" + id},
            {"when", when},   {"made", made},                       {"state", state},
            {"plats", json::object()}, {"started", 0}};
}

json plan_of(std::vector<json> parts, const std::string& current = "", const std::string& pin = "") {
    json plan = empty();
    for (auto& p : parts) add(plan, std::move(p));
    plan["current"] = current;
    plan["pin"] = pin;
    return plan;
}

std::string id_or_none(const std::optional<json>& p) { return p ? id_of(*p) : "none"; }

TEST(PlanSchedule, TakeoverTimesAndTheActivePart) {
    // Parts at 11:00 and 13:00 hand over at the later of 20 minutes before the second and
    // the midpoint: 12:40. One service's parts at 20:00 and 20:16 hand over at the
    // midpoint, 20:08, not before the first part even began.
    json morning = plan_of({part("aaaaaaa1", at(11), 1), part("aaaaaaa2", at(13), 2)});
    json evening = plan_of({part("bbbbbbb1", at(20), 1, "g", 1), part("bbbbbbb2", at(20, 16), 2, "g", 2)});
    EXPECT_DOUBLE_EQ(handover(morning, morning["parts"][1]), at(12, 40));
    EXPECT_DOUBLE_EQ(handover(evening, evening["parts"][1]), at(20, 8));
    // The first part has no predecessor, so only the 20-minute lead applies: 11:00 less 20 minutes
    // is 10:40.
    EXPECT_DOUBLE_EQ(handover(morning, morning["parts"][0]), at(10, 40));

    struct Case {
        const json* plan;
        double now;
        const char* want;
    } cases[] = {
        {&morning, at(9), "aaaaaaa1"},  // nothing has come yet: the nearest future part
        {&morning, at(10, 39), "aaaaaaa1"}, {&morning, at(10, 41), "aaaaaaa1"},
        {&morning, at(12, 39), "aaaaaaa1"}, {&morning, at(12, 40), "aaaaaaa2"},
        {&evening, at(20, 7, 59), "bbbbbbb1"}, {&evening, at(20, 8), "bbbbbbb2"},
    };
    // A part stays active up to the next handover, so at 12:39 it is still the 11:00 part and at
    // 12:40 the 13:00 one.
    for (const auto& c : cases) EXPECT_EQ(id_or_none(active(*c.plan, c.now)), c.want) << when_text(c.now);
    EXPECT_EQ(id_or_none(active(empty(), at(10))), "none");
}

TEST(PlanSchedule, SameSlotRecordsReplaceEachOtherButPartsOfOneServiceStay) {
    struct Case {
        const char* what;
        json plan;
        std::vector<std::string> scheduled;
    } cases[] = {
        {"two services ten minutes apart: the later made replaces",
         plan_of({part("c0000001", at(10), 5), part("c0000002", at(10, 10), 3)}), {"c0000001"}},
        {"one service numbered 1 and 2 ten minutes apart: both",
         plan_of({part("c0000001", at(10), 5, "g", 1), part("c0000002", at(10, 10), 3, "g", 2)}),
         {"c0000001", "c0000002"}},
        {"one service, one number twice: the later made",
         plan_of({part("c0000001", at(10), 5, "g", 1), part("c0000002", at(10, 5), 7, "g", 1)}), {"c0000002"}},
        {"fifteen minutes apart is another slot",
         plan_of({part("c0000001", at(10), 5), part("c0000002", at(10, 15), 3)}), {"c0000001", "c0000002"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        // Ten minutes apart is one slot and fifteen are two; in the first case c0000001 wins
        // because its made value 5 exceeds 3, in the third c0000002 wins with 7 against 5.
        for (const auto& slot : schedule(c.plan)) got.push_back(id_of(slot.part));
        EXPECT_EQ(got, c.scheduled) << c.what;
    }
}

TEST(PlanSchedule, TwinIsTheLastMadeWithinTheSlot) {
    json plan = plan_of({part("d0000001", at(10), 1), part("d0000002", at(10, 10), 9), part("d0000003", at(11), 20)});
    // At 10:05 both the 10:00 and 10:10 parts fall in the slot and d0000002 was made later (9
    // against 1); at 10:50 only the 11:00 part is near; at 12:30 none is.
    EXPECT_EQ(id_or_none(twin(plan, at(10, 5))), "d0000002");
    EXPECT_EQ(id_or_none(twin(plan, at(10, 50))), "d0000003");
    EXPECT_EQ(id_or_none(twin(plan, at(12, 30))), "none");
}

TEST(PlanDue, StreamQuietPinAndPendingDecide) {
    json connected = {{"youtube", {{"ok", true}, {"on", true}}}};
    json waiting = {{"youtube", {{"ok", true}, {"on", false}}}};
    auto two = [&](const json& first_plats, const std::string& pin) {
        json p1 = part("e0000001", at(11), 1, "", 1, "current");
        p1["plats"] = first_plats;
        return plan_of({p1, part("e0000002", at(13), 2)}, "e0000001", pin);
    };
    struct Case {
        const char* what;
        json plan;
        double now;
        bool live;
        double seen;
        const char* want;
        const char* pin_after;
    } cases[] = {
        {"the clock reached the second part", two(connected, ""), at(12, 40), false, 0, "e0000002", ""},
        {"while live nothing is cut", two(connected, ""), at(12, 40), true, 0, "none", ""},
        {"stream gone 119 s ago", two(connected, ""), at(12, 40), false, at(12, 40) - 119, "none", ""},
        {"stream gone 120 s ago", two(connected, ""), at(12, 40), false, at(12, 40) - 120, "e0000002", ""},
        {"current part fully connected", two(connected, ""), at(11), false, 0, "none", ""},
        {"current part still has a platform to connect", two(waiting, ""), at(11), false, 0, "e0000001", ""},
        {"pin on the current part holds while the clock points at it", two(connected, "e0000001"), at(12), false, 0,
         "none", "e0000001"},
        {"pin is cleared once the clock points later", two(connected, "e0000001"), at(12, 40), false, 0, "e0000002",
         ""},
    };
    for (auto& c : cases) {
        // With seen at zero the clock alone decides; with a seen time the switch waits until the
        // stream has been quiet 120 s. A current part with a platform still off is returned itself
        // so it is connected again, and due may rewrite the pin, checked after each call.
        EXPECT_EQ(id_or_none(due(c.plan, c.now, c.live, c.seen)), c.want) << c.what;
        EXPECT_EQ(c.plan["pin"], c.pin_after) << c.what;
    }
    // A pin chosen by hand on a later part stays while the clock still points earlier.
    json pinned = plan_of({part("e0000001", at(11), 1, "", 1, "past"), part("e0000002", at(13), 2, "", 1, "current")},
                          "e0000002", "e0000002");
    pinned["parts"][1]["plats"] = connected;
    // At 11:30 the clock points at the first part, but the pin on the second, already current and
    // connected, keeps due from switching back.
    EXPECT_EQ(id_or_none(due(pinned, at(11, 30), false, 0)), "none");
    EXPECT_EQ(pinned["pin"], "e0000002");
}

TEST(PlanParts, PruneKeepsTheCurrentPartAndDropsAStalePin) {
    json plan = plan_of({part("f0000001", at(0), 1, "", 1, "current"), part("f0000002", at(1), 2),
                         part("f0000003", at(20), 3)},
                        "f0000001", "f0000002");
    // At 24:01 f0000002 is 23 h 1 min old and goes; f0000001 is older but current and stays;
    // f0000003 is 4 h 1 min old and stays. The pin named the removed part, so it is cleared.
    auto removed = prune(plan, at(24, 1));
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(id_of(removed[0]), "f0000002");
    EXPECT_EQ(plan["parts"].size(), 2u);
    EXPECT_TRUE(current(plan));
    EXPECT_EQ(plan["pin"], "");
}

TEST(PlanParts, StoredPlanIsReadAsFarAsItIsValid) {
    json stored = {{"parts",
                    {part("a1b2c3d4", at(10), 1), "junk", {{"id", ""}, {"plats", json::object()}},
                     {{"id", "0000aaaa"}}, {{"id", "0000bbbb"}, {"plats", {1, 2}}}}},
                   {"current", 5}};
    // Only the first entry survives; the rest are a string, an empty id, a part without plats and
    // one whose plats is an array. A numeric current and a missing pin both read as empty.
    json plan = normalise(stored);
    ASSERT_EQ(plan["parts"].size(), 1u);
    EXPECT_EQ(plan["current"], "");
    EXPECT_EQ(plan["pin"], "");
    // Input that is not an object reads as the empty plan.
    EXPECT_EQ(normalise("nonsense"), empty());
}

TEST(PlanParts, IdsAreEightLowercaseHexCharacters) {
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(valid_id(new_id()));
    for (const char* bad : {"", "a1b2c3d", "a1b2c3d4e", "A1B2C3D4", "../etc/p", "a1b2c3g4", "a1b2/3d4"})
        EXPECT_FALSE(valid_id(bad)) << bad;
}

TEST(PlanParts, RemoveClearsPinAndPrevAndNextPartFollowsTheOrder) {
    json plan = plan_of({part("90000002", at(13), 2), part("90000001", at(11), 1, "", 1, "current")}, "90000001",
                        "90000002");
    plan["prev"] = "90000002";
    // The parts are given out of time order; next_part still picks the 13:00 part after the
    // current 11:00 one.
    EXPECT_EQ(id_or_none(next_part(plan)), "90000002");
    // Removing the part also clears pin and prev that named it; a second removal of the same id
    // reports false.
    ASSERT_TRUE(remove(plan, "90000002"));
    EXPECT_EQ(plan["pin"], "");
    EXPECT_EQ(plan["prev"], "");
    EXPECT_EQ(id_or_none(next_part(plan)), "none");
    EXPECT_FALSE(remove(plan, "90000002"));
}

TEST(PlanParts, LinksAndTheViewShowNoIds) {
    // Fixing TZ to UTC makes the local-time texts below match the UTC-based at values, so 10:05 on
    // DAY shows as 15.01 10:05.
    setenv("TZ", "UTC", 1);
    tzset();
    json p = part("a0000001", at(10, 5), 1, "", 1, "current");
    p["plats"] = {{"youtube", {{"ok", true}, {"on", true}, {"id", "yt-secret-id"}, {"watch", "https://y/1"}}},
                  {"vk", {{"ok", true}, {"on", false}, {"watch", "https://v/1"}}},
                  {"rutube", {{"ok", false}, {"watch", "https://r/1"}}}};
    json plan = plan_of({p}, "a0000001");
    json v = view(plan, plan["parts"][0]);
    // The view lists only YouTube, the one platform both usable and on, and its dump must not
    // contain the broadcast id.
    EXPECT_EQ(v["links"], json({{"youtube", "https://y/1"}}));
    EXPECT_EQ(v.dump().find("yt-secret-id"), std::string::npos);
    // With false as second argument, links also lists VK, still off, but not RUTUBE, whose ok is
    // false.
    EXPECT_EQ(links_text(links(p, false)), "▶️ YouTube: https://y/1\n🔵 VK: https://v/1");
    EXPECT_EQ(when_text(at(10, 5)), "15.01 10:05");
    EXPECT_EQ(hm_text(at(9, 7)), "09:07");
    EXPECT_EQ(when_text(std::nan("")), "—");
}

}  // namespace
}  // namespace lumar::plan

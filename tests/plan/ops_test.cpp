/*
 * Drives the plan operations activate, release, cancel and auto_stop_sync against the recording
 * fakes and checks both the calls each platform received and how the part's per-platform records
 * change. A part is plain JSON whose plats object holds, per platform, whether it is usable, its
 * broadcast id, watch link, whether it is connected and, after failures, a try count.
 */
#include "agent/plan/ops.hpp"

#include <gtest/gtest.h>

#include "agent/plan/schedule.hpp"
#include "tests/plan/fake_clients.hpp"

namespace lumar::plan {
namespace {

using testing::FakeClients;

// A part made in advance on all three platforms: YouTube and RUTUBE prepared with ids,
// VK to be created when the part is connected.
json held_part(const std::string& id = "a0000001", const std::string& group = "g") {
    // Every part built here carries the same YouTube id yt1, which the auto-stop test relies on
    // when reading the call log.
    return {{"id", id},
            {"group", group},
            {"n", 1},
            {"title", "Служение"},
            {"desc", ""},
            {"cover", ""},
            {"when", 1'800'000'000.0},
            {"made", 1.0},
            {"state", "held"},
            {"plats",
             {{"youtube", {{"ok", true}, {"id", "yt1"}, {"stream", "s1"}, {"watch", "https://y/yt1"}, {"on", false}}},
              {"rutube", {{"ok", true}, {"id", "rt1"}, {"watch", "https://r/rt1"}, {"on", false}}},
              {"vk", {{"ok", true}, {"id", ""}, {"watch", ""}, {"on", false}}}}},
            {"started", 0}};
}

TEST(PlanOps, ActivateConnectsEachPlatformItsOwnWay) {
    FakeClients fakes;
    json part = held_part();
    auto a = activate(fakes.map(), part);
    EXPECT_TRUE(a.errors.empty());
    EXPECT_EQ(a.done, (std::vector<std::string>{"youtube", "rutube", "vk"}));
    EXPECT_EQ(fakes.youtube->calls(), std::vector<std::string>{"bind yt1"});
    EXPECT_EQ(fakes.rutube->calls(), std::vector<std::string>{"take_key rt1"});
    EXPECT_EQ(fakes.vk->calls(), std::vector<std::string>{"create Служение"});
    // For RUTUBE the relay target is the fake's ingest URL paired with the key the fake derives
    // from rt1.
    EXPECT_EQ(a.targets["rutube"], std::make_pair(fakes.rutube->url(), fakes.rutube->key_for("rt1")));
    EXPECT_EQ(part["plats"]["vk"]["id"], "vk1");
    EXPECT_EQ(part["plats"]["vk"]["watch"], "https://vk.test/vk1");
    for (const char* name : {"youtube", "rutube", "vk"}) EXPECT_TRUE(part["plats"][name]["on"]) << name;
    // A second call has nothing left to connect.
    auto again = activate(fakes.map(), part);
    EXPECT_TRUE(again.done.empty());
    // VK is created only once, so an on flag marks a platform as finished for later activations.
    EXPECT_EQ(fakes.vk->count("create"), 1);
}

TEST(PlanOps, OneFailingPlatformDoesNotStopTheOthersAndCountsItsTries) {
    FakeClients fakes;
    fakes.rutube->fail("take_key");
    auto clients = fakes.map();
    // Removing VK from the map leaves a platform the part names but no client serves; it gets its
    // own error text and still counts as a try.
    clients.erase("vk");
    json part = held_part();
    auto a = activate(clients, part);
    EXPECT_EQ(a.done, std::vector<std::string>{"youtube"});
    EXPECT_EQ(a.errors["rutube"], "отказ take_key");
    EXPECT_EQ(a.errors["vk"], "площадка сейчас не подключена");
    EXPECT_EQ(part["plats"]["vk"]["tries"], 1);
    EXPECT_EQ(pending(part), (std::vector<std::string>{"rutube", "vk"}));
    // After TRIES attempts in all, a failing platform leaves pending, so activate stops retrying
    // it; RUTUBE reaches the limit too, since its key kept failing.
    for (int i = 1; i < TRIES; ++i) activate(clients, part);
    EXPECT_EQ(part["plats"]["vk"]["tries"], TRIES);
    EXPECT_TRUE(pending(part).empty());
    // Success clears the count.
    fakes.rutube->fail("take_key", false);
    activate(clients, part);
    EXPECT_TRUE(part["plats"]["rutube"]["on"]);
    EXPECT_FALSE(part["plats"]["rutube"].contains("tries"));
}

TEST(PlanOps, ReleaseUnmarksTheNamedPlatformsAndLetsYouTubeGo) {
    FakeClients fakes;
    json part = held_part();
    for (auto& [name, rec] : part["plats"].items()) rec["on"] = true;
    fakes.youtube->fail("release");
    // The release failure on YouTube still clears its on flag, so a platform named here counts as
    // released whatever the platform answered.
    auto errors = release(fakes.map(), part, {"youtube", "vk"}, true);
    EXPECT_EQ(errors["youtube"], "отказ release");
    EXPECT_FALSE(part["plats"]["youtube"]["on"]);
    EXPECT_FALSE(part["plats"]["vk"]["on"]);
    EXPECT_TRUE(part["plats"]["rutube"]["on"]);
    EXPECT_EQ(fakes.youtube->calls(), std::vector<std::string>{"release yt1 finish"});
    // VK gets no call and is only unmarked, while RUTUBE, not named, keeps its flag.
    EXPECT_TRUE(fakes.vk->calls().empty());
    fakes.youtube->fail("release", false);
    release(fakes.map(), part, {"youtube"}, false);
    // The last argument chooses between finish and unbind on the YouTube side.
    EXPECT_EQ(fakes.youtube->calls().back(), "release yt1 unbind");
}

TEST(PlanOps, CancelDeletesYouTubeEndsRutubeAndLeavesVk) {
    FakeClients fakes;
    json part = held_part();
    part["plats"]["vk"]["id"] = "vk9";
    fakes.rutube->fail("stop");
    auto errors = cancel(fakes.map(), part);
    EXPECT_EQ(fakes.youtube->calls(), std::vector<std::string>{"delete yt1"});
    EXPECT_EQ(fakes.rutube->calls(), std::vector<std::string>{"stop rt1"});
    // VK has an id here yet is still left alone, and the RUTUBE stop failure is the only error
    // returned.
    EXPECT_TRUE(fakes.vk->calls().empty());
    EXPECT_EQ(errors, (Errors{{"rutube", "отказ stop"}}));
}

TEST(PlanOps, AutoStopOnlyOnTheGroupsLastPart) {
    FakeClients fakes;
    json plan = empty();
    json first = held_part("a0000001"), second = held_part("a0000002"), other = held_part("a0000003", "h");
    second["when"] = 1'800'007'200.0;
    first["plats"]["youtube"]["auto_stop"] = true;
    add(plan, first);
    add(plan, second);
    add(plan, other);
    // The first and second parts share group g; the third, in group h, is outside this call.
    auto errors = auto_stop_sync(fakes.map(), plan, "g");
    EXPECT_TRUE(errors.empty());
    // Only the first part changes: the last one already stops by itself (absent = on).
    EXPECT_EQ(fakes.youtube->calls(), std::vector<std::string>{"auto_stop yt1 off"});
    EXPECT_EQ(find(plan, "a0000001")->at("plats")["youtube"]["auto_stop"], false);
    // Once the first part is past, it is left alone.
    (*find(plan, "a0000001"))["state"] = "past";
    (*find(plan, "a0000002"))["plats"]["youtube"]["auto_stop"] = false;
    auto_stop_sync(fakes.map(), plan, "g");
    // Every part here shares yt1, so this last call is for the second part, whose explicit false
    // is turned back on because it is the group's last.
    EXPECT_EQ(fakes.youtube->calls().back(), "auto_stop yt1 on");
}

}  // namespace
}  // namespace lumar::plan

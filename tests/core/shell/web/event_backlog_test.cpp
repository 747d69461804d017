// Events waiting for a page that isn't connected: in order, per view, the
// newest kMaxPendingEvents kept.
#include <gtest/gtest.h>

#include <string>

#include "shell/web/event_backlog.hpp"

using shell::web::EventBacklog;
using shell::web::kMaxPendingEvents;
using shell::web::make_text;

TEST(EventBacklog, KeepsTheNewestEventsPerViewInOrder) {
    EventBacklog backlog;
    const std::size_t extra = 5;
    for (std::size_t i = 0; i < kMaxPendingEvents + extra; ++i) backlog.push("7", make_text(std::to_string(i)));
    backlog.push("main", make_text("m"));
    EXPECT_EQ(backlog.waiting("7"), kMaxPendingEvents);

    auto queued = backlog.take("7");
    ASSERT_EQ(queued.size(), kMaxPendingEvents);
    EXPECT_EQ(*queued.front(), std::to_string(extra));
    EXPECT_EQ(*queued.back(), std::to_string(kMaxPendingEvents + extra - 1));
    for (std::size_t i = 1; i < queued.size(); ++i)
        ASSERT_EQ(std::stoul(*queued[i]), std::stoul(*queued[i - 1]) + 1) << "out of order at " << i;
    // Taken means gone; other views keep theirs.
    EXPECT_TRUE(backlog.take("7").empty());
    EXPECT_EQ(backlog.waiting("main"), 1u);

    backlog.forget("main");
    EXPECT_TRUE(backlog.take("main").empty());
    backlog.forget("never-seen");
    EXPECT_EQ(backlog.waiting("never-seen"), 0u);
}

/*
 * Pins the exact SQL text that EventQuery builds, both with the values quoted into the statement
 * and with the values handed out as parameters. No database is opened, and texts are compared down
 * to the blank, so a change of spacing shows here too. Columns, conditions, groups and order are
 * collected first and put together when a statement is asked for.
 */
#include "storage/event_query.h"

#include <gtest/gtest.h>

namespace {

using namespace android::Vantrix;

TEST(EventQueryTest, StatementTextsOfTheBuilder)
{
    EventQuery q;
    q.Select({"id", "event_id"});
    // Numbers are quoted like text. SQLite converts '7' when it compares it with an INTEGER
    // column, so the match is still numeric.
    q.And("event_id", EQ, int64_t{7});
    q.Order("id", false);
    EXPECT_EQ(q.BuildQueryStatement("event_daily", 1),
              "select id,event_id from event_daily where event_id = '7' order by id desc limit 1");

    EventQuery group;
    group.And("event_id", EQ, int64_t{12});
    // False joins the group with or, true with and. The first condition inside a group gets no
    // joining word, although it is added with And.
    group.AddBeginGroup(false);
    group.And("expire", LT, int64_t{10});
    group.And("visible", EQ, int64_t{1});
    group.AddEndGroup();
    EXPECT_EQ(group.GetWhereStatement(),
              "  where event_id = '12' or ( expire < '10' and visible = '1') ");

    EventQuery order;
    order.Select({"a"});
    order.Order("a", false);
    order.Order("b", false);
    order.Order("c", true);
    EXPECT_EQ(order.GetOrderStatement(), "order by c asc,a, b desc");
    // SQLite takes a negative limit as no limit.
    EXPECT_EQ(order.BuildQueryStatement("t", -1),
              "select a from t order by c asc,a, b desc limit -1");
}

TEST(EventQueryTest, EveryOperatorQuotesItsValueAndUnknownOnesAddNothing)
{
    struct Case {
        int op;
        const char *want;
    } cases[] = {
        {EQ, "c = 'it''s'"},
        {NE, "c != 'it''s'"},
        {LT, "c < 'it''s'"},
        {LE, "c <= 'it''s'"},
        {GT, "c > 'it''s'"},
        {GE, "c >= 'it''s'"},
        {LIKE, "c like '%it''s%'"},
        {NOT_LIKE, "c not like '%it''s%'"},
        {0, ""},
        {9, ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(EventQuery::GenerateCondStatement("c", static_cast<Op>(c.op), "it's"), c.want);
        EventQuery q;
        q.And("a", EQ, "1");
        q.And("c", static_cast<Op>(c.op), "it's");
        // An operator without text must not leave a dangling and behind the first condition.
        std::string want = std::string("a = '1'") + (c.want[0] != '\0' ? " and " : "") + c.want;
        EXPECT_EQ(q.GetWhereStatement(), "  where " + want) << c.op;
    }
}

TEST(EventQueryTest, SelectDropsRepeatsAndEmptyPartsGiveEmptyText)
{
    EventQuery q;
    q.Select({"id", "id", "event_id"});
    q.Select({"event_id", "x"});
    std::string text = "pre:";
    // The text is appended to what the string already holds, and repeated columns keep the place
    // of their first mention.
    EXPECT_TRUE(q.GetSelectStatement(text));
    EXPECT_EQ(text, "pre:select id,event_id,x");

    EventQuery empty;
    std::string none;
    EXPECT_FALSE(empty.GetSelectStatement(none));
    EXPECT_EQ(none, "");
    // Without columns the whole statement is empty, which callers can test for, and not a broken
    // select.
    EXPECT_EQ(empty.BuildQueryStatement("t", 5), "");
    EXPECT_EQ(empty.GetWhereStatement(), "");
    EXPECT_EQ(empty.GetOrderStatement(), "");

    q.Clear();
    EXPECT_EQ(q.BuildQueryStatement("t", 1), "");
}

TEST(EventQueryTest, GroupAtTheStartAndOrOfGroups)
{
    EventQuery q;
    q.Select({"id"});
    // True asks for and, but nothing stands before this group, so no joining word is written.
    q.AddBeginGroup(true);
    q.Where("first_time", LT, int64_t{5});
    q.AddEndGroup();
    q.AddBeginGroup(false);
    q.And("expire", NE, int64_t{1}).And("first_time", GE, int64_t{5});
    q.AddEndGroup();
    EXPECT_EQ(q.BuildQueryStatement("event_info", 10),
              "select id from event_info where  (first_time < '5')  or ( expire != '1' and "
              "first_time >= '5')  limit 10");
}

TEST(EventQueryTest, BoundFormsCarryTheSameConditionsWithTheValuesApart)
{
    EventQuery q;
    q.Select({"id"});
    q.And("param_list", EQ, "x' or '1'='1");
    q.AddBeginGroup(false);
    // The pattern is wrapped in percent signs, so 9% becomes %9%%. The sign within the value is
    // not escaped and still acts as a wildcard.
    q.And("event_id", LIKE, "9%").And("b", GE, int64_t{-3});
    q.AddEndGroup();
    q.Order("id", false);
    std::vector<std::string> params;
    EXPECT_EQ(q.BuildBoundQueryStatement("t", 2, params),
              "select id from t where param_list = ? or ( event_id like ? and b >= ?)  order by "
              "id desc limit 2");
    EXPECT_EQ(params, (std::vector<std::string>{"x' or '1'='1", "%9%%", "-3"}));
    params.clear();
    // This form brings the order along but not the limit.
    EXPECT_EQ(q.GetBoundWhereStatement(params),
              "  where param_list = ? or ( event_id like ? and b >= ?)  order by id desc");
    EXPECT_EQ(params.size(), 3u);
}

}  // namespace
